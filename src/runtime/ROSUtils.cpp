#include "runtime/ROSUtils.h"

#include <Tessaryn/Util/String.h>

namespace Tessaryn::ROS
{
	// ---- ROS message type names ----------------------------------------------------------------

	namespace
	{
		std::string shortTypeName(const std::string& name)
		{
			return String::ltrimCopy(String::replaceAllCopy(name, "/msg/", "/"), "/");
		}
	}

	ROSTypeName::ROSTypeName(const std::string& name) : m_ros1Name(shortTypeName(name)) {}

	ROSTypeName::ROSTypeName(const char* name) : m_ros1Name(shortTypeName(name)) {}

	std::string ROSTypeName::ros2Name() const { return String::replaceAllCopy(m_ros1Name, "/", "/msg/"); }

	bool operator==(const ROSTypeName& a, const ROSTypeName& b) { return a.m_ros1Name == b.m_ros1Name; }
}
