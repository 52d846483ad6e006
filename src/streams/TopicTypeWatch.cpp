/*
 * Asks the ROS graph about topic types. graphTypeOf returns a topic's announced type, and two
 * watches run checks on a wall timer of the main node. PeriodicGraphCheck keeps its check in
 * shared state that the timer callback also holds, runs it under a mutex, and closes it for good
 * once the check returns true or the owner is destroyed. TopicTypeWatch only logs each foreign
 * publisher type once and never closes. OutputTopicTypeWatch also looks at subscriptions and hands
 * the first mismatch to its callback, whose result decides whether checking ends.
 */
#include "streams/TopicTypeWatch.h"

#include "communication/SimpleROSTopicCheck.h"
#include "runtime/LogThrottle.h"
#include "runtime/ROSManager.h"
#include "runtime/ROSUtils.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/node.hpp>

#include <mutex>
#include <set>

namespace Tessaryn::ROS
{
	namespace
	{
		/// The endpoints of `topic` (resolved on the main node) that the graph knows now; none
		/// for a name it cannot resolve.
		std::vector<rclcpp::TopicEndpointInfo> endpointsOf(const std::string& topic, bool subscriptionsToo)
		{
			auto node = TessarynROSManager::instance()->mainNode();
			if (!node)
				return {};
			try
			{
				const std::string resolved = resolvedTopicName(node.get(), topic);
				auto endpoints = node->get_publishers_info_by_topic(resolved);
				if (subscriptionsToo)
				{
					auto subscriptions = node->get_subscriptions_info_by_topic(resolved);
					// Subscriptions are appended after the publishers, so both kinds of endpoint
					// are compared in one loop.
					endpoints.insert(endpoints.end(), subscriptions.begin(), subscriptions.end());
				}
				return endpoints;
			}
			catch (const std::exception&)
			{
				return {};
			}
		}
	}

	std::string graphTypeOf(const std::string& topic)
	{
		auto* manager = TessarynROSManager::instance();
		auto node = manager->mainNode();
		try
		{
			// The topic is resolved as in endpointsOf; a resolution failure gives an empty type,
			// which callers treat as unknown.
			return manager->rosTopicType(resolvedTopicName(node.get(), topic));
		}
		catch (const std::exception&)
		{
			return {};
		}
	}

	struct PeriodicGraphCheck::State
	{
		std::mutex mutex;
		bool open = true;
		std::function<bool()> check;

		void run()
		{
			std::lock_guard<std::mutex> lock(mutex);
			// A true result closes the state, so later ticks and runNow do nothing; false keeps it
			// open.
			if (open && check())
				open = false;
		}
	};

	PeriodicGraphCheck::PeriodicGraphCheck(std::chrono::milliseconds period, std::function<bool()> check)
		: m_state(std::make_shared<State>())
	{
		m_state->check = std::move(check);
		// Without a main node no timer is created, and the check runs only through runNow.
		if (auto node = TessarynROSManager::instance()->mainNode())
			m_timer = node->create_wall_timer(period, [state = m_state] { state->run(); });
	}

	PeriodicGraphCheck::~PeriodicGraphCheck()
	{
		// Waits for a check running on the spin thread; later ticks find the check closed.
		{
			std::lock_guard<std::mutex> lock(m_state->mutex);
			m_state->open = false;
		}
		if (m_timer)
			m_timer->cancel();
	}

	void PeriodicGraphCheck::runNow() { m_state->run(); }

	TopicTypeWatch::TopicTypeWatch(std::string topic, std::string expected, std::chrono::milliseconds period)
		: m_check(period, [topic = std::move(topic), expected = ROSTypeName(expected), reported = std::set<std::string>()]() mutable {
			for (const auto& publisher : endpointsOf(topic, false))
			{
				const ROSTypeName seen(publisher.topic_type());
				if (seen == expected || !reported.insert(seen).second)
					continue;
				Log::log(Log::Warning, "", "A publisher of type " + escapedForLog(seen) + " appeared on the topic " + escapedForLog(topic) +
						", which is read as " + std::string(expected) + ": its messages are not received");
			}
			// Always false, so this watch keeps checking until it is destroyed.
			return false;
		})
	{
	}

	OutputTopicTypeWatch::OutputTopicTypeWatch(std::string topic, std::string expected, OnConflict onConflict,
		std::chrono::milliseconds period)
		: m_check(period, [topic = std::move(topic), expected = ROSTypeName(expected), onConflict = std::move(onConflict)] {
			for (const auto& endpoint : endpointsOf(topic, true))
			{
				const ROSTypeName seen(endpoint.topic_type());
				// Only the first mismatching endpoint is reported per tick; a false result from
				// onConflict, such as a busy lock, leaves the check open for the next tick.
				if (seen != expected)
					return onConflict(seen);
			}
			return false;
		})
	{
	}
}
