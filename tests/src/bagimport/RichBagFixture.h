#pragma once
// A bag with two image topics of different lengths, intrinsics, poses and TF data (one edge
// starting later than the others), written message by message so that its stamps can fall
// between whole milliseconds.

#include "BagTestSupport.h"
#include "bag/ROSBagImportSpecification.h"

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <filesystem>
#include <string>

namespace bagimport_test
{
	constexpr std::int64_t RichStart = 1'700'000'000'000'000'000LL;
	constexpr int ShortFrames = 3;
	constexpr int LongFrames = 12;
	constexpr int RichPoses = 5;
	constexpr int ToolUpdates = 7;
	/// tool -> tool_tip, from a publisher of its own, starts with the third tool update.
	constexpr int TipStart = 2;

	inline builtin_interfaces::msg::Time rosTime(std::int64_t ns)
	{
		builtin_interfaces::msg::Time t;
		t.sec = static_cast<std::int32_t>(ns / 1'000'000'000LL);
		t.nanosec = static_cast<std::uint32_t>(ns % 1'000'000'000LL);
		return t;
	}

	inline sensor_msgs::msg::Image rosImage(std::int64_t ns, std::uint8_t value)
	{
		sensor_msgs::msg::Image m;
		m.header.stamp = rosTime(ns);
		m.header.frame_id = "camera";
		m.width = 8;
		m.height = 6;
		m.encoding = "rgb8";
		m.step = 24;
		m.data.assign(24 * 6, value);
		return m;
	}

	inline geometry_msgs::msg::TransformStamped rosTf(const std::string& parent, const std::string& child, std::int64_t ns, double x)
	{
		geometry_msgs::msg::TransformStamped t;
		t.header.stamp = rosTime(ns);
		t.header.frame_id = parent;
		t.child_frame_id = child;
		t.transform.translation.x = x;
		t.transform.rotation.w = 1.0;
		return t;
	}

	/// Message i of "/long/image_raw" is recorded 100 ms * i + 0.7 ms after the start: its
	/// time shown in whole milliseconds lies before the message itself.
	inline std::int64_t longFrameTime(int i)
	{
		return RichStart + i * 100'000'000LL + 700'000LL;
	}

	/// A "/tf" row following the tool in the world frame, sampled at each base -> tool update.
	inline Tessaryn::ROS::ROSBagImportSpecification toolTfSpec()
	{
		using namespace Tessaryn::ROS;
		ROSBagImportSpecification::TrackingImportOptions options;
		options.trackingInstrumentName = "tool";
		ROSBagTfSelection tf;
		tf.lookupTransform = FrameTransform("world", "tool");
		tf.triggeringTransform = FrameTransform("base", "tool");
		options.trackingSource = tf;
		ROSBagImportSpecification spec("/tf", ROSBagSelection());
		spec.options = options;
		return spec;
	}

	/// Writes the bag folder `folder` with the storage `storage` ("sqlite3" or "mcap"; by
	/// default the one the folder's name ends in, MCAP for other names) and returns its
	/// storage file.
	inline std::string writeRichBag(const std::filesystem::path& folder, std::string storage = "")
	{
		if (storage.empty())
			storage = folder.extension() == ".db3" ? "sqlite3" : "mcap";
		{
			bag_test::RawBagWriter w(folder.string(), storage);
			w.addTopic("/cam/image_raw", "sensor_msgs/msg/Image");
			w.addTopic("/cam/camera_info", "sensor_msgs/msg/CameraInfo");
			w.addTopic("/long/image_raw", "sensor_msgs/msg/Image");
			w.addTopic("/pose", "geometry_msgs/msg/PoseStamped");
			w.addTopic("/tf", "tf2_msgs/msg/TFMessage");
			w.addTopic("/tf_static", "tf2_msgs/msg/TFMessage");
			tf2_msgs::msg::TFMessage statics;
			statics.transforms = {rosTf("world", "base", RichStart, 1.0)};
			w.write("/tf_static", RichStart, statics);
			for (int i = 0; i < LongFrames; ++i)
			{
				const std::int64_t t = longFrameTime(i);
				w.write("/long/image_raw", t, rosImage(t, static_cast<std::uint8_t>(100 + i)));
				if (i < ShortFrames)
				{
					w.write("/cam/image_raw", t + 1000, rosImage(t + 1000, static_cast<std::uint8_t>(10 * i)));
					sensor_msgs::msg::CameraInfo info;
					info.header.stamp = rosTime(t + 1000);
					info.width = 8;
					info.height = 6;
					info.k = {400, 0, 4, 0, 400, 3, 0, 0, 1};
					w.write("/cam/camera_info", t + 2000, info);
				}
				if (i < RichPoses)
				{
					geometry_msgs::msg::PoseStamped pose;
					pose.header.stamp = rosTime(t + 3000);
					pose.pose.position.x = 0.001 * i;
					pose.pose.orientation.w = 1.0;
					w.write("/pose", t + 3000, pose);
				}
				if (i < ToolUpdates)
				{
					tf2_msgs::msg::TFMessage m;
					m.transforms = {rosTf("base", "tool", t + 4000, 0.001 * i)};
					w.write("/tf", t + 4000, m);
				}
				if (i >= TipStart && i < ToolUpdates)
				{
					tf2_msgs::msg::TFMessage m;
					m.transforms = {rosTf("tool", "tool_tip", t + 5000, 0.1)};
					w.write("/tf", t + 5000, m);
				}
			}
		}
		for (const auto& entry : std::filesystem::directory_iterator(folder))
			if (entry.path().extension() == ".db3" || entry.path().extension() == ".mcap")
				return entry.path().string();
		return {};
	}
} // namespace bagimport_test
