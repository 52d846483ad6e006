// Serialising and deserialising a 1920x1080 rgb8 Image and a 1-million-point PointCloud2, each
// next to a memcpy of as many bytes. The goal is at least half the memcpy speed.

#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
	// The image has 6,220,800 bytes of pixel data (step 5760 times 1080 rows), and the pattern i *
	// 31, truncated to a byte, keeps the values varied.
	sensor_msgs::msg::Image make_image()
	{
		sensor_msgs::msg::Image image;
		image.header.frame_id = "camera_optical";
		image.width = 1920;
		image.height = 1080;
		image.encoding = "rgb8";
		image.step = image.width * 3;
		image.data.resize(static_cast<size_t>(image.step) * image.height);
		for (size_t i = 0; i < image.data.size(); ++i)
			image.data[i] = static_cast<uint8_t>(i * 31);
		return image;
	}

	// Four float32 fields at offsets 0, 4, 8 and 12 fill a 16-byte point, so one million points
	// make 16,000,000 bytes of data in a single row.
	sensor_msgs::msg::PointCloud2 make_cloud()
	{
		sensor_msgs::msg::PointCloud2 cloud;
		cloud.header.frame_id = "lidar";
		cloud.height = 1;
		cloud.width = 1000000;
		const char* names[] = {"x", "y", "z", "intensity"};
		for (uint32_t i = 0; i < 4; ++i)
		{
			sensor_msgs::msg::PointField f;
			f.name = names[i];
			f.offset = 4 * i;
			f.datatype = sensor_msgs::msg::PointField::FLOAT32;
			f.count = 1;
			cloud.fields.push_back(f);
		}
		cloud.point_step = 16;
		cloud.row_step = cloud.point_step * cloud.width;
		cloud.data.resize(cloud.row_step);
		for (size_t i = 0; i < cloud.data.size(); ++i)
			cloud.data[i] = static_cast<uint8_t>(i * 7);
		cloud.is_dense = true;
		return cloud;
	}

	template <typename T>
	size_t payload_size(const T& msg)
	{
		// serialized_size from the message's type support gives the CDR byte count, which sets
		// both the baseline's copy size and the serialise buffer.
		return rosidl_runtime_cpp::get_message_type_support<T>().serialized_size(&msg);
	}

	// The baseline copies as many bytes as the message serialises to, so its bytes per second is
	// the reference the CDR runs are held against. DoNotOptimize and ClobberMemory keep the copy
	// from being dropped.
	template <typename T>
	void memcpy_baseline(benchmark::State& state, const T& msg)
	{
		const size_t size = payload_size(msg);
		std::vector<uint8_t> from(size, 1), to(size);
		for (auto _ : state)
		{
			std::memcpy(to.data(), from.data(), size);
			benchmark::DoNotOptimize(to.data());
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
	}

	// The buffer is sized once outside the loop, but each iteration still asks for the size first,
	// so the measured cost includes both passes over the message.
	template <typename T>
	void serialize(benchmark::State& state, const T& msg)
	{
		const auto& support = rosidl_runtime_cpp::get_message_type_support<T>();
		std::vector<uint8_t> buffer(payload_size(msg));
		for (auto _ : state)
		{
			// As a DDS writer does it: size the payload, then write into its buffer.
			const size_t size = support.serialized_size(&msg);
			benchmark::DoNotOptimize(support.serialize_to(&msg, buffer.data(), size));
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
	}

	// One output message is reused across iterations. Set against deserialize_fresh, the
	// difference shows what a new message per sample costs.
	template <typename T>
	void deserialize_reused(benchmark::State& state, const T& msg)
	{
		const auto& support = rosidl_runtime_cpp::get_message_type_support<T>();
		const auto bytes = rosidl_runtime_cpp::serialize(support, &msg);
		T out;
		for (auto _ : state)
		{
			support.deserialize(bytes.data(), bytes.size(), &out);
			benchmark::DoNotOptimize(out.data.data());
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
	}

	template <typename T>
	void deserialize_fresh(benchmark::State& state, const T& msg)
	{
		const auto& support = rosidl_runtime_cpp::get_message_type_support<T>();
		const auto bytes = rosidl_runtime_cpp::serialize(support, &msg);
		for (auto _ : state)
		{
			// A new message per sample, as a subscription hands out.
			T out;
			support.deserialize(bytes.data(), bytes.size(), &out);
			benchmark::DoNotOptimize(out.data.data());
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
	}

	// The image is built once on the first call and shared by every benchmark that takes it, so
	// the 6 MB image is not rebuilt for each benchmark.
	const sensor_msgs::msg::Image& image()
	{
		static const auto value = make_image();
		return value;
	}

	const sensor_msgs::msg::PointCloud2& cloud()
	{
		static const auto value = make_cloud();
		return value;
	}
}

// The order puts each message's memcpy baseline just above the three CDR runs it is compared with.
BENCHMARK_CAPTURE(memcpy_baseline, Image1080pRgb8, image())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(serialize, Image1080pRgb8, image())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(deserialize_reused, Image1080pRgb8, image())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(deserialize_fresh, Image1080pRgb8, image())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(memcpy_baseline, PointCloud2Million, cloud())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(serialize, PointCloud2Million, cloud())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(deserialize_reused, PointCloud2Million, cloud())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(deserialize_fresh, PointCloud2Million, cloud())->Unit(benchmark::kMicrosecond);
