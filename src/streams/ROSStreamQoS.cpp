#include "streams/ROSStreamQoS.h"

#include "communication/SimpleROSTopicCheck.h"
#include "runtime/LogThrottle.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/node.hpp>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace Tessaryn::ROS
{
	namespace
	{
		/// How long a participant that has just joined takes, at most, to learn the writers
		/// already on the domain: a Fast-DDS participant already there does not answer a
		/// newcomer's announcements but is heard at its own next one, every 3 s by default, and
		/// its writers a few milliseconds after that (CycloneDDS answers at once).
		constexpr std::chrono::milliseconds kDiscoveryWindow(3500);
		constexpr std::chrono::milliseconds kDiscoveryPoll(10);

		std::vector<rclcpp::TopicEndpointInfo> publishersOf(const std::string& topic, const std::string& type)
		{
			auto node = TessarynROSManager::instance()->mainNode();
			if (!node)
				return {};
			std::vector<rclcpp::TopicEndpointInfo> publishers;
			try
			{
				publishers = node->get_publishers_info_by_topic(resolvedTopicName(node.get(), topic));
			}
			catch (const std::exception&)
			{
				return {}; // a name the graph cannot resolve: the subscription's own start reports it
			}
			if (!type.empty())
			{
				const ROSTypeName expected(type);
				publishers.erase(std::remove_if(publishers.begin(), publishers.end(),
									 [&](const auto& p) { return ROSTypeName(p.topic_type()) != expected; }),
					publishers.end());
			}
			return publishers;
		}

		std::chrono::steady_clock::time_point discoveryWindowEnd()
		{
			// Counted from the first stream that asks: the participant joins with the ROS manager,
			// which is most often made by that very start.
			static const std::chrono::steady_clock::time_point end = [] {
				TessarynROSManager::instance();
				return std::chrono::steady_clock::now() + kDiscoveryWindow;
			}();
			return end;
		}

		const char* describe(rclcpp::ReliabilityPolicy reliability)
		{
			return reliability == rclcpp::ReliabilityPolicy::Reliable ? "reliable" : "best effort";
		}
	}

	std::optional<rclcpp::ReliabilityPolicy> reliabilityForPublishers(const std::string& topic, const std::string& type)
	{
		const auto publishers = publishersOf(topic, type);
		if (publishers.empty())
			return std::nullopt;
		const bool allReliable = std::all_of(publishers.begin(), publishers.end(),
			[](const auto& p) { return p.qos_profile().reliability() == rclcpp::ReliabilityPolicy::Reliable; });
		return allReliable ? rclcpp::ReliabilityPolicy::Reliable : rclcpp::ReliabilityPolicy::BestEffort;
	}

	rclcpp::QoS subscriptionQoSForPublishers(const std::string& topic, size_t depth, const std::string& type)
	{
		rclcpp::QoS qos(depth);
		qos.reliability(reliabilityForPublishers(topic, type).value_or(rclcpp::ReliabilityPolicy::BestEffort));
		return qos;
	}

	rclcpp::SubscriptionOptions publisherFollowingOptions()
	{
		rclcpp::SubscriptionOptions options;
		// Reliability is the one policy in which a stream's volatile keep-last subscription can
		// differ from a publisher of its type, and the follower resolves it.
		options.event_callbacks.incompatible_qos_callback = [](rclcpp::QOSRequestedIncompatibleQoSInfo&) {};
		return options;
	}

	void waitForPublisherDiscovery(const std::string& topic)
	{
		const auto end = discoveryWindowEnd();
		while (publishersOf(topic, {}).empty() && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(kDiscoveryPoll);
	}

	PublisherReliabilityFollower::PublisherReliabilityFollower(std::string topic, std::string type, size_t depth,
		rclcpp::ReliabilityPolicy current, Resubscribe resubscribe, std::chrono::milliseconds period)
		: m_check(period,
			  [topic = std::move(topic), type = std::move(type), depth, current, resubscribe = std::move(resubscribe)]() mutable {
				  const auto wanted = reliabilityForPublishers(topic, type);
				  if (!wanted || *wanted == current)
					  return false;
				  rclcpp::QoS qos(depth);
				  qos.reliability(*wanted);
				  if (!resubscribe(qos))
					  return false;
				  Log::log(Log::Info, "",
					  "The publishers of the topic " + escapedForLog(topic) + " changed: subscribed again " + describe(*wanted) +
						  " (was " + describe(current) + ")");
				  current = *wanted;
				  return false;
			  })
	{
	}
}
