#pragma once

#include <Tessaryn/Data/SharedImage.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <Eigen/Core>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tessaryn
{
	class Stream;

	/// One sample a stream emits. Time stamps are milliseconds since the Unix epoch: the
	/// device's time of the sample and the time it arrived in the host.
	class StreamData
	{
	public:
		explicit StreamData(const Stream* stream) : m_stream(stream) {}
		virtual ~StreamData();

		/// The stream that emitted the sample; it may be gone by the time a consumer looks.
		const Stream* stream() const { return m_stream; }

		std::uint64_t timestampDevice() const { return m_timestampDevice; }
		void setTimestampDevice(std::uint64_t ms) { m_timestampDevice = ms; }
		std::uint64_t timestampArrival() const { return m_timestampArrival; }
		void setTimestampArrival(std::uint64_t ms) { m_timestampArrival = ms; }
		/// Whole milliseconds of the time point (truncated).
		void setTimestampArrival(std::chrono::system_clock::time_point tp);

	private:
		const Stream* m_stream;
		std::uint64_t m_timestampDevice = 0;
		std::uint64_t m_timestampArrival = 0;
	};

	/// Images of one instant (one per camera, or colour and depth).
	class ImageStreamData : public StreamData
	{
	public:
		/// A null image gives data without images.
		explicit ImageStreamData(const Stream* stream, std::shared_ptr<SharedImage> image = nullptr);

		const std::vector<std::shared_ptr<SharedImage>>& images() const { return m_images; }
		void addImage(std::shared_ptr<SharedImage> image);

	private:
		std::vector<std::shared_ptr<SharedImage>> m_images;
	};

	/// Poses of the instruments a tracking stream follows.
	class TrackingStreamData : public StreamData
	{
	public:
		TrackingStreamData(const Stream* stream, std::vector<TrackingInstrument> instruments)
			: StreamData(stream), m_instruments(std::move(instruments))
		{
		}

		const std::vector<TrackingInstrument>& instruments() const { return m_instruments; }

	private:
		std::vector<TrackingInstrument> m_instruments;
	};

	/// A colour and a depth image taken together, with the camera pose: the 4x4 matrix that
	/// maps world coordinates (millimetres) into depth-camera coordinates. `images()` holds the
	/// colour image, then the depth image.
	class RGBDFrame : public ImageStreamData
	{
	public:
		RGBDFrame(const Stream* stream, std::shared_ptr<SharedImage> color, std::shared_ptr<SharedImage> depth,
			const Eigen::Matrix4d& cameraPose = Eigen::Matrix4d::Identity());

		const std::shared_ptr<SharedImage>& colorImage() const { return m_color; }
		const std::shared_ptr<SharedImage>& depthImage() const { return m_depth; }
		const Eigen::Matrix4d& cameraPose() const { return m_cameraPose; }

	private:
		std::shared_ptr<SharedImage> m_color;
		std::shared_ptr<SharedImage> m_depth;
		Eigen::Matrix4d m_cameraPose;
	};
}
