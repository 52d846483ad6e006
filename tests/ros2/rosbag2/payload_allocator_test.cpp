// A reader given a payload allocator puts the payloads a caller keeps into that memory: the
// payloads read are the ones written, they outlive the reader and the bag file, several
// messages may share one allocation, the memory goes with the last message, and every
// fault the ordinary read finds is still found.
#include <fstream>
#include <random>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>

#include "bag_test_helpers.hpp"

namespace fs = std::filesystem;

namespace
{
	const rosbag2_storage::TopicMetadata cameraTopic{"/camera/image", "sensor_msgs/msg/Image", "cdr", ""};
	const rosbag2_storage::TopicMetadata chatterTopic{"/chatter", "std_msgs/msg/String", "cdr", ""};

	// Noise: the compressors store it as it is, so its bytes can be found in the file.
	std::vector<uint8_t> noise(size_t size, unsigned seed)
	{
		std::mt19937 random(seed);
		std::vector<uint8_t> bytes(size);
		for (auto& b : bytes)
			b = static_cast<uint8_t>(random());
		return bytes;
	}

	/// Six images of 800 kB (one per chunk of the default size) with a small message after each.
	std::vector<std::vector<uint8_t>> write_bag(const fs::path& folder, const std::string& config)
	{
		std::ofstream(folder.string() + ".yaml") << config;
		rosbag2_storage::StorageOptions options{folder.string(), "mcap"};
		options.storage_config_uri = folder.string() + ".yaml";
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open(options, {"cdr", "cdr"});
		writer.create_topic(cameraTopic);
		writer.create_topic(chatterTopic);
		std::vector<std::vector<uint8_t>> images;
		for (int i = 0; i < 6; ++i)
		{
			images.push_back(noise(800'000 + static_cast<size_t>(i), static_cast<unsigned>(i)));
			writer.write(bag_test::message(cameraTopic.name, 1000 + 2 * i, images.back()));
			writer.write(bag_test::message(chatterTopic.name, 1001 + 2 * i, {1, 2, static_cast<uint8_t>(i)}));
		}
		return images;
	}

	/// new[] memory, counted.
	struct CountingAllocator
	{
		std::shared_ptr<int> live = std::make_shared<int>(0);
		std::vector<size_t> sizes;

		rosbag2_storage::PayloadAllocator get()
		{
			return [this](size_t size) {
				sizes.push_back(size);
				++*live;
				return std::shared_ptr<uint8_t>(new uint8_t[size], [live = live](uint8_t* p) {
					--*live;
					delete[] p;
				});
			};
		}
	};
}

TEST(PayloadAllocator, KeptPayloadsAreTheWrittenOnesAndOutliveReaderAndFile)
{
	struct Case
	{
		const char* config;
		// Allocations expected: per image, fewer (several images share a chunk), or none.
		enum { PerImage, Shared, None } use;
	};
	for (const Case c : {Case{"compression: None\n", Case::PerImage}, Case{"compression: Zstd\n", Case::PerImage},
			 Case{"compression: Lz4\n", Case::PerImage}, Case{"compression: Zstd\nchunkSize: 4000000\n", Case::Shared},
			 Case{"compression: None\nchunkSize: 4000000\n", Case::Shared}, Case{"noChunking: true\n", Case::PerImage},
			 // Without a summary there is no message index to judge a chunk by: copies.
			 Case{"compression: Zstd\nnoSummary: true\n", Case::None}})
	{
		SCOPED_TRACE(c.config);
		bag_test::TempDir dir;
		const auto images = write_bag(dir / "bag", c.config);
		CountingAllocator allocator;
		std::vector<std::shared_ptr<rosbag2_storage::SerializedBagMessage>> read;
		{
			rosbag2_cpp::readers::SequentialReader reader;
			reader.set_payload_allocator(allocator.get());
			reader.open({(dir / "bag").string(), "mcap"}, {"cdr", "cdr"});
			reader.set_filter({{cameraTopic.name}});
			while (reader.has_next())
				read.push_back(reader.read_next());
		}
		fs::remove_all(dir / "bag");
		ASSERT_EQ(read.size(), images.size());
		for (size_t i = 0; i < read.size(); ++i)
			EXPECT_TRUE(bag_test::payload(*read[i]) == images[i]) << i;
		if (c.use == Case::PerImage)
			EXPECT_EQ(allocator.sizes.size(), images.size());
		else if (c.use == Case::Shared)
			EXPECT_TRUE(!allocator.sizes.empty() && allocator.sizes.size() < images.size()) << allocator.sizes.size();
		else
			EXPECT_TRUE(allocator.sizes.empty());
		// A message's payload is its own to write into, also where it shares an allocation.
		for (auto& m : read)
			std::fill(m->serialized_data->buffer, m->serialized_data->buffer + m->serialized_data->buffer_length, 0xEE);
		read.resize(1);
		EXPECT_EQ(*allocator.live, c.use == Case::None ? 0 : 1);
		read.clear();
		EXPECT_EQ(*allocator.live, 0);
	}
}

TEST(PayloadAllocator, ChunksMostlyOfOtherTopicsAreCopiedAndTheDefaultComesBack)
{
	bag_test::TempDir dir;
	write_bag(dir / "bag", "compression: Zstd\nchunkSize: 4000000\n");
	CountingAllocator allocator;
	rosbag2_cpp::readers::SequentialReader reader;
	reader.set_payload_allocator(allocator.get());
	reader.open({(dir / "bag").string(), "mcap"}, {"cdr", "cdr"});
	reader.set_filter({{chatterTopic.name}});
	size_t count = 0;
	for (; reader.has_next(); ++count)
		EXPECT_EQ(reader.read_next()->serialized_data->buffer_length, 3u);
	EXPECT_EQ(count, 6u);
	EXPECT_TRUE(allocator.sizes.empty());

	// Without the allocator again, reading uses the reader's own buffers.
	reader.set_payload_allocator(nullptr);
	reader.set_filter({{cameraTopic.name}});
	for (count = 0; reader.has_next(); ++count)
		reader.read_next();
	EXPECT_EQ(count, 6u);
	EXPECT_TRUE(allocator.sizes.empty());
}

TEST(PayloadAllocator, AFlippedByteInAnImageFailsTheRead)
{
	for (const std::string config : {"compression: None\n", "compression: Zstd\n", "compression: Lz4\n", "noChunking: true\n"})
	{
		SCOPED_TRACE(config);
		bag_test::TempDir dir;
		const auto images = write_bag(dir / "bag", config);
		const fs::path file = dir / "bag" / "bag_0.mcap";
		auto bytes = bag_test::read_file(file);
		const auto at = std::search(bytes.begin(), bytes.end(), images[3].begin() + 1000, images[3].begin() + 1032);
		ASSERT_NE(at, bytes.end());
		*at ^= 0x10;
		std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
			static_cast<std::streamsize>(bytes.size()));

		CountingAllocator allocator;
		rosbag2_cpp::readers::SequentialReader reader;
		reader.set_payload_allocator(allocator.get());
		reader.open({(dir / "bag").string(), "mcap"}, {"cdr", "cdr"});
		reader.set_filter({{cameraTopic.name}});
		if (config == "noChunking: true\n")
		{
			// Lone messages carry no CRC: the flipped byte is read as it is, as without the allocator.
			std::vector<std::vector<uint8_t>> read;
			while (reader.has_next())
				read.push_back(bag_test::payload(*reader.read_next()));
			ASSERT_EQ(read.size(), images.size());
			EXPECT_NE(read[3], images[3]);
			continue;
		}
		// The images before the broken one arrive, although later chunks are read ahead.
		size_t before = 0;
		EXPECT_THROW(
			{
				while (reader.has_next())
				{
					reader.read_next();
					++before;
				}
			},
			std::runtime_error);
		EXPECT_EQ(before, 3u);
		EXPECT_EQ(*allocator.live, 0);
	}
}

// Chunks are read ahead on worker threads: payloads still come in log time order, and a seek
// or a new filter in the middle of reading gives what a fresh reader gives.
TEST(PayloadAllocator, ChunksReadAheadComeInOrderAcrossSeeksAndFilters)
{
	for (const std::string config : {"compression: None\nchunkSize: 100000\n", "compression: Zstd\nchunkSize: 100000\n"})
	{
		SCOPED_TRACE(config);
		bag_test::TempDir dir;
		std::ofstream(dir / "bag.yaml") << config;
		rosbag2_storage::StorageOptions options{(dir / "bag").string(), "mcap"};
		options.storage_config_uri = (dir / "bag.yaml").string();
		std::vector<std::vector<uint8_t>> images;
		{
			rosbag2_cpp::writers::SequentialWriter writer;
			writer.open(options, {"cdr", "cdr"});
			writer.create_topic(cameraTopic);
			writer.create_topic(chatterTopic);
			for (int i = 0; i < 40; ++i)
			{
				images.push_back(noise(150'000 + 1000 * static_cast<size_t>(i % 7), static_cast<unsigned>(100 + i)));
				writer.write(bag_test::message(cameraTopic.name, 1000 + 2 * i, images.back()));
				writer.write(bag_test::message(chatterTopic.name, 1001 + 2 * i, {static_cast<uint8_t>(i)}));
			}
		}
		CountingAllocator allocator;
		{
			rosbag2_cpp::readers::SequentialReader reader;
			reader.set_payload_allocator(allocator.get());
			reader.open({(dir / "bag").string(), "mcap"}, {"cdr", "cdr"});
			reader.set_filter({{cameraTopic.name}});
			auto expect_images_from = [&](size_t first, size_t count) {
				for (size_t i = first; i < first + count; ++i)
				{
					ASSERT_TRUE(reader.has_next()) << i;
					const auto m = reader.read_next();
					EXPECT_EQ(m->time_stamp, 1000 + 2 * static_cast<int64_t>(i));
					EXPECT_TRUE(bag_test::payload(*m) == images[i]) << i;
				}
			};
			expect_images_from(0, 5);
			reader.seek(1000 + 2 * 30);
			expect_images_from(30, 10);
			EXPECT_FALSE(reader.has_next());
			reader.seek(1000 + 2 * 12);
			expect_images_from(12, 3);
			// Both topics, again from the time sought: the chunks read ahead for the camera
			// alone are not used.
			reader.reset_filter();
			for (int i = 12; i < 40; ++i)
			{
				ASSERT_TRUE(reader.has_next());
				EXPECT_TRUE(bag_test::payload(*reader.read_next()) == images[static_cast<size_t>(i)]) << i;
				ASSERT_TRUE(reader.has_next());
				EXPECT_EQ(bag_test::payload(*reader.read_next()), std::vector<uint8_t>{static_cast<uint8_t>(i)});
			}
			EXPECT_FALSE(reader.has_next());
		}
		EXPECT_EQ(*allocator.live, 0);
	}
}
