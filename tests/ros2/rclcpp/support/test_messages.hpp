/*
 * Hand-written message structs and their type supports for rclcpp tests. cdr::Writer and
 * cdr::Reader encode and decode little-endian CDR after a four-byte header, aligning each 32-bit
 * value to its size counted from the end of that header. The write and read overloads fix each
 * message's field order. make_support wraps them into a MessageTypeSupport that creates a message,
 * measures it, serializes it and deserializes it, and the specializations at the end register one
 * for each struct under its ROS and DDS names.
 */
#pragma once

// Hand-written std_msgs/msg/String and sensor_msgs/msg/Image for the suites of rclcpp, with
// type supports that fulfil the generated-code contract (plain little-endian CDR, tolerant
// of the padding some DDS implementations append).

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rosidl_runtime_cpp/type_support.hpp"

namespace test_msgs
{
	struct String
	{
		using SharedPtr = std::shared_ptr<String>;
		using ConstSharedPtr = std::shared_ptr<const String>;
		std::string data;
	};

	struct Image
	{
		using SharedPtr = std::shared_ptr<Image>;
		using ConstSharedPtr = std::shared_ptr<const Image>;
		int32_t stamp_sec = 0;
		uint32_t stamp_nanosec = 0;
		std::string frame_id;
		uint32_t height = 0;
		uint32_t width = 0;
		std::string encoding;
		uint8_t is_bigendian = 0;
		uint32_t step = 0;
		std::vector<uint8_t> data;
	};

	namespace cdr
	{
		class Writer
		{
		public:
			Writer(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity)
			{
				// Second byte 1 marks little-endian data; Reader rejects any buffer whose second
				// byte differs.
				const uint8_t header[4] = {0, 1, 0, 0};
				put(header, 4);
			}
			void u8(uint8_t v) { put(&v, 1); }
			void u32(uint32_t v)
			{
				align(4);
				uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
				put(b, 4);
			}
			void str(const std::string& s)
			{
				// The length counts the terminating NUL: "hi" is written as length 3, then 'h',
				// 'i', 0.
				u32(uint32_t(s.size() + 1));
				put(reinterpret_cast<const uint8_t*>(s.c_str()), s.size() + 1);
			}
			void bytes(const std::vector<uint8_t>& v)
			{
				u32(uint32_t(v.size()));
				put(v.data(), v.size());
			}
			size_t size() const { return size_; }
			bool overflow() const { return overflow_; }

		private:
			void align(size_t n)
			{
				// Alignment is counted from the end of the header. Example: header plus one u8 is
				// size 5, so u32 pads 3 zero bytes to size 8 before writing.
				while ((size_ - 4) % n)
				{
					uint8_t z = 0;
					put(&z, 1);
				}
			}
			// With a null buffer nothing is copied and only size_ grows, which is how make_support
			// measures a message. Once a put no longer fits, overflow_ stays set while size_ keeps
			// counting.
			void put(const uint8_t* p, size_t n)
			{
				if (buffer_)
				{
					if (size_ + n > capacity_)
						overflow_ = true;
					else if (n)
						std::memcpy(buffer_ + size_, p, n);
				}
				size_ += n;
			}
			uint8_t* buffer_;
			size_t capacity_;
			size_t size_ = 0;
			bool overflow_ = false;
		};

		class Reader
		{
		public:
			Reader(const uint8_t* data, size_t size) : data_(data), size_(size)
			{
				need(4);
				if (data[1] != 1)
					throw rosidl_runtime_cpp::DeserializationError("not little-endian CDR");
				offset_ = 4;
			}
			uint8_t u8()
			{
				need(1);
				return data_[offset_++];
			}
			uint32_t u32()
			{
				// Padding bytes are skipped without reading them; need(4) then rejects a buffer
				// that ends inside the padding or the value.
				while ((offset_ - 4) % 4)
					++offset_;
				need(4);
				const uint8_t* p = data_ + offset_;
				offset_ += 4;
				return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
			}
			std::string str()
			{
				uint32_t n = u32();
				if (n == 0)
					throw rosidl_runtime_cpp::DeserializationError("string without terminator");
				need(n);
				// The n-1 characters before the last byte are kept and the terminator is dropped;
				// the terminator's value is not checked.
				std::string s(reinterpret_cast<const char*>(data_ + offset_), n - 1);
				offset_ += n;
				return s;
			}
			std::vector<uint8_t> bytes()
			{
				uint32_t n = u32();
				need(n);
				std::vector<uint8_t> v(data_ + offset_, data_ + offset_ + n);
				offset_ += n;
				return v;
			}

