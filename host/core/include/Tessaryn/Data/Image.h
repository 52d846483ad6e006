#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tessaryn
{
	/// Pixel types are OpenGL data-type codes.
	enum class PixelType : unsigned
	{
		Byte = 0x1400,
		UByte = 0x1401,
		Short = 0x1402,
		UShort = 0x1403,
		Int = 0x1404,
		UInt = 0x1405,
		Float = 0x1406,
		Double = 0x140A
	};

	/// Bytes of one channel value; 0 for a code that is no pixel type.
	size_t pixelTypeSize(PixelType type);
	bool isValidPixelType(unsigned code);

	/// Layout of an image: rows are tightly packed, slices follow each other.
	struct ImageDescriptor
	{
		PixelType pixelType = PixelType::UByte;
		int width = 0;
		int height = 0;
		int slices = 1;
		int channels = 1;

		ImageDescriptor() = default;
		ImageDescriptor(PixelType type, int width, int height, int slices = 1, int channels = 1)
			: pixelType(type), width(width), height(height), slices(slices), channels(channels)
		{
		}

		size_t typeSize() const { return pixelTypeSize(pixelType); }
		size_t pixelCount() const;
		/// Byte length of the whole image; 0 for an invalid descriptor.
		size_t byteSize() const;
		/// Non-negative sizes, at least one channel and a known pixel type.
		bool isValid() const;
		bool operator==(const ImageDescriptor& o) const
		{
			return pixelType == o.pixelType && width == o.width && height == o.height && slices == o.slices && channels == o.channels;
		}
		bool operator!=(const ImageDescriptor& o) const { return !(*this == o); }
	};

	/// An image of some layout.
	class Image
	{
	public:
		explicit Image(const ImageDescriptor& descriptor) : m_descriptor(descriptor) {}
		virtual ~Image() = default;

		const ImageDescriptor& descriptor() const { return m_descriptor; }
		PixelType type() const { return m_descriptor.pixelType; }
		int width() const { return m_descriptor.width; }
		int height() const { return m_descriptor.height; }
		int slices() const { return m_descriptor.slices; }
		int channels() const { return m_descriptor.channels; }
		size_t byteSize() const { return m_descriptor.byteSize(); }

	protected:
		ImageDescriptor m_descriptor;
	};

	/// An image in main memory. Its pixels are either its own or borrowed: a borrowed buffer
	/// must outlive the image unless a keep-alive handle is given with it.
	class MemImage : public Image
	{
	public:
		enum class Ownership
		{
			Borrowed, ///< the caller keeps the buffer alive
			Owned ///< the image takes the buffer, which was allocated with `new std::uint8_t[]`
		};

		/// A new, zero-filled image that owns its pixels; null for an invalid descriptor.
		static std::unique_ptr<MemImage> create(const ImageDescriptor& descriptor);
		/// Wraps `data` (at least `descriptor.byteSize()` bytes); null for an invalid
		/// descriptor or a null buffer of non-zero size.
		static std::unique_ptr<MemImage> create(const ImageDescriptor& descriptor, void* data, Ownership ownership);
		/// Wraps `data` and keeps `keepAlive` (the owner of the buffer) for the image's life.
		static std::unique_ptr<MemImage> create(const ImageDescriptor& descriptor, void* data, std::shared_ptr<const void> keepAlive);

		~MemImage() override;
		MemImage(const MemImage&) = delete;
		MemImage& operator=(const MemImage&) = delete;

		void* data() { return m_data; }
		const void* data() const { return m_data; }
		template <typename T>
		T* typedData()
		{
			return static_cast<T*>(m_data);
		}
		template <typename T>
		const T* typedData() const
		{
			return static_cast<const T*>(m_data);
		}
		/// Whether the pixels live as long as the image (owned or kept alive).
		bool ownsData() const { return m_owned || m_keepAlive != nullptr; }

		/// A deep copy that owns its pixels.
		std::unique_ptr<MemImage> clone() const;

	protected:
		/// For typed subclasses; `owned` buffers were allocated with `new std::uint8_t[]`.
		MemImage(const ImageDescriptor& descriptor, void* data, bool owned, std::shared_ptr<const void> keepAlive);

	private:

		void* m_data;
		bool m_owned;
		std::shared_ptr<const void> m_keepAlive;
	};
}
