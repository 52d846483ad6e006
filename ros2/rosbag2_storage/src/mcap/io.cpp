/*
 * Provides the low-level pieces for reading and writing MCAP records: CRC-32, file access, field
 * decoding, record parsing, and chunk decompression and compression. File wraps a read-only
 * descriptor and offers bounds-checked pread and private mmap over byte ranges. FieldReader
 * decodes length-checked fields from a byte range, and the parse_* functions build record structs
 * from it in field order. open_chunk checks a chunk's declared sizes, decompresses zstd or lz4
 * into a caller's Buffer with bounded growth, and verifies the chunk CRC. Every failure is thrown
 * as McapError, and File::fail puts the file path in front of the message.
 */
#include "io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <lz4frame.h>
#include <zstd.h>

namespace rosbag2_storage
{
	namespace mcap
	{
		namespace
		{
			using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

			// Builds eight 256-entry tables. t[0] is the ordinary byte-at-a-time table, and
			// t[s][i] is the state after byte i is followed by s zero bytes, so eight input bytes
			// can be combined with eight lookups.
			CrcTables make_crc_tables()
			{
				CrcTables t{};
				for (uint32_t i = 0; i < 256; ++i)
				{
					uint32_t c = i;
					// Shifts the byte through one bit at a time, low bit first, which is the
					// reflected bit order that the right shift and the table lookups below rely
					// on.
					for (int k = 0; k < 8; ++k)
						c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
					t[0][i] = c;
				}
				// Each row is the previous row pushed through one more zero byte with the base
				// table. For example, t[1][i] = (t[0][i] >> 8) ^ t[0][t[0][i] & 0xFF].
				for (uint32_t i = 0; i < 256; ++i)
					for (size_t s = 1; s < 8; ++s)
						t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
				return t;
			}
		}

		namespace
		{
			// Works on the inverted state: crc32_update inverts before the call and after it, so
			// this routine and crc32_fold can be chained on one running value.
			uint32_t crc32_table_update(uint32_t state, const uint8_t* p, size_t size)
			{
				// A function-local static, so it is built once on first use, and C++ makes that
				// first initialisation thread-safe.
				static const CrcTables t = make_crc_tables();
				uint32_t c = state;
				// Eight bytes per step (slicing-by-8).
				while (size >= 8)
				{
					uint32_t lo, hi;
					// memcpy reads the eight bytes without an alignment requirement on p.
					memcpy(&lo, p, 4);
					memcpy(&hi, p + 4, 4);
					// Only the first four bytes mix with the 32-bit state. The earliest byte has
					// the most bytes still to pass over, so it uses t[7], and the last byte uses
					// t[0].
					lo ^= c;
					c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
						t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
					p += 8;
					size -= 8;
				}
				// The remaining 0 to 7 bytes go one at a time through the base table.
				while (size--)
					c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
				return c;
			}

#if defined(__x86_64__)
			// Carry-less multiplication folding (Intel's method for the reflected CRC-32
			// polynomial): large chunks are checked at memory speed instead of ~2 GB/s.
			// Takes and returns the inverted CRC state; consumes a multiple of 16 bytes >= 64.
			inline __m128i load(const uint8_t* q)
			{
				return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
			}

			// Carry-less multiplies the low and high 64-bit halves of x by the two halves of k,
			// then XORs both products with `next`. This carries the accumulator forward by the
			// distance that k encodes.
			__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
			{
				return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
			}

