// libFuzzer target: feeds arbitrary bytes as an MCAP file to the streamed record reader and
// to the bag storage (summary, indexes, ordered message reads). Any exception other than a
// clean error report, any crash or sanitizer finding is a bug.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <rosbag2_storage/mcap/record_reader.hpp>
#include <rosbag2_storage/storage_factory.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::string path = "/tmp/rosbag2_mcap_fuzz_" + std::to_string(getpid()) + ".mcap";
	if (std::FILE* f = std::fopen(path.c_str(), "wb"))
	{
		std::fwrite(data, 1, size, f);
		std::fclose(f);
	}
	try
	{
		rosbag2_storage::mcap::RecordReader reader(path);
		while (reader.next())
		{
		}
	}
	catch (const std::runtime_error&)
	{
	}
	try
	{
		rosbag2_storage::StorageOptions options;
		options.uri = path;
		options.storage_id = "mcap";
		auto storage = rosbag2_storage::StorageFactory().open_read_only(options);
		storage->get_metadata();
		storage->get_message_times();
		while (storage->has_next())
			storage->read_next();
	}
	catch (const std::runtime_error&)
	{
	}
	return 0;
}
