/*
 * Carries the middleware's rmw_message_info_t for one received message, readable through a const
 * reference or writable in place.
 */
#pragma once

#include "rmw/types.h"

namespace rclcpp
{
	/// Where and when a received message came from.
	class MessageInfo
	{
	public:
		// Zero-initialises every field.
		MessageInfo() : rmw_message_info_{} {}
		explicit MessageInfo(const rmw_message_info_t& info) : rmw_message_info_(info) {}

		const rmw_message_info_t& get_rmw_message_info() const { return rmw_message_info_; }
		rmw_message_info_t& get_rmw_message_info() { return rmw_message_info_; }

	private:
		rmw_message_info_t rmw_message_info_;
	};
}
