/*
 * Shared helpers for the bag tests. TempDir gives each test its own directory, removed when the
 * object goes. The other helpers build SerializedBagMessage values, read and write whole files in
 * binary, and copy a message's payload out. REQUIRE_TESTDATA skips a test when the shared test
 * data cannot be found. Tests usually write a bag into a TempDir, read its bytes, change them,
 * write them back and then open the result.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <rosbag2_storage/serialized_bag_message.hpp>

namespace bag_test
{
	inline std::filesystem::path testdata(const std::string& relative)
	{
		// An empty path stands for "not configured"; REQUIRE_TESTDATA treats it the same as a file
		// that does not exist.
		const char* dir = std::getenv("TESSARYN_TESTDATA_DIR");
		return dir ? std::filesystem::path(dir) / relative : std::filesystem::path();
	}

	/// A fresh directory under the system temp dir, removed with the object.
	class TempDir
	{
	public:
		TempDir()
		{
			std::random_device rd;
			// The name joins two random_device draws. create_directories does not fail on a
			// directory that already exists, so two equal draws would share a directory.
			path_ = std::filesystem::temp_directory_path() / ("rosbag2_test_" + std::to_string(rd()) + std::to_string(rd()));
			std::filesystem::create_directories(path_);
		}
		~TempDir()
		{
			// The error_code overload keeps the destructor from throwing when removal fails.
			std::error_code ec;
			std::filesystem::remove_all(path_, ec);
		}
		const std::filesystem::path& path() const { return path_; }
		// Lets tests write dir / "name" just as they would with a path.
		std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

	private:
		std::filesystem::path path_;
	};

	inline std::shared_ptr<rosbag2_storage::SerializedBagMessage> message(const std::string& topic, int64_t time, const std::vector<uint8_t>& bytes)
	{
		auto m = std::make_shared<rosbag2_storage::SerializedBagMessage>();
		m->topic_name = topic;
		m->time_stamp = time;
		// The message keeps no reference to `bytes` beyond what make_serialized_data takes from
		// the pointer and size.
		m->serialized_data = rosbag2_storage::make_serialized_data(bytes.data(), bytes.size());
		return m;
	}

	inline std::vector<uint8_t> read_file(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		// If the file cannot be opened, the stream buffer yields end of file at once, so the
		// result is an empty vector.
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
	}

	/// Writes the first `length` bytes (all by default).
	inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, size_t length = SIZE_MAX)
	{
		// trunc replaces any earlier content; min caps `length` at the vector's size, so the
		// SIZE_MAX default writes every byte.
		std::ofstream(path, std::ios::binary | std::ios::trunc)
			.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(length, bytes.size())));
	}

	inline std::vector<uint8_t> payload(const rosbag2_storage::SerializedBagMessage& m)
	{
		// Copies exactly buffer_length bytes, so tests compare payloads as values.
		return std::vector<uint8_t>(m.serialized_data->buffer, m.serialized_data->buffer + m.serialized_data->buffer_length);
	}
}

// Declares testdata_path in the enclosing scope, so it can be used only once per scope; later code
// in the test uses that name.
#define REQUIRE_TESTDATA(rel)                                                          \
	const auto testdata_path = bag_test::testdata(rel);                                  \
	if (testdata_path.empty() || !std::filesystem::exists(testdata_path))                \
		GTEST_SKIP() << "shared test data not found (" << rel << "); set TESSARYN_TESTDATA_DIR";
