/*
 * Typed publishers that each own one generic publisher for a fixed message type with queue depth
 * 10. They forward start, stop and isRunning to it and convert host data (text, float, point
 * cloud, image, pose) into the ROS message before publishing. The image and tracking publishers
 * keep the generic publisher behind an Impl. The tracking publisher builds its Impl only in start,
 * picking the message type there, so stop, isRunning and send must cope with no Impl.
 */
#include "communication/SimpleROSTypedPublishers.h"

#include "communication/SimpleROSImageTrackingListeners.h"
#include "communication/SimpleROSPublisher.h"
#include "runtime/LogThrottle.h"

#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <geometry_msgs/msg/transform.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/float32.hpp>
#include <std_msgs/msg/string.hpp>

#include <cstdint>

namespace Tessaryn::ROS
{
	// ---- String, float, point cloud ---------------------------------------------------------

	SimpleROSStringPublisher::SimpleROSStringPublisher(const std::string& topic)
		: m_publisher(std::make_unique<SimpleROSPublisher<std_msgs::msg::String>>(topic, "std_msgs/String", 10))
	{
	}
	SimpleROSStringPublisher::~SimpleROSStringPublisher() = default;
	bool SimpleROSStringPublisher::start() { return m_publisher->start(); }
	bool SimpleROSStringPublisher::stop() { return m_publisher->stop(); }
	bool SimpleROSStringPublisher::isRunning() { return m_publisher->isRunning(); }
	void SimpleROSStringPublisher::sendString(const std::string& text)
	{
		std_msgs::msg::String message;
		message.data = text;
		m_publisher->publish(message);
	}

	SimpleROSFloatPublisher::SimpleROSFloatPublisher(const std::string& topic)
		: m_publisher(std::make_unique<SimpleROSPublisher<std_msgs::msg::Float32>>(topic, "std_msgs/Float32", 10))
	{
	}
	SimpleROSFloatPublisher::~SimpleROSFloatPublisher() = default;
	bool SimpleROSFloatPublisher::start() { return m_publisher->start(); }
	bool SimpleROSFloatPublisher::stop() { return m_publisher->stop(); }
	bool SimpleROSFloatPublisher::isRunning() { return m_publisher->isRunning(); }
	void SimpleROSFloatPublisher::sendFloat(float value)
	{
		std_msgs::msg::Float32 message;
		message.data = value;
		m_publisher->publish(message);
	}

	SimpleROSPointCloudPublisher::SimpleROSPointCloudPublisher(const std::string& topic)
		: m_publisher(std::make_unique<SimpleROSPublisher<sensor_msgs::msg::PointCloud2>>(topic, "sensor_msgs/PointCloud2", 10))
	{
	}
	SimpleROSPointCloudPublisher::~SimpleROSPointCloudPublisher() = default;
	bool SimpleROSPointCloudPublisher::start() { return m_publisher->start(); }
	bool SimpleROSPointCloudPublisher::stop() { return m_publisher->stop(); }
	bool SimpleROSPointCloudPublisher::isRunning() { return m_publisher->isRunning(); }
	bool SimpleROSPointCloudPublisher::sendPointCloud(const Tessaryn::PointCloud& cloud, const std::string& frameId)
	{
		// This is checked first, so a stopped publisher skips the conversion and reports that
		// nothing was sent.
		if (!m_publisher->isRunning())
			return false;
		// A cloud the host cannot convert is not sent as an empty one that looks valid.
		const auto message = tryPointCloudToROSPointCloudMessage(cloud, std::optional<std::string>(frameId));
		if (!message)
			return false;
		m_publisher->publish(*message);
		return true;
	}

	// ---- Image ------------------------------------------------------------------------------

	class SimpleROSImagePublisher::Impl
	{
	public:
		explicit Impl(const std::string& topic)
			: m_publisher(std::make_unique<SimpleROSPublisher<sensor_msgs::msg::Image>>(topic, "sensor_msgs/Image", 10))
		{
		}
		std::unique_ptr<SimpleROSPublisher<sensor_msgs::msg::Image>> m_publisher;
	};

	SimpleROSImagePublisher::SimpleROSImagePublisher(const std::string& topic) : m_impl(std::make_unique<Impl>(topic)) {}
	SimpleROSImagePublisher::~SimpleROSImagePublisher() = default;
	bool SimpleROSImagePublisher::start() { return m_impl->m_publisher->start(); }
	bool SimpleROSImagePublisher::stop() { return m_impl->m_publisher->stop(); }
	bool SimpleROSImagePublisher::isRunning() { return m_impl->m_publisher->isRunning(); }

	bool SimpleROSImagePublisher::send(std::chrono::system_clock::time_point time, const std::string& frameId, const Tessaryn::MemImage& image)
	{
		if (!m_impl->m_publisher->isRunning())
			return false;
		// Receivers cannot read a message without an encoding, so such an image is refused.
		auto message = tryImageToROSImage(image);
		if (!message)
		{
			logThrottled(Log::Error, "", "Not publishing an image that has no ROS encoding on " + m_impl->m_publisher->topic());
			return false;
		}
		// The stamp and frame come from the caller and are set after the conversion, so they
		// override whatever the conversion left in the header.
		message->header.stamp = timepointToROSTime(time);
		message->header.frame_id = frameId;
		m_impl->m_publisher->publish(*message);
		return true;
	}

