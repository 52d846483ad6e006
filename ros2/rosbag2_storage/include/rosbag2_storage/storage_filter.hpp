#pragma once

#include <string>
#include <vector>

namespace rosbag2_storage
{
	struct StorageFilter
	{
		/// Topics to read; empty means every topic.
		std::vector<std::string> topics;
	};
}
