#include "runtime/TfManager.h"

#include "runtime/LogThrottle.h"
#include "runtime/ROSConversions.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>

#include <rclcpp/node.hpp>
#include <tf2/exceptions.h>
#include <tf2_ros/buffer.h>
#include <tf2_ros/transform_listener.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		constexpr std::chrono::nanoseconds kCacheLength = std::chrono::seconds(10);
		/// How long a participant that has just joined takes, at most, to learn the writers already
		/// on the domain (a Fast-DDS peer announces itself every 3 s): the listener made with it
		/// hears their transforms only after that.
		constexpr std::chrono::milliseconds kDiscoveryWindow(3500);
		constexpr std::chrono::seconds kLongestAwait(10);
		constexpr std::chrono::milliseconds kAwaitPoll(10);

		void logLine(int level, const std::string& text)
		{
			if (Log::accepts(level, ""))
				Log::log(level, "", text, std::string(), -1);
		}

		// The lookup time: the time point at full resolution, or zero (the latest) without one.
		std::optional<tf2::TimePoint> lookupTime(const std::optional<TessarynTfManager::TimePoint>& time)
		{
			if (!time)
				return tf2::TimePointZero;
			// Zero would silently ask for the latest transform instead.
			if (time->time_since_epoch().count() < 0)
				return std::nullopt;
			return tf2::TimePoint(time->time_since_epoch());
		}
	}

	struct TessarynTfManager::Impl
	{
		std::unique_ptr<tf2_ros::Buffer> buffer;
		std::unique_ptr<tf2_ros::TransformListener> listener;
		std::chrono::steady_clock::time_point listenerMade;

		/// The TF publishers awaitTransform has seen on the graph; one not among them is new.
		mutable std::mutex publishersMutex;
		mutable std::set<std::array<uint8_t, RMW_GID_STORAGE_SIZE>> seenPublishers;

		/// Whether the graph shows a TF publisher not seen before (and remembers it).
		bool newTfPublisher() const
		{
			auto node = TessarynROSManager::instance()->mainNode();
			if (!node)
				return false;
			bool found = false;
			std::lock_guard<std::mutex> lock(publishersMutex);
			for (const char* topic : {"/tf", "/tf_static"})
				for (const auto& publisher : node->get_publishers_info_by_topic(topic))
					found = seenPublishers.insert(publisher.endpoint_gid()).second || found;
			return found;
		}
	};

	TessarynTfManager* TessarynTfManager::instance()
	{
		static TessarynTfManager manager;
		return &manager;
	}

	TessarynTfManager::TessarynTfManager() : m_impl(std::make_unique<Impl>()) { init(); }

	TessarynTfManager::~TessarynTfManager()
	{
		// The listener's thread writes into the buffer: it goes first.
		m_impl->listener.reset();
		m_impl->buffer.reset();
	}

	bool TessarynTfManager::init()
	{
		if (m_impl->buffer)
			return true;
		auto clock = TessarynROSManager::instance()->clock();
		if (!clock)
		{
			logLine(Log::Error, "Could not init tf manager: ROS is not initialised");
			return false;
		}
		std::unique_ptr<tf2_ros::Buffer> buffer = std::make_unique<tf2_ros::Buffer>(clock, tf2::Duration(kCacheLength));
		std::swap(m_impl->buffer, buffer);
		std::unique_ptr<tf2_ros::TransformListener> listener = std::make_unique<tf2_ros::TransformListener>(*m_impl->buffer, true);
		std::swap(m_impl->listener, listener);
		m_impl->listenerMade = std::chrono::steady_clock::now();
		listener.reset();
		buffer.reset();
		logLine(Log::Debug, "Inited tf manager");
		return true;
	}

	tf2_ros::Buffer* TessarynTfManager::tfBuffer() const { return m_impl->buffer.get(); }

	std::vector<std::string> TessarynTfManager::listTfFrames() const
	{
		std::vector<std::string> frames;
		if (m_impl->buffer)
			m_impl->buffer->_getFrameStrings(frames);
		return frames;
	}

	std::optional<TessarynTfManager::TfTransform> TessarynTfManager::lookupTransform(const std::string& target,
		const std::string& source, const std::optional<TimePoint>& time, const std::optional<std::chrono::nanoseconds>& timeout) const
	{
		if (!m_impl->buffer)
		{
			logLine(Log::Error, "Error looking up transform: no TF buffer, ROS is not initialised");
			return std::nullopt;
		}
		const auto at = lookupTime(time);
		if (!at)
		{
			logLine(Log::Error, "Error looking up transform: time before the epoch: " +
									std::to_string(time->time_since_epoch().count()) + " ns");
			return std::nullopt;
		}
		const tf2::Duration wait = timeout && timeout->count() > 0 ? *timeout : tf2::Duration(0);

		geometry_msgs::msg::TransformStamped message;
		try
		{
			message = m_impl->buffer->lookupTransform(target, source, *at, wait);
		}
		catch (const tf2::TransformException& e)
		{
			// The text names a time that changes with every lookup; a stream that looks up each
			// message under its throttle gets one line for the pair of frames, not one per message.
			if (Log::accepts(Log::Error, ""))
				logThrottled(Log::Error, "", std::string("Error looking up transform: ") + escapedForLog(e.what()),
					"Error looking up transform: " + target + " <- " + source);
			return std::nullopt;
		}

		// What a peer sent is checked before it is converted; a bad one fails this lookup only.
		TfTransform result;
		result.targetFrame = target;
		result.sourceFrame = source;
		const auto& stamp = message.header.stamp;
		if (stamp.sec != 0 || stamp.nanosec != 0)
		{
			const auto rosTime = tryRosStampToROSTime(stamp);
			if (!rosTime)
				return std::nullopt;
			result.timestamp = TimePoint(std::chrono::nanoseconds(rosTime->nanoseconds()));
		}
		const auto transform = tryRosTransformToIsom3(message.transform);
		if (!transform)
			return std::nullopt;
		result.transform = *transform;
		return result;
	}

	std::optional<TessarynTfManager::TfTransform> TessarynTfManager::awaitTransform(const std::string& target,
		const std::string& source, std::chrono::nanoseconds wait) const
	{
		const auto start = std::chrono::steady_clock::now();
		const auto latest = start + kLongestAwait;
		auto until = std::max(start + wait, m_impl->listenerMade + kDiscoveryWindow);
		// Publishers seen by an earlier wait had their chance: a busy /tf that lacks this pair of
		// frames refuses after `wait`.
		for (;;)
		{
			if (checkTfCanLookupTransform(target, source))
				break;
			const auto now = std::chrono::steady_clock::now();
			if (m_impl->newTfPublisher())
				until = std::max(until, now + wait);
			if (now >= std::min(until, latest))
				break;
			std::this_thread::sleep_for(kAwaitPoll);
		}
		return lookupTransform(target, source);
	}

	bool TessarynTfManager::checkTfCanLookupTransform(const std::string& target, const std::string& source,
		const std::optional<TimePoint>& time) const
	{
		const auto at = lookupTime(time);
		if (!m_impl->buffer || !at)
			return false;
		return m_impl->buffer->canTransform(target, source, *at, tf2::Duration(0), nullptr);
	}
}
