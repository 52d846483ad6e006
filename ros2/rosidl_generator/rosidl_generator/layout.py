"""Wire facts about message types needed by the generated code."""

from .model import PRIMITIVES


class Layout:
    def __init__(self, universe):
        self.universe = universe
        self._min = {}
        self._fixed = {}
        self._bounded = {}

    def min_element_size(self, base):
        """Fewest CDR bytes one value of this type can take (padding ignored)."""
        if base.is_primitive:
            return PRIMITIVES[base.name][1]
        if base.is_string:
            return 4
        m = self.universe.resolve(base)
        key = (m.package, m.kind, m.name)
        if key not in self._min:
            self._min[key] = max(1, sum(self.min_field_size(f) for f in m.wire_fields))
        return self._min[key]

    def min_field_size(self, f):
        if f.array == 'fixed':
            return f.size * self.min_element_size(f.type)
        if f.array is not None:
            return 4
        return self.min_element_size(f.type)

    def has_fixed_size(self, m):
        key = (m.package, m.kind, m.name)
        if key not in self._fixed:
            self._fixed[key] = all(
                f.array in (None, 'fixed') and not f.type.is_string and
                (not f.type.is_message or self.has_fixed_size(self.universe.resolve(f.type)))
                for f in m.wire_fields)
        return self._fixed[key]

    def has_bounded_size(self, m):
        key = (m.package, m.kind, m.name)
        if key not in self._bounded:
            self._bounded[key] = all(
                f.array != 'sequence' and not (f.type.is_string and not f.type.string_bound) and
                (not f.type.is_message or self.has_bounded_size(self.universe.resolve(f.type)))
                for f in m.wire_fields)
        return self._bounded[key]