		private:
			void need(size_t n)
			{
				// offset_ > size_ is tested first so that size_ - offset_ cannot wrap around.
				if (offset_ > size_ || size_ - offset_ < n)
					throw rosidl_runtime_cpp::DeserializationError("truncated CDR");
			}
			const uint8_t* data_;
			size_t size_;
			size_t offset_ = 0;
		};

		inline void write(const String& m, Writer& w) { w.str(m.data); }
		inline void read(String& m, Reader& r) { m.data = r.str(); }

		// Field order is part of the wire format: stamp seconds and nanoseconds, then frame_id,
		// then the image fields, matching the peer's layout.
		inline void write(const Image& m, Writer& w)
		{
			w.u32(uint32_t(m.stamp_sec));
			w.u32(m.stamp_nanosec);
			w.str(m.frame_id);
			w.u32(m.height);
			w.u32(m.width);
			w.str(m.encoding);
			w.u8(m.is_bigendian);
			w.u32(m.step);
			w.bytes(m.data);
		}
		inline void read(Image& m, Reader& r)
		{
			m.stamp_sec = int32_t(r.u32());
			m.stamp_nanosec = r.u32();
			m.frame_id = r.str();
			m.height = r.u32();
			m.width = r.u32();
			m.encoding = r.str();
			m.is_bigendian = r.u8();
			m.step = r.u32();
			m.data = r.bytes();
		}

		template <typename T>
		rosidl_runtime_cpp::MessageTypeSupport make_support(const char* ros_name, const char* dds_name,
			const char* definition)
		{
			return rosidl_runtime_cpp::MessageTypeSupport{
				ros_name,
				dds_name,
				definition,
				[]() -> std::shared_ptr<void> { return std::make_shared<T>(); },
				[](const void* msg) {
					Writer w(nullptr, 0);
					write(*static_cast<const T*>(msg), w);
					return w.size();
				},
				[](const void* msg, uint8_t* buffer, size_t capacity) -> size_t {
					// A serialize call whose buffer is too small returns 0 rather than a partial
					// length.
					Writer w(buffer, capacity);
					write(*static_cast<const T*>(msg), w);
					return w.overflow() ? 0 : w.size();
				},
				[](const uint8_t* data, size_t size, void* msg) {
					// Decoding goes into a fresh T that replaces *msg only after a full read, so a
					// DeserializationError thrown part-way leaves the caller's message unchanged.
					Reader r(data, size);
					T out;
					read(out, r);
					*static_cast<T*>(msg) = std::move(out);
				},
			};
		}
	}
}

namespace rosidl_runtime_cpp
{
	template <>
	inline const MessageTypeSupport& get_message_type_support<test_msgs::String>()
	{
		// The support is built once, on the first call, as a function-local static whose
		// initialization is thread-safe.
		static const MessageTypeSupport support = test_msgs::cdr::make_support<test_msgs::String>(
			"std_msgs/msg/String", "std_msgs::msg::dds_::String_", "string data\n");
		return support;
	}

	template <>
	inline const MessageTypeSupport& get_message_type_support<test_msgs::Image>()
	{
		static const MessageTypeSupport support = test_msgs::cdr::make_support<test_msgs::Image>(
			"sensor_msgs/msg/Image", "sensor_msgs::msg::dds_::Image_",
			"std_msgs/Header header\nuint32 height\nuint32 width\nstring encoding\nuint8 is_bigendian\n"
			"uint32 step\nuint8[] data\n");
		return support;
	}
}
