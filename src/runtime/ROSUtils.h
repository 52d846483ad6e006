#pragma once

#include <Tessaryn/Util/Hashing.h>

#include <string>

namespace Tessaryn::ROS
{
	// ---- ROS message type names ----------------------------------------------------------------

	/// A ROS message type name in the short form "package/Type". Names from the ROS graph
	/// ("package/msg/Type"), from bags and from our own constants all reduce to that form, so
	/// they compare equal and key hash maps alike. The text is not validated otherwise; the
	/// empty name stands for no type.
	class ROSTypeName
	{
	public:
		ROSTypeName(const std::string& name); // NOLINT: converts implicitly, like the texts it stands for
		ROSTypeName(const char* name);		  // NOLINT

		/// The short form.
		operator std::string() const { return m_ros1Name; }
		/// The ROS 2 form "package/msg/Type".
		std::string ros2Name() const;

		/// The short form; public so that hash maps can hash by it (`ROSTypeNameHasher`).
		std::string m_ros1Name;
	};

	bool operator==(const ROSTypeName& a, const ROSTypeName& b);
	inline bool operator!=(const ROSTypeName& a, const ROSTypeName& b) { return !(a == b); }

	/// The hasher of every hash map keyed by a type name (with std::equal_to<ROSTypeName>).
	using ROSTypeNameHasher = Tessaryn::Hashing::GenericHasher<ROSTypeName, &ROSTypeName::m_ros1Name>;
}
