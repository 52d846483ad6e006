#pragma once

#include <Tessaryn/Data/Image.h>

#include <memory>

namespace Tessaryn
{
	/// One image shared between several holders (stream data, image sets, views): a shared
	/// handle on a memory image, typed or not.
	class SharedImage
	{
	public:
		/// Also takes a `std::unique_ptr` of any memory image.
		explicit SharedImage(std::shared_ptr<MemImage> image) : m_image(std::move(image)) {}

		/// The memory image; null for a handle made from a null image.
		MemImage* mem() const { return m_image.get(); }
		const std::shared_ptr<MemImage>& memShared() const { return m_image; }
		/// The memory image as a typed image of T, or null when it is not one.
		template <typename TypedImageType>
		TypedImageType* typed() const
		{
			return dynamic_cast<TypedImageType*>(m_image.get());
		}

		int width() const { return m_image ? m_image->width() : 0; }
		int height() const { return m_image ? m_image->height() : 0; }
		int channels() const { return m_image ? m_image->channels() : 0; }

	private:
		std::shared_ptr<MemImage> m_image;
	};
}
