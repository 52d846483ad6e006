"""Generates C++ message code (structs, CDR type support, introspection) from .msg/.srv/.action files."""
