// Messages of the recorded bags decode with the generated types of their topics, and the
// schemas our MCAP writer stores carry the full definition of each type.
#include <map>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/mcap/record_reader.hpp>
#include <rosidl_runtime_cpp/type_support.hpp>
#include <std_msgs/msg/string.hpp>

#include "bag_test_helpers.hpp"

namespace
{
	class RecordedBagMessages : public ::testing::TestWithParam<std::string>
	{
	};
}

TEST_P(RecordedBagMessages, EveryMessageDecodesWithItsType)
{
	REQUIRE_TESTDATA("rosbag2/" + GetParam() + "/talker");
	rosbag2_cpp::readers::SequentialReader reader;
	// The parameter picks both the storage id and the testdata folder, so the same talker
	// recording is read in each format; input and output serialization are both cdr, so payloads
	// arrive as they were stored.
	reader.open({testdata_path.string(), GetParam()}, {"cdr", "cdr"});
	// Topic names map to type names so each message can find its type support; types.at throws for
	// a message whose topic the reader did not list.
	std::map<std::string, std::string> types;
	for (const auto& topic : reader.get_all_topics_and_types())
		types[topic.name] = topic.type;
	std::vector<std::string> texts;
	size_t decoded = 0;
	while (reader.has_next())
	{
		const auto m = reader.read_next();
		// find_message gives null for a type with no generated support, and the assert then names
		// that type.
		const auto* support = rosidl_runtime_cpp::TypeSupportRegistry::instance().find_message(types.at(m->topic_name));
		ASSERT_NE(support, nullptr) << types.at(m->topic_name);
		auto message = support->create();
		EXPECT_NO_THROW(support->deserialize(m->serialized_data->buffer, m->serialized_data->buffer_length, message.get()))
			<< m->topic_name;
		// Only /topic is cast to String and kept; messages on other topics are only checked to
		// deserialize without throwing.
		if (m->topic_name == "/topic")
			texts.push_back(static_cast<std_msgs::msg::String*>(message.get())->data);
		++decoded;
	}
	// The recording holds 20 messages, 10 of them on /topic.
	EXPECT_EQ(decoded, 20u);
	ASSERT_EQ(texts.size(), 10u);
	// rfind with start position 0 can only match at the front, so this checks that the text starts
	// with "Hello".
	EXPECT_EQ(texts.front().rfind("Hello", 0), 0u) << texts.front();
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordedBagMessages, ::testing::Values("sqlite3", "mcap"));

TEST(McapWriterSchemas, CarryTheFullMessageDefinition)
{
	bag_test::TempDir dir;
	{
		rosbag2_cpp::writers::SequentialWriter writer;
		writer.open({(dir / "bag").string(), "mcap"}, {"cdr", "cdr"});
		writer.create_topic({"/log", "rcl_interfaces/msg/Log", "cdr", ""});
		// A type with no registered definition, to check what schema the writer stores for it.
		writer.create_topic({"/unknown", "no_such_pkg/msg/Thing", "cdr", ""});
	}
	const std::string expected = rosidl_runtime_cpp::TypeSupportRegistry::instance().find_message("rcl_interfaces/msg/Log")->definition;
	// The registry's definition must include the nested Time type, so the comparison below proves
	// the stored schema holds nested definitions too, not only the top-level fields.
	ASSERT_NE(expected.find("MSG: builtin_interfaces/Time"), std::string::npos) << expected;
	rosbag2_storage::mcap::RecordReader reader((dir / "bag" / "bag_0.mcap").string());
	std::map<std::string, rosbag2_storage::mcap::Schema> schemas;
	// Records come in file order; a later schema with the same name overwrites an earlier one in
	// the map.
	while (auto record = reader.next())
		if (auto* schema = std::get_if<rosbag2_storage::mcap::Schema>(&*record))
			schemas[schema->name] = *schema;
	ASSERT_TRUE(schemas.count("rcl_interfaces/msg/Log"));
	EXPECT_EQ(schemas["rcl_interfaces/msg/Log"].encoding, "ros2msg");
	EXPECT_EQ(std::string(schemas["rcl_interfaces/msg/Log"].data.begin(), schemas["rcl_interfaces/msg/Log"].data.end()), expected);
	// A type without a definition keeps its name, with no encoding and no text.
	ASSERT_TRUE(schemas.count("no_such_pkg/msg/Thing"));
	EXPECT_EQ(schemas["no_such_pkg/msg/Thing"].encoding, "");
	EXPECT_TRUE(schemas["no_such_pkg/msg/Thing"].data.empty());
}
