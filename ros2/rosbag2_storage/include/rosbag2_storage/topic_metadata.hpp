#pragma once

#include <string>

namespace rosbag2_storage
{
	struct TopicMetadata
	{
		std::string name;
		/// "pkg/msg/Type" (or the short "pkg/Type").
		std::string type;
		std::string serialization_format;
		/// The publishers' QoS as a YAML list, as rosbag2 stores it.
		std::string offered_qos_profiles;

		bool operator==(const TopicMetadata& other) const
		{
			return name == other.name && type == other.type &&
				serialization_format == other.serialization_format &&
				offered_qos_profiles == other.offered_qos_profiles;
		}
	};
}
