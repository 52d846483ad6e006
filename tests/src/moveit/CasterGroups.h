#pragma once

// The hand fixture's semantic description with two more planning groups: "base" (the continuous
// caster alone) and "arm_and_base" (the arm and the caster).

#include "robot_fixture.hpp"

#include <string>

namespace Tessaryn::ROS::test
{
	inline std::string casterGroupsSrdf()
	{
		std::string srdf = test_support::robot_fixture("tessaryn_arm_hand.srdf");
		srdf.insert(srdf.find("</robot>"), "<group name='base'><joint name='caster_joint'/></group>"
										   "<group name='arm_and_base'><group name='arm'/><joint name='caster_joint'/></group>");
		return srdf;
	}
}
