#include "communication/SimpleROSImageTrackingListeners.h"

#include "communication/SimpleROSListener.h"
#include "communication/SimpleROSTopicCheck.h"
#include "runtime/LogThrottle.h"

#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <geometry_msgs/msg/transform.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>

namespace Tessaryn::ROS
{
	using ImageSignal = Tessaryn::SignalImpl<false, std::chrono::system_clock::time_point, const Tessaryn::MemImage&>;
	using PoseSignal = Tessaryn::SignalImpl<false, std::chrono::system_clock::time_point, const Eigen::Isometry3d&>;

	namespace
	{
		std::optional<std::chrono::system_clock::time_point> stampToTimepoint(const builtin_interfaces::msg::Time& stamp)
		{
			const auto time = tryRosStampToROSTime(stamp);
			if (!time)
				return std::nullopt;
			return rosTimeToTimepoint(*time);
		}
	}

	std::optional<ROSTrackingType> resolveTrackingKind(const std::string& topic, ROSTrackingType configured)
	{
		// Endpoint nodes share the main node's namespace: a relative name resolves on it as on theirs.
		const auto node = TessarynROSManager::instance()->mainNode();
		const std::string actual = TessarynROSManager::instance()->rosTopicType(resolvedTopicName(node.get(), topic));
		const std::string& expected = ROSTrackingTypeNames.at(configured);
		if (actual.empty() || actual == expected)
			return configured;
		for (const auto& [kind, name] : ROSTrackingTypeNames)
			if (name == actual)
			{
				Log::log(Log::Info, "", "Updating the type of the ROS tracking topic: " + topic + " to: " + escapedForLog(actual));
				return kind;
			}
		Log::log(Log::Error, "", "Unsupported msg type " + escapedForLog(actual) + " for tracking topics");
		return std::nullopt;
	}

	// ---- Image listener ---------------------------------------------------------------------

	class SimpleROSImageListener::Impl
	{
	public:
		explicit Impl(const std::string& topic)
			: m_topic(topic), m_listener(std::make_unique<SimpleROSListener<sensor_msgs::msg::Image>>(topic, "sensor_msgs/Image",
				  [this](const sensor_msgs::msg::Image& message) { deliver(message); }, 10))
		{
			// Cameras publish best effort; a best-effort subscription takes their images and
			// those of reliable publishers alike.
			m_listener->setQoS(rclcpp::QoS(10).best_effort());
		}
		// The generic listener goes first, so no delivery reaches the relay after it.
		~Impl() { m_listener.reset(); }

		void deliver(const sensor_msgs::msg::Image& message)
		{
			// A malformed image (unknown encoding, sizes that do not match the data) is dropped
			// by the conversion with its own log line, once for the topic rather than per
			// image; the spin thread goes on. Raw camera data (Bayer, YUV) is a camera set up
			// for another reader: said as such.
			std::unique_ptr<Tessaryn::MemImage> image;
			std::optional<std::chrono::system_clock::time_point> time;
			{
				const ScopedLogThrottle throttled(m_throttle);
				if (const std::string raw = rawCameraEncodingText(message.encoding, "the plug-in"); !raw.empty())
				{
					// A camera set up so stays so: said once, and again only for another encoding.
					if (message.encoding != m_rawEncodingSaid)
						Log::log(Log::Error, "", "Topic " + m_topic + " carries " + escapedForLog(message.encoding) + " images, " + raw + "; they are dropped");
					m_rawEncodingSaid = message.encoding;
					return;
				}
				image = rosImageToMemImage(message, false);
				time = image ? stampToTimepoint(message.header.stamp) : std::nullopt;
			}
			if (!image || !time)
				return;
			m_relay.emitSignal(*time, *image);
		}

		const std::string m_topic;
		/// The raw camera encoding last said (deliveries come one at a time, on the spin thread).
		std::string m_rawEncodingSaid;
		std::unique_ptr<SimpleROSListener<sensor_msgs::msg::Image>> m_listener;
		ImageSignal m_relay;
		LogThrottle m_throttle;
	};

	SimpleROSImageListener::SimpleROSImageListener(const std::string& topic) : m_impl(std::make_unique<Impl>(topic))
	{
		m_impl->m_relay.connect(this, [this](std::chrono::system_clock::time_point time, const Tessaryn::MemImage& image) {
			imageReceived.emitSignal(time, image);
		});
	}

	SimpleROSImageListener::~SimpleROSImageListener()
	{
		// End delivery before any connection goes, so no callback runs halfway through.
		m_impl.reset();
		disconnectAll();
	}

