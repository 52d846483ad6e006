#pragma once

// Keep-all histories of a few dozen samples instead of Fast-DDS's 5000 for every reader and
// writer the process makes from now on: a test whose premise is a full history gets there after
// a few dozen writes, however fast the machine and the build are. Call before rclcpp::init.

#include <cstring>
#include <string>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

namespace test_support
{
	inline bool use_small_histories(int samples)
	{
		const std::string limits = "<topic><resourceLimitsQos><max_samples>" + std::to_string(samples) +
			"</max_samples><max_samples_per_instance>" + std::to_string(samples) +
			"</max_samples_per_instance><allocated_samples>" + std::to_string(samples) +
			"</allocated_samples></resourceLimitsQos></topic>";
		const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
								"<profiles xmlns=\"http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles\">"
								"<data_writer profile_name=\"small_history_writer\" is_default_profile=\"true\">" +
			limits +
			"</data_writer>"
			"<data_reader profile_name=\"small_history_reader\" is_default_profile=\"true\">" +
			limits + "</data_reader></profiles>";
		auto* factory = eprosima::fastdds::dds::DomainParticipantFactory::get_instance();
		// The profile file named by the environment first (loopback only), then these defaults.
		factory->load_profiles();
		return factory->load_XML_profiles_string(xml.c_str(), xml.size()) == ReturnCode_t::RETCODE_OK;
	}
}
