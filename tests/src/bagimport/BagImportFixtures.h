#pragma once
// Bags for the import tests, written with the project's own bag writer: a camera with its
// intrinsics, a second camera's intrinsics in another namespace, and a pose topic.

#include "BagTestSupport.h"
#include "bag/ROSBagWriter.h"

#include <Tessaryn/Data/DataComponents.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <Eigen/Geometry>

#include <chrono>
#include <memory>
#include <string>

namespace bagimport_test
{
	constexpr double FirstStamp = 1700000000.0;
	constexpr double FramePeriod = 0.1;
	constexpr int FrameCount = 4;
	constexpr int PoseCount = 5;

	/// Frame i: 8 x 6 RGB, pixel bytes from seed i, stamped FirstStamp + i * FramePeriod.
	inline std::unique_ptr<Tessaryn::SharedImageSet> frames(int count = FrameCount, int width = 8, int height = 6)
	{
		auto set = std::make_unique<Tessaryn::SharedImageSet>();
		for (int i = 0; i < count; ++i)
		{
			set->add(bag_test::rgbImage(width, height, static_cast<std::uint8_t>(10 * i)));
			set->setTimestamp(i, FirstStamp + i * FramePeriod);
		}
		return set;
	}

	/// Pose i: a translation of (i, 2i, 3i) mm, stamped FirstStamp + i * FramePeriod / 2.
	inline std::unique_ptr<Tessaryn::TrackingSequence> poses(int count = PoseCount)
	{
		auto seq = std::make_unique<Tessaryn::TrackingSequence>();
		for (int i = 0; i < count; ++i)
		{
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.block<3, 1>(0, 3) = Eigen::Vector3d(i, 2 * i, 3 * i);
			seq->add(m, FirstStamp + i * FramePeriod / 2);
		}
		return seq;
	}

	inline Tessaryn::CameraCalibrationDataComponent calibration(double focal)
	{
		Tessaryn::CameraCalibrationDataComponent c;
		Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
		k(0, 0) = k(1, 1) = focal;
		k(0, 2) = 4;
		k(1, 2) = 3;
		c.K = k;
		c.imageSize = Eigen::Vector2i(8, 6);
		return c;
	}

	inline std::chrono::nanoseconds bagTime(double seconds)
	{
		return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e6 + 0.5) * 1000);
	}

	/// "/cam/image_raw" (FrameCount frames), "/cam/camera_info" (focal 500, one per frame),
	/// "/other/camera_info" (focal 900), "/pose" (PoseCount poses).
	inline void writeCameraBag(const std::string& path)
	{
		Tessaryn::ROS::ROSBagWriter writer(path);
		writer.writeSharedImageSet("/cam/image_raw", *frames(), nullptr);
		for (int i = 0; i < FrameCount; ++i)
		{
			writer.writeCameraCalibrationDataComponent("/cam/camera_info", bagTime(FirstStamp + i * FramePeriod), calibration(500));
			writer.writeCameraCalibrationDataComponent("/other/camera_info", bagTime(FirstStamp + i * FramePeriod), calibration(900));
		}
		writer.writeTrackingSequence("/pose", *poses(), nullptr);
	}
} // namespace bagimport_test
