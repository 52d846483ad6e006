"""Full message definitions in MCAP's "ros2msg" schema form: the type's own lines, then every
type it uses (depth first, each once) after a line of 80 '=' and "MSG: pkg/Type"."""

SEPARATOR = '=' * 80


def _resource_name(m):
    if m.kind == 'msg':
        return f'{m.package}/{m.name}'
    return f'{m.package}/{m.kind}/{m.name}'


def _own_text(m):
    return ''.join(line + '\n' for line in m.definition_lines)


def full_definition(m, universe):
    parts = [_own_text(m)]
    seen = set()

    def visit(msg):
        for f in msg.fields:
            if not f.type.is_message:
                continue
            dep = universe.resolve(f.type)
            key = (dep.package, dep.kind, dep.name)
            if key in seen:
                continue
            seen.add(key)
            parts.append(f'{SEPARATOR}\nMSG: {_resource_name(dep)}\n{_own_text(dep)}')
            visit(dep)
    visit(m)
    return ''.join(parts)
