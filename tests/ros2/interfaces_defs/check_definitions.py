#!/usr/bin/env python3
"""Checks the interface definition files under ros2/interfaces.

Every <pkg>/msg/*.msg, <pkg>/srv/*.srv and <pkg>/action/*.action is parsed with the
rules of ROS 2 Humble's .msg grammar: field and constant syntax, names, array and
string bounds, default and constant values, and the '---' separators of services and
actions. Every field type must be a primitive or a message that exists, so the set of
definitions is closed.

A reference into a package whose folder does not exist at all is reported as skipped
rather than failed, so packages can land one at a time; once the folder exists, every
type referenced in it must exist. --strict turns those skips into failures.

--self-test runs the parser against a table of good and bad definitions.
"""

import os
import re
import sys
import tempfile

INTEGER_RANGES = {
    'int8': (-2**7, 2**7 - 1),
    'uint8': (0, 2**8 - 1),
    'int16': (-2**15, 2**15 - 1),
    'uint16': (0, 2**16 - 1),
    'int32': (-2**31, 2**31 - 1),
    'uint32': (0, 2**32 - 1),
    'int64': (-2**63, 2**63 - 1),
    'uint64': (0, 2**64 - 1),
    # byte and char are unsigned octets in ROS 2
    'byte': (0, 2**8 - 1),
    'char': (0, 2**8 - 1),
}
FLOAT_TYPES = {'float32', 'float64'}
STRING_TYPES = {'string', 'wstring'}
PRIMITIVE_TYPES = set(INTEGER_RANGES) | FLOAT_TYPES | STRING_TYPES | {'bool'}

PACKAGE_NAME = re.compile(r'^(?!.*__)[a-z][a-z0-9_]*(?<!_)$')
TYPE_NAME = re.compile(r'^[A-Z][A-Za-z0-9]*$')
FIELD_NAME = re.compile(r'^(?!.*__)[a-z][a-z0-9_]*(?<!_)$')
CONSTANT_NAME = re.compile(r'^[A-Z](?:[A-Z0-9_]*[A-Z0-9])?$')
# base type, optional string bound, optional array suffix
TYPE_SPEC = re.compile(
    r'^(?P<base>[A-Za-z][A-Za-z0-9_]*(?:/[A-Za-z][A-Za-z0-9_]*)?)'
    r'(?:<=(?P<strbound>[0-9]+))?'
    r'(?:\[(?P<array>(?:<=)?[0-9]*)\])?$')

KINDS = {'msg': ('.msg', 1), 'srv': ('.srv', 2), 'action': ('.action', 3)}


class DefinitionError(Exception):
    pass


class FieldType:
    def __init__(self, text):
        m = TYPE_SPEC.match(text)
        if not m:
            raise DefinitionError("malformed type '%s'" % text)
        self.base = m.group('base')
        self.string_bound = int(m.group('strbound')) if m.group('strbound') else None
        array = m.group('array')
        self.is_array = array is not None
        self.array_size = None
        self.array_bounded = False
        if array:
            self.array_bounded = array.startswith('<=')
            digits = array[2:] if self.array_bounded else array
            if not digits:
                raise DefinitionError("malformed array bound in '%s'" % text)
            self.array_size = int(digits)
            if self.array_size == 0:
                raise DefinitionError("array bound of '%s' must be positive" % text)
        if self.string_bound is not None:
            if self.base not in STRING_TYPES:
                raise DefinitionError("only string and wstring take a bound: '%s'" % text)
            if self.string_bound == 0:
                raise DefinitionError("string bound of '%s' must be positive" % text)
        if self.base in ('time', 'duration'):
            # ROS 1 built-ins; ROS 2 definitions use builtin_interfaces/Time and Duration
            raise DefinitionError("'%s' is a ROS 1 type, use builtin_interfaces/%s"
                                  % (self.base, self.base.capitalize()))
        self.is_primitive = self.base in PRIMITIVE_TYPES
        if not self.is_primitive:
            parts = self.base.split('/')
            if len(parts) == 2 and not PACKAGE_NAME.match(parts[0]):
                raise DefinitionError("invalid package name in '%s'" % text)
            if not TYPE_NAME.match(parts[-1]):
                raise DefinitionError("'%s' is neither a primitive nor a message type name" % text)

    def referenced(self, own_package):
        """(package, type) of a message type, or None for primitives."""
        if self.is_primitive:
            return None
        if '/' in self.base:
            pkg, name = self.base.split('/')
            return pkg, name
        return own_package, self.base


