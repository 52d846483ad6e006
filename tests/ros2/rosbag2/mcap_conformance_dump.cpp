// Prints the records that the streamed MCAP reader yields for a file, in the JSON form of the
// MCAP conformance suite: fields sorted by name, numbers as strings, bytes as lists of
// decimal strings. With --bag-messages, the messages the bag storage reads from it; with
// --batch, both for each path of standard input.
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <rosbag2_storage/mcap/record_reader.hpp>
#include <rosbag2_storage/storage_factory.hpp>

namespace mcap = rosbag2_storage::mcap;

namespace
{
	std::string quote(const std::string& s)
	{
		std::ostringstream out;
		out << '"';
		for (const unsigned char c : s)
		{
			if (c == '"' || c == '\\')
				out << '\\' << c;
			else if (c < 0x20)
			{
				char buf[8];
				snprintf(buf, sizeof buf, "\\u%04x", c);
				out << buf;
			}
			else
				out << c;
		}
		out << '"';
		return out.str();
	}

	template <typename T>
	std::string num(T v)
	{
		return quote(std::to_string(v));
	}

	std::string bytes(const mcap::Bytes& b)
	{
		std::string out = "[";
		for (size_t i = 0; i < b.size(); ++i)
			out += (i ? "," : "") + num(static_cast<unsigned>(b[i]));
		return out + "]";
	}

	std::string map(const mcap::KeyValueMap& m)
	{
		std::string out = "{";
		bool first = true;
		for (const auto& [k, v] : m)
		{
			out += (first ? "" : ",") + quote(k) + ":" + quote(v);
			first = false;
		}
		return out + "}";
	}

	std::string map(const std::map<uint16_t, uint64_t>& m)
	{
		std::string out = "{";
		bool first = true;
		for (const auto& [k, v] : m)
		{
			out += (first ? "" : ",") + quote(std::to_string(k)) + ":" + num(v);
			first = false;
		}
		return out + "}";
	}

	using Fields = std::vector<std::pair<std::string, std::string>>;

	std::pair<std::string, Fields> describe(const mcap::Record& record)
	{
		return std::visit(
			[](const auto& r) -> std::pair<std::string, Fields> {
				using T = std::decay_t<decltype(r)>;
				if constexpr (std::is_same_v<T, mcap::Header>)
					return {"Header", {{"library", quote(r.library)}, {"profile", quote(r.profile)}}};
				else if constexpr (std::is_same_v<T, mcap::Footer>)
					return {"Footer", {{"summary_crc", num(r.summary_crc)}, {"summary_offset_start", num(r.summary_offset_start)}, {"summary_start", num(r.summary_start)}}};
				else if constexpr (std::is_same_v<T, mcap::Schema>)
					return {"Schema", {{"data", bytes(r.data)}, {"encoding", quote(r.encoding)}, {"id", num(r.id)}, {"name", quote(r.name)}}};
				else if constexpr (std::is_same_v<T, mcap::Channel>)
					return {"Channel", {{"id", num(r.id)}, {"message_encoding", quote(r.message_encoding)}, {"metadata", map(r.metadata)}, {"schema_id", num(r.schema_id)}, {"topic", quote(r.topic)}}};
				else if constexpr (std::is_same_v<T, mcap::Message>)
					return {"Message", {{"channel_id", num(r.channel_id)}, {"data", bytes(r.data)}, {"log_time", num(r.log_time)}, {"publish_time", num(r.publish_time)}, {"sequence", num(r.sequence)}}};
				else if constexpr (std::is_same_v<T, mcap::ChunkIndex>)
					return {"ChunkIndex", {{"chunk_length", num(r.chunk_length)}, {"chunk_start_offset", num(r.chunk_start_offset)}, {"compressed_size", num(r.compressed_size)}, {"compression", quote(r.compression)}, {"message_end_time", num(r.message_end_time)}, {"message_index_length", num(r.message_index_length)}, {"message_index_offsets", map(r.message_index_offsets)}, {"message_start_time", num(r.message_start_time)}, {"uncompressed_size", num(r.uncompressed_size)}}};
				else if constexpr (std::is_same_v<T, mcap::Attachment>)
					return {"Attachment", {{"create_time", num(r.create_time)}, {"data", bytes(r.data)}, {"log_time", num(r.log_time)}, {"media_type", quote(r.media_type)}, {"name", quote(r.name)}}};
				else if constexpr (std::is_same_v<T, mcap::AttachmentIndex>)
					return {"AttachmentIndex", {{"create_time", num(r.create_time)}, {"data_size", num(r.data_size)}, {"length", num(r.length)}, {"log_time", num(r.log_time)}, {"media_type", quote(r.media_type)}, {"name", quote(r.name)}, {"offset", num(r.offset)}}};
				else if constexpr (std::is_same_v<T, mcap::Statistics>)
					return {"Statistics", {{"attachment_count", num(r.attachment_count)}, {"channel_count", num(r.channel_count)}, {"channel_message_counts", map(r.channel_message_counts)}, {"chunk_count", num(r.chunk_count)}, {"message_count", num(r.message_count)}, {"message_end_time", num(r.message_end_time)}, {"message_start_time", num(r.message_start_time)}, {"metadata_count", num(r.metadata_count)}, {"schema_count", num(r.schema_count)}}};
				else if constexpr (std::is_same_v<T, mcap::Metadata>)
					return {"Metadata", {{"metadata", map(r.metadata)}, {"name", quote(r.name)}}};
				else if constexpr (std::is_same_v<T, mcap::MetadataIndex>)
					return {"MetadataIndex", {{"length", num(r.length)}, {"name", quote(r.name)}, {"offset", num(r.offset)}}};
				else if constexpr (std::is_same_v<T, mcap::SummaryOffset>)
					return {"SummaryOffset", {{"group_length", num(r.group_length)}, {"group_opcode", num(static_cast<unsigned>(r.group_opcode))}, {"group_start", num(r.group_start)}}};
				else
					return {"DataEnd", {{"data_section_crc", num(r.data_section_crc)}}};
			},
			record);
	}
}