	// ---- Tracking ---------------------------------------------------------------------------

	class SimpleROSTrackingPublisher::Impl
	{
	public:
		Impl(const std::string& topic, ROSTrackingType kind) : m_kind(kind)
		{
			// The name is looked up with at(), so a kind without an entry in ROSTrackingTypeNames
			// throws here instead of creating a publisher.
			const std::string& type = ROSTrackingTypeNames.at(kind);
			// The switch handles four kinds. A value outside them leaves m_publisher null.
			switch (kind)
			{
			case ROSTrackingType::Pose:
				m_publisher = std::make_unique<SimpleROSPublisher<geometry_msgs::msg::Pose>>(topic, type, 10);
				break;
			case ROSTrackingType::PoseStamped:
				m_publisher = std::make_unique<SimpleROSPublisher<geometry_msgs::msg::PoseStamped>>(topic, type, 10);
				break;
			case ROSTrackingType::Transform:
				m_publisher = std::make_unique<SimpleROSPublisher<geometry_msgs::msg::Transform>>(topic, type, 10);
				break;
			case ROSTrackingType::TransformStamped:
				m_publisher = std::make_unique<SimpleROSPublisher<geometry_msgs::msg::TransformStamped>>(topic, type, 10);
				break;
			}
		}

		template <typename M>
		void publish(const M& message)
		{
			// The static_cast holds only when M is the message type the constructor chose for
			// m_kind. send picks M from the same m_kind, which keeps the two in step.
			static_cast<SimpleROSPublisher<M>*>(m_publisher.get())->publish(message);
		}

		// This is the kind actually in use after resolution. It can differ from the outer class's
		// configured kind.
		ROSTrackingType m_kind;
		std::unique_ptr<SimpleROSPublisherInterface> m_publisher;
	};

	SimpleROSTrackingPublisher::SimpleROSTrackingPublisher(std::string topic, ROSTrackingType kind)
		: m_topic(std::move(topic))
		, m_kind(kind)
	{
		// The counter feeds the header of stamped kinds only. It starts at zero for each
		// publisher, not for each start.
		m_messageCounter = 0;
		// Called only for the manager instance; the returned pointer is discarded. No publisher
		// exists until start.
		TessarynROSManager::instance();
	}
	SimpleROSTrackingPublisher::~SimpleROSTrackingPublisher() = default;

	bool SimpleROSTrackingPublisher::start()
	{
		// Each start builds a fresh Impl and drops the previous publisher. For example, when
		// configured as Pose while the graph announces PoseStamped, the new Impl publishes
		// PoseStamped. An empty result still builds an Impl with the configured kind, but it is
		// never started.
		const auto kind = resolveTrackingKind(m_topic, m_kind);
		m_impl = std::make_unique<Impl>(m_topic, kind.value_or(m_kind));
		// A type that is no tracking kind was refused with its line: the new publisher stays idle.
		return kind && m_impl->m_publisher->start();
	}

	// Before the first start there is nothing to stop, so stop succeeds and isRunning reports
	// false.
	bool SimpleROSTrackingPublisher::stop() { return m_impl ? m_impl->m_publisher->stop() : true; }
	bool SimpleROSTrackingPublisher::isRunning() { return m_impl ? m_impl->m_publisher->isRunning() : false; }

	void SimpleROSTrackingPublisher::send(std::chrono::system_clock::time_point time, const std::string& frameId, const Eigen::Isometry3d& pose)
	{
		// After any start, even one that returned false, m_impl exists and send goes on to the
		// generic publisher.
		if (!m_impl)
		{
			Log::log(Log::Warning, "", "The stream is not running, not sending data");
			return;
		}
		// The lambda runs only for the stamped kinds, so the counter advances only for messages
		// that carry a header. For example, count 5 gives the header sequence 5 and leaves the
		// counter at 6.
		const auto header = [&] {
			const std::int32_t count = m_messageCounter;
			// Wraps at the end of its range instead of overflowing (weeks of sending at 1 kHz).
			m_messageCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
			return makeHeader(std::optional<std::string>(frameId), std::optional<std::chrono::system_clock::time_point>(time), count);
		};
		switch (m_impl->m_kind)
		{
		// Unstamped kinds carry no header, so frameId and time are dropped and the counter stays
		// put.
		case ROSTrackingType::Pose:
			m_impl->publish(isom3ToROSPose(pose));
			break;
		case ROSTrackingType::PoseStamped:
		{
			geometry_msgs::msg::PoseStamped message;
			message.header = header();
			message.pose = isom3ToROSPose(pose);
			m_impl->publish(message);
			break;
		}
		case ROSTrackingType::Transform:
			m_impl->publish(isom3ToROSTransform(pose));
			break;
		case ROSTrackingType::TransformStamped:
		{
			geometry_msgs::msg::TransformStamped message;
			message.header = header();
			// The child frame is left empty; only the parent frame comes from the caller.
			message.child_frame_id = "";
			message.transform = isom3ToROSTransform(pose);
			m_impl->publish(message);
			break;
		}
		}
	}
}