def split_comment(line):
    """Drops a trailing comment, keeping '#' that sits inside a quoted value."""
    quote = None
    for i, ch in enumerate(line):
        if quote:
            if ch == '\\':
                continue
            if ch == quote:
                quote = None
        elif ch in ('"', "'"):
            quote = ch
        elif ch == '#':
            return line[:i]
    return line


def unquote(text):
    if len(text) >= 2 and text[0] == text[-1] and text[0] in ('"', "'"):
        return text[1:-1]
    if text[:1] in ('"', "'"):
        raise DefinitionError('unterminated string value %s' % text)
    return text


def check_scalar(base, string_bound, text):
    if base == 'bool':
        if text.lower() not in ('true', 'false', '1', '0'):
            raise DefinitionError("'%s' is not a bool value" % text)
    elif base in INTEGER_RANGES:
        try:
            value = int(text, 0)
        except ValueError:
            raise DefinitionError("'%s' is not an integer" % text) from None
        low, high = INTEGER_RANGES[base]
        if not low <= value <= high:
            raise DefinitionError('%d is out of range for %s' % (value, base))
    elif base in FLOAT_TYPES:
        try:
            float(text)
        except ValueError:
            raise DefinitionError("'%s' is not a number" % text) from None
    elif base in STRING_TYPES:
        value = unquote(text)
        if string_bound is not None and len(value) > string_bound:
            raise DefinitionError("'%s' is longer than %d characters" % (value, string_bound))


def split_array_value(text):
    if not (text.startswith('[') and text.endswith(']')):
        raise DefinitionError("array default '%s' must be written as [a, b, ...]" % text)
    inner = text[1:-1].strip()
    if not inner:
        return []
    items, current, quote = [], '', None
    for ch in inner:
        if quote:
            current += ch
            if ch == quote:
                quote = None
        elif ch in ('"', "'"):
            quote = ch
            current += ch
        elif ch == ',':
            items.append(current.strip())
            current = ''
        else:
            current += ch
    items.append(current.strip())
    if any(not item for item in items):
        raise DefinitionError("empty element in array default '%s'" % text)
    return items


def check_default(ftype, text):
    if not ftype.is_primitive:
        raise DefinitionError('only primitive fields take a default value')
    if not ftype.is_array:
        check_scalar(ftype.base, ftype.string_bound, text)
        return
    items = split_array_value(text)
    if ftype.array_size is not None:
        if ftype.array_bounded and len(items) > ftype.array_size:
            raise DefinitionError('default has %d elements, bound is %d' % (len(items), ftype.array_size))
        if not ftype.array_bounded and len(items) != ftype.array_size:
            raise DefinitionError('default has %d elements, array holds %d' % (len(items), ftype.array_size))
    for item in items:
        check_scalar(ftype.base, ftype.string_bound, item)


def parse_section(lines, package):
    """Parses one message body; returns the (package, type) pairs it references."""
    references = []
    field_names, constant_names = set(), set()
    for lineno, raw in lines:
        line = split_comment(raw).strip()
        if not line:
            continue
        try:
            parts = line.split(None, 1)
            if len(parts) < 2:
                raise DefinitionError("expected '<type> <name>', got '%s'" % line)
            type_text, rest = parts
            ftype = FieldType(type_text)
            is_constant = '=' in rest and ftype.string_bound is None and not ftype.is_array \
                and re.match(r'^[A-Za-z0-9_]+\s*=', rest)
            if is_constant:
                name, value = (s.strip() for s in rest.split('=', 1))
                if not CONSTANT_NAME.match(name):
                    raise DefinitionError("invalid constant name '%s'" % name)
                if not ftype.is_primitive:
                    raise DefinitionError("constant '%s' must have a primitive type" % name)
                if not value:
                    raise DefinitionError("constant '%s' has no value" % name)
                if name in constant_names:
                    raise DefinitionError("constant '%s' defined twice" % name)
                constant_names.add(name)
                check_scalar(ftype.base, None, value)
                continue
            if '=' in rest.split(None, 1)[0]:
                raise DefinitionError("constants cannot be arrays or bounded strings: '%s'" % line)
            name_value = rest.split(None, 1)
            name = name_value[0]
            if not FIELD_NAME.match(name):
                raise DefinitionError("invalid field name '%s'" % name)
            if name in field_names:
                raise DefinitionError("field '%s' defined twice" % name)
            field_names.add(name)
            if len(name_value) == 2:
                check_default(ftype, name_value[1].strip())
            ref = ftype.referenced(package)
            if ref:
                references.append((lineno, ref))
        except DefinitionError as e:
            raise DefinitionError('line %d: %s' % (lineno, e)) from None
    return references


