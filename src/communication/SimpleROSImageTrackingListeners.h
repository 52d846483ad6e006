#pragma once

#include "communication/SimpleROSInterfaces.h"
#include "runtime/ROSConversions.h"

#include <Tessaryn/Data/Image.h>
#include <Tessaryn/Signals/SignalImpl.h>
#include <Tessaryn/Signals/SignalReceiver.h>

#include <Eigen/Geometry>
#include <rclcpp/qos.hpp>
#include <rclcpp/subscription.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace Tessaryn::ROS
{
	/// Delivers the images of one sensor_msgs/Image topic, with their stamps, on the spin thread.
	/// Connect to `imageReceived` before `start`; the image is valid while the emission runs.
	class SimpleROSImageListener : public SimpleROSListenerInterface, private Tessaryn::SignalReceiver
	{
	public:
		explicit SimpleROSImageListener(const std::string& topic);
		~SimpleROSImageListener() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;
		/// The QoS of the next start; best effort (keep last 10) unless set.
		void setQoS(const rclcpp::QoS& qos);
		/// The subscription options of the next start.
		void setSubscriptionOptions(const rclcpp::SubscriptionOptions& options);

		Tessaryn::SignalImpl<false, std::chrono::system_clock::time_point, const Tessaryn::MemImage&> imageReceived;

	private:
		class Impl;
		std::unique_ptr<Impl> m_impl;
	};

	/// Delivers the poses (millimetres) of one topic of a tracking kind; each start takes the kind
	/// the graph announces for the topic when it is another tracking kind.
	class SimpleROSTrackingListener : public SimpleROSListenerInterface, private Tessaryn::SignalReceiver
	{
	public:
		SimpleROSTrackingListener(std::string topic, ROSTrackingType kind);
		~SimpleROSTrackingListener() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		Tessaryn::SignalImpl<false, std::chrono::system_clock::time_point, const Eigen::Isometry3d&> poseReceived;

	private:
		class Impl;
		std::string m_topic;
		ROSTrackingType m_kind;
		std::unique_ptr<Impl> m_impl;
	};

	/// The tracking kind in effect for a topic: the configured one, or the one the graph announces
	/// when it differs (logged); empty after one error line when the graph announces a type that
	/// is no tracking kind. Shared by the tracking listener and publisher.
	std::optional<ROSTrackingType> resolveTrackingKind(const std::string& topic, ROSTrackingType configured);
}
