#pragma once

#include <functional>
#include <type_traits>

namespace Tessaryn::Hashing
{
	/// Hashes a `T` by one of its members with the member type's standard hash, e.g.
	/// `GenericHasher<TypeName, &TypeName::m_text>` for unordered maps keyed by `TypeName`.
	template <typename T, auto Member>
	struct GenericHasher
	{
		size_t operator()(const T& value) const
		{
			using MemberType = std::decay_t<decltype(value.*Member)>;
			return std::hash<MemberType>{}(value.*Member);
		}
	};
}