def parse_file(path, package, kind):
    """Parses a definition file; returns the (line, (package, type)) references."""
    with open(path, encoding='utf-8') as f:
        text = f.read()
    sections, current = [], []
    for lineno, raw in enumerate(text.splitlines(), 1):
        if raw.strip() == '---':
            sections.append(current)
            current = []
        else:
            current.append((lineno, raw))
    sections.append(current)
    expected = KINDS[kind][1]
    if len(sections) != expected:
        raise DefinitionError('%s file needs %d section(s) separated by ---, found %d'
                              % (kind, expected, len(sections)))
    references = []
    for section in sections:
        references.extend(parse_section(section, package))
    return references


def find_packages(root):
    """{package: {kind: {type name: path}}} for folders holding msg/, srv/ or action/."""
    packages = {}
    for entry in sorted(os.listdir(root)):
        pkg_dir = os.path.join(root, entry)
        if not os.path.isdir(pkg_dir):
            continue
        kinds = {}
        for kind, (ext, _) in KINDS.items():
            kind_dir = os.path.join(pkg_dir, kind)
            if os.path.isdir(kind_dir):
                kinds[kind] = {os.path.splitext(f)[0]: os.path.join(kind_dir, f)
                               for f in sorted(os.listdir(kind_dir))}
        if kinds:
            packages[entry] = kinds
    return packages


def check_tree(root, strict=False, out=sys.stdout):
    """Returns the number of errors found under root."""
    errors = []
    packages = find_packages(root)
    if not packages:
        errors.append('%s: no interface packages found' % root)
    messages = {(pkg, name) for pkg, kinds in packages.items() for name in kinds.get('msg', {})}
    skipped = {}
    count = 0
    for pkg, kinds in sorted(packages.items()):
        if not PACKAGE_NAME.match(pkg):
            errors.append('%s: invalid package name' % pkg)
        for kind, files in sorted(kinds.items()):
            ext = KINDS[kind][0]
            for name, path in sorted(files.items()):
                rel = os.path.relpath(path, root)
                if not path.endswith(ext):
                    errors.append('%s: only %s files belong in %s/' % (rel, ext, kind))
                    continue
                if not TYPE_NAME.match(name):
                    errors.append('%s: invalid type name' % rel)
                    continue
                count += 1
                try:
                    references = parse_file(path, pkg, kind)
                except (DefinitionError, UnicodeDecodeError) as e:
                    errors.append('%s: %s' % (rel, e))
                    continue
                for lineno, (ref_pkg, ref_name) in references:
                    if (ref_pkg, ref_name) in messages:
                        continue
                    if ref_pkg not in packages and not strict:
                        skipped.setdefault(ref_pkg, set()).add(ref_name)
                    else:
                        # a bare Header is resolved in the own package, as ROS 2 does
                        hint = ' (did you mean std_msgs/Header?)' if ref_name == 'Header' else ''
                        errors.append('%s: line %d: unknown message type %s/%s%s'
                                      % (rel, lineno, ref_pkg, ref_name, hint))
    for pkg, names in sorted(skipped.items()):
        print('skipped: package %s not present (%s)' % (pkg, ', '.join(sorted(names))), file=out)
    for error in errors:
        print('error: ' + error, file=out)
    print('%d definition files checked, %d error(s)%s' % (
        count, len(errors), ', closure complete' if not skipped and not errors else ''), file=out)
    return len(errors)


