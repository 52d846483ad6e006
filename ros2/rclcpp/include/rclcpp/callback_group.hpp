#pragma once

#include <atomic>
#include <memory>

#include "rclcpp/macros.hpp"

namespace rclcpp
{
	enum class CallbackGroupType
	{
		MutuallyExclusive,
		Reentrant,
	};

	/// Groups entities for executors. No two callbacks of a mutually exclusive group run at
	/// once, whichever executors take them (a node moved to another executor while one of its
	/// callbacks runs); those of a reentrant group may.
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
		/// False while an executor runs a callback of this mutually exclusive group.
		std::atomic_bool& can_be_taken_from() { return can_be_taken_from_; }

		/// For executors, before running a callback of the group: false while another callback
		/// of this mutually exclusive group runs. An executor told false leaves its work to
		/// the one that releases the group.
		bool try_take()
		{
			if (type_ == CallbackGroupType::Reentrant || can_be_taken_from_.exchange(false))
				return true;
			passed_over_.store(true);
			// The holder may have let go before it could see the mark: look once more.
			return can_be_taken_from_.exchange(false);
		}
		/// After the callback; true when an executor found the group taken meanwhile and left
		/// work behind: the group's node's executor has to look again.
		bool release()
		{
			if (type_ == CallbackGroupType::Reentrant)
				return false;
			can_be_taken_from_.store(true);
			return passed_over_.exchange(false);
		}

	private:
		CallbackGroupType type_;
		bool automatically_add_;
		std::atomic_bool can_be_taken_from_{true};
		std::atomic_bool passed_over_{false};
	};
}
