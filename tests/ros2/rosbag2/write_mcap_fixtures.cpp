// Writes MCAP bags through our rosbag2 writer in each writer variant, each with an
// expectation file (JSON) that an independent reader checks them against.
// Usage: write_mcap_fixtures OUTPUT_DIR
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
	std::string json_string(const std::string& s)
	{
		std::string out = "\"";
		for (const char c : s)
		{
			if (c == '"' || c == '\\')
				out += std::string("\\") + c;
			else if (c == '\n')
				out += "\\n";
			else
				out += c;
		}
		return out + "\"";
	}

	struct Topic
	{
		rosbag2_storage::TopicMetadata metadata;
	};

	/// Message i: valid CDR for both types, a String "msg <i>" on even i, an Int32 i on odd i,
	/// at times out of order.
	std::shared_ptr<rosbag2_storage::SerializedBagMessage> message_at(int i)
	{
		std::vector<uint8_t> data = {0, 1, 0, 0};
		std::string topic;
		if (i % 2 == 0)
		{
			topic = "/chatter";
			const std::string text = "msg " + std::to_string(i);
			const uint32_t n = static_cast<uint32_t>(text.size() + 1);
			for (int b = 0; b < 4; ++b)
				data.push_back(static_cast<uint8_t>(n >> (8 * b)));
			data.insert(data.end(), text.begin(), text.end());
			data.push_back(0);
		}
		else
		{
			topic = "/numbers";
			for (int b = 0; b < 4; ++b)
				data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(i) >> (8 * b)));
		}
		auto m = std::make_shared<rosbag2_storage::SerializedBagMessage>();
		m->topic_name = topic;
		m->time_stamp = 1'700'000'000'000'000'000 + ((i * 7) % 40) * 1'000'000;
		m->serialized_data = rosbag2_storage::make_serialized_data(data.data(), data.size());
		return m;
	}
}

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::cerr << "usage: write_mcap_fixtures OUTPUT_DIR\n";
		return 2;
	}
	const fs::path out(argv[1]);
	const std::vector<rosbag2_storage::TopicMetadata> topics = {
		{"/chatter", "std_msgs/msg/String", "cdr", "- history: 3\n  depth: 0\n  reliability: 1\n"},
		{"/numbers", "std_msgs/msg/Int32", "cdr", ""},
	};
	const std::vector<std::pair<std::string, std::string>> variants = {
		{"default", ""},
		{"lz4", "compression: Lz4\nchunkSize: 300\n"},
		{"uncompressed", "compression: None\nchunkSize: 300\n"},
		{"no_summary", "compression: Zstd\nnoSummary: true\n"},
		{"unchunked", "noChunking: true\n"},
		{"killed", "compression: Zstd\nchunkSize: 300\n"},
		{"full", "compression: None\nchunkSize: 300\n"},
	};
	try
	{
		for (const auto& [name, config] : variants)
		{
			rosbag2_storage::StorageOptions options{(out / name).string(), "mcap"};
			if (!config.empty())
			{
				options.storage_config_uri = (out / (name + ".yaml")).string();
				std::ofstream(options.storage_config_uri) << config;
			}
			struct Written
			{
				std::string topic;
				int64_t time;
				std::vector<uint8_t> data;
			};
			std::vector<Written> messages;
			bool cut = false;
			auto keep = [&messages](const rosbag2_storage::SerializedBagMessage& m) {
				messages.push_back({m.topic_name, m.time_stamp,
					std::vector<uint8_t>(m.serialized_data->buffer, m.serialized_data->buffer + m.serialized_data->buffer_length)});
			};
			const bool killed = name == "killed";
			// A writer whose file may not grow past 2 KB: it fails as on a full disk and takes
			// the file back to its last whole record, then closes it.
			const bool full = name == "full";
			// A writer killed after its last message: the file ends before its footer.
			const pid_t pid = killed || full ? fork() : 0;
			if (pid == 0)
			{
				if (full)
				{
					std::signal(SIGXFSZ, SIG_IGN);
					const rlimit limit{2048, 2048};
					setrlimit(RLIMIT_FSIZE, &limit);
				}
				rosbag2_cpp::writers::SequentialWriter writer;
				writer.open(options, {"cdr", "cdr"});
				for (const auto& t : topics)
					writer.create_topic(t);
				try
				{
					for (int i = 0; i < 40; ++i)
					{
						auto m = message_at(i);
						writer.write(m);
						keep(*m);
					}
				}
				catch (const std::exception&)
				{
					if (!full)
						throw;
				}
				if (killed)
					raise(SIGKILL);
				if (full)
				{
					try
					{
						writer.close();
					}
					catch (const std::exception&)
					{
					}
					std::_Exit(0);
				}
			}
			else
			{
				// What it holds: the messages our reader finds before the cut.
				waitpid(pid, nullptr, 0);
				rosbag2_cpp::readers::SequentialReader reader;
				reader.open({(out / name / (name + "_0.mcap")).string(), "mcap"}, {"cdr", "cdr"});
				while (reader.has_next())
					keep(*reader.read_next());
				if (messages.empty() || messages.size() == 40)
					throw std::runtime_error("the " + name + " writer's file holds " + std::to_string(messages.size()) + " messages");
				// Its summary, when there was room for it after the failed write.
				cut = !reader.get_truncated_files().empty();
			}
			std::stable_sort(messages.begin(), messages.end(), [](const Written& a, const Written& b) { return a.time < b.time; });
			std::ofstream expected(out / (name + ".json"));
			// Indexed reading needs chunk indexes: a summary and chunks.
			const bool indexed = !cut && config.find("noSummary") == std::string::npos && config.find("noChunking") == std::string::npos;
			expected << "{\"profile\":\"ros2\",\"truncated\":" << (cut ? "true" : "false") << ",\"indexed\":" << (indexed ? "true" : "false")
					 << ",\"channels\":[";
			for (size_t i = 0; i < topics.size(); ++i)
				expected << (i ? "," : "") << "{\"topic\":" << json_string(topics[i].name) << ",\"type\":" << json_string(topics[i].type)
						 << ",\"qos\":" << json_string(topics[i].offered_qos_profiles) << "}";
			expected << "],\"messages\":[";
			for (size_t i = 0; i < messages.size(); ++i)
			{
				expected << (i ? "," : "") << "{\"topic\":" << json_string(messages[i].topic) << ",\"logTime\":\"" << messages[i].time
						 << "\",\"data\":[";
				for (size_t b = 0; b < messages[i].data.size(); ++b)
					expected << (b ? "," : "") << static_cast<unsigned>(messages[i].data[b]);
				expected << "]}";
			}
			expected << "]}\n";
			std::cout << (out / name / (name + "_0.mcap")).string() << " " << (out / (name + ".json")).string() << "\n";
		}
	}
	catch (const std::exception& e)
	{
		std::cerr << e.what() << "\n";
		return 1;
	}
	return 0;
}
