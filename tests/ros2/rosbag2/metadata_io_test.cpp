/*
 * Writes a bag's metadata into a folder with MetadataIo and reads it back, then parses YAML text
 * for older versions straight from a string. The round trip goes write_metadata, then
 * metadata_file_exists, then read_metadata on the same folder path, and compares each field. The
 * second test uses deserialize_metadata to check which keys each older version honours.
 */
#include <rosbag2_storage/metadata_io.hpp>

#include "bag_test_helpers.hpp"

using rosbag2_storage::BagMetadata;
using rosbag2_storage::MetadataIo;

TEST(MetadataIo, WrittenMetadataReadsBackWhole)
{
	BagMetadata m;
	m.storage_identifier = "mcap";
	m.relative_file_paths = {"bag_0.mcap", "bag_1.mcap"};
	// Times are exact nanosecond counts, so any rounding through seconds in the YAML would fail
	// the comparison.
	m.starting_time = rosbag2_storage::time_point(std::chrono::nanoseconds(1585866235112411371));
	m.duration = std::chrono::nanoseconds(4531096768);
	m.message_count = 20;
	// The QoS string spans several lines and must survive YAML quoting unchanged.
	m.topics_with_message_count.push_back({{"/topic", "std_msgs/msg/String", "cdr", "- history: 3\n  depth: 0\n"}, 20});
	m.files.push_back({"bag_0.mcap", m.starting_time, std::chrono::nanoseconds(5), 12});
	// The second file starts 6 ns later, so per-file times are checked to be kept apart from the
	// bag's.
	m.files.push_back({"bag_1.mcap", m.starting_time + std::chrono::nanoseconds(6), std::chrono::nanoseconds(7), 8});

	bag_test::TempDir dir;
	MetadataIo io;
	io.write_metadata(dir.path().string(), m);
	ASSERT_TRUE(io.metadata_file_exists(dir.path().string()));
	const BagMetadata r = io.read_metadata(dir.path().string());
	// Version 5 is expected back even though the test never sets m.version.
	EXPECT_EQ(r.version, 5);
	EXPECT_EQ(r.storage_identifier, m.storage_identifier);
	EXPECT_EQ(r.relative_file_paths, m.relative_file_paths);
	EXPECT_EQ(r.starting_time, m.starting_time);
	EXPECT_EQ(r.duration, m.duration);
	EXPECT_EQ(r.message_count, m.message_count);
	ASSERT_EQ(r.topics_with_message_count.size(), 1u);
	EXPECT_EQ(r.topics_with_message_count[0].topic_metadata, m.topics_with_message_count[0].topic_metadata);
	EXPECT_EQ(r.topics_with_message_count[0].message_count, 20u);
	ASSERT_EQ(r.files.size(), 2u);
	EXPECT_EQ(r.files[1].path, "bag_1.mcap");
	EXPECT_EQ(r.files[1].starting_time, m.files[1].starting_time);
	EXPECT_EQ(r.files[1].duration, m.files[1].duration);
	EXPECT_EQ(r.files[1].message_count, 8u);
}

TEST(MetadataIo, OlderVersionsAndUnknownKeys)
{
	// Version 3: no QoS profiles (the key is ignored even when present), unknown keys ignored.
	const BagMetadata v3 = MetadataIo().deserialize_metadata(R"(rosbag2_bagfile_information:
  version: 3
  storage_identifier: sqlite3
  future_key: {a: 1}
  relative_file_paths: [old_bag/old_bag_0.db3]
  duration: {nanoseconds: 10}
  starting_time: {nanoseconds_since_epoch: 5}
  message_count: 2
  topics_with_message_count:
    - topic_metadata: {name: /a, type: std_msgs/msg/String, serialization_format: cdr, offered_qos_profiles: ignored}
      message_count: 2
  compression_format: zstd
  compression_mode: FILE
)");
	EXPECT_EQ(v3.version, 3);
	EXPECT_EQ(v3.relative_file_paths, std::vector<std::string>{"old_bag/old_bag_0.db3"});
	ASSERT_EQ(v3.topics_with_message_count.size(), 1u);
	// Although the YAML gives offered_qos_profiles, a version 3 topic reads with an empty profile
	// string.
	EXPECT_EQ(v3.topics_with_message_count[0].topic_metadata.offered_qos_profiles, "");
	EXPECT_EQ(v3.compression_format, "zstd");
	// The v3 text has no files key, so the per-file list stays empty.
	EXPECT_TRUE(v3.files.empty());

	// At version 1, a compression_format key that is present still reads back empty.
	const BagMetadata v1 = MetadataIo().deserialize_metadata("rosbag2_bagfile_information:\n  version: 1\n  storage_identifier: sqlite3\n  compression_format: zstd\n");
	EXPECT_EQ(v1.compression_format, "");
}