namespace
{
	/// The messages as the bag storage delivers them (log time order), one JSON list of
	/// [topic, log_time, [bytes]] entries. The message times from the file's indexes must list
	/// the same messages in the same order, or the dump fails with the reason in err.
	bool dump_bag_messages(const std::string& path, std::ostream& out, std::ostream& err)
	{
		rosbag2_storage::StorageOptions options;
		options.uri = path;  // no storage id: the file's format decides
		auto storage = rosbag2_storage::StorageFactory().open_read_only(options);
		if (!storage)
		{
			err << "no storage recognises '" << path << "'";
			return false;
		}
		const auto times = storage->get_message_times();
		size_t index = 0;
		out << "[";
		bool first = true;
		while (storage->has_next())
		{
			const auto m = storage->read_next();
			if (index >= times.size() || !(times[index] == rosbag2_storage::MessageTime{m->time_stamp, m->topic_name}))
			{
				err << "message " << index << " (" << m->topic_name << " at " << m->time_stamp << ") differs from the indexed times";
				return false;
			}
			++index;
			const auto* data = m->serialized_data.get();
			out << (first ? "" : ",") << "[" << quote(m->topic_name) << "," << num(m->time_stamp) << ","
				<< bytes(mcap::Bytes(data->buffer, data->buffer + data->buffer_length)) << "]";
			first = false;
		}
		out << "]";
		if (index != times.size())
		{
			err << "the indexes list " << times.size() << " messages, " << index << " were read";
			return false;
		}
		return true;
	}

	/// The records of the streamed reader, as {"records":[...]}.
	void dump_records(const std::string& path, std::ostream& out)
	{
		mcap::RecordReader reader(path);
		out << "{\"records\":[";
		bool first = true;
		while (auto record = reader.next())
		{
			const auto [type, fields] = describe(*record);
			out << (first ? "" : ",") << "{\"type\":" << quote(type) << ",\"fields\":[";
			for (size_t i = 0; i < fields.size(); ++i)
				out << (i ? "," : "") << "[" << quote(fields[i].first) << "," << fields[i].second << "]";
			out << "]}";
			first = false;
		}
		out << "]}";
	}

	/// For each path read from standard input, one line with one JSON object: the records and
	/// the bag storage's messages, or the error of either. One process reads the whole suite:
	/// a process start costs more than reading a conformance file, most of all in a sanitizer
	/// build.
	int dump_batch()
	{
		std::string path;
		while (std::getline(std::cin, path))
		{
			std::cout << "{\"path\":" << quote(path);
			std::ostringstream records;
			try
			{
				dump_records(path, records);
				std::cout << ",\"records\":" << records.str();
			}
			catch (const std::exception& e)
			{
				std::cout << ",\"records_error\":" << quote(e.what());
			}
			std::ostringstream messages, err;
			bool ok = false;
			try
			{
				ok = dump_bag_messages(path, messages, err);
			}
			catch (const std::exception& e)
			{
				err << e.what();
			}
			if (ok)
				std::cout << ",\"bag\":" << messages.str();
			else
				std::cout << ",\"bag_error\":" << quote(err.str());
			std::cout << "}\n";
		}
		return 0;
	}
}

int main(int argc, char** argv)
{
	const std::string mode = argc >= 2 ? argv[1] : "";
	if (argc == 2 && mode == "--batch")
		return dump_batch();
	const bool bag_mode = argc == 3 && mode == "--bag-messages";
	if (argc != 2 && !bag_mode)
	{
		std::cerr << "usage: mcap_conformance_dump [--bag-messages] FILE.mcap | --batch < PATHS\n";
		return 2;
	}
	try
	{
		if (bag_mode)
		{
			std::ostringstream err;
			const bool ok = dump_bag_messages(argv[2], std::cout, err);
			std::cout << "\n";
			if (!ok)
				std::cerr << err.str() << "\n";
			return ok ? 0 : 1;
		}
		dump_records(argv[1], std::cout);
		std::cout << "\n";
	}
	catch (const std::exception& e)
	{
		std::cerr << e.what() << "\n";
		return 1;
	}
	return 0;
}
