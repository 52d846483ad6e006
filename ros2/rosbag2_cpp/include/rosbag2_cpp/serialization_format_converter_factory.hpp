/*
 * The default converter factory: it supports a conversion only when the source and target formats
 * are identical strings.
 */
#pragma once

#include <string>

#include "rosbag2_cpp/serialization_format_converter_factory_interface.hpp"

namespace rosbag2_cpp
{
	class SerializationFormatConverterFactory : public SerializationFormatConverterFactoryInterface
	{
	public:
		bool supports(const std::string& from, const std::string& to) const override { return from == to; }
	};
}
