#pragma once

#include <memory>

#include "rclcpp/macros.hpp"

namespace rclcpp
{
	enum class CallbackGroupType
	{
		MutuallyExclusive,
		Reentrant,
	};

	/// Groups entities for executors. The single-threaded executor runs everything one at a
	/// time, so a group only records its type and whether it spins with its node.
	class CallbackGroup
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(CallbackGroup)

		explicit CallbackGroup(CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true)
		: type_(group_type), automatically_add_(automatically_add_to_executor_with_node)
		{
		}
		CallbackGroupType type() const { return type_; }
		bool automatically_add_to_executor_with_node() const { return automatically_add_; }

	private:
		CallbackGroupType type_;
		bool automatically_add_;
	};
}
