#pragma once

#include <string>

namespace rosbag2_cpp
{
	/// Converters between serialization formats. Only "cdr" exists here, so bags are read and
	/// written as they are; asking for another format is an error at open.
	class SerializationFormatConverterFactoryInterface
	{
	public:
		virtual ~SerializationFormatConverterFactoryInterface() = default;
		virtual bool supports(const std::string& from, const std::string& to) const = 0;
	};
}
