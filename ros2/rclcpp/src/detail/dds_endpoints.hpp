#pragma once

// The DDS side of publishers and subscriptions.

#include <atomic>
#include <memory>
#include <string>

#include "detail/dds_participant.hpp"
#include "detail/type_adapter.hpp"
#include "rclcpp/message_info.hpp"
#include "rclcpp/qos.hpp"

namespace rclcpp::detail
{
	/// "rt" + name under ROS conventions, the name itself otherwise.
	std::string dds_topic_name(const std::string& topic_name, const rmw_qos_profile_t& qos);

	class DdsWriter
	{
	public:
		DdsWriter(std::shared_ptr<DdsParticipant> participant, uint64_t node_id, const std::string& topic_name,
			const rosidl_runtime_cpp::MessageTypeSupport& type_support, const rmw_qos_profile_t& qos);
		~DdsWriter();

		std::shared_ptr<DdsParticipant> participant;
		uint64_t node_id;
		std::string topic_name;
		const rosidl_runtime_cpp::MessageTypeSupport& type_support;
		eprosima::fastdds::dds::Topic* topic = nullptr;
		eprosima::fastdds::dds::DataWriter* writer = nullptr;
		rmw_gid_t gid{};
	};

	class DdsReader
	{
	public:
		DdsReader(std::shared_ptr<DdsParticipant> participant, uint64_t node_id, const std::string& topic_name,
			const rosidl_runtime_cpp::MessageTypeSupport& type_support, const rmw_qos_profile_t& qos);
		~DdsReader();

		/// Takes the next valid sample into `sample`; false when none is waiting.
		bool take(DdsSample& sample, MessageInfo& info);

		class Listener : public eprosima::fastdds::dds::DataReaderListener
		{
		public:
			void on_data_available(eprosima::fastdds::dds::DataReader*) override;
			std::atomic_bool ready{true};
		};

		std::shared_ptr<DdsParticipant> participant;
		uint64_t node_id;
		std::string topic_name;
		const rosidl_runtime_cpp::MessageTypeSupport& type_support;
		eprosima::fastdds::dds::Topic* topic = nullptr;
		eprosima::fastdds::dds::DataReader* reader = nullptr;
		Listener listener;
		Gid gid{};
	};
}
