#pragma once

#include <Tessaryn/Streams/ImageStream.h>

#include <Eigen/Core>

namespace Tessaryn
{
	/// An image stream of colour and depth image pairs (`RGBDFrame`) with the calibration of
	/// both cameras. The getters answer false (or the default size 640 x 480) while the
	/// calibration is not known.
	class RGBDStream : public ImageStream
	{
	public:
		using Distortion = Eigen::Matrix<double, 5, 1>;

		explicit RGBDStream(const std::string& name = {}) : ImageStream(name) {}

		/// Intrinsic matrices (pixels).
		virtual bool colorK(Eigen::Matrix3d& /*K*/) const { return false; }
		virtual bool depthK(Eigen::Matrix3d& /*K*/) const { return false; }
		/// Distortion coefficients k1, k2, p1, p2, k3.
		virtual bool colorDist(Distortion& /*d*/) const { return false; }
		virtual bool depthDist(Distortion& /*d*/) const { return false; }
		/// Rigid transform from colour-camera into depth-camera coordinates (millimetres).
		virtual bool depthToColorT(Eigen::Matrix4d& /*T*/) const { return false; }

		virtual int colorImageWidth() const { return 640; }
		virtual int colorImageHeight() const { return 480; }
		virtual int depthImageWidth() const { return 640; }
		virtual int depthImageHeight() const { return 480; }

		// Camera options; streams that cannot change them keep these answers.
		virtual bool supportsColor() const { return true; }
		virtual bool supportsAutoWhiteBalance() const { return false; }
		virtual bool supportsAutoExposure() const { return false; }
		virtual bool setAutoWhiteBalance(bool /*on*/) { return false; }
		virtual bool setAutoExposure(bool /*on*/) { return false; }
		/// Depth unit in millimetres per depth value.
		virtual double depthScale() const { return 1.0; }
	};
}
