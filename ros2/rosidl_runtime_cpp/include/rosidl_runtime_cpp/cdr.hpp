#pragma once

// Plain CDR (little endian, encapsulation 00 01 00 00) as ROS 2 Humble puts it on the wire through
// Fast-DDS: primitives aligned to their size (counted from after the encapsulation header), bool
// as one byte, strings as a 32-bit length including the terminating NUL, wide strings as a 32-bit
// character count and 32-bit characters, sequences as a 32-bit length. Empty sequences add no
// element padding. Generated message code is written against these helpers.

#include <rosidl_runtime_cpp/type_support.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace rosidl_runtime_cpp
{
namespace cdr
{
	constexpr size_t encapsulation_size = 4;

	/// Position after padding `pos` to a multiple of `alignment` (a power of two).
	constexpr size_t align(size_t pos, size_t alignment)
	{
		return (pos + alignment - 1) & ~(alignment - 1);
	}

	[[noreturn]] void throw_bound_exceeded(const char* what, size_t size, size_t bound);

	inline void check_bound(const char* what, size_t size, size_t bound)
	{
		if (bound != 0 && size > bound)
			throw_bound_exceeded(what, size, bound);
	}

	// --- sizes: each returns the position after the value, given the position before it.

	template <typename T>
	constexpr size_t size_primitive(size_t pos)
	{
		return align(pos, sizeof(T)) + sizeof(T);
	}

	inline size_t size_string(size_t pos, const std::string& s, size_t bound = 0)
	{
		check_bound("string", s.size(), bound);
		return align(pos, 4) + 4 + s.size() + 1;
	}

	inline size_t size_wstring(size_t pos, const std::u16string& s, size_t bound = 0)
	{
		check_bound("wstring", s.size(), bound);
		return align(pos, 4) + 4 + 4 * s.size();
	}

	/// `count` primitives of `element_size` bytes stored back to back (no length prefix).
	constexpr size_t size_primitive_array(size_t pos, size_t element_size, size_t count)
	{
		return count == 0 ? pos : align(pos, element_size) + element_size * count;
	}

	inline size_t size_length(size_t pos, size_t count, size_t bound = 0)
	{
		check_bound("sequence", count, bound);
		return align(pos, 4) + 4;
	}

	/// Writes into a buffer already sized with the size functions above; no bounds checks of
	/// its own beyond what those functions enforce.
	class Writer
	{
	public:
		/// `body` points just after the encapsulation header.
		explicit Writer(uint8_t* body) : body_(body) {}

		size_t position() const { return pos_; }

		void pad(size_t alignment)
		{
			const size_t aligned = align(pos_, alignment);
			while (pos_ < aligned)
				body_[pos_++] = 0;
		}

		template <typename T>
		void put(T value)
		{
			static_assert(std::is_arithmetic<T>::value, "primitive expected");
			pad(sizeof(T));
			std::memcpy(body_ + pos_, &value, sizeof(T));
			pos_ += sizeof(T);
		}

		void put(bool value) { body_[pos_++] = value ? 1 : 0; }
		void put(char16_t value) { put(static_cast<uint32_t>(value)); }

		void put_length(size_t count, size_t bound = 0)
		{
			check_bound("sequence", count, bound);
			if (count > std::numeric_limits<uint32_t>::max())
				throw_bound_exceeded("sequence", count, std::numeric_limits<uint32_t>::max());
			put(static_cast<uint32_t>(count));
		}

		void put_string(const std::string& s, size_t bound = 0)
		{
			check_bound("string", s.size(), bound);
			put_length(s.size() + 1);
			std::memcpy(body_ + pos_, s.data(), s.size());
			pos_ += s.size();
			body_[pos_++] = 0;
		}

		void put_wstring(const std::u16string& s, size_t bound = 0)
		{
			check_bound("wstring", s.size(), bound);
			put_length(s.size());
			for (char16_t c : s)
				put(c);
		}

		/// Numbers whose memory layout is their CDR encoding: one copy for the whole array.
		template <typename T>
		void put_primitive_array(const T* data, size_t count)
		{
			static_assert(std::is_arithmetic<T>::value && !std::is_same<T, char16_t>::value, "number expected");
			if (count == 0)
				return;
			pad(sizeof(T));
			std::memcpy(body_ + pos_, data, count * sizeof(T));
			pos_ += count * sizeof(T);
		}

		void put_bool_vector(const std::vector<bool>& v)
		{
			for (bool b : v)
				put(b);
		}

	private:
		uint8_t* body_;
		size_t pos_ = 0;
	};

	/// Reads a payload, checking every step against the end of the buffer; anything malformed
	/// throws DeserializationError.
	class Reader
	{
	public:
		/// `data` starts with the encapsulation header.
		Reader(const uint8_t* data, size_t size);

		size_t position() const { return pos_; }
		size_t remaining() const { return size_ - pos_; }

		void skip_padding(size_t alignment)
		{
			const size_t aligned = align(pos_, alignment);
			need(aligned - pos_);
			pos_ = aligned;
		}

		template <typename T>
		void get(T& value)
		{
			static_assert(std::is_arithmetic<T>::value, "primitive expected");
			skip_padding(sizeof(T));
			need(sizeof(T));
			std::memcpy(&value, body_ + pos_, sizeof(T));
			pos_ += sizeof(T);
		}

		void get(bool& value)
		{
			need(1);
			value = body_[pos_++] != 0;
		}

		void get(char16_t& value)
		{
			uint32_t wide = 0;
			get(wide);
			value = static_cast<char16_t>(wide);
		}

		/// A sequence length, rejected when above `bound` (0: none) or when the rest of the
		/// payload cannot hold that many elements of at least `min_element_size` bytes, so a
		/// lying length never makes us allocate.
		uint32_t get_length(size_t min_element_size, size_t bound = 0);

		void get_string(std::string& s, size_t bound = 0);
		void get_wstring(std::u16string& s, size_t bound = 0);

		template <typename T>
		void get_primitive_array(T* out, size_t count)
		{
			static_assert(std::is_arithmetic<T>::value && !std::is_same<T, bool>::value, "number expected");
			if (count == 0)
				return;
			skip_padding(sizeof(T));
			need_elements(count, sizeof(T));
			std::memcpy(out, body_ + pos_, count * sizeof(T));
			pos_ += count * sizeof(T);
		}

		template <typename T>
		void get_primitive_vector(std::vector<T>& v, size_t count)
		{
			static_assert(std::is_arithmetic<T>::value && !std::is_same<T, bool>::value, "number expected");
			if (count == 0)
			{
				v.clear();
				return;
			}
			skip_padding(sizeof(T));
			need_elements(count, sizeof(T));
			const uint8_t* src = body_ + pos_;
			if (sizeof(T) == 1)
			{
				// assign() copies without first zero-filling, which matters for image data.
				const T* first = reinterpret_cast<const T*>(src);
				v.assign(first, first + count);
			}
			else
			{
				v.resize(count);
				std::memcpy(v.data(), src, count * sizeof(T));
			}
			pos_ += count * sizeof(T);
		}

		void get_bool_vector(std::vector<bool>& v, size_t count)
		{
			need_elements(count, 1);
			v.resize(count);
			for (size_t i = 0; i < count; ++i)
				v[i] = body_[pos_ + i] != 0;
			pos_ += count;
		}

		template <size_t N>
		void get_bool_array(std::array<bool, N>& a)
		{
			for (bool& b : a)
				get(b);
		}

	private:
		void need(size_t bytes) const
		{
			if (bytes > size_ - pos_)
				fail_truncated(bytes);
		}
		void need_elements(size_t count, size_t element_size) const
		{
			if (count > (size_ - pos_) / element_size)
				fail_truncated(count * element_size);
		}
		[[noreturn]] void fail_truncated(size_t bytes) const;

		const uint8_t* body_;
		size_t size_;
		size_t pos_ = 0;
	};

	/// Glue from the type-erased MessageTypeSupport entry points to a generated type's functions.
	template <typename T, size_t (*SizeFn)(const T&, size_t), void (*WriteFn)(const T&, Writer&),
	          void (*ReadFn)(Reader&, T&)>
	struct Erased
	{
		static size_t serialized_size(const void* msg)
		{
			return encapsulation_size + SizeFn(*static_cast<const T*>(msg), 0);
		}
		static size_t serialize_to(const void* msg, uint8_t* buffer, size_t capacity)
		{
			const T& m = *static_cast<const T*>(msg);
			const size_t size = encapsulation_size + SizeFn(m, 0);
			if (capacity < size)
				return 0;
			buffer[0] = 0x00;
			buffer[1] = 0x01;
			buffer[2] = 0x00;
			buffer[3] = 0x00;
			Writer w(buffer + encapsulation_size);
			WriteFn(m, w);
			return size;
		}
		static void deserialize(const uint8_t* data, size_t size, void* msg)
		{
			Reader r(data, size);
			ReadFn(r, *static_cast<T*>(msg));
		}
		static std::shared_ptr<void> create() { return std::make_shared<T>(); }
	};
}
}