			/// Folds 256 bytes per step with four 512-bit accumulators (VPCLMULQDQ); leaves the
			/// four 128-bit lanes of the 64 bytes last folded in x[0..3]. Needs size >= 256.
			__attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse4.1"))) void crc32_fold_wide(
				uint32_t state, const uint8_t*& p, size_t& size, __m128i x[4])
			{
				// Each constant pair is repeated in all four 128-bit lanes, so every lane folds on
				// its own.
				const __m512i k2048 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a);
				const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4);
				// The incoming state is XORed into only the lowest 32 bits of the first 64 bytes,
				// as the 128-bit path does.
				__m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(state)));
				__m512i a1 = _mm512_loadu_si512(p + 64), a2 = _mm512_loadu_si512(p + 128), a3 = _mm512_loadu_si512(p + 192);
				p += 256;
				size -= 256;
				while (size >= 256)
				{
					// Immediate 0x96 makes ternarylogic a three-way XOR: the low product, the high
					// product and the next 64 input bytes.
					a0 = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a0, k2048, 0x00), _mm512_clmulepi64_epi128(a0, k2048, 0x11), _mm512_loadu_si512(p), 0x96);
					a1 = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a1, k2048, 0x00), _mm512_clmulepi64_epi128(a1, k2048, 0x11), _mm512_loadu_si512(p + 64), 0x96);
					a2 = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a2, k2048, 0x00), _mm512_clmulepi64_epi128(a2, k2048, 0x11), _mm512_loadu_si512(p + 128), 0x96);
					a3 = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a3, k2048, 0x00), _mm512_clmulepi64_epi128(a3, k2048, 0x11), _mm512_loadu_si512(p + 192), 0x96);
					p += 256;
					size -= 256;
				}
				// Each accumulator onto the next, 64 bytes apart.
				a1 = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a0, k512, 0x00), _mm512_clmulepi64_epi128(a0, k512, 0x11), a1, 0x96);
				a2 = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a1, k512, 0x00), _mm512_clmulepi64_epi128(a1, k512, 0x11), a2, 0x96);
				a3 = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a2, k512, 0x00), _mm512_clmulepi64_epi128(a2, k512, 0x11), a3, 0x96);
				// The four lanes of a3 become the 128-bit accumulators that crc32_fold goes on
				// with. size is still a multiple of 16 below 256, so its loops finish the tail.
				x[0] = _mm512_mask_extracti32x4_epi32(_mm_setzero_si128(), 0xF, a3, 0);
				x[1] = _mm512_mask_extracti32x4_epi32(_mm_setzero_si128(), 0xF, a3, 1);
				x[2] = _mm512_mask_extracti32x4_epi32(_mm_setzero_si128(), 0xF, a3, 2);
				x[3] = _mm512_mask_extracti32x4_epi32(_mm_setzero_si128(), 0xF, a3, 3);
			}

			// Checked once and cached, because crc32_fold can run for every chunk.
			bool have_wide_clmul()
			{
				static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
					__builtin_cpu_supports("vpclmulqdq");
				return have;
			}

			// Needs size to be a multiple of 16 and at least 64, which crc32_update guarantees. It
			// folds 64 bytes per step into four accumulators, merges them into one, folds the
			// leftover 16-byte blocks, then reduces to 32 bits.
			__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_fold(uint32_t state, const uint8_t* p, size_t size)
			{
				const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
				const __m128i r4r3 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
				const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124);
				const __m128i poly_u = _mm_set_epi64x(0x1f7011641, 0x1db710641);
				const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
				__m128i x[4];
				// The wide path consumes all but fewer than 256 bytes, and the loops below handle
				// what is left.
				if (size >= 256 && have_wide_clmul())
				{
					crc32_fold_wide(state, p, size, x);
				}
				else
				{
					x[0] = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
					x[1] = load(p + 16);
					x[2] = load(p + 32);
					x[3] = load(p + 48);
					p += 64;
					size -= 64;
				}
				// x1 to x4 cover consecutive 16-byte slices of each 64-byte block.
				__m128i x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3];
				while (size >= 64)
				{
					x1 = fold(x1, r2r1, load(p));
					x2 = fold(x2, r2r1, load(p + 16));
					x3 = fold(x3, r2r1, load(p + 32));
					x4 = fold(x4, r2r1, load(p + 48));
					p += 64;
					size -= 64;
				}
				// Folds the accumulators together in stream order, so x1 ends up standing for all
				// the bytes consumed so far.
				x1 = fold(x1, r4r3, x2);
				x1 = fold(x1, r4r3, x3);
				x1 = fold(x1, r4r3, x4);
				// Takes the 0 to 3 whole 16-byte blocks that did not fill a 64-byte step.
				while (size >= 16)
				{
					x1 = fold(x1, r4r3, load(p));
					p += 16;
					size -= 16;
				}
				// 128 to 64 bits, 64 to 32 bits, then Barrett reduction.
				__m128i x2r = _mm_clmulepi64_si128(x1, r4r3, 0x10);
				x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
				x2r = _mm_srli_si128(x1, 4);
				x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), x2r);
				x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly_u, 0x10);
				x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, mask32), poly_u, 0x00);
				x1 = _mm_xor_si128(x1, x2r);
				// After the Barrett step the 32-bit result sits in the second dword lane.
				return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
			}

			bool have_clmul()
			{
				static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
				return have;
			}
