#pragma once

#include <chrono>

namespace rclcpp::detail
{
	/// How long a dropped publisher's writer waits for its readers to acknowledge what it wrote:
	/// three seconds. Tests make it longer, so that a thread that waited for it stands out from
	/// one that did not however loaded the machine is.
	std::chrono::nanoseconds publisher_linger();
	void set_publisher_linger(std::chrono::nanoseconds linger);
}
