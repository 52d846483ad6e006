/*
 * Compile-time traits about generated interface types. Each primary template here is false, so a
 * type reports true only where a specialisation says so; data_type and name are declared without a
 * body.
 */
#pragma once

// Compile-time facts about generated interface types, as upstream's rosidl_generator_traits.

#include <type_traits>

namespace rosidl_generator_traits
{
	/// C++ name: "sensor_msgs::msg::Image".
	template <typename T>
	inline const char* data_type();

	/// ROS 2 name: "sensor_msgs/msg/Image".
	template <typename T>
	inline const char* name();

	template <typename T>
	struct is_message : std::false_type
	{
	};

	template <typename T>
	struct is_service : std::false_type
	{
	};

	template <typename T>
	struct is_service_request : std::false_type
	{
	};

	template <typename T>
	struct is_service_response : std::false_type
	{
	};

	template <typename T>
	struct is_action : std::false_type
	{
	};

	template <typename T>
	struct has_fixed_size : std::false_type
	{
	};

	template <typename T>
	struct has_bounded_size : std::false_type
	{
	};
}