#endif
		}

		// Chains: pass 0 to start, then the previous result. crc32_update(crc32_update(0, a, n),
		// b, m) equals one call over a followed by b. The state is inverted on entry and exit.
		uint32_t crc32_update(uint32_t crc, const void* data, size_t size)
		{
			const auto* p = static_cast<const uint8_t*>(data);
			uint32_t state = ~crc;
#if defined(__x86_64__)
			// crc32_fold needs at least 64 bytes, so shorter inputs use only the table.
			if (size >= 64 && have_clmul())
			{
				// Rounds down to whole 16-byte blocks. For example, 100 bytes fold as 96, and the
				// last 4 bytes go to the table.
				const size_t folded = size & ~size_t{15};
				state = crc32_fold(state, p, folded);
				p += folded;
				size -= folded;
			}
#endif
			return ~crc32_table_update(state, p, size);
		}

		// Opens read-only with close-on-exec and records the size from fstat. Every later read and
		// map is bounds-checked against that size.
		File::File(const std::string& path) : path_(path)
		{
			fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
			if (fd_ < 0)
				fail(std::string("cannot open: ") + strerror(errno));
			struct stat st{};
			if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
			{
				::close(fd_);
				// A throwing constructor does not run the destructor, so the descriptor is closed
				// here before fail throws.
				fd_ = -1;
				fail("not a regular file");
			}
			size_ = static_cast<uint64_t>(st.st_size);
		}

		Mapping::~Mapping()
		{
			reset();
		}

		// Can be called more than once; it unmaps only while a mapping is held and then clears
		// every field.
		void Mapping::reset()
		{
			if (base_)
				munmap(base_, length_);
			base_ = nullptr;
			length_ = 0;
			data_ = nullptr;
		}

		// Leaves `out` empty, then throws if the range leaves the file. It returns false for an
		// empty range or when mmap or mprotect fails, and true with out.data() pointing at
		// `offset`.
		bool File::map(uint64_t offset, size_t size, Mapping& out) const
		{
			out.reset();
			// Compares size against size_ - offset only after checking that offset is within the
			// file, so the check cannot overflow.
			if (offset > size_ || size > size_ - offset)
				fail("truncated (a record reaches past the end of the file)");
			if (size == 0)
				return false;
			static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
			// mmap needs a page-aligned file offset. For example, with 4096-byte pages and offset
			// 10000, start is 8192, length is 1808 + size, and data_ is base + 1808.
			const uint64_t start = offset - offset % page;
			const size_t length = static_cast<size_t>(offset - start) + size;
			// Loaded read-only (populating a writable private mapping would copy every page),
			// then made writable: a message's buffer is writable for its owner, and a write
			// copies only the page it touches, never reaching the file.
			void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(start));
			if (base == MAP_FAILED)
				return false;
			if (mprotect(base, length, PROT_READ | PROT_WRITE) != 0)
			{
				munmap(base, length);
				return false;
			}
			out.base_ = base;
			out.length_ = length;
			out.data_ = static_cast<const uint8_t*>(base) + (offset - start);
			return true;
		}

		File::~File()
		{
			if (fd_ >= 0)
				::close(fd_);
		}

		// Every File error carries the path, as in "MCAP file 'x.mcap': cannot open: …".
		void File::fail(const std::string& what) const
		{
			throw McapError("MCAP file '" + path_ + "': " + what);
		}

		// Reads exactly `size` bytes or throws. pread may return fewer bytes than asked, so it
		// loops, and it retries on EINTR. A zero return means the file ended before the size seen
		// at open.
		void File::read(uint64_t offset, void* out, size_t size) const
		{
			if (offset > size_ || size > size_ - offset)
				fail("truncated (a record reaches past the end of the file)");
			auto* dst = static_cast<uint8_t*>(out);
			while (size > 0)
			{
				const ssize_t n = ::pread(fd_, dst, size, static_cast<off_t>(offset));
				if (n < 0 && errno == EINTR)
					continue;
				if (n <= 0)
					fail(n == 0 ? "unexpected end of file" : std::string("read error: ") + strerror(errno));
				dst += n;
				offset += static_cast<uint64_t>(n);
				size -= static_cast<size_t>(n);
			}
		}

		// Compares n with the bytes remaining instead of pos_ + n, which keeps the check free of
		// overflow because pos_ never passes size_.
		void FieldReader::need(uint64_t n) const
		{
			if (n > size_ - pos_)
				throw McapError(std::string("malformed ") + what_ + " record (a field reaches past its end)");
		}

		// take(0) returns the current position without moving, which parse_attachment uses to find
		// where its CRC coverage starts.
		const uint8_t* FieldReader::take(uint64_t n)
		{
			need(n);
			const uint8_t* p = data_ + pos_;
			pos_ += static_cast<size_t>(n);
			return p;
		}

		uint8_t FieldReader::u8()
		{
			return *take(1);
		}
		uint16_t FieldReader::u16()
		{
			const uint8_t* p = take(2);
			// The value is assembled with the first byte as the low byte.
			return static_cast<uint16_t>(p[0] | (p[1] << 8));
		}
		uint32_t FieldReader::u32()
		{
			const uint8_t* p = take(4);
			uint32_t v;
			memcpy(&v, p, 4);
			return v;
		}
		uint64_t FieldReader::u64()
		{
			const uint8_t* p = take(8);
			uint64_t v;
			memcpy(&v, p, 8);
			return v;
		}
		// The string is a u32 byte count followed by that many bytes, copied into a std::string.
		// bytes32 below has the same layout.
		std::string FieldReader::string()
		{
			const uint32_t n = u32();
			const uint8_t* p = take(n);
			return std::string(reinterpret_cast<const char*>(p), n);
		}
		Bytes FieldReader::bytes32()
		{
			const uint32_t n = u32();
			const uint8_t* p = take(n);
			return Bytes(p, p + n);
		}
		// The map's u32 prefix is its total byte length. An inner reader limited to that range
		// keeps entries from reading past it. A repeated key keeps its last value.
		KeyValueMap FieldReader::string_map()
		{
			const uint32_t n = u32();
			FieldReader inner(take(n), n, what_);
			KeyValueMap map;
			while (inner.remaining() > 0)
			{
				std::string key = inner.string();
				map[std::move(key)] = inner.string();
			}
			return map;
		}
		// Same framing as string_map, with u16 keys and u64 values, and the last value winning on
		// a repeated key.
		std::map<uint16_t, uint64_t> FieldReader::u16_u64_map()
		{
			const uint32_t n = u32();
			FieldReader inner(take(n), n, what_);
			std::map<uint16_t, uint64_t> map;
			while (inner.remaining() > 0)
			{
				const uint16_t key = inner.u16();
				map[key] = inner.u64();
			}
			return map;
		}

		Header parse_header(FieldReader& r)
		{
			Header h;
			h.profile = r.string();
			h.library = r.string();
			return h;
		}
		Footer parse_footer(FieldReader& r)
		{
			Footer f;
			f.summary_start = r.u64();
			f.summary_offset_start = r.u64();
			f.summary_crc = r.u32();
			return f;
		}
		Schema parse_schema(FieldReader& r)
		{
			Schema s;
			s.id = r.u16();
			s.name = r.string();
			s.encoding = r.string();
			s.data = r.bytes32();
			return s;
		}
		Channel parse_channel(FieldReader& r)
		{
			Channel c;
			c.id = r.u16();
			c.schema_id = r.u16();
			c.topic = r.string();
			c.message_encoding = r.string();
			c.metadata = r.string_map();
			return c;
		}
		Message parse_message_head(FieldReader& r)
		{
			Message m;
			m.channel_id = r.u16();
			m.sequence = r.u32();
			m.log_time = r.u64();
			m.publish_time = r.u64();
			return m;
		}
		ChunkIndex parse_chunk_index(FieldReader& r)
		{
			ChunkIndex c;
			c.message_start_time = r.u64();
			c.message_end_time = r.u64();
			c.chunk_start_offset = r.u64();
			c.chunk_length = r.u64();
			c.message_index_offsets = r.u16_u64_map();
			c.message_index_length = r.u64();
			c.compression = r.string();
			c.compressed_size = r.u64();
			c.uncompressed_size = r.u64();
			return c;
		}
		// With check_crc set, a nonzero stored CRC is compared with the CRC of every byte from
		// log_time through the data. A stored CRC of 0 skips the check.
		Attachment parse_attachment(FieldReader& r, bool check_crc)
		{
			const uint8_t* base = r.take(0);
			const size_t start = r.position();
			Attachment a;
			a.log_time = r.u64();
			a.create_time = r.u64();
			a.name = r.string();
			a.media_type = r.string();
			const uint64_t n = r.u64();
			const uint8_t* data = r.take(n);
			a.data.assign(data, data + n);
			const size_t end = r.position();
			a.crc = r.u32();
			if (check_crc && a.crc != 0)
			{
				// The CRC covers every field before it.
				if (crc32_update(0, base, end - start) != a.crc)
					throw McapError("attachment '" + a.name + "' fails its CRC check");
			}
			return a;
		}
		AttachmentIndex parse_attachment_index(FieldReader& r)
		{
			AttachmentIndex a;
			a.offset = r.u64();
			a.length = r.u64();
			a.log_time = r.u64();
			a.create_time = r.u64();
			a.data_size = r.u64();
			a.name = r.string();
			a.media_type = r.string();
			return a;
		}
		Statistics parse_statistics(FieldReader& r)
		{
			Statistics s;
			s.message_count = r.u64();
			s.schema_count = r.u16();
			s.channel_count = r.u32();
			s.attachment_count = r.u32();
			s.metadata_count = r.u32();
			s.chunk_count = r.u32();
			s.message_start_time = r.u64();
			s.message_end_time = r.u64();
			s.channel_message_counts = r.u16_u64_map();
			return s;
		}
		Metadata parse_metadata(FieldReader& r)
		{
			Metadata m;
			m.name = r.string();
			m.metadata = r.string_map();
			return m;
		}
		MetadataIndex parse_metadata_index(FieldReader& r)
		{
			MetadataIndex m;
			m.offset = r.u64();
			m.length = r.u64();
			m.name = r.string();
			return m;
		}
		SummaryOffset parse_summary_offset(FieldReader& r)
		{
			SummaryOffset s;
			s.group_opcode = r.u8();
			s.group_start = r.u64();
			s.group_length = r.u64();
			return s;
		}
		DataEnd parse_data_end(FieldReader& r)
		{
			return DataEnd{r.u32()};
		}

		// records points into the reader's own bytes and is not copied, so it is valid only while
		// those bytes are.
		ChunkHead parse_chunk_head(FieldReader& r)
		{
			ChunkHead c;
			c.message_start_time = r.u64();
			c.message_end_time = r.u64();
			c.uncompressed_size = r.u64();
			c.uncompressed_crc = r.u32();
			c.compression = r.string();
			c.records_size = r.u64();
			c.records = r.take(c.records_size);
			return c;
		}

		namespace
		{
			// Grows the output as data arrives, so a lying uncompressed size costs no more
			// memory than the data really holds; more or fewer bytes than declared is an error.
			// The CRC is taken over each piece as it is produced, while it is still in cache.
			template <typename Step>
			uint32_t decompress_bounded(const ChunkHead& chunk, Buffer& out, Step step)
			{
				// Initial capacity is min(declared, max(64 KiB, 4 × records_size)). For example,
				// 10 KB of input declaring 1 MB starts at 64 KiB and doubles through 128, 256 and
				// 512 KiB, then is capped at 1 MB.
				uint32_t crc = 0;
				const uint64_t declared = chunk.uncompressed_size;
				uint64_t capacity = std::min<uint64_t>(declared, std::max<uint64_t>(64 * 1024, chunk.records_size * 4));
				out.resize(static_cast<size_t>(capacity));
				size_t in_pos = 0, out_pos = 0;
				for (;;)
				{
					if (out_pos == out.size() && out.size() < declared)
						out.resize(static_cast<size_t>(std::min<uint64_t>(declared, out.size() * 2)));
					// One spare byte past the declared size reveals data that does not fit.
					uint8_t spare[1];
					// Once the output holds the declared size, the decoder gets a one-byte spare
					// buffer. Any byte written there means the data is longer than declared.
					const bool full = out_pos == out.size();
					uint8_t* dst = full ? spare : out.data() + out_pos;
					const size_t dst_size = full ? 1 : out.size() - out_pos;
					size_t produced = 0, consumed = 0;
					const bool finished = step(chunk.records + in_pos, chunk.records_size - in_pos, dst, dst_size, consumed, produced);
					in_pos += consumed;
					if (full && produced > 0)
						throw McapError("chunk decompresses to more than its declared size");
					// The CRC is computed only when the chunk stores one to compare against.
					if (chunk.uncompressed_crc != 0)
						crc = crc32_update(crc, dst, produced);
					out_pos += produced;
					if (finished)
						break;
					// Neither input used nor output made means the decoder is waiting for input
					// that the chunk does not hold.
					if (consumed == 0 && produced == 0)
						throw McapError("chunk compressed data is truncated");
				}
				if (out_pos != declared)
					throw McapError("chunk decompresses to fewer bytes than its declared size");
				return crc;
			}
		}

		// Returns the chunk's records. For an uncompressed chunk this is chunk.records in place,
		// with `out` left empty. Otherwise it is `out` after decompression. records_crc_checked
		// skips computing the CRC over uncompressed records.
		std::pair<const uint8_t*, size_t> open_chunk(const ChunkHead& chunk, Buffer& out, bool records_crc_checked)
		{
			out.clear();
			std::optional<uint32_t> crc;
			const uint8_t* records = chunk.records;
			size_t size = static_cast<size_t>(chunk.records_size);
			if (chunk.compression.empty())
			{
				if (chunk.uncompressed_size != chunk.records_size)
					throw McapError("uncompressed chunk with a size that does not match its records");
			}
			else if (chunk.uncompressed_size > max_chunk_size)
			{
				throw McapError("chunk declares " + std::to_string(chunk.uncompressed_size) + " uncompressed bytes, more than the " +
					std::to_string(max_chunk_size) + " this reader accepts");
			}
			else if (chunk.compression == "zstd")
			{
				// A decompression context is costly to make; each thread keeps one.
				thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
				if (!ctx)
					throw std::bad_alloc();
				ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
				crc = decompress_bounded(chunk, out, [&](const uint8_t* in, size_t in_size, uint8_t* dst, size_t dst_size, size_t& consumed, size_t& produced) {
					ZSTD_inBuffer input{in, in_size, 0};
					ZSTD_outBuffer output{dst, dst_size, 0};
					const size_t rc = ZSTD_decompressStream(ctx.get(), &output, &input);
					if (ZSTD_isError(rc))
						throw McapError(std::string("bad zstd chunk data: ") + ZSTD_getErrorName(rc));
					consumed = input.pos;
					produced = output.pos;
					// The chunk is finished only when zstd reports a complete frame and all input
					// is used. Trailing input keeps the loop going, and it then fails as oversize
					// or truncated.
					return rc == 0 && input.pos == in_size;
				});
				records = out.data();
				size = out.size();
			}
			else if (chunk.compression == "lz4")
			{
				// The context is created lazily on a thread's first lz4 chunk, because LZ4F hands
				// it back through an out-parameter.
				thread_local std::unique_ptr<LZ4F_dctx, LZ4F_errorCode_t (*)(LZ4F_dctx*)> ctx(nullptr, LZ4F_freeDecompressionContext);
				if (!ctx)
				{
					LZ4F_dctx* raw = nullptr;
					if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION)))
						throw std::bad_alloc();
					ctx.reset(raw);
				}
				LZ4F_resetDecompressionContext(ctx.get());
				crc = decompress_bounded(chunk, out, [&](const uint8_t* in, size_t in_size, uint8_t* dst, size_t dst_size, size_t& consumed, size_t& produced) {
					size_t src = in_size, dstn = dst_size;
					const size_t rc = LZ4F_decompress(ctx.get(), dst, &dstn, in, &src, nullptr);
					if (LZ4F_isError(rc))
						throw McapError(std::string("bad lz4 chunk data: ") + LZ4F_getErrorName(rc));
					consumed = src;
					produced = dstn;
					return rc == 0 && src == in_size;
				});
				records = out.data();
				size = out.size();
			}
			else
			{
				throw McapError("unsupported chunk compression '" + chunk.compression + "'");
			}
			// The CRC is computed here only for uncompressed records the caller has not already
			// checked. A decompressed chunk's CRC came from decompress_bounded.
			if (!crc && !records_crc_checked)
				crc = crc32_update(0, records, size);
			if (chunk.uncompressed_crc != 0 && crc && *crc != chunk.uncompressed_crc)
				throw McapError("chunk fails its CRC check");
			return {records, size};
		}

		// zstd uses level 1, and lz4 writes one frame with default preferences. Any other name,
		// including an empty one, returns an unchanged copy.
		Bytes compress(const std::string& compression, const uint8_t* data, size_t size)
		{
			Bytes out;
			if (compression == "zstd")
			{
				out.resize(ZSTD_compressBound(size));
				const size_t n = ZSTD_compress(out.data(), out.size(), data, size, 1);
				if (ZSTD_isError(n))
					throw McapError(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
				out.resize(n);
			}
			else if (compression == "lz4")
			{
				out.resize(LZ4F_compressFrameBound(size, nullptr));
				const size_t n = LZ4F_compressFrame(out.data(), out.size(), data, size, nullptr);
				if (LZ4F_isError(n))
					throw McapError(std::string("lz4 compression failed: ") + LZ4F_getErrorName(n));
				out.resize(n);
			}
			else
			{
				out.assign(data, data + size);
			}
			return out;
		}
	}
}
