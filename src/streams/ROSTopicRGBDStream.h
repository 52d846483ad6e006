#pragma once

// A host RGB-D stream fed by a ROS camera: a colour and a depth image topic, paired by their
// stamps, with one CameraInfo topic per camera and the camera frames in the TF tree.

#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Data/TypedImage.h>
#include <Tessaryn/Streams/RGBDStream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <memory>
#include <mutex>
#include <string>

namespace sensor_msgs::msg
{
	struct Image;
}

namespace Tessaryn::ROS
{
	/// Pairs colour and depth images (approximate time, queue 10) and publishes one
	/// `RGBDFrame` per pair whose calibration is known and whose camera pose TF can give:
	/// colour as 8-bit RGB(A), depth as float in the camera's units, and the camera pose that
	/// maps world coordinates (millimetres) into depth-camera coordinates. Intrinsics come from
	/// the first CameraInfo of each camera after a start, the colour-to-depth extrinsics from TF
	/// at the first start (until `reset()`).
	///
	/// Pairs are handled on the ROS spin thread. Stopping or destroying the stream from another
	/// thread waits for a pair being handled, and none is handled after.
	class ROSTopicRGBDStream : public Tessaryn::RGBDStream
	{
	public:
		explicit ROSTopicRGBDStream(const std::string& name);
		~ROSTopicRGBDStream() override;

		int matrixConvention() const override { return 1; }
		std::string uuid() const override;
		WorkResult doWork() override { return WorkResult::NothingToDo; }
		/// Forgets the extrinsics, so that the next start reads them from TF again.
		bool reset() override;
		/// True while the image subscribers exist.
		bool isRunning() const override;
		/// True when none of the seven parameters is empty.
		bool canStart() const;

		bool supportsColor() const override { return true; }
		bool supportsAutoWhiteBalance() const override { return false; }
		bool supportsAutoExposure() const override { return false; }
		bool depthK(Eigen::Matrix3d& K) const override;
		bool colorK(Eigen::Matrix3d& K) const override;
		/// The first five distortion coefficients; missing ones (rectified cameras send none) are 0.
		bool depthDist(Distortion& d) const override;
		bool colorDist(Distortion& d) const override;
		bool depthToColorT(Eigen::Matrix4d& T) const override;
		int depthImageWidth() const override;
		int depthImageHeight() const override;
		int colorImageWidth() const override;
		int colorImageHeight() const override;

		std::string colorCameraInfoTopicName() const { return m_colorCameraInfoTopicName.value(); }
		std::string depthCameraInfoTopicName() const { return m_depthCameraInfoTopicName.value(); }
		std::string colorImageTopicName() const { return m_colorImageTopicName.value(); }
		std::string depthImageTopicName() const { return m_depthImageTopicName.value(); }
		std::string colorCameraTfFrame() const { return m_colorCameraTfFrame.value(); }
		std::string depthCameraTfFrame() const { return m_depthCameraTfFrame.value(); }
		std::string worldTfFrame() const { return m_worldTfFrame.value(); }

		/// Makes the frame the last frame and emits it, both under the stream's frame lock.
		void publishFrame(std::shared_ptr<Tessaryn::RGBDFrame> frame);
		std::shared_ptr<const Tessaryn::RGBDFrame> lastFrame() const;

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override;
		bool startImpl() override;
		bool stopImpl() override;

	private:
		Tessaryn::Parameter<std::string> m_colorCameraInfoTopicName{"colorCameraInfoTopicName", "", this};
		Tessaryn::Parameter<std::string> m_depthCameraInfoTopicName{"depthCameraInfoTopicName", "", this};
		Tessaryn::Parameter<std::string> m_colorImageTopicName{"colorImageTopicName", "", this};
		Tessaryn::Parameter<std::string> m_depthImageTopicName{"depthImageTopicName", "", this};
		Tessaryn::Parameter<std::string> m_colorCameraTfFrame{"colorCameraTfFrame", "", this};
		Tessaryn::Parameter<std::string> m_depthCameraTfFrame{"depthCameraTfFrame", "", this};
		Tessaryn::Parameter<std::string> m_worldTfFrame{"worldTfFrame", "", this};

		mutable std::mutex m_frameMutex;
		std::shared_ptr<Tessaryn::RGBDFrame> m_lastFrame;

		struct Impl;
		std::unique_ptr<Impl> m_impl;
	};

	/// The colour image as 8-bit pixels in RGB(A) order ("bgr8" and "bgra8" are reordered), rows
	/// packed. Null after one log line when the encoding is unknown or not of unsigned 8-bit
	/// channels, or when `step` and `data` do not hold `height` rows of `width` pixels.
	std::unique_ptr<Tessaryn::UCharTypedImage> rosColorImageToUCharTypedImage(const sensor_msgs::msg::Image& image);
	/// A "16UC1" or "8UC1" depth image as float values (no scaling; big-endian data is read as
	/// such). Null after one log line for another encoding or data that does not hold the image.
	std::unique_ptr<Tessaryn::FloatTypedImage> rosDepthImageToFloatTypedImage(const sensor_msgs::msg::Image& image);
}
