/*
 * Describes and holds raw image memory. pixelTypeSize maps each pixel type to its byte width, and
 * ImageDescriptor validates dimensions and computes the byte count with an overflow check.
 * MemImage wraps a buffer that it either owns (freed with delete[]), borrows, or keeps alive
 * through a shared_ptr. Every create overload validates the descriptor first and returns null if
 * it is rejected.
 */
#include <Tessaryn/Data/Image.h>

#include <cstring>
#include <limits>

namespace Tessaryn
{
	size_t pixelTypeSize(PixelType type)
	{
		switch (type)
		{
		case PixelType::Byte:
		case PixelType::UByte: return 1;
		case PixelType::Short:
		case PixelType::UShort: return 2;
		case PixelType::Int:
		case PixelType::UInt:
		case PixelType::Float: return 4;
		case PixelType::Double: return 8;
		}
		// Codes outside the enum fall through to 0, which isValidPixelType and isValid treat as
		// invalid.
		return 0;
	}

	bool isValidPixelType(unsigned code) { return pixelTypeSize(static_cast<PixelType>(code)) != 0; }

	bool ImageDescriptor::isValid() const
	{
		// Zero extents are allowed: an image of width 0 is valid and has zero bytes.
		return width >= 0 && height >= 0 && slices >= 0 && channels >= 1 && typeSize() != 0;
	}

	size_t ImageDescriptor::pixelCount() const
	{
		if (!isValid())
			return 0;
		return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(slices);
	}

	size_t ImageDescriptor::byteSize() const
	{
		if (!isValid())
			return 0;
		// Reject layouts whose size does not fit (a hostile header must not wrap around).
		const unsigned __int128 n = static_cast<unsigned __int128>(pixelCount()) * static_cast<unsigned>(channels) * typeSize();
		// The product is taken in 128 bits before comparing. Example: 1000x1000x1000 voxels with 4
		// channels of 8 bytes gives 3.2e10 bytes, under the limit; any product above half of
		// size_t's range returns 0, the same value as an invalid descriptor.
		return n > std::numeric_limits<size_t>::max() / 2 ? 0 : static_cast<size_t>(n);
	}

	MemImage::MemImage(const ImageDescriptor& descriptor, void* data, bool owned, std::shared_ptr<const void> keepAlive)
		: Image(descriptor), m_data(data), m_owned(owned), m_keepAlive(std::move(keepAlive))
	{
	}

	MemImage::~MemImage()
	{
		// Only owned buffers are freed. Borrowed buffers stay with the caller, and keepAlive drops
		// its reference when the member is destroyed.
		if (m_owned)
			delete[] static_cast<std::uint8_t*>(m_data);
	}

	std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor& descriptor)
	{
		if (!descriptor.isValid())
			return nullptr;
		const size_t n = descriptor.byteSize();
		// At least one byte is allocated, so a zero-byte image still gets a non-null buffer; the
		// () zero-fills it.
		auto* buffer = new std::uint8_t[n > 0 ? n : 1]();
		return std::unique_ptr<MemImage>(new MemImage(descriptor, buffer, true, nullptr));
	}

	std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor& descriptor, void* data, Ownership ownership)
	{
		// A null pointer is accepted only when the image has zero bytes.
		if (!descriptor.isValid() || (!data && descriptor.byteSize() > 0))
			return nullptr;
		return std::unique_ptr<MemImage>(new MemImage(descriptor, data, ownership == Ownership::Owned, nullptr));
	}

	std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor& descriptor, void* data, std::shared_ptr<const void> keepAlive)
	{
		if (!descriptor.isValid() || (!data && descriptor.byteSize() > 0))
			return nullptr;
		return std::unique_ptr<MemImage>(new MemImage(descriptor, data, false, std::move(keepAlive)));
	}

	std::unique_ptr<MemImage> MemImage::clone() const
	{
		// The copy always owns a fresh buffer, whatever the source's ownership.
		auto copy = create(m_descriptor);
		if (copy && m_data && byteSize() > 0)
			std::memcpy(copy->data(), m_data, byteSize());
		return copy;
	}
}
