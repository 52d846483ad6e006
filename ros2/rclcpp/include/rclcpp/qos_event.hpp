#pragma once

// Callbacks for a subscription's QoS events; only the incompatible-QoS event is provided.

#include <functional>

#include "rmw/types.h"

namespace rclcpp
{
	using QOSRequestedIncompatibleQoSInfo = rmw_requested_qos_incompatible_event_status_t;
	using QOSRequestedIncompatibleQoSCallbackType = std::function<void(QOSRequestedIncompatibleQoSInfo&)>;

	struct SubscriptionEventCallbacks
	{
		/// Heard for each publisher whose QoS keeps it from this subscription, on a middleware
		/// thread (not an executor's); when set, the warning rclcpp writes by default is not.
		QOSRequestedIncompatibleQoSCallbackType incompatible_qos_callback;
	};
}
