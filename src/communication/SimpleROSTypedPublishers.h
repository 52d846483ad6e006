#pragma once

#include "communication/SimpleROSInterfaces.h"
#include "runtime/ROSConversions.h"

#include <Tessaryn/Data/Image.h>
#include <Tessaryn/Data/PointCloud.h>

#include <Eigen/Geometry>

#include <chrono>
#include <memory>
#include <string>

namespace std_msgs::msg
{
	struct String;
	struct Float32;
}

namespace Tessaryn::ROS
{
	template <typename T>
	class SimpleROSPublisher;

	/// Publishes texts as std_msgs/String.
	class SimpleROSStringPublisher : public SimpleROSPublisherInterface
	{
	public:
		explicit SimpleROSStringPublisher(const std::string& topic);
		~SimpleROSStringPublisher() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		void sendString(const std::string& text);

	private:
		std::unique_ptr<SimpleROSPublisher<std_msgs::msg::String>> m_publisher;
	};

	/// Publishes values as std_msgs/Float32.
	class SimpleROSFloatPublisher : public SimpleROSPublisherInterface
	{
	public:
		explicit SimpleROSFloatPublisher(const std::string& topic);
		~SimpleROSFloatPublisher() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		void sendFloat(float value);

	private:
		std::unique_ptr<SimpleROSPublisher<std_msgs::msg::Float32>> m_publisher;
	};

	/// Publishes host point clouds (millimetres) as sensor_msgs/PointCloud2 in metres.
	class SimpleROSPointCloudPublisher : public SimpleROSPublisherInterface
	{
	public:
		explicit SimpleROSPointCloudPublisher(const std::string& topic);
		~SimpleROSPointCloudPublisher() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		/// False when nothing was sent: not running, or a cloud the host cannot convert (logged).
		bool sendPointCloud(const Tessaryn::PointCloud& cloud, const std::string& frameId);

	private:
		std::unique_ptr<SimpleROSPublisher<sensor_msgs::msg::PointCloud2>> m_publisher;
	};

	/// Publishes host images as sensor_msgs/Image, stamped with the given time point.
	class SimpleROSImagePublisher : public SimpleROSPublisherInterface
	{
	public:
		explicit SimpleROSImagePublisher(const std::string& topic);
		~SimpleROSImagePublisher() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		/// False when nothing was sent: not running (nothing logged), or an image without a ROS
		/// encoding (one log line).
		bool send(std::chrono::system_clock::time_point time, const std::string& frameId, const Tessaryn::MemImage& image);

	private:
		class Impl;
		std::unique_ptr<Impl> m_impl;
	};

	/// Publishes poses (millimetres) as one of the tracking kinds; each start takes the kind that
	/// the graph announces for the topic when it is another tracking kind.
	class SimpleROSTrackingPublisher : public SimpleROSPublisherInterface
	{
	public:
		SimpleROSTrackingPublisher(std::string topic, ROSTrackingType kind);
		~SimpleROSTrackingPublisher() override;

		bool start() override;
		bool stop() override;
		bool isRunning() override;

		void send(std::chrono::system_clock::time_point time, const std::string& frameId, const Eigen::Isometry3d& pose);

	private:
		class Impl;
		std::string m_topic;
		ROSTrackingType m_kind;
		std::unique_ptr<Impl> m_impl;
	};
}
