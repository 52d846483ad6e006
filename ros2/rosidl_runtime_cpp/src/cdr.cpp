/*
 * Decodes little-endian plain CDR payloads. The Reader constructor checks and skips the
 * encapsulation header, and reads then advance pos_ through the body. Length-prefixed sequences
 * and strings are checked against their bound and against the bytes left before anything is sized
 * from them. Failures raise DeserializationError, while throw_bound_exceeded raises
 * std::runtime_error.
 */
#include <rosidl_runtime_cpp/cdr.hpp>

namespace rosidl_runtime_cpp
{
namespace cdr
{
	void throw_bound_exceeded(const char* what, size_t size, size_t bound)
	{
		// Builds messages such as "sequence of 5 elements exceeds its upper bound 3", with `what`
		// naming the container.
		throw std::runtime_error(std::string(what) + " of " + std::to_string(size) + " elements exceeds its upper bound " +
		                         std::to_string(bound));
	}

	Reader::Reader(const uint8_t* data, size_t size)
	{
		if (data == nullptr || size < encapsulation_size)
			throw DeserializationError("CDR payload shorter than its encapsulation header");
		// 00 01: plain CDR, little endian. Big-endian (00 00) and parameter-list encodings are not
		// what ROS 2 publishers on this platform send.
		if (data[0] != 0x00 || data[1] != 0x01)
			throw DeserializationError("unsupported CDR encapsulation " + std::to_string(data[0]) + " " +
			                           std::to_string(data[1]) + " (expected little-endian plain CDR 00 01)");
		// From here on offsets, including pos_ in error messages, count from the first byte after
		// the header.
		body_ = data + encapsulation_size;
		size_ = size - encapsulation_size;
	}

	void Reader::fail_truncated(size_t bytes) const
	{
		throw DeserializationError("CDR payload truncated: " + std::to_string(bytes) + " bytes needed at offset " +
		                           std::to_string(pos_) + ", " + std::to_string(size_ - pos_) + " left");
	}

	uint32_t Reader::get_length(size_t min_element_size, size_t bound)
	{
		uint32_t count = 0;
		get(count);
		if (bound != 0 && count > bound)
			throw DeserializationError("sequence length " + std::to_string(count) + " exceeds its bound " +
			                           std::to_string(bound));
		// Dividing instead of multiplying cannot overflow. With 10 bytes left and 4-byte elements,
		// 10 / 4 = 2, so a count of 3 is rejected before anything is sized from it.
		if (min_element_size != 0 && count > remaining() / min_element_size)
			throw DeserializationError("sequence length " + std::to_string(count) + " exceeds the " +
			                           std::to_string(remaining()) + " bytes left in the payload");
		return count;
	}

	void Reader::get_string(std::string& s, size_t bound)
	{
		uint32_t length = 0;
		get(length);
		need(length);
		const char* chars = reinterpret_cast<const char*>(body_ + pos_);
		// The length counts the terminating NUL; tolerate writers that leave it out, as Fast-CDR does.
		size_t n = length;
		// Example: "hi" sent as length 3 with bytes h, i, NUL gives n = 2, yet pos_ still advances
		// by all 3. A length of 0 yields an empty string.
		if (n > 0 && chars[n - 1] == '\0')
			--n;
		if (bound != 0 && n > bound)
			throw DeserializationError("string of " + std::to_string(n) + " characters exceeds its bound " +
			                           std::to_string(bound));
		s.assign(chars, n);
		pos_ += length;
	}

	void Reader::get_wstring(std::u16string& s, size_t bound)
	{
		// The count is checked before resize, so a corrupt length cannot size the allocation.
		const uint32_t length = get_length(4, bound);
		s.resize(length);
		for (char16_t& c : s)
			get(c);
	}
}
}
