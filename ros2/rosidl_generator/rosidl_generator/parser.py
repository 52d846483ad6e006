"""Reads .msg, .srv and .action files into the model."""

import os
import re

from .model import (Action, BaseType, Constant, Field, FLOATS, INTEGERS, Interface, Message,
                    Package, PRIMITIVES, Service, STRINGS)

_NAME = re.compile(r'^[a-zA-Z][a-zA-Z0-9_]*$')
_TYPE = re.compile(
    r'^(?:(?P<pkg>[a-z][a-z0-9_]*)/)?(?P<name>[A-Za-z][A-Za-z0-9_]*)'
    r'(?:<=(?P<strbound>\d+))?'
    r'(?:\[(?P<array>(?:<=)?\d*)\])?$')
# Type names of an older ROS generation that ROS 2 .msg files may still use.
_ALIASES = {}


class ParseError(Exception):
    pass


def _bits_range(bits, signed):
    return (-2**(bits - 1), 2**(bits - 1) - 1) if signed else (0, 2**bits - 1)


_INTEGER_RANGES = {
    'byte': _bits_range(8, False), 'char': _bits_range(8, False),
    'int8': _bits_range(8, True), 'uint8': _bits_range(8, False),
    'int16': _bits_range(16, True), 'uint16': _bits_range(16, False),
    'int32': _bits_range(32, True), 'uint32': _bits_range(32, False),
    'int64': _bits_range(64, True), 'uint64': _bits_range(64, False),
}


def _strip_comment(line):
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in '"\'':
            quote = c
        elif c == '#':
            return line[:i]
    return line


def _unquote(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] and text[0] in '"\'':
        body = text[1:-1]
        return body.replace('\\' + text[0], text[0]).replace('\\\\', '\\')
    return text


def _split_list(text):
    text = text.strip()
    if not (text.startswith('[') and text.endswith(']')):
        raise ParseError(f'array default must be [..]: {text}')
    body = text[1:-1]
    items, cur, quote = [], '', None
    for c in body:
        if quote:
            cur += c
            if c == quote:
                quote = None
        elif c in '"\'':
            quote = c
            cur += c
        elif c == ',':
            items.append(cur.strip())
            cur = ''
        else:
            cur += c
    if cur.strip():
        items.append(cur.strip())
    return items


def _scalar(type_name, text, where):
    text = text.strip()
    try:
        if type_name == 'bool':
            low = text.lower()
            if low in ('true', '1'):
                return True
            if low in ('false', '0'):
                return False
            raise ValueError(text)
        if type_name in INTEGERS:
            value = int(text, 0)
            low, high = _INTEGER_RANGES[type_name]
            if not low <= value <= high:
                raise ParseError(f'{where}: {value} out of range for {type_name}')
            return value
        if type_name in FLOATS:
            return float(text)
        if type_name in STRINGS:
            return _unquote(text)
        if type_name == 'wchar':
            return _unquote(text)
    except ValueError:
        pass
    raise ParseError(f'{where}: bad value {text!r} for {type_name}')


def _parse_type(text, package, where):
    m = _TYPE.match(text)
    if not m:
        raise ParseError(f'{where}: bad type {text!r}')
    pkg, name = m.group('pkg'), m.group('name')
    name = _ALIASES.get(name, name) if not pkg else name
    if pkg is None and (name in PRIMITIVES or name in STRINGS):
        base = BaseType(name)
        if m.group('strbound'):
            if name not in STRINGS:
                raise ParseError(f'{where}: only strings may be bounded: {text}')
            base.string_bound = int(m.group('strbound'))
    else:
        if m.group('strbound'):
            raise ParseError(f'{where}: bad type {text!r}')
        base = BaseType(name, package=pkg or package)
    array, size = None, 0
    spec = m.group('array')
    if spec is not None:
        if spec == '':
            array = 'sequence'
        elif spec.startswith('<='):
            array, size = 'bounded', int(spec[2:])
        else:
            array, size = 'fixed', int(spec)
    return base, array, size


def parse_message_text(text, package, kind, name, where):
    msg = Message(package, kind, name)
    seen = set()
    for lineno, raw in enumerate(text.splitlines(), 1):
        here = f'{where}:{lineno}'
        line = raw.strip()
        if not line or line.startswith('#'):
            continue
        parts = line.split(None, 1)
        type_text, rest = parts[0], (parts[1].strip() if len(parts) > 1 else '')
        if re.match(r'^[A-Za-z0-9_]+\s*=', rest):
            # Constant: "TYPE NAME=value"; string constants keep the whole remainder.
            cname, _, value = rest.partition('=')
            cname = cname.strip()
            base, array, _ = _parse_type(type_text, package, here)
            if array or base.is_message:
                raise ParseError(f'{here}: constants must be primitive')
            value = value.strip() if base.is_string else _strip_comment(value).strip()
            msg.constants.append(Constant(base, cname, _scalar(base.name, value, here), value))
            msg.definition_lines.append(msg.constants[-1].msg_text())
            continue
        rest = _strip_comment(rest).strip()
        parts = rest.split(None, 1)
        fname = parts[0] if parts else ''
        default = parts[1].strip() if len(parts) > 1 else ''
        if not _NAME.match(fname):
            raise ParseError(f'{here}: bad field name {fname!r}')
        if fname in seen:
            raise ParseError(f'{here}: duplicate field {fname}')
        seen.add(fname)
        base, array, size = _parse_type(type_text, package, here)
        fld = Field(base, fname, array, size)
        if default:
            if base.is_message:
                raise ParseError(f'{here}: message fields take no default')
            fld.default_text = default
            if array:
                fld.default = [_scalar(base.name, v, here) for v in _split_list(default)]
                if array == 'fixed' and len(fld.default) != size:
                    raise ParseError(f'{here}: default needs {size} values')
                if array == 'bounded' and len(fld.default) > size:
                    raise ParseError(f'{here}: default exceeds bound')
            else:
                fld.default = _scalar(base.name, default, here)
        msg.fields.append(fld)
        msg.definition_lines.append(fld.msg_text(package))
    return msg


