#pragma once

// The live stream kinds registered once per test process, as plug-in start does.

#include "plugin/ROSPlugin.h"

namespace Tessaryn::ROS::test
{
	inline void registerStreamKindsOnce()
	{
		static const bool registered = [] {
			ROSPlugin::registerRosStreamBlueprints();
			return true;
		}();
		(void)registered;
	}
}
