#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace bench_support
{
	/// Benchmarks send nothing off this machine: the given loopback-only Fast-DDS profile and a
	/// DDS domain of the process's own, unless the caller's environment chose otherwise. Call
	/// before ROS comes up.
	inline void keepDdsOnThisMachine(const char* profile)
	{
		setenv("FASTRTPS_DEFAULT_PROFILES_FILE", profile, 0);
		setenv("ROS_LOCALHOST_ONLY", "1", 0);
		setenv("ROS_DOMAIN_ID", std::to_string(150 + getpid() % 60).c_str(), 0);
	}
}
