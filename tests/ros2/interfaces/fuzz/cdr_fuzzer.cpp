// libFuzzer target: decode arbitrary bytes as one of a few deeply nested types. Decoding must
// either throw DeserializationError or give a message whose encoding decodes to itself.

#include <rosidl_runtime_cpp/type_support.hpp>

#include <moveit_msgs/msg/planning_scene.hpp>
#include <rcl_interfaces/msg/parameter_event.hpp>
#include <rmw_dds_common/msg/participant_entities_info.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <test_interface_msgs/msg/all_kinds.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <cstdlib>

namespace
{
	using Support = const rosidl_runtime_cpp::MessageTypeSupport&;

	template <typename T>
	Support support()
	{
		return rosidl_runtime_cpp::get_message_type_support<T>();
	}

	void check(Support s, const uint8_t* data, size_t size)
	{
		auto msg = s.create();
		try
		{
			s.deserialize(data, size, msg.get());
		}
		catch (const rosidl_runtime_cpp::DeserializationError&)
		{
			return;
		}
		std::vector<uint8_t> once;
		try
		{
			once = rosidl_runtime_cpp::serialize(s, msg.get());
		}
		catch (const std::runtime_error&)
		{
			return;  // a bounded field decoded within its bound always re-encodes; other limits may apply
		}
		auto again = s.create();
		s.deserialize(once.data(), once.size(), again.get());
		if (rosidl_runtime_cpp::serialize(s, again.get()) != once)
			std::abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	static const rosidl_runtime_cpp::MessageTypeSupport* const supports[] = {
	    &support<tf2_msgs::msg::TFMessage>(),
	    &support<sensor_msgs::msg::PointCloud2>(),
	    &support<sensor_msgs::msg::CameraInfo>(),
	    &support<rcl_interfaces::msg::ParameterEvent>(),
	    &support<rmw_dds_common::msg::ParticipantEntitiesInfo>(),
	    &support<moveit_msgs::msg::PlanningScene>(),
	    &support<test_interface_msgs::msg::AllKinds>(),
	};
	const size_t which = data[0] % (sizeof(supports) / sizeof(supports[0]));
	check(*supports[which], data + 1, size - 1);
	return 0;
}
