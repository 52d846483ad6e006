#pragma once

// A message as it travels through a filter chain, with the time it was received.

#include <memory>
#include <type_traits>

#include <rclcpp/time.hpp>

namespace message_filters
{
	template <typename M>
	class MessageEvent
	{
	public:
		using Message = std::remove_const_t<M>;
		using ConstMessagePtr = std::shared_ptr<const Message>;

		MessageEvent() = default;
		explicit MessageEvent(const ConstMessagePtr& message) : MessageEvent(message, rclcpp::Time()) {}
		MessageEvent(const ConstMessagePtr& message, const rclcpp::Time& receipt_time)
		: message_(message), receipt_time_(receipt_time)
		{
		}
		template <typename Other>
		MessageEvent(const MessageEvent<Other>& other)  // NOLINT: const and non-const events convert
		: message_(other.getConstMessage()), receipt_time_(other.getReceiptTime())
		{
		}

		const ConstMessagePtr& getMessage() const { return message_; }
		const ConstMessagePtr& getConstMessage() const { return message_; }
		const rclcpp::Time& getReceiptTime() const { return receipt_time_; }

	private:
		ConstMessagePtr message_;
		rclcpp::Time receipt_time_;
	};
}
