#pragma once

#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Data/DataComponent.h>

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <utility>

namespace Tessaryn
{
	/// Device and arrival time of a sample, in whole seconds since the epoch.
	class TimestampDataComponent : public DataComponentBase
	{
	public:
		TimestampDataComponent() = default;
		TimestampDataComponent(std::uint64_t deviceTime, std::uint64_t arrivalTime)
			: m_deviceTime(deviceTime), m_arrivalTime(arrivalTime)
		{
		}
		std::string id() const override { return "TimestampDataComponent"; }
		std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<TimestampDataComponent>(*this); }

		std::uint64_t deviceTime() const { return m_deviceTime; }
		std::uint64_t arrivalTime() const { return m_arrivalTime; }

	private:
		std::uint64_t m_deviceTime = 0;
		std::uint64_t m_arrivalTime = 0;
	};

	/// The coordinate frame that the poses of a tracking sequence are given in, by name (for
	/// ROS data the TF frame, written as the messages' header frame id).
	class ReferenceFrameDataComponent : public DataComponentBase
	{
	public:
		ReferenceFrameDataComponent() = default;
		explicit ReferenceFrameDataComponent(std::string frame) : m_frame(std::move(frame)) {}
		std::string id() const override { return "ReferenceFrameDataComponent"; }
		std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<ReferenceFrameDataComponent>(*this); }

		const std::string& frame() const { return m_frame; }

	private:
		std::string m_frame;
	};

	/// Pinhole calibration of a camera; lengths in pixels, registration in millimetres.
	class CameraCalibrationDataComponent : public DataComponentBase, public Configurable
	{
	public:
		CameraCalibrationDataComponent() = default;
		CameraCalibrationDataComponent(const CameraCalibrationDataComponent&) = default;
		CameraCalibrationDataComponent& operator=(const CameraCalibrationDataComponent&) = default;

		std::string id() const override { return "CameraCalibrationDataComponent"; }
		std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<CameraCalibrationDataComponent>(*this); }

		Parameter<Eigen::Vector2i> imageSize{"imageSize", Eigen::Vector2i::Zero(), this};
		Parameter<Eigen::Matrix3d> K{"K", Eigen::Matrix3d::Identity(), this};
		Parameter<Eigen::Matrix<double, 5, 1>> distortion{"distortion", Eigen::Matrix<double, 5, 1>::Zero(), this};
		Parameter<Eigen::Matrix4d> registration{"registration", Eigen::Matrix4d::Identity(), this};
		Parameter<double> mre{"mre", 0.0, this};
		Parameter<Eigen::Matrix3d> stdK{"stdK", Eigen::Matrix3d::Zero(), this};
		Parameter<Eigen::Matrix<double, 5, 1>> stdDistortion{"stdDistortion", Eigen::Matrix<double, 5, 1>::Zero(), this};
		Parameter<std::string> serialNumber{"serialNumber", std::string(), this};
	};
}