	bool SimpleROSImageListener::start() { return m_impl->m_listener->start(); }
	bool SimpleROSImageListener::stop() { return m_impl->m_listener->stop(); }
	bool SimpleROSImageListener::isRunning() { return m_impl->m_listener->isRunning(); }
	void SimpleROSImageListener::setQoS(const rclcpp::QoS& qos) { m_impl->m_listener->setQoS(qos); }
	void SimpleROSImageListener::setSubscriptionOptions(const rclcpp::SubscriptionOptions& options)
	{
		m_impl->m_listener->setSubscriptionOptions(options);
	}

	// ---- Tracking listener ------------------------------------------------------------------

	class SimpleROSTrackingListener::Impl
	{
	public:
		Impl(const std::string& topic, ROSTrackingType kind) : m_kind(kind)
		{
			const std::string& type = ROSTrackingTypeNames.at(kind);
			// A bad pose shows with every message of the topic: its line is written once, not per message.
			switch (kind)
			{
			case ROSTrackingType::Pose:
				m_listener = make<geometry_msgs::msg::Pose>(topic, type, [this](const geometry_msgs::msg::Pose& m) {
					const ScopedLogThrottle throttled(m_throttle);
					if (auto pose = tryRosPoseToIsom3(m))
						m_relay.emitSignal(std::chrono::system_clock::now(), *pose);
				});
				break;
			case ROSTrackingType::PoseStamped:
				m_listener = make<geometry_msgs::msg::PoseStamped>(topic, type, [this](const geometry_msgs::msg::PoseStamped& m) {
					const ScopedLogThrottle throttled(m_throttle);
					auto pose = tryRosPoseToIsom3(m.pose);
					auto time = pose ? stampToTimepoint(m.header.stamp) : std::nullopt;
					if (pose && time)
						m_relay.emitSignal(*time, *pose);
				});
				break;
			case ROSTrackingType::Transform:
				m_listener = make<geometry_msgs::msg::Transform>(topic, type, [this](const geometry_msgs::msg::Transform& m) {
					const ScopedLogThrottle throttled(m_throttle);
					if (auto pose = tryRosTransformToIsom3(m))
						m_relay.emitSignal(std::chrono::system_clock::now(), *pose);
				});
				break;
			case ROSTrackingType::TransformStamped:
				m_listener = make<geometry_msgs::msg::TransformStamped>(
					topic, type, [this](const geometry_msgs::msg::TransformStamped& m) {
						const ScopedLogThrottle throttled(m_throttle);
						auto pose = tryRosTransformToIsom3(m.transform);
						auto time = pose ? stampToTimepoint(m.header.stamp) : std::nullopt;
						if (pose && time)
							m_relay.emitSignal(*time, *pose);
					});
				break;
			}
		}
		~Impl() { m_listener.reset(); }

		template <typename M, typename F>
		static std::unique_ptr<SimpleROSListenerInterface> make(const std::string& topic, const std::string& type, F callback)
		{
			return std::make_unique<SimpleROSListener<M>>(topic, type, std::move(callback), 10);
		}

		ROSTrackingType m_kind;
		LogThrottle m_throttle;
		std::unique_ptr<SimpleROSListenerInterface> m_listener;
		PoseSignal m_relay;
	};

	SimpleROSTrackingListener::SimpleROSTrackingListener(std::string topic, ROSTrackingType kind)
		: m_topic(std::move(topic))
		, m_kind(kind)
	{
		TessarynROSManager::instance();
	}

	SimpleROSTrackingListener::~SimpleROSTrackingListener()
	{
		m_impl.reset();
		disconnectAll();
	}

	bool SimpleROSTrackingListener::start()
	{
		const auto kind = resolveTrackingKind(m_topic, m_kind);
		auto impl = std::make_unique<Impl>(m_topic, kind.value_or(m_kind));
		m_impl = std::move(impl);
		m_impl->m_relay.connect(this, [this](std::chrono::system_clock::time_point time, const Eigen::Isometry3d& pose) {
			poseReceived.emitSignal(time, pose);
		});
		// A type that is no tracking kind was refused with its line: the new listener stays idle.
		return kind && m_impl->m_listener->start();
	}

	bool SimpleROSTrackingListener::stop() { return m_impl ? m_impl->m_listener->stop() : true; }
	bool SimpleROSTrackingListener::isRunning() { return m_impl ? m_impl->m_listener->isRunning() : false; }
}
