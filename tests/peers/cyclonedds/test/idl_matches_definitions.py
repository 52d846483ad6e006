#!/usr/bin/env python3
"""The peer's IDL and our layer's .msg/.srv definitions are two separate transcriptions of the
ROS 2 Humble interfaces; a field that differs between them is a wire mismatch in one of the two.

usage: idl_matches_definitions.py <idl dir> <interfaces dir>
"""
import pathlib
import re
import sys

# ROS field types as the DDS IDL mapping writes them (uint8, byte and char are all one octet).
PRIMITIVES = {
    "bool": "boolean", "byte": "octet", "char": "octet", "uint8": "octet", "int8": "int8",
    "int16": "int16", "uint16": "uint16", "int32": "int32", "uint32": "uint32",
    "int64": "int64", "uint64": "uint64", "float32": "float", "float64": "double",
    "string": "string",
}
IDL_ALIASES = {"short": "int16", "unsigned short": "uint16", "long": "int32", "unsigned long": "uint32",
               "long long": "int64", "unsigned long long": "uint64", "uint8": "octet"}


def msg_type(text, package):
    """Canonical form of a .msg field type: base[, bound][, array]."""
    m = re.fullmatch(r"([\w/]+?)(<=(\d+))?(\[(<=)?(\d*)\])?", text)
    if not m:
        raise ValueError(f"cannot read type {text!r}")
    base, _, string_bound, array, seq_bound_marker, size = m.groups()
    if base in PRIMITIVES:
        base = PRIMITIVES[base] + (f"<{string_bound}>" if string_bound else "")
    elif base == "Header":
        base = "std_msgs/Header"
    elif "/" not in base:
        base = f"{package}/{base}"
    else:  # pkg/msg/Type and pkg/Type
        parts = base.split("/")
        base = f"{parts[0]}/{parts[-1]}"
    if array is None:
        return base
    if size and not seq_bound_marker:
        return f"{base}[{size}]"
    return f"sequence<{base}{', ' + size if size else ''}>"


def idl_type(text):
    text = " ".join(text.split())
    m = re.fullmatch(r"sequence<\s*(.+?)\s*(,\s*(\d+))?>", text)
    if m:
        return f"sequence<{idl_type(m.group(1))}{', ' + m.group(3) if m.group(3) else ''}>"
    m = re.fullmatch(r"(\w+)::\w+::dds_::(\w+)_", text)
    if m:
        return f"{m.group(1)}/{m.group(2)}"
    return IDL_ALIASES.get(text, text)


def read_idl(path):
    """{(package, kind, Type): [(name, type)]} for every struct of an IDL file."""
    source = re.sub(r"//.*", "", path.read_text())
    structs = {}
    for module in re.finditer(r"module (\w+) \{ module (\w+) \{ module dds_ \{(.*?)\}; \}; \};", source, re.S):
        package, kind, body = module.groups()
        for struct in re.finditer(r"struct (\w+)_ \{(.*?)\};", body, re.S):
            fields = []
            for decl in struct.group(2).split(";"):
                decl = decl.strip()
                if not decl:
                    continue
                m = re.fullmatch(r"(.+?)\s+(\w+)(\[(\d+)\])?", decl, re.S)
                # a struct of the same module is named without its scope
                base = re.sub(r"(?<![\w/])([A-Z]\w*)_(?=$|[>,])", rf"{package}/\1", idl_type(m.group(1)))
                fields.append((m.group(2), f"{base}[{m.group(4)}]" if m.group(4) else base))
            structs[(package, kind, struct.group(1))] = fields
    return structs


def read_msg(lines, package):
    fields = []
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        type_text, rest = line.split(None, 1)
        name = rest.split()[0]
        if "=" in name or (len(rest.split()) > 1 and rest.split()[1].startswith("=")):
            continue  # constant
        fields.append((name.split("=")[0], msg_type(type_text, package)))
    return fields


def expected_fields(interfaces, package, kind, type_name):
    if kind == "srv":
        service, half = type_name.rsplit("_", 1)
        request, response = (interfaces / package / "srv" / f"{service}.srv").read_text().split("---")
        fields = read_msg((request if half == "Request" else response).splitlines(), package)
        # rosidl gives an empty message a one-byte placeholder member
        return fields or [("structure_needs_at_least_one_member", "octet")]
    return read_msg((interfaces / package / "msg" / f"{type_name}.msg").read_text().splitlines(), package)


def main():
    idl_dir, interfaces = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    failures = checked = 0
    for idl in sorted(idl_dir.glob("*.idl")):
        for (package, kind, type_name), fields in read_idl(idl).items():
            try:
                expected = expected_fields(interfaces, package, kind, type_name)
            except OSError as error:
                print(f"{package}/{kind}/{type_name}: no definition ({error})")
                failures += 1
                continue
            checked += 1
            if fields != expected:
                failures += 1
                print(f"{package}/{kind}/{type_name} differs:\n  idl: {fields}\n  msg: {expected}")
    print(f"{checked} types compared, {failures} problems")
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
