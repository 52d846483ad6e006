/*
 * Times the conversions between ROS image and point cloud messages and the runtime's in-memory
 * image and point cloud types, in both directions. Each benchmark builds its input once, before
 * its loop, then converts the same input on every iteration and reports throughput as bytes
 * (images) or points (clouds) per second.
 */
#include "runtime/ROSConversions.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
	using namespace Tessaryn;
	using namespace Tessaryn::ROS;

	sensor_msgs::msg::Image fullHd(const char* encoding, std::uint32_t bytesPerPixel)
	{
		sensor_msgs::msg::Image image;
		image.encoding = encoding;
		image.width = 1920;
		image.height = 1080;
		image.step = 1920 * bytesPerPixel;
		// The buffer is step times height bytes, all 0x5A: 5760 * 1080 = 6,220,800 bytes for rgb8.
		image.data.assign(static_cast<size_t>(image.step) * image.height, 0x5A);
		return image;
	}

	// A received frame is wrapped, not copied: this should cost nothing per pixel.
	void IncomingWrapped(benchmark::State& state)
	{
		const auto message = fullHd("rgb8", 3);
		for (auto _ : state)
			benchmark::DoNotOptimize(rosImageToMemImage(message, false));
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.data.size()));
	}
	BENCHMARK(IncomingWrapped);

	void IncomingCopied(benchmark::State& state)
	{
		const auto message = fullHd("rgb8", 3);
		for (auto _ : state)
			benchmark::DoNotOptimize(rosImageToMemImage(message, true));
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.data.size()));
	}
	BENCHMARK(IncomingCopied);

	void IncomingBgrReordered(benchmark::State& state)
	{
		// Same size and fill as the rgb8 case; only the encoding string differs.
		const auto message = fullHd("bgr8", 3);
		for (auto _ : state)
			benchmark::DoNotOptimize(rosImageToMemImage(message, false));
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.data.size()));
	}
	BENCHMARK(IncomingBgrReordered);

	void OutgoingImage(benchmark::State& state)
	{
		const auto image = MemImage::create(ImageDescriptor(PixelType::UByte, 1920, 1080, 1, 3));
		for (auto _ : state)
			benchmark::DoNotOptimize(imageToROSImage(*image));
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image->byteSize()));
	}
	BENCHMARK(OutgoingImage);

	sensor_msgs::msg::PointCloud2 cloudMessage(std::uint32_t points)
	{
		sensor_msgs::msg::PointCloud2 m;
		for (const char* name : {"x", "y", "z"})
		{
			sensor_msgs::msg::PointField f;
			f.name = name;
			// The offset is read before the push, so x, y and z land at 0, 4 and 8.
			f.offset = static_cast<std::uint32_t>(m.fields.size() * 4);
			f.datatype = sensor_msgs::msg::PointField::FLOAT32;
			f.count = 1;
			m.fields.push_back(f);
		}
		m.height = 1;
		m.width = points;
		// Each point spans 16 bytes with 4 unused after z; with height 1, row_step covers the
		// whole cloud, 1,600,000 bytes for 100000 points.
		m.point_step = 16;
		m.row_step = 16 * points;
		m.data.resize(m.row_step);
		for (std::uint32_t i = 0; i < points; ++i)
		{
			const float p[3] = {static_cast<float>(i) * 0.001f, 1.f, 2.f};
			// Only the 12 field bytes are copied; the 4 trailing bytes keep the zeros from resize.
			std::memcpy(m.data.data() + static_cast<size_t>(i) * 16, p, 12);
		}
		return m;
	}

	void IncomingPointCloud(benchmark::State& state)
	{
		const auto message = cloudMessage(static_cast<std::uint32_t>(state.range(0)));
		for (auto _ : state)
			benchmark::DoNotOptimize(rosPointCloudToPointCloud(message));
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}
	BENCHMARK(IncomingPointCloud)->Arg(100000);

	void OutgoingPointCloud(benchmark::State& state)
	{
		// The cloud is converted once outside the loop, so only the outgoing conversion is timed.
		const auto cloud = rosPointCloudToPointCloud(cloudMessage(static_cast<std::uint32_t>(state.range(0))));
		for (auto _ : state)
			benchmark::DoNotOptimize(pointCloudToROSPointCloudMessage(cloud, std::string("camera")));
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}
	BENCHMARK(OutgoingPointCloud)->Arg(100000);
}
