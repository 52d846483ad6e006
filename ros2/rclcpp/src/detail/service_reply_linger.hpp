#pragma once

#include <chrono>

namespace rclcpp::detail
{
	/// How long an ended service's reply writer waits for its clients: half a second. Tests
	/// make it longer, so that a thread that waited for it stands out from one that did not
	/// however loaded the machine is.
	std::chrono::nanoseconds service_reply_linger();
	void set_service_reply_linger(std::chrono::nanoseconds linger);
}
