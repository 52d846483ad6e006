/*
 * Renders a thumbnail of an image set's first image. The first slice's values are read as doubles,
 * stretched onto 0..255 unless they are already unsigned bytes, and turned into grey or colour
 * pixels. The result is then scaled to fit the requested size and centred on a background. The
 * manager is a single function-local static instance.
 */
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Gui/ThumbnailManager.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Tessaryn
{
	namespace
	{
		template <typename T>
		std::vector<double> readValues(const MemImage& image, size_t count)
		{
			const T* p = image.typedData<T>();
			// Reads the first count values of the buffer, width×height×channels, which is one
			// slice's worth.
			return std::vector<double>(p, p + count);
		}

		// The values of the first slice as doubles.
		std::vector<double> firstSlice(const MemImage& image)
		{
			const size_t count = size_t(image.width()) * size_t(image.height()) * size_t(image.channels());
			switch (image.type())
			{
			case PixelType::Byte:
				return readValues<std::int8_t>(image, count);
			case PixelType::UByte:
				return readValues<std::uint8_t>(image, count);
			case PixelType::Short:
				return readValues<std::int16_t>(image, count);
			case PixelType::UShort:
				return readValues<std::uint16_t>(image, count);
			case PixelType::Int:
				return readValues<std::int32_t>(image, count);
			case PixelType::UInt:
				return readValues<std::uint32_t>(image, count);
			case PixelType::Float:
				return readValues<float>(image, count);
			case PixelType::Double:
				return readValues<double>(image, count);
			}
			// Any other pixel type gives no values and so no thumbnail.
			return {};
		}

		// Rounds half up and clamps: 127.5 becomes 128, -3 becomes 0 and 300 becomes 255.
		int channelValue(double v) { return std::clamp(static_cast<int>(v + 0.5), 0, 255); }
	}

	ThumbnailManager* ThumbnailManager::instance()
	{
		static ThumbnailManager manager;
		return &manager;
	}

	QImage ThumbnailManager::renderThumbnail(const SharedImageSet* set, const QSize& size, const Eigen::Vector4f& background) const
	{
		return set ? renderThumbnail(*set, size, background) : QImage();
	}

	QImage ThumbnailManager::renderThumbnail(const SharedImageSet& set, const QSize& size, const Eigen::Vector4f& background) const
	{
		const MemImage* image = set.mem(0);
		// A missing first image, an empty size, zero dimensions or no data each give a null
		// QImage.
		if (!image || size.isEmpty() || image->width() <= 0 || image->height() <= 0 || !image->data())
			return {};
		std::vector<double> values = firstSlice(*image);
		if (values.empty())
			return {};
		double scale = 1.0, offset = 0.0;
		if (image->type() != PixelType::UByte)
		{
			// Stretch the value range onto 0..255; NaNs and infinities are left out.
			double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
			for (double v : values)
				if (std::isfinite(v))
				{
					lo = std::min(lo, v);
					hi = std::max(hi, v);
				}
			// lo > hi only when no value is finite; then scale 1 and offset 0 stay.
			if (lo <= hi)
			{
				offset = -lo;
				// Example: lo -100 and hi 300 give offset 100 and scale 0.6375, so 100 maps to
				// 127.5 and shows as 128. A constant image gets scale 0 and shows black.
				scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
			}
		}
		const int w = image->width(), h = image->height(), c = image->channels();
		QImage full(w, h, QImage::Format_ARGB32);
		for (int y = 0; y < h; ++y)
		{
			auto* line = reinterpret_cast<QRgb*>(full.scanLine(y));
			for (int x = 0; x < w; ++x)
			{
				// Channels are interleaved per pixel, row by row.
				const double* px = values.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(c);
				auto at = [&](int i) {
					const double v = px[i];
					return std::isfinite(v) ? channelValue((v + offset) * scale) : 0;
				};
				// Three or more channels give colour, with alpha from the fourth channel if
				// present, stretched like the rest; one or two channels give grey from the first.
				if (c >= 3)
					line[x] = qRgba(at(0), at(1), at(2), c >= 4 ? at(3) : 255);
				else
				{
					const int g = at(0);
					line[x] = qRgb(g, g, g);
				}
			}
		}
		QImage out(size, QImage::Format_ARGB32);
		// Each background component is clamped to 0..1.
		out.fill(QColor::fromRgbF(qBound(0.0f, background[0], 1.0f), qBound(0.0f, background[1], 1.0f), qBound(0.0f, background[2], 1.0f),
			qBound(0.0f, background[3], 1.0f)));
		const QImage scaled = full.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
		QPainter painter(&out);
		// Example: a 200×100 image fitted into 64×64 scales to 64×32 and is drawn at y 16, leaving
		// bands in the background colour.
		painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
		return out;
	}
}
