"""In-memory model of interface packages: types, fields, constants and their defaults."""

import re
from dataclasses import dataclass, field
from typing import List, Optional

# ROS primitive name -> (C++ type, CDR size in bytes)
PRIMITIVES = {
    'bool': ('bool', 1),
    'byte': ('uint8_t', 1),
    'char': ('uint8_t', 1),
    'int8': ('int8_t', 1),
    'uint8': ('uint8_t', 1),
    'int16': ('int16_t', 2),
    'uint16': ('uint16_t', 2),
    'int32': ('int32_t', 4),
    'uint32': ('uint32_t', 4),
    'int64': ('int64_t', 8),
    'uint64': ('uint64_t', 8),
    'float32': ('float', 4),
    'float64': ('double', 8),
    # Fast-DDS's ROS binding puts a wide char on the wire as a 32-bit value.
    'wchar': ('char16_t', 4),
}
STRINGS = ('string', 'wstring')
INTEGERS = ('byte', 'char', 'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64')
FLOATS = ('float32', 'float64')


def snake_case(name: str) -> str:
    """CamelCase type name -> header base name, as upstream rosidl does it."""
    value = re.sub(r'(.)([A-Z][a-z]+)', r'\1_\2', name)
    value = re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', value)
    return value.lower()


@dataclass
class BaseType:
    """The element type of a field: a primitive, a string, or a message (pkg, name)."""
    name: str                      # 'float64', 'string', or the message name 'Point'
    package: Optional[str] = None  # set for message types
    string_bound: int = 0          # string<=N
    # For message types inside the same package as generated interface parts (Goal of an
    # action), the interface kind folder: 'msg', 'srv' or 'action'.
    kind: str = 'msg'

    @property
    def is_primitive(self):
        return self.package is None and self.name in PRIMITIVES

    @property
    def is_string(self):
        return self.package is None and self.name in STRINGS

    @property
    def is_message(self):
        return self.package is not None

    @property
    def is_bool(self):
        return self.is_primitive and self.name == 'bool'

    @property
    def is_plain_number(self):
        """Fixed-size numbers whose in-memory layout equals the CDR bytes (memcpy-able)."""
        return self.is_primitive and self.name not in ('bool', 'wchar')

    def msg_text(self, own_package: str) -> str:
        if self.is_message:
            if self.kind != 'msg':
                return f'{self.package}/{self.kind}/{self.name}'
            if self.package == own_package:
                return self.name
            return f'{self.package}/{self.name}'
        if self.string_bound:
            return f'{self.name}<={self.string_bound}'
        return self.name


@dataclass
class Field:
    type: BaseType
    name: str
    array: Optional[str] = None     # None, 'fixed', 'sequence', 'bounded'
    size: int = 0                   # fixed length or sequence bound
    default: Optional[object] = None  # python value (or list for arrays)
    default_text: Optional[str] = None

    @property
    def is_array(self):
        return self.array is not None

    def msg_text(self, own_package: str) -> str:
        t = self.type.msg_text(own_package)
        if self.array == 'fixed':
            t += f'[{self.size}]'
        elif self.array == 'sequence':
            t += '[]'
        elif self.array == 'bounded':
            t += f'[<={self.size}]'
        line = f'{t} {self.name}'
        if self.default_text is not None:
            line += f' {self.default_text}'
        return line


@dataclass
class Constant:
    type: BaseType
    name: str
    value: object
    value_text: str

    def msg_text(self) -> str:
        return f'{self.type.name} {self.name}={self.value_text}'


@dataclass
class Message:
    package: str
    kind: str          # 'msg', 'srv' or 'action' (folder/namespace of the C++ type)
    name: str          # C++ struct name: 'Image', 'Trigger_Request', 'Fibonacci_Goal'
    fields: List[Field] = field(default_factory=list)
    constants: List[Constant] = field(default_factory=list)
    # Normalised .msg lines (constants and fields in file order), without comments.
    definition_lines: List[str] = field(default_factory=list)

    def __post_init__(self):
        if not self.definition_lines:
            self.definition_lines = [c.msg_text() for c in self.constants] + \
                [f.msg_text(self.package) for f in self.fields]

    @property
    def wire_fields(self):
        """Fields as serialised: an empty message carries one placeholder byte, as upstream."""
        if self.fields:
            return self.fields
        return [Field(BaseType('uint8'), 'structure_needs_at_least_one_member')]

    @property
    def ros_name(self):
        return f'{self.package}/{self.kind}/{self.name}'

    @property
    def short_name(self):
        return f'{self.package}/{self.name}'

    @property
    def cpp_name(self):
        return f'{self.package}::{self.kind}::{self.name}'

    @property
    def dds_name(self):
        return f'{self.package}::{self.kind}::dds_::{self.name}_'

    @property
    def is_empty(self):
        return not self.fields


@dataclass
class Service:
    package: str
    kind: str  # 'srv' or 'action'
    name: str  # 'Trigger', 'Fibonacci_SendGoal'
    request: Message
    response: Message

    @property
    def ros_name(self):
        return f'{self.package}/{self.kind}/{self.name}'

    @property
    def cpp_name(self):
        return f'{self.package}::{self.kind}::{self.name}'


@dataclass
class Action:
    package: str
    name: str
    goal: Message
    result: Message
    feedback: Message
    send_goal: Service
    get_result: Service
    feedback_message: Message

    @property
    def cpp_name(self):
        return f'{self.package}::action::{self.name}'


@dataclass
class Interface:
    """One definition file: a message, a service or an action, with the header it lives in."""
    package: str
    kind: str  # 'msg', 'srv', 'action'
    name: str
    path: str
    definition: object  # Message, Service or Action

    @property
    def header_base(self):
        return snake_case(self.name)

    @property
    def header(self):
        return f'{self.package}/{self.kind}/{self.header_base}.hpp'

    def messages(self):
        d = self.definition
        if isinstance(d, Message):
            return [d]
        if isinstance(d, Service):
            return [d.request, d.response]
        return [d.goal, d.result, d.feedback, d.send_goal.request, d.send_goal.response,
                d.get_result.request, d.get_result.response, d.feedback_message]

    def services(self):
        d = self.definition
        if isinstance(d, Service):
            return [d]
        if isinstance(d, Action):
            return [d.send_goal, d.get_result]
        return []


@dataclass
class Package:
    name: str
    path: str
    interfaces: List[Interface] = field(default_factory=list)

    def messages(self):
        return [m for i in self.interfaces for m in i.messages()]

    def dependencies(self):
        deps = set()
        if any(i.kind == 'action' for i in self.interfaces):
            deps.update(('action_msgs', 'unique_identifier_msgs', 'builtin_interfaces'))
        for m in self.messages():
            for f in m.fields:
                if f.type.is_message and f.type.package != self.name:
                    deps.add(f.type.package)
        deps.discard(self.name)
        return sorted(deps)