def _split_sections(text, count, where):
    sections, cur = [], []
    for line in text.splitlines():
        if line.strip() == '---':
            sections.append('\n'.join(cur))
            cur = []
        else:
            cur.append(line)
    sections.append('\n'.join(cur))
    if len(sections) != count:
        raise ParseError(f'{where}: expected {count} sections separated by ---')
    return sections


def _service(package, kind, name, request, response):
    return Service(package, kind, name, request, response)


def parse_interface(path, package):
    base = os.path.basename(path)
    name, ext = os.path.splitext(base)
    kind = ext[1:]
    with open(path, encoding='utf-8') as f:
        text = f.read()
    if kind == 'msg':
        d = parse_message_text(text, package, 'msg', name, path)
    elif kind == 'srv':
        req, res = _split_sections(text, 2, path)
        d = _service(package, 'srv', name,
                     parse_message_text(req, package, 'srv', name + '_Request', path),
                     parse_message_text(res, package, 'srv', name + '_Response', path))
    elif kind == 'action':
        g, r, fb = _split_sections(text, 3, path)
        goal = parse_message_text(g, package, 'action', name + '_Goal', path)
        result = parse_message_text(r, package, 'action', name + '_Result', path)
        feedback = parse_message_text(fb, package, 'action', name + '_Feedback', path)

        def own(n):
            return BaseType(n, package=package, kind='action')
        uuid = BaseType('UUID', package='unique_identifier_msgs')
        time = BaseType('Time', package='builtin_interfaces')
        sg_req = Message(package, 'action', name + '_SendGoal_Request',
                         [Field(uuid, 'goal_id'), Field(own(name + '_Goal'), 'goal')])
        sg_res = Message(package, 'action', name + '_SendGoal_Response',
                         [Field(BaseType('bool'), 'accepted'), Field(time, 'stamp')])
        gr_req = Message(package, 'action', name + '_GetResult_Request', [Field(uuid, 'goal_id')])
        gr_res = Message(package, 'action', name + '_GetResult_Response',
                         [Field(BaseType('int8'), 'status'), Field(own(name + '_Result'), 'result')])
        fbm = Message(package, 'action', name + '_FeedbackMessage',
                      [Field(uuid, 'goal_id'), Field(own(name + '_Feedback'), 'feedback')])
        d = Action(package, name, goal, result, feedback,
                   _service(package, 'action', name + '_SendGoal', sg_req, sg_res),
                   _service(package, 'action', name + '_GetResult', gr_req, gr_res), fbm)
    else:
        raise ParseError(f'{path}: unknown interface kind')
    return Interface(package, kind, name, path, d)


def load_package(path):
    name = os.path.basename(os.path.normpath(path))
    pkg = Package(name, path)
    for kind in ('msg', 'srv', 'action'):
        folder = os.path.join(path, kind)
        if not os.path.isdir(folder):
            continue
        for f in sorted(os.listdir(folder)):
            if f.endswith('.' + kind):
                pkg.interfaces.append(parse_interface(os.path.join(folder, f), name))
    return pkg


def is_package_dir(path):
    return any(os.path.isdir(os.path.join(path, k)) for k in ('msg', 'srv', 'action'))


class Universe:
    """Every known package, for resolving field types across packages."""

    def __init__(self, roots):
        self.packages = {}
        for root in roots:
            for entry in sorted(os.listdir(root)):
                p = os.path.join(root, entry)
                if os.path.isdir(p) and is_package_dir(p):
                    if entry in self.packages:
                        raise ParseError(f'package {entry} found twice')
                    self.packages[entry] = load_package(p)
        self.messages = {}
        self.interface_of = {}
        for pkg in self.packages.values():
            for i in pkg.interfaces:
                for m in i.messages():
                    self.messages[(m.package, m.kind, m.name)] = m
                    self.interface_of[(m.package, m.kind, m.name)] = i
        self._check()

    def used_interfaces(self, interface):
        """Other interface files whose types the fields of `interface` use."""
        own = {(m.package, m.kind, m.name) for m in interface.messages()}
        used = {}
        for m in interface.messages():
            for f in m.fields:
                key = (f.type.package, f.type.kind, f.type.name)
                if f.type.is_message and key not in own:
                    i = self.interface_of[key]
                    used[(i.package, i.kind, i.name)] = i
        return [used[k] for k in sorted(used)]

    def interface(self, base):
        return self.interface_of[(base.package, base.kind, base.name)]

    def resolve(self, base):
        key = (base.package, base.kind, base.name)
        if key not in self.messages:
            raise ParseError(f'unknown type {base.package}/{base.name}')
        return self.messages[key]

    def _check(self):
        for m in self.messages.values():
            for f in m.fields:
                if f.type.is_message:
                    self.resolve(f.type)
        order = self.order(list(self.packages))  # raises on cycles
        del order

    def order(self, names):
        """Packages in dependency order (dependencies first)."""
        done, out, busy = set(), [], set()

        def visit(n):
            if n in done:
                return
            if n in busy:
                raise ParseError(f'dependency cycle through {n}')
            if n not in self.packages:
                raise ParseError(f'unknown package {n}')
            busy.add(n)
            for d in self.packages[n].dependencies():
                visit(d)
            busy.discard(n)
            done.add(n)
            out.append(n)
        for n in sorted(names):
            visit(n)
        return out
