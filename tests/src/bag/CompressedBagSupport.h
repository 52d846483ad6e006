#pragma once

// Bags whose payloads are zstd-compressed one by one, as rosbag2's recorder writes them in its
// per-message mode, and payloads damaged the ways a bag can damage them.

#include "bag_test_helpers.hpp"

#include <rosbag2_storage/metadata_io.hpp>

#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bag_test
{
	inline std::vector<std::uint8_t> zstdFrame(const std::vector<std::uint8_t>& in)
	{
		std::vector<std::uint8_t> out(ZSTD_compressBound(in.size()));
		out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
		return out;
	}

	/// A zstd frame cut in half: its magic is intact, its data ends early.
	inline std::vector<std::uint8_t> cutZstdFrame(const std::vector<std::uint8_t>& in)
	{
		auto frame = zstdFrame(in);
		frame.resize(frame.size() / 2);
		return frame;
	}

	/// Marks the bag folder (written with compressed payloads) as compressed per message.
	inline void markCompressedPerMessage(const std::filesystem::path& bag)
	{
		rosbag2_storage::MetadataIo io;
		auto metadata = io.read_metadata(bag.string());
		metadata.compression_format = "zstd";
		metadata.compression_mode = "MESSAGE";
		io.write_metadata(bag.string(), metadata);
	}
}