# Each case: (files relative to a temporary root, expected to pass).
SELF_TEST_CASES = [
    ('closed tree with constants, defaults and bounds', {
        'a_msgs/msg/Point.msg': 'float64 x 0.5\nfloat64 y\n',
        'a_msgs/msg/Shape.msg': (
            'uint8 BOX=1  # trailing comment\nstring NAME="x # y"\nuint8 type\n'
            'float64[<=3] dims [1.0, 2.0]\nPoint[4] corners\na_msgs/Point origin\n'
            'string<=8 label "short"\nstring<=4[<=2] tags\nbool flag true\nint8[2] pair [-1, 1]\n'),
        'a_msgs/srv/Get.srv': 'Shape query\n---\nbool ok\n',
        'a_msgs/action/Do.action': 'Point goal\n---\nShape result\n---\nstring state\n',
    }, True),
    ('reference into an absent package is skipped', {
        'a_msgs/msg/Stamped.msg': 'std_msgs/Header header\n',
    }, True),
    ('missing type in a present package', {
        'a_msgs/msg/A.msg': 'B b\n',
    }, False),
    ('missing type in another present package', {
        'a_msgs/msg/A.msg': 'int32 x\n',
        'b_msgs/msg/B.msg': 'a_msgs/Missing m\n',
    }, False),
    ('bare Header', {'a_msgs/msg/A.msg': 'Header header\n'}, False),
    ('ROS 1 time type', {'a_msgs/msg/A.msg': 'time stamp\n'}, False),
    ('lower-case message type', {'a_msgs/msg/A.msg': 'point p\n'}, False),
    ('bound on a non-string', {'a_msgs/msg/A.msg': 'int32<=5 x\n'}, False),
    ('zero array bound', {'a_msgs/msg/A.msg': 'int32[<=0] x\n'}, False),
    ('malformed array', {'a_msgs/msg/A.msg': 'int32[<=] x\n'}, False),
    ('constant out of range', {'a_msgs/msg/A.msg': 'uint8 BIG=256\n'}, False),
    ('constant of a message type', {
        'a_msgs/msg/A.msg': 'int32 x\n', 'a_msgs/msg/B.msg': 'A C=1\n'}, False),
    ('constant with a lower-case name', {'a_msgs/msg/A.msg': 'int32 big=1\n'}, False),
    ('array constant', {'a_msgs/msg/A.msg': 'int32[2] X=[1, 2]\n'}, False),
    ('duplicate field', {'a_msgs/msg/A.msg': 'int32 x\nfloat64 x\n'}, False),
    ('field name with double underscore', {'a_msgs/msg/A.msg': 'int32 a__b\n'}, False),
    ('default on a message field', {
        'a_msgs/msg/A.msg': 'int32 x\n', 'a_msgs/msg/B.msg': 'A a 1\n'}, False),
    ('bad bool default', {'a_msgs/msg/A.msg': 'bool b maybe\n'}, False),
    ('default too long for a bounded string', {'a_msgs/msg/A.msg': 'string<=3 s "long"\n'}, False),
    ('wrong element count in a fixed array default', {
        'a_msgs/msg/A.msg': 'float64[3] v [1.0, 2.0]\n'}, False),
    ('too many elements for a bounded array default', {
        'a_msgs/msg/A.msg': 'float64[<=1] v [1.0, 2.0]\n'}, False),
    ('missing field name', {'a_msgs/msg/A.msg': 'int32\n'}, False),
    ('service without separator', {'a_msgs/srv/S.srv': 'int32 a\n'}, False),
    ('action with one separator', {'a_msgs/action/X.action': 'int32 a\n---\nint32 b\n'}, False),
    ('service referring to another service', {
        'a_msgs/srv/S.srv': 'int32 a\n---\n', 'a_msgs/srv/T.srv': 'S s\n---\n'}, False),
    ('wrong extension in msg folder', {'a_msgs/msg/A.srv': 'int32 a\n'}, False),
]


def self_test():
    cases = [(title, files, should_pass, False) for title, files, should_pass in SELF_TEST_CASES]
    # --strict turns a reference into an absent package into an error
    cases.append(('--strict with an absent package', {'a_msgs/msg/A.msg': 'std_msgs/Header header\n'},
                  False, True))
    failures = 0
    for title, files, should_pass, strict in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, content in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(content)
            with open(os.devnull, 'w') as sink:
                passed = check_tree(root, strict=strict, out=sink) == 0
        if passed != should_pass:
            failures += 1
            print('FAIL: %s: expected %s' % (title, 'pass' if should_pass else 'rejection'))
    print('%d self-test case(s), %d failure(s)' % (len(cases), failures))
    return failures


def main(argv):
    args = [a for a in argv if not a.startswith('--')]
    flags = {a for a in argv if a.startswith('--')}
    unknown = flags - {'--strict', '--self-test'}
    if unknown:
        print('unknown option(s): %s' % ', '.join(sorted(unknown)), file=sys.stderr)
        return 2
    if '--self-test' in flags:
        return 1 if self_test() else 0
    if len(args) != 1 or not os.path.isdir(args[0]):
        print('usage: check_definitions.py [--strict] <interfaces dir> | --self-test', file=sys.stderr)
        return 2
    return 1 if check_tree(args[0], strict='--strict' in flags) else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
