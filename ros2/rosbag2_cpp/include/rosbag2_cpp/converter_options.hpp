/*
 * The serialization format a bag's messages are stored in and the one requested.
 */
#pragma once

#include <string>

namespace rosbag2_cpp
{
	struct ConverterOptions
	{
		std::string input_serialization_format;
		std::string output_serialization_format;
	};
}
