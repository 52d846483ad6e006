#include "streams/TopicTypeWatch.h"

#include "runtime/LogThrottle.h"
#include "runtime/ROSManager.h"
#include "runtime/ROSUtils.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/node.hpp>

#include <mutex>
#include <set>

namespace Tessaryn::ROS
{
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
			auto node = TessarynROSManager::instance()->mainNode();
			if (!node)
				return;
			std::vector<rclcpp::TopicEndpointInfo> publishers;
			try
			{
				publishers = node->get_publishers_info_by_topic(topic);
			}
			catch (const std::exception&)
			{
				return; // a name the graph cannot resolve has no publishers to report
			}
			for (const auto& publisher : publishers)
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
		auto node = TessarynROSManager::instance()->mainNode();
		if (!node)
			return;
		m_timer = node->create_wall_timer(period, [state = m_state] { state->check(); });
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
}
