/*
 * Decompresses zstd data for bag reading: either one message payload into memory, or a whole
 * storage file streamed to disk. It also converts compression modes to and from text. Message
 * payloads use a decompression context kept per thread and reset on each call, while file
 * decompression creates its own context and fixed-size buffers. Both loop over
 * ZSTD_decompressStream until the input is consumed and the decoder reports that the last frame
 * ended.
 */
#include "rosbag2_compression/zstd_decompressor.hpp"

#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "rosbag2_compression/compression_options.hpp"

namespace rosbag2_compression
{
	namespace
	{
		using Context = std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)>;

		Context make_context()
		{
			Context ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
			if (!ctx)
				throw std::bad_alloc();
			return ctx;
		}

		std::string lower(std::string s)
		{
			// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative
			// values, which it does not accept.
			for (auto& c : s)
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			return s;
		}
	}

	CompressionMode compression_mode_from_string(const std::string& mode)
	{
		const std::string m = lower(mode);
		if (m.empty() || m == "none")
			return CompressionMode::NONE;
		if (m == "file")
			return CompressionMode::FILE;
		if (m == "message")
			return CompressionMode::MESSAGE;
		throw std::invalid_argument("unknown compression mode '" + mode + "'");
	}

	std::string compression_mode_to_string(CompressionMode mode)
	{
		// Writes upper case, which compression_mode_from_string reads back case-insensitively.
		// NONE and any out-of-range value give "NONE".
		switch (mode)
		{
		case CompressionMode::FILE: return "FILE";
		case CompressionMode::MESSAGE: return "MESSAGE";
		default: return "NONE";
		}
	}

	bool ZstdDecompressor::is_zstd(const uint8_t* data, size_t size)
	{
		static const uint8_t magic[4] = {0x28, 0xB5, 0x2F, 0xFD};
		return size >= 4 && memcmp(data, magic, 4) == 0;
	}

	bool ZstdDecompressor::file_is_zstd(const std::string& path)
	{
		uint8_t head[4] = {};
		std::ifstream in(path, std::ios::binary);
		// A missing file, or one shorter than four bytes, fails the read and gives false.
		return in.read(reinterpret_cast<char*>(head), 4) && is_zstd(head, 4);
	}

	void ZstdDecompressor::decompress_serialized_bag_message(rosbag2_storage::SerializedBagMessage* message) const
	{
		if (!message || !message->serialized_data)
			throw std::runtime_error("zstd: no message to decompress");
		const auto* in = message->serialized_data->buffer;
		const size_t in_size = message->serialized_data->buffer_length;
		const std::string where = "message on '" + message->topic_name + "' at " + std::to_string(message->time_stamp);
		auto fault = [&](const std::string& what) { return DecompressionError(what, message->topic_name, message->time_stamp); };
		if (!is_zstd(in, in_size))
			throw fault("zstd: the payload of the " + where + " is not zstd data");
		// The frame may declare its size; a lying or missing one only changes how the buffer
		// grows, never how much is allocated beyond what the data really holds.
		const unsigned long long declared = ZSTD_getFrameContentSize(in, in_size);
		// Start size for a 1000-byte payload is 4096. If the frame declares 1000000 bytes, the
		// declared size is capped at 64 times the input, giving 64000. A declared 2000 gives 2000,
		// and a declared 0 is raised to 1 below.
		size_t capacity = std::max<size_t>(in_size * 4, 4096);
		if (declared != ZSTD_CONTENTSIZE_ERROR && declared != ZSTD_CONTENTSIZE_UNKNOWN)
			capacity = static_cast<size_t>(std::min<unsigned long long>(declared, std::max<unsigned long long>(capacity, in_size * 64ull)));
		capacity = std::max<size_t>(capacity, 1);

		// One context per thread, reused across calls. Resetting the session discards whatever
		// state a previous call left when it threw mid-frame.
		thread_local Context ctx = make_context();
		ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
		auto out = rosbag2_storage::make_serialized_data(nullptr, 0);
		if (rcutils_uint8_array_resize(out.get(), capacity) != 0)
			throw std::bad_alloc();
		ZSTD_inBuffer input{in, in_size, 0};
		size_t produced = 0;
		size_t rc = 1;
		// rc stays nonzero while a frame is unfinished, so the loop keeps running after all input
		// is consumed until the decoder has flushed everything. Several concatenated frames decode
		// in one pass.
		while (input.pos < input.size || rc != 0)
		{
			if (produced == out->buffer_capacity)
			{
				// Capacity doubles each time it fills, up to max_decompressed_size. Filling a
				// buffer that is already that large is the limit fault.
				if (out->buffer_capacity >= max_decompressed_size)
					throw fault("zstd: the " + where + " decompresses to more than " + std::to_string(max_decompressed_size) + " bytes");
				const size_t grown = static_cast<size_t>(std::min<uint64_t>(max_decompressed_size, uint64_t{out->buffer_capacity} * 2));
				if (rcutils_uint8_array_resize(out.get(), grown) != 0)
					throw std::bad_alloc();
			}
			ZSTD_outBuffer output{out->buffer + produced, out->buffer_capacity - produced, 0};
			const size_t before_in = input.pos;
			rc = ZSTD_decompressStream(ctx.get(), &output, &input);
			if (ZSTD_isError(rc))
				throw fault("zstd: the " + where + " cannot be decompressed: " + ZSTD_getErrorName(rc));
			produced += output.pos;
			// No output and no input consumed means the decoder needs bytes the payload does not
			// have.
			if (output.pos == 0 && input.pos == before_in)
				throw fault("zstd: the compressed payload of the " + where + " is truncated");
		}
		out->buffer_length = produced;
		// The payload is swapped only here, so on any throw the message keeps its compressed
		// bytes.
		message->serialized_data = std::move(out);
	}

	void ZstdDecompressor::decompress_file(const std::string& compressed_path, const std::string& output_path) const
	{
		std::FILE* in = std::fopen(compressed_path.c_str(), "rb");
		if (!in)
			throw std::runtime_error("zstd: cannot open '" + compressed_path + "': " + strerror(errno));
		std::FILE* out = std::fopen(output_path.c_str(), "wb");
		if (!out)
		{
			// errno is saved first because fclose may overwrite it.
			const std::string error = strerror(errno);
			std::fclose(in);
			throw std::runtime_error("zstd: cannot write '" + output_path + "': " + error);
		}
		// Closes both files, deletes the partial output and throws; a call to it never returns.
		auto fail = [&](const std::string& what) {
			std::fclose(in);
			std::fclose(out);
			std::error_code ec;
			std::filesystem::remove(output_path, ec);
			throw std::runtime_error("zstd: compressed bag file '" + compressed_path + "': " + what);
		};
		Context ctx = make_context();
		std::vector<uint8_t> in_buffer(ZSTD_DStreamInSize()), out_buffer(ZSTD_DStreamOutSize());
		size_t rc = 0;
		bool any = false;
		for (;;)
		{
			const size_t n = std::fread(in_buffer.data(), 1, in_buffer.size(), in);
			if (n == 0)
			{
				// fread returns 0 both at end of file and on error; ferror tells the two apart.
				if (std::ferror(in))
					fail("read error");
				break;
			}
			// Only the first chunk is checked for the magic number. A first chunk of fewer than
			// four bytes counts as not zstd.
			if (!any && !is_zstd(in_buffer.data(), n))
				fail("not zstd data");
			any = true;
			ZSTD_inBuffer input{in_buffer.data(), n, 0};
			while (input.pos < input.size)
			{
				ZSTD_outBuffer output{out_buffer.data(), out_buffer.size(), 0};
				rc = ZSTD_decompressStream(ctx.get(), &output, &input);
				if (ZSTD_isError(rc))
					fail(std::string("corrupt: ") + ZSTD_getErrorName(rc));
				if (output.pos > 0 && std::fwrite(out_buffer.data(), 1, output.pos, out) != output.pos)
					fail("cannot write '" + output_path + "'");
			}
		}
		// Flush whatever the decoder still holds; a frame that did not end is a cut file.
		while (any && rc != 0)
		{
			ZSTD_inBuffer input{nullptr, 0, 0};
			ZSTD_outBuffer output{out_buffer.data(), out_buffer.size(), 0};
			rc = ZSTD_decompressStream(ctx.get(), &output, &input);
			if (ZSTD_isError(rc))
				fail(std::string("corrupt: ") + ZSTD_getErrorName(rc));
			// No output from empty input means the decoder cannot progress without more data. rc
			// then stays nonzero and is reported as truncation below.
			if (output.pos == 0)
				break;
			if (std::fwrite(out_buffer.data(), 1, output.pos, out) != output.pos)
				fail("cannot write '" + output_path + "'");
		}
		if (!any)
			fail("empty file");
		if (rc != 0)
			fail("truncated (the last zstd frame does not end)");
		std::fclose(in);
		// fclose flushes buffered output, so a write that fails only here still removes the file
		// and throws.
		if (std::fclose(out) != 0)
		{
			std::error_code ec;
			std::filesystem::remove(output_path, ec);
			throw std::runtime_error("zstd: cannot write '" + output_path + "'");
		}
	}
}
