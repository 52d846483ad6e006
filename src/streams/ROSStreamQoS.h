#pragma once

// The reliability a stream reads a topic with follows the publishers of that topic: reliable
// when every one of them offers reliable delivery (so no frame is lost to a full socket
// buffer), best effort when any offers only best effort (a reliable subscription would not
// hear it at all) or while none is known (best effort hears either kind).

#include "streams/TopicTypeWatch.h"

#include <rclcpp/qos.hpp>
#include <rclcpp/subscription.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tessaryn::ROS
{
	/// The reliability for the publishers of `topic` the graph knows now (only those of
	/// `type`, in either form, when it is given); empty while none is known.
	std::optional<rclcpp::ReliabilityPolicy> reliabilityForPublishers(const std::string& topic, const std::string& type = {});

	/// Keep-last `depth` with the reliability for the publishers known now; best effort while
	/// none is known.
	rclcpp::QoS subscriptionQoSForPublishers(const std::string& topic, size_t depth, const std::string& type = {});

	/// The options of a subscription whose reliability a PublisherReliabilityFollower keeps in
	/// line: a publisher whose reliability it cannot hear is not reported as never to be heard,
	/// since the follower subscribes again for it (and says so).
	rclcpp::SubscriptionOptions publisherFollowingOptions();

	/// Gives discovery its time before a stream chooses: returns once the graph shows a
	/// publisher of `topic`, or once the discovery window has passed (3.5 s from the first call
	/// in the process, when the ROS participant has just joined the domain and writers already
	/// there are still being learnt: a Fast-DDS peer makes itself known to a newcomer only with
	/// its periodic announcement, every 3 s). Blocks the caller meanwhile, so it is for
	/// the host's stream threads (where stream starts run), never for the ROS spin thread.
	void waitForPublisherDiscovery(const std::string& topic);

	/// Keeps a running subscription's reliability in line with the publishers of its topic: on
	/// the ROS spin thread, once a period, it compares the reliability the publishers call for
	/// with the one in use, and when they differ has the stream subscribe again and writes one
	/// line saying so. A topic whose publishers are all gone keeps the reliability in use. Its
	/// destruction waits for a check in progress on another thread.
	class PublisherReliabilityFollower
	{
	public:
		/// Subscribes again with the QoS given; false when it could not now (it is then asked
		/// again at the next check). Runs on the spin thread and must not wait for the stream's
		/// start or stop.
		using Resubscribe = std::function<bool(const rclcpp::QoS&)>;

		/// `current`: the reliability the subscription was made with; `type`: the message type
		/// read (publishers of another type are not heard whatever the reliability).
		PublisherReliabilityFollower(std::string topic, std::string type, size_t depth, rclcpp::ReliabilityPolicy current,
			Resubscribe resubscribe, std::chrono::milliseconds period = std::chrono::milliseconds(200));

		/// One check now, on the caller's thread.
		void check() { m_check.runNow(); }

	private:
		PeriodicGraphCheck m_check;
	};
}
