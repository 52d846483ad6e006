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
					endpoints.insert(endpoints.end(), subscriptions.begin(), subscriptions.end());
				}
				return endpoints;
			}
			catch (const std::exception&)
			{
				return {};
			}
		}

		/// Runs `check` once a period on the spin thread until the timer goes.
		std::shared_ptr<rclcpp::TimerBase> periodicCheck(std::chrono::milliseconds period, std::function<void()> check)
		{
			auto node = TessarynROSManager::instance()->mainNode();
			if (!node)
				return nullptr;
			return node->create_wall_timer(period, std::move(check));
		}
	}

	std::string graphTypeOf(const std::string& topic)
	{
		auto* manager = TessarynROSManager::instance();
		auto node = manager->mainNode();
		try
		{
			return manager->rosTopicType(resolvedTopicName(node.get(), topic));
		}
		catch (const std::exception&)
		{
			return {};
		}
	}

	struct TopicTypeWatch::State
	{
		std::mutex mutex;
		bool open = true;
		std::string topic;
		ROSTypeName expected;
		std::set<std::string> reported;

		State(std::string t, std::string e) : topic(std::move(t)), expected(std::move(e)) {}

		void check()
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (!open)
				return;
			for (const auto& publisher : endpointsOf(topic, false))
			{
				const ROSTypeName seen(publisher.topic_type());
				if (seen == expected || !reported.insert(seen).second)
					continue;
				Log::log(Log::Warning, "", "A publisher of type " + escapedForLog(seen) + " appeared on the topic " + escapedForLog(topic) +
						", which is read as " + std::string(expected) + ": its messages are not received");
			}
		}
	};

	TopicTypeWatch::TopicTypeWatch(std::string topic, std::string expected, std::chrono::milliseconds period)
		: m_state(std::make_shared<State>(std::move(topic), std::move(expected)))
	{
		m_timer = periodicCheck(period, [state = m_state] { state->check(); });
	}

	TopicTypeWatch::~TopicTypeWatch()
	{
		// Waits for a check running on the spin thread; later ticks find the watch closed.
		{
			std::lock_guard<std::mutex> lock(m_state->mutex);
			m_state->open = false;
		}
		if (m_timer)
			m_timer->cancel();
	}

	void TopicTypeWatch::check() { m_state->check(); }

	struct OutputTopicTypeWatch::State
	{
		std::mutex mutex;
		bool open = true;
		std::string topic;
		ROSTypeName expected{""};
		OnConflict onConflict;

		void check()
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (!open)
				return;
			for (const auto& endpoint : endpointsOf(topic, true))
			{
				const ROSTypeName seen(endpoint.topic_type());
				if (seen == expected)
					continue;
				if (onConflict(seen))
					open = false;
				return;
			}
		}
	};

	OutputTopicTypeWatch::OutputTopicTypeWatch(std::string topic, std::string expected, OnConflict onConflict,
		std::chrono::milliseconds period)
		: m_state(std::make_shared<State>())
	{
		m_state->topic = std::move(topic);
		m_state->expected = ROSTypeName(expected);
		m_state->onConflict = std::move(onConflict);
		m_timer = periodicCheck(period, [state = m_state] { state->check(); });
	}

	OutputTopicTypeWatch::~OutputTopicTypeWatch()
	{
		{
			std::lock_guard<std::mutex> lock(m_state->mutex);
			m_state->open = false;
		}
		if (m_timer)
			m_timer->cancel();
	}

	void OutputTopicTypeWatch::check() { m_state->check(); }
}
