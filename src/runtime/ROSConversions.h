#pragma once

// Conversions between ROS messages and host data: times, poses and transforms, images and
// point clouds. ROS lengths are metres, host lengths millimetres. Quaternions are copied in
// x, y, z, w order and never normalised.
//
// The plain conversions cannot fail. Data from a peer goes through the `try...` forms (or the
// image conversion, which gives null), which refuse what does not fit after one log line, so
// that nothing a peer sends throws into the ROS spin thread or reads outside its message.

#include <Tessaryn/Data/Image.h>
#include <Tessaryn/Data/PointCloud.h>

#include <builtin_interfaces/msg/time.hpp>
#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/transform.hpp>
#include <rclcpp/time.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/header.hpp>

#include <Eigen/Geometry>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace Tessaryn::ROS
{
	// ---- Tracking message kinds ----------------------------------------------------------------

	enum class ROSTrackingType : std::int32_t
	{
		Pose = 0,
		PoseStamped = 1,
		Transform = 2,
		TransformStamped = 3
	};

	/// The short type name of each tracking kind ("geometry_msgs/Pose" ...).
	extern const std::unordered_map<ROSTrackingType, std::string> ROSTrackingTypeNames;

	// ---- Times -------------------------------------------------------------------------------
	// Host time points reach ROS and come back through whole milliseconds. Every rclcpp::Time
	// made here carries RCL_SYSTEM_TIME; times read here count only by their nanoseconds.
	// Host stamps are unsigned: a time before the epoch gives 0 ms (the epoch), and a count too
	// large for the 64-bit nanoseconds of the other side gives the latest time it can hold.

	rclcpp::Time nanosecondsToROSTime(std::chrono::nanoseconds ns);
	std::int64_t rosTimeToNanoseconds(const rclcpp::Time& time);
	/// Signed, so that callers may subtract stamps; a time before the epoch gives 0 as above.
	std::int64_t rosTimeToTimestampMs(const rclcpp::Time& time);
	double rosTimeToTimestampSec(const rclcpp::Time& time);
	rclcpp::Time timestampMsToROSTime(unsigned long long ms);
	/// Truncates toward zero; a non-finite count gives 0, one beyond the 64-bit range its limit.
	rclcpp::Time timestampSecToROSTime(double seconds);
	unsigned long long timepointToTimestampMs(const std::chrono::system_clock::time_point& time);
	rclcpp::Time timepointToROSTime(const std::chrono::system_clock::time_point& time);
	std::chrono::system_clock::time_point timestampMsToTimepoint(unsigned long long ms);
	std::chrono::system_clock::time_point rosTimeToTimepoint(const rclcpp::Time& time);

	/// A message stamp as a time (RCL_ROS_TIME, as a stamp read from a message is). A negative
	/// stamp or nanoseconds of a second or more are refused with a log line.
	std::optional<rclcpp::Time> tryRosStampToROSTime(const builtin_interfaces::msg::Time& stamp);

	// ---- Poses and transforms ------------------------------------------------------------------

	Eigen::Isometry3d rosPoseToIsom3(const geometry_msgs::msg::Pose& pose);
	Eigen::Isometry3d rosTransformToIsom3(const geometry_msgs::msg::Transform& transform);
	geometry_msgs::msg::Pose isom3ToROSPose(const Eigen::Isometry3d& isometry);
	geometry_msgs::msg::Transform isom3ToROSTransform(const Eigen::Isometry3d& isometry);

	/// As the plain forms, but a pose or transform with a non-finite value is refused with a log line.
	std::optional<Eigen::Isometry3d> tryRosPoseToIsom3(const geometry_msgs::msg::Pose& pose);
	std::optional<Eigen::Isometry3d> tryRosTransformToIsom3(const geometry_msgs::msg::Transform& transform);

	// ---- Headers -------------------------------------------------------------------------------

	/// A header in the given frame (else the world frame of the ROS manager), stamped with the
	/// given time in whole milliseconds (else the manager's clock now, at full resolution).
	/// Without either value it reaches, and on first use creates, the ROS manager. The counter
	/// is not used: the ROS 2 header has no sequence number.
	std_msgs::msg::Header makeHeader(const std::optional<std::string>& frameId = std::nullopt,
		const std::optional<std::chrono::system_clock::time_point>& time = std::nullopt, int counter = 0);

	// ---- Images --------------------------------------------------------------------------------

	/// The host pixel type of an encoding, by its prefix ("8UC3", "mono8", "bgr16" ...).
	std::optional<PixelType> rosImageEncodingToPixelType(const std::string& encoding);
	/// For raw camera data that the conversions leave as it is, what it is and that `reader`
	/// does not turn it into pixels: "a Bayer mosaic, which the import does not demosaic",
	/// "YUV, which ... does not convert to RGB"; empty for any other encoding.
	std::string rawCameraEncodingText(const std::string& encoding, const std::string& reader);
	/// Pixel type, size and channel count of a message; empty (with a log line) when the
	/// encoding is unknown or the size does not fit a host image.
	std::optional<ImageDescriptor> rosImageToImageDescriptor(const sensor_msgs::msg::Image& image);
	/// The message as a host image of one slice, or null after a log line when its encoding is
	/// unknown or its data does not hold height rows of `step` bytes.
	/// With `copy` the image owns its pixels. Without, it may borrow the message's data and is
	/// then valid only while the message lives; pixels that had to be converted or repacked
	/// ("bgr8", "bgr16", padded rows, big-endian data) are always the image's own.
	std::unique_ptr<MemImage> rosImageToMemImage(const sensor_msgs::msg::Image& image, bool copy);

	/// "mono8", "rgb8", "rgba8", "rgb16" or "rgba16"; empty after a log line for any other format.
	std::string imageToROSImageEncoding(const Image& image);
	/// The first slice of the image as a message with an empty header; empty after a log line
	/// for an image without pixels or of a format that has no encoding.
	std::optional<sensor_msgs::msg::Image> tryImageToROSImage(const MemImage& image);
	/// As tryImageToROSImage; a refused image gives an empty message (no encoding, no data),
	/// which must not be sent.
	sensor_msgs::msg::Image imageToROSImage(const MemImage& image);

	// ---- Point clouds --------------------------------------------------------------------------

	/// The cloud in millimetres; empty after a log line when the message's stamp, layout or
	/// sizes are wrong or the host cannot read its fields.
	std::optional<PointCloud> tryRosPointCloudToPointCloud(const sensor_msgs::msg::PointCloud2& message);
	/// As tryRosPointCloudToPointCloud; a refused message gives an empty cloud.
	PointCloud rosPointCloudToPointCloud(const sensor_msgs::msg::PointCloud2& message);
	/// The cloud in metres, stamped with the time of conversion in whole milliseconds, in the
	/// given frame or else the world frame; empty after a log line when the host cannot convert it.
	std::optional<sensor_msgs::msg::PointCloud2> tryPointCloudToROSPointCloudMessage(
		const PointCloud& cloud, const std::optional<std::string>& frameId = std::nullopt);
	/// As tryPointCloudToROSPointCloudMessage; a cloud the host cannot convert gives a message
	/// without points, stamped and in its frame.
	sensor_msgs::msg::PointCloud2 pointCloudToROSPointCloudMessage(
		const PointCloud& cloud, const std::optional<std::string>& frameId = std::nullopt);
}
