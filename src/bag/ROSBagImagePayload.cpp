#include "bag/ROSBagImagePayload.h"

#include "bag/BagPixelArena.h"

#include "runtime/ROSConversions.h"

#include <cstring>

namespace Tessaryn::ROS
{
	namespace
	{
		// Plain CDR after the 4-byte encapsulation header; alignment counts from its end.
		class CdrCursor
		{
		public:
			CdrCursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

			bool u32(std::uint32_t& out)
			{
				m_pos = (m_pos + 3) & ~std::size_t(3);
				if (m_pos > m_size || m_size - m_pos < 4)
					return false;
				std::memcpy(&out, m_data + m_pos, 4);
				m_pos += 4;
				return true;
			}
			bool u8(std::uint8_t& out)
			{
				if (m_pos >= m_size)
					return false;
				out = m_data[m_pos++];
				return true;
			}
			bool string(std::string& out)
			{
				std::uint32_t length = 0;
				if (!u32(length) || length == 0 || m_size - m_pos < length || m_data[m_pos + length - 1] != 0)
					return false;
				out.assign(reinterpret_cast<const char*>(m_data + m_pos), length - 1);
				m_pos += length;
				return true;
			}
			bool bytes(const std::uint8_t*& out, std::size_t& count)
			{
				std::uint32_t length = 0;
				if (!u32(length) || m_size - m_pos < length)
					return false;
				out = m_data + m_pos;
				count = length;
				m_pos += length;
				return true;
			}

		private:
			const std::uint8_t* m_data;
			std::size_t m_size;
			std::size_t m_pos = 0;
		};

		constexpr bool kHostIsLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
	}

	std::optional<ImagePayloadView> viewImagePayload(const std::uint8_t* payload, std::size_t size)
	{
		// Encapsulation 00 01: CDR, little endian.
		if (!kHostIsLittleEndian || !payload || size < 4 || payload[0] != 0 || payload[1] != 1)
			return std::nullopt;
		CdrCursor cdr(payload + 4, size - 4);
		ImagePayloadView view;
		auto& f = view.fields;
		std::uint32_t sec = 0;
		if (!cdr.u32(sec) || !cdr.u32(f.header.stamp.nanosec) || !cdr.string(f.header.frame_id) || !cdr.u32(f.height) ||
			!cdr.u32(f.width) || !cdr.string(f.encoding) || !cdr.u8(f.is_bigendian) || !cdr.u32(f.step) ||
			!cdr.bytes(view.data, view.dataSize))
			return std::nullopt;
		f.header.stamp.sec = static_cast<std::int32_t>(sec);
		return view;
	}

	std::optional<std::unique_ptr<MemImage>> imageOnPayload(const ImagePayloadView& view, const std::shared_ptr<const void>& owner)
	{
		const auto& f = view.fields;
		// The layout check of the full conversion decides; it logs what it refuses.
		const auto descriptor = rosImageToImageDescriptor(f);
		if (!descriptor)
			return std::unique_ptr<MemImage>();
		// Blue-first encodings ("bgr8", "bgra16" ...) are reordered by the full conversion.
		const bool blueFirst = f.encoding.rfind("bgr", 0) == 0;
		if (blueFirst || descriptor->width == 0 || descriptor->height == 0)
			return std::nullopt;
		const std::uint64_t row = static_cast<std::uint64_t>(descriptor->width) * descriptor->channels * descriptor->typeSize();
		const bool swap = f.is_bigendian != 0 && descriptor->typeSize() > 1;
		if (f.step != row || swap || static_cast<unsigned __int128>(row) * f.height > view.dataSize)
			return std::nullopt;
		auto* pixels = const_cast<std::uint8_t*>(view.data);
		// Pixels of more than a byte that lie off their alignment in the payload (as the lengths
		// of the strings before them place them) are copied: read in place they would be
		// misaligned for every consumer.
		const bool aligned = reinterpret_cast<std::uintptr_t>(pixels) % descriptor->typeSize() == 0;
		if (owner && aligned)
			return MemImage::create(*descriptor, pixels, owner);
		const PixelBuffer copy = allocatePixels(descriptor->byteSize());
		if (!copy.data)
			return std::nullopt;
		std::memcpy(copy.data, pixels, descriptor->byteSize());
		auto image = MemImage::create(*descriptor, copy.data, copy.owner);
		if (!image)
			return std::nullopt;
		return image;
	}
}
