/*
 * Holds a set of enumeration bits in the enum's underlying integer, so bits can be tested, set,
 * cleared and combined without casts at every use; a single enumerator converts implicitly, a raw
 * integer only explicitly.
 */
#pragma once

#include <type_traits>

namespace Tessaryn
{
	/// A set of bits of an enumeration, e.g. `Flags<Descriptor::AlgorithmAttributes>`.
	template <typename Enum>
	class Flags
	{
	public:
		using Underlying = std::underlying_type_t<Enum>;

		constexpr Flags() = default;
		constexpr Flags(Enum value) : m_value(static_cast<Underlying>(value)) {}
		constexpr explicit Flags(Underlying value) : m_value(value) {}

		// True only when all bits of `bit` are set: with value 0b01 and bit 0b11, 0b01 & 0b11 =
		// 0b01, which is not 0b11, so the result is false.
		constexpr bool test(Enum bit) const { return (m_value & static_cast<Underlying>(bit)) == static_cast<Underlying>(bit); }
		constexpr Flags& set(Enum bit, bool on = true)
		{
			m_value = on ? (m_value | static_cast<Underlying>(bit)) : (m_value & ~static_cast<Underlying>(bit));
			return *this;
		}
		constexpr Underlying value() const { return m_value; }
		constexpr bool none() const { return m_value == 0; }

		constexpr Flags operator|(Flags other) const { return Flags(static_cast<Underlying>(m_value | other.m_value)); }
		constexpr Flags operator&(Flags other) const { return Flags(static_cast<Underlying>(m_value & other.m_value)); }
		constexpr bool operator==(Flags other) const { return m_value == other.m_value; }
		constexpr bool operator!=(Flags other) const { return m_value != other.m_value; }

	private:
		Underlying m_value = 0;
	};
}
