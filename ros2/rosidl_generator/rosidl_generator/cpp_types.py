"""C++ spellings of model types and values."""

import math

from .model import PRIMITIVES


def element_type(base):
    if base.is_message:
        return f'::{base.package}::{base.kind}::{base.name}'
    if base.name == 'string':
        return 'std::string'
    if base.name == 'wstring':
        return 'std::u16string'
    return PRIMITIVES[base.name][0]


def field_type(f):
    t = element_type(f.type)
    if f.array == 'fixed':
        return f'std::array<{t}, {f.size}>'
    if f.array in ('sequence', 'bounded'):
        return f'std::vector<{t}>'
    return t


def _string_literal(value, prefix=''):
    out = []
    for ch in value:
        code = ord(ch)
        if ch == '\\':
            out.append('\\\\')
        elif ch == '"':
            out.append('\\"')
        elif 32 <= code < 127:
            out.append(ch)
        elif prefix == 'u' :
            out.append(f'\\u{code:04x}')
        else:
            out.extend(f'\\{b:03o}' for b in ch.encode('utf-8'))
    return f'{prefix}"{"".join(out)}"'


def literal(type_name, value):
    """A C++ expression for a scalar value of ROS type `type_name`."""
    if type_name == 'bool':
        return 'true' if value else 'false'
    if type_name == 'string':
        return _string_literal(value)
    if type_name == 'wstring':
        return _string_literal(value, 'u')
    if type_name == 'wchar':
        return f"static_cast<char16_t>({ord(value) if value else 0})"
    if type_name in ('float32', 'float64'):
        suffix = 'f' if type_name == 'float32' else ''
        if math.isnan(value):
            return f'std::numeric_limits<{PRIMITIVES[type_name][0]}>::quiet_NaN()'
        if math.isinf(value):
            sign = '-' if value < 0 else ''
            return f'{sign}std::numeric_limits<{PRIMITIVES[type_name][0]}>::infinity()'
        text = repr(float(value))
        if 'e' not in text and '.' not in text:
            text += '.0'
        return text + suffix
    cpp = PRIMITIVES[type_name][0]
    v = int(value)
    if cpp == 'int64_t':
        if v == -2**63:
            return '(-9223372036854775807LL - 1)'
        return f'{v}LL'
    if cpp == 'uint64_t':
        return f'{v}ULL'
    if cpp == 'int32_t':
        if v == -2**31:
            return '(-2147483647 - 1)'
        return f'{v}'
    if cpp.startswith('uint'):
        return f'{v}u'
    return f'{v}'


def default_initializer(f):
    """Brace initialiser giving a field its upstream default (empty when none)."""
    if f.default is None:
        if f.is_array or f.type.is_message or f.type.is_string:
            return '{}'
        return '{}'
    if f.is_array:
        items = ', '.join(literal(f.type.name, v) for v in f.default)
        if f.array == 'fixed':
            return f'{{{{{items}}}}}'
        return f'{{{items}}}'
    return f'{{{literal(f.type.name, f.default)}}}'
