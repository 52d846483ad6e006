#pragma once

#include <Tessaryn/Data/Image.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace Tessaryn
{
	/// The pixel type code of a C++ channel type.
	template <typename T>
	struct PixelTypeOf;
	template <>
	struct PixelTypeOf<std::int8_t>
	{
		static constexpr PixelType value = PixelType::Byte;
	};
	template <>
	struct PixelTypeOf<std::uint8_t>
	{
		static constexpr PixelType value = PixelType::UByte;
	};
	template <>
	struct PixelTypeOf<std::int16_t>
	{
		static constexpr PixelType value = PixelType::Short;
	};
	template <>
	struct PixelTypeOf<std::uint16_t>
	{
		static constexpr PixelType value = PixelType::UShort;
	};
	template <>
	struct PixelTypeOf<std::int32_t>
	{
		static constexpr PixelType value = PixelType::Int;
	};
	template <>
	struct PixelTypeOf<std::uint32_t>
	{
		static constexpr PixelType value = PixelType::UInt;
	};
	template <>
	struct PixelTypeOf<float>
	{
		static constexpr PixelType value = PixelType::Float;
	};
	template <>
	struct PixelTypeOf<double>
	{
		static constexpr PixelType value = PixelType::Double;
	};

	/// A memory image whose channel type is known at compile time (`TypedImage<unsigned char>`,
	/// `TypedImage<unsigned short>`, `TypedImage<float>`, ...). Pixels are interleaved:
	/// channel `c` of pixel (x, y) is `pixels()[(y * width + x) * channels + c]`.
	template <typename T>
	class TypedImage : public MemImage
	{
	public:
		using ValueType = T;
		static constexpr PixelType pixelType = PixelTypeOf<T>::value;

		/// A new, zero-filled image that owns its pixels; null for negative sizes or no channel.
		static std::unique_ptr<TypedImage> create(int width, int height, int channels = 1, int slices = 1)
		{
			const ImageDescriptor d(pixelType, width, height, slices, channels);
			if (!d.isValid() || (d.byteSize() == 0 && d.pixelCount() != 0))
				return nullptr;
			const size_t n = d.byteSize();
			auto* buffer = new std::uint8_t[n > 0 ? n : 1]();
			return std::unique_ptr<TypedImage>(new TypedImage(d, buffer));
		}

		/// A copy of `source` with each value converted to T (`static_cast`, no scaling), so an
		/// 8-bit or 16-bit value of 1000 becomes 1000.0f in a float image. Null when the source
		/// has a pixel type this conversion does not know.
		static std::unique_ptr<TypedImage> convertFrom(const MemImage& source)
		{
			auto out = create(source.width(), source.height(), source.channels(), source.slices());
			if (!out)
				return nullptr;
			const size_t n = source.descriptor().pixelCount() * static_cast<size_t>(source.channels());
			if (n == 0)
				return out;
			if (!source.data())
				return nullptr;
			switch (source.type())
			{
			case PixelType::Byte: copyConverted(static_cast<const std::int8_t*>(source.data()), out->pixels(), n); break;
			case PixelType::UByte: copyConverted(static_cast<const std::uint8_t*>(source.data()), out->pixels(), n); break;
			case PixelType::Short: copyConverted(static_cast<const std::int16_t*>(source.data()), out->pixels(), n); break;
			case PixelType::UShort: copyConverted(static_cast<const std::uint16_t*>(source.data()), out->pixels(), n); break;
			case PixelType::Int: copyConverted(static_cast<const std::int32_t*>(source.data()), out->pixels(), n); break;
			case PixelType::UInt: copyConverted(static_cast<const std::uint32_t*>(source.data()), out->pixels(), n); break;
			case PixelType::Float: copyConverted(static_cast<const float*>(source.data()), out->pixels(), n); break;
			case PixelType::Double: copyConverted(static_cast<const double*>(source.data()), out->pixels(), n); break;
			default: return nullptr;
			}
			return out;
		}

		T* pixels() { return typedData<T>(); }
		const T* pixels() const { return typedData<T>(); }
		/// Channel `c` of pixel (x, y) of slice 0; no range check.
		T& at(int x, int y, int c = 0) { return pixels()[index(x, y, c)]; }
		const T& at(int x, int y, int c = 0) const { return pixels()[index(x, y, c)]; }

		/// A deep copy of the same type that owns its pixels.
		std::unique_ptr<TypedImage> cloneTyped() const
		{
			auto copy = create(width(), height(), channels(), slices());
			if (copy && byteSize() > 0)
				std::memcpy(copy->data(), data(), byteSize());
			return copy;
		}

	private:
		TypedImage(const ImageDescriptor& d, std::uint8_t* buffer) : MemImage(d, buffer, true, nullptr) {}

		size_t index(int x, int y, int c) const
		{
			return (static_cast<size_t>(y) * static_cast<size_t>(width()) + static_cast<size_t>(x)) * static_cast<size_t>(channels()) +
				static_cast<size_t>(c);
		}

		template <typename S>
		static void copyConverted(const S* in, T* out, size_t n)
		{
			for (size_t i = 0; i < n; ++i)
				out[i] = static_cast<T>(in[i]);
		}
	};

	using UCharTypedImage = TypedImage<std::uint8_t>;
	using UShortTypedImage = TypedImage<std::uint16_t>;
	using FloatTypedImage = TypedImage<float>;
}
