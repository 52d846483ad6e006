#pragma once

#include <Eigen/Core>

#include <QImage>
#include <QSize>

namespace Tessaryn
{
	class SharedImageSet;

	/// Renders small previews of image sets.
	class ThumbnailManager
	{
	public:
		static ThumbnailManager* instance();

		/// The first slice of the set's first image, scaled to fit `size` (aspect kept) and
		/// centred on `background` (RGBA, 0..1). Grey, RGB and RGBA images are shown as such
		/// (two channels as grey); values other than bytes are stretched from their minimum to
		/// their maximum. A null image for an empty set or a size without area.
		QImage renderThumbnail(const SharedImageSet& set, const QSize& size, const Eigen::Vector4f& background) const;
		QImage renderThumbnail(const SharedImageSet* set, const QSize& size, const Eigen::Vector4f& background) const;
	};
}
