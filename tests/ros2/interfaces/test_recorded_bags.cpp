// Messages recorded by ROS 2's bag recorder decode to what the talker sent.

#include <rosidl_runtime_cpp/type_support.hpp>

#include <rcl_interfaces/msg/log.hpp>
#include <rcl_interfaces/msg/parameter_event.hpp>
#include <std_msgs/msg/string.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
	// Reads a rosbag2 SQLite recording of the talker demo and decodes every recorded payload
	// through the type-support registry, looked up by the type name stored in the bag. read_bag
	// joins each message with its topic and returns rows in timestamp order. The test then checks
	// topic-specific content and re-encodes each message: the length must be within DDS's 3
	// trailing pad bytes of the recorded one, and a second round trip must be byte-stable. The
	// test is skipped when TESSARYN_TESTDATA_DIR is unset or the bag file is missing.
	struct Recorded
	{
		std::string topic;
		std::string type;
		std::vector<uint8_t> data;
	};

	std::vector<Recorded> read_bag(const std::string& path)
	{
		sqlite3* db = nullptr;
		std::vector<Recorded> out;
		// SQLite can return a connection handle even when opening fails, so it is closed on this
		// path too.
		if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
		{
			sqlite3_close(db);
			ADD_FAILURE() << "cannot open " << path;
			return out;
		}
		sqlite3_stmt* stmt = nullptr;
		const char* sql =
		    "SELECT topics.name, topics.type, messages.data FROM messages JOIN topics ON messages.topic_id = topics.id "
		    "ORDER BY messages.timestamp";
		if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK)
		{
			while (sqlite3_step(stmt) == SQLITE_ROW)
			{
				Recorded r;
				r.topic = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
				r.type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
				// The blob pointer is valid only until the next step, so its bytes are copied into
				// r.data at once.
				const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 2));
				r.data.assign(blob, blob + sqlite3_column_bytes(stmt, 2));
				out.push_back(std::move(r));
			}
		}
		// Finalizing a null statement does nothing in SQLite, so this is also fine when prepare
		// failed.
		sqlite3_finalize(stmt);
		sqlite3_close(db);
		return out;
	}
}

TEST(RecordedBags, TalkerBagDecodes)
{
	const char* data_dir = std::getenv("TESSARYN_TESTDATA_DIR");
	const std::string path = std::string(data_dir ? data_dir : "") + "/rosbag2/sqlite3/talker/talker.db3";
	if (data_dir == nullptr || !std::ifstream(path).good())
		GTEST_SKIP() << "recorded bags not available at " << path;

	const auto messages = read_bag(path);
	ASSERT_FALSE(messages.empty());
	std::map<std::string, int> decoded;
	for (const Recorded& r : messages)
	{
		// Through the registry by the recorded type name, as a generic bag reader would.
		const auto* support = rosidl_runtime_cpp::TypeSupportRegistry::instance().find_message(r.type);
		ASSERT_NE(support, nullptr) << r.type;
		auto msg = support->create();
		ASSERT_NO_THROW(support->deserialize(r.data.data(), r.data.size(), msg.get())) << r.topic;
		if (r.topic == "/topic")
		{
			const auto& s = *static_cast<std_msgs::msg::String*>(msg.get());
			// rfind with position 0 can only match at the start, so this is a starts-with test.
			EXPECT_EQ(s.data.rfind("Hello, world! ", 0), 0u) << s.data;
			// Position 14 is just past "Hello, world! ", so a counter digit must follow the
			// prefix.
			EXPECT_NE(s.data.find_first_of("0123456789", 14), std::string::npos) << s.data;
		}
		else if (r.topic == "/rosout")
		{
			const auto& log = *static_cast<rcl_interfaces::msg::Log*>(msg.get());
			EXPECT_TRUE(log.level == rcl_interfaces::msg::Log::DEBUG || log.level == rcl_interfaces::msg::Log::INFO ||
			            log.level == rcl_interfaces::msg::Log::WARN || log.level == rcl_interfaces::msg::Log::ERROR ||
			            log.level == rcl_interfaces::msg::Log::FATAL)
			    << int(log.level);
			EXPECT_FALSE(log.name.empty());
			EXPECT_FALSE(log.msg.empty());
			// A lower bound on seconds rules out zero or uninitialized timestamps.
			EXPECT_GT(log.stamp.sec, 1500000000);
			EXPECT_LT(log.stamp.nanosec, 1000000000u);
		}
		else if (r.topic == "/parameter_events")
		{
			const auto& event = *static_cast<rcl_interfaces::msg::ParameterEvent*>(msg.get());
			EXPECT_EQ(event.node.front(), '/');
		}
		// Encoding again gives the recorded length (up to DDS's trailing padding) and the same message;
		// the recorder's padding bytes are not zeroed, so the bytes themselves may differ there.
		const auto again = rosidl_runtime_cpp::serialize(*support, msg.get());
		// For example, a 28-byte record that re-encodes to 25 bytes gives a difference of 3, the
		// most the padding allows.
		ASSERT_LE(again.size(), r.data.size());
		EXPECT_LE(r.data.size() - again.size(), 3u);
		auto copy = support->create();
		support->deserialize(again.data(), again.size(), copy.get());
		const auto third = rosidl_runtime_cpp::serialize(*support, copy.get());
		// Decoding our own encoding and encoding it again must give exactly the same bytes.
		EXPECT_EQ(third, again) << r.topic;
		++decoded[r.topic];
	}
	EXPECT_GT(decoded["/topic"], 0);
	EXPECT_GT(decoded["/rosout"], 0);
}
