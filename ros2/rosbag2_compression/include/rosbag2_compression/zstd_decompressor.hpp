#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <rcutils/time.h>
#include <rosbag2_storage/serialized_bag_message.hpp>

namespace rosbag2_compression
{
	/// One message payload that cannot be decompressed (not zstd, cut short, corrupt, or too
	/// large). The reader has moved past that message when it is thrown, so a caller may skip
	/// it and read on, as with a payload that does not deserialise.
	class DecompressionError : public std::runtime_error
	{
	public:
		DecompressionError(const std::string& what, std::string topic_name, rcutils_time_point_value_t time_stamp)
			: std::runtime_error(what), topic_name_(std::move(topic_name)), time_stamp_(time_stamp)
		{
		}
		const std::string& topic_name() const { return topic_name_; }
		rcutils_time_point_value_t time_stamp() const { return time_stamp_; }

	private:
		std::string topic_name_;
		rcutils_time_point_value_t time_stamp_;
	};

	/// Undoes the recorder's zstd compression: of a message payload (one or more zstd frames)
	/// or of a whole storage file. Faults (not zstd, truncated or corrupt data, more output
	/// than max_decompressed_size) are DecompressionError for a message payload and
	/// std::runtime_error for a file.
	class ZstdDecompressor
	{
	public:
		/// No message payload decompresses to more: a compression bomb must not take all memory.
		static constexpr uint64_t max_decompressed_size = uint64_t{4} << 30;

		std::string get_decompression_identifier() const { return "zstd"; }

		/// Replaces the message's payload by its decompressed bytes.
		void decompress_serialized_bag_message(rosbag2_storage::SerializedBagMessage* message) const;

		/// Writes the decompressed content of `compressed_path` to `output_path` (replaced if
		/// present), streaming, so memory stays small whatever the file's size. A failed
		/// decompression leaves no output file.
		void decompress_file(const std::string& compressed_path, const std::string& output_path) const;

		/// True when the bytes start with a zstd frame's magic number.
		static bool is_zstd(const uint8_t* data, size_t size);
		static bool file_is_zstd(const std::string& path);
	};
}
