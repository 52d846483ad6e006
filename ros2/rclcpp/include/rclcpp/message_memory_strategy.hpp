#pragma once

#include <memory>

namespace rclcpp::message_memory_strategy
{
	/// Accepted where upstream takes one; messages are always allocated with std::make_shared.
	template <typename MessageT, typename Alloc = std::allocator<void>>
	class MessageMemoryStrategy
	{
	public:
		using SharedPtr = std::shared_ptr<MessageMemoryStrategy>;
		static SharedPtr create_default() { return std::make_shared<MessageMemoryStrategy>(); }
		virtual ~MessageMemoryStrategy() = default;
	};
}
