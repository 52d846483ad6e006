"""The C++ structs of one interface file: <pkg>/<kind>/detail/<name>__struct.hpp."""

from .cpp_types import default_initializer, element_type, field_type, literal
from .model import Action, Message, PRIMITIVES, Service


def struct_header_path(interface):
    return f'{interface.package}/{interface.kind}/detail/{interface.header_base}__struct.hpp'


def _includes(interface, universe):
    headers = {struct_header_path(i) for i in universe.used_interfaces(interface)}
    if isinstance(interface.definition, Action):
        headers.add('action_msgs/srv/detail/cancel_goal__struct.hpp')
        headers.add('action_msgs/msg/detail/goal_status_array__struct.hpp')
    return sorted(headers)


def _constant(c):
    if c.type.is_string:
        cpp = 'std::string' if c.type.name == 'string' else 'std::u16string'
        return f'\tstatic inline const {cpp} {c.name} = {literal(c.type.name, c.value)};'
    return f'\tstatic constexpr {PRIMITIVES[c.type.name][0]} {c.name} = {literal(c.type.name, c.value)};'


def emit_message(m):
    out = [f'struct {m.name}', '{']
    for c in m.constants:
        out.append(_constant(c))
    if m.constants:
        out.append('')
    fields = m.wire_fields
    for f in fields:
        out.append(f'\tusing _{f.name}_type = {field_type(f)};')
        out.append(f'\t_{f.name}_type {f.name}{default_initializer(f)};')
    out.append('')
    for f in fields:
        out.append(f'\t{m.name}& set__{f.name}(const _{f.name}_type& _arg)')
        out.append('\t{')
        out.append(f'\t\t{f.name} = _arg;')
        out.append('\t\treturn *this;')
        out.append('\t}')
    out += [
        '',
        f'\tusing SharedPtr = std::shared_ptr<{m.name}>;',
        f'\tusing ConstSharedPtr = std::shared_ptr<const {m.name}>;',
        f'\tusing UniquePtr = std::unique_ptr<{m.name}>;',
        f'\tusing ConstUniquePtr = std::unique_ptr<const {m.name}>;',
        f'\tusing WeakPtr = std::weak_ptr<{m.name}>;',
        f'\tusing ConstWeakPtr = std::weak_ptr<const {m.name}>;',
        '',
        f'\tbool operator==(const {m.name}& other) const',
        '\t{',
        '\t\treturn ' + '\n\t\t\t&& '.join(f'{f.name} == other.{f.name}' for f in fields) + ';',
        '\t}',
        f'\tbool operator!=(const {m.name}& other) const',
        '\t{',
        '\t\treturn !(*this == other);',
        '\t}',
        '};',
        '',
        '// Upstream names the type as a template over an allocator.',
        'template <class ContainerAllocator>',
        f'using {m.name}_ = {m.name};',
        '',
    ]
    return out


def emit_service(s):
    return [f'struct {s.name}', '{',
            f'\tusing Request = {s.request.name};',
            f'\tusing Response = {s.response.name};',
            '};', '']


def emit_action(a):
    return [f'struct {a.name}', '{',
            f'\tusing Goal = {a.goal.name};',
            f'\tusing Result = {a.result.name};',
            f'\tusing Feedback = {a.feedback.name};',
            '',
            '\tstruct Impl',
            '\t{',
            f'\t\tusing SendGoalService = {a.send_goal.name};',
            f'\t\tusing GetResultService = {a.get_result.name};',
            f'\t\tusing FeedbackMessage = {a.feedback_message.name};',
            '\t\tusing CancelGoalService = ::action_msgs::srv::CancelGoal;',
            '\t\tusing GoalStatusMessage = ::action_msgs::msg::GoalStatusArray;',
            '\t};',
            '};', '']


def emit(interface, universe):
    lines = ['// Generated from ' + f'{interface.package}/{interface.kind}/{interface.name}.{interface.kind}' +
             ' by rosidl_generator; do not edit.',
             '#pragma once', '',
             '#include <array>', '#include <cstdint>', '#include <limits>', '#include <memory>',
             '#include <string>', '#include <vector>', '']
    lines += [f'#include <{h}>' for h in _includes(interface, universe)]
    lines += ['', f'namespace {interface.package}', '{', f'namespace {interface.kind}', '{', '']
    d = interface.definition
    for m in interface.messages():
        lines += emit_message(m)
        if isinstance(d, Service) and m is d.response:
            lines += emit_service(d)
        if isinstance(d, Action):
            if m is d.send_goal.response:
                lines += emit_service(d.send_goal)
            elif m is d.get_result.response:
                lines += emit_service(d.get_result)
    if isinstance(d, Action):
        lines += emit_action(d)
    lines += ['}', '}', '']
    return '\n'.join(lines)
