/*
 * Converts between sensor_msgs images and cv::Mat. An incoming message first goes through
 * matFromImage, which checks its encoding, step and data length, then wraps its bytes without
 * copying. toCvCopy byte-swaps multi-byte channels whose order differs from the host's, then
 * convert either changes the colour layout with cvtColor or makes a plain copy. toCvShare returns
 * the wrapped matrix itself when no encoding change or swap is needed, and keeps the tracked
 * object alive alongside it. toImageMsg goes the other way, writing tightly packed rows in host
 * byte order.
 */
#include "cv_bridge/cv_bridge.hpp"

#include <sensor_msgs/image_encodings.hpp>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace enc = sensor_msgs::image_encodings;

namespace cv_bridge
{
	namespace
	{
		constexpr bool kHostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

		// Colour layouts that cvtColor converts between; everything else only passes unchanged.
		enum class Layout
		{
			Mono,
			Rgb,
			Bgr,
			Rgba,
			Bgra,
			Other
		};

		Layout layoutOf(const std::string& encoding)
		{
			if (enc::isMono(encoding))
				return Layout::Mono;
			if (encoding == enc::RGB8 || encoding == enc::RGB16)
				return Layout::Rgb;
			if (encoding == enc::BGR8 || encoding == enc::BGR16)
				return Layout::Bgr;
			if (encoding == enc::RGBA8 || encoding == enc::RGBA16)
				return Layout::Rgba;
			if (encoding == enc::BGRA8 || encoding == enc::BGRA16)
				return Layout::Bgra;
			return Layout::Other;
		}

		// The table is indexed [from][to] in Layout's declared order. Layout::Other would fall
		// outside the 5×5 table, so convert rules it out before calling this. The diagonal −1
		// means no conversion is needed.
		int conversionCode(Layout from, Layout to)
		{
			static const int codes[5][5] = {
				// to: Mono, Rgb, Bgr, Rgba, Bgra
				{-1, cv::COLOR_GRAY2RGB, cv::COLOR_GRAY2BGR, cv::COLOR_GRAY2RGBA, cv::COLOR_GRAY2BGRA},
				{cv::COLOR_RGB2GRAY, -1, cv::COLOR_RGB2BGR, cv::COLOR_RGB2RGBA, cv::COLOR_RGB2BGRA},
				{cv::COLOR_BGR2GRAY, cv::COLOR_BGR2RGB, -1, cv::COLOR_BGR2RGBA, cv::COLOR_BGR2BGRA},
				{cv::COLOR_RGBA2GRAY, cv::COLOR_RGBA2RGB, cv::COLOR_RGBA2BGR, -1, cv::COLOR_RGBA2BGRA},
				{cv::COLOR_BGRA2GRAY, cv::COLOR_BGRA2RGB, cv::COLOR_BGRA2BGR, cv::COLOR_BGRA2RGBA, -1},
			};
			return codes[static_cast<int>(from)][static_cast<int>(to)];
		}

		// A matrix over the message's own bytes, after checking that they hold the image.
		cv::Mat matFromImage(const sensor_msgs::msg::Image& source)
		{
			// getCvType throws for an unknown encoding, so that check happens before any size
			// arithmetic.
			const int type = getCvType(source.encoding);
			// This check keeps the later casts to int valid.
			if (source.width > static_cast<std::uint32_t>(INT_MAX) || source.height > static_cast<std::uint32_t>(INT_MAX))
				throw Exception("Image is too large: " + std::to_string(source.width) + " x " + std::to_string(source.height));
			// The row length is computed in 64 bits. For example, a 640-pixel-wide rgb8 image
			// needs 640·3 = 1920 bytes per row.
			const std::uint64_t row = static_cast<std::uint64_t>(source.width) * CV_ELEM_SIZE(type);
			if (source.step < row)
				throw Exception("Image is wrongly formed: step " + std::to_string(source.step) + " < width * byte_depth * num_channels " +
					std::to_string(row));
			// step × height is computed in a wide type so it cannot wrap. For 480 rows with step
			// 1920, 921600 bytes are needed; any extra data is ignored.
			const unsigned __int128 needed = static_cast<unsigned __int128>(source.step) * source.height;
			if (needed > source.data.size())
				throw Exception("Image is wrongly formed: height * step " + std::to_string(static_cast<std::uint64_t>(needed)) + " > size " +
					std::to_string(source.data.size()));
			const int rows = static_cast<int>(source.height);
			const int cols = static_cast<int>(source.width);
			// An empty image gets its own zero-size matrix and never points into the data, which
			// may itself be empty.
			if (rows == 0 || cols == 0)
				return cv::Mat(rows, cols, type);
			// The matrix aliases the message's bytes, using the message's step as the row stride.
			// It is valid only as long as the message is.
			return cv::Mat(rows, cols, type, const_cast<std::uint8_t*>(source.data.data()), source.step);
		}

		bool needsByteSwap(const sensor_msgs::msg::Image& source, const cv::Mat& mat)
		{
			// A swap is needed only when the message's byte order differs from the host's and each
			// channel value is wider than one byte, so 8-bit images never swap.
			return (source.is_bigendian != 0) != kHostIsBigEndian && mat.elemSize1() > 1;
		}

		// A continuous copy with every channel value in the host's byte order.
		cv::Mat byteSwappedCopy(const cv::Mat& mat)
		{
			// The clone is continuous, so the bytes can be walked linearly, reversing each
			// elemSize1-sized value. For example, the 16-bit bytes 12 34 become 34 12.
			cv::Mat copy = mat.clone();
			const size_t width = copy.elemSize1();
			std::uint8_t* p = copy.data;
			const size_t total = copy.total() * copy.elemSize();
			for (size_t at = 0; at + width <= total; at += width)
				std::reverse(p + at, p + at + width);
			return copy;
		}

		cv::Mat convert(const cv::Mat& source, bool sourceIsOwnCopy, const std::string& from, const std::string& to)
		{
			// An empty target keeps the encoding. A swapped copy is already the caller's own and
			// is returned as is; otherwise the matrix is cloned so the result never aliases the
			// message.
			if (to.empty() || to == from)
				return sourceIsOwnCopy ? source : source.clone();
			const Layout a = layoutOf(from);
			const Layout b = layoutOf(to);
			// Layouts without colour meaning (abstract, Bayer, YUV) only pass unchanged, and only
			// when both encodings map to the same matrix type.
			if (a == Layout::Other || b == Layout::Other)
			{
				// Formats without colour meaning pass only to a format of the same matrix type.
				if (getCvType(from) == getCvType(to))
					return sourceIsOwnCopy ? source : source.clone();
				throw Exception("[" + from + "] cannot be converted to [" + to + "]");
			}
			// cvtColor keeps the depth, so a request such as rgb8 to bgr16 is refused here.
			if (enc::bitDepth(from) != enc::bitDepth(to))
				throw Exception("Unsupported conversion from [" + from + "] to [" + to + "]: the bit depths differ");
			const int code = conversionCode(a, b);
			if (code < 0)
				return sourceIsOwnCopy ? source : source.clone();
			cv::Mat out;
			// cvtColor allocates the output, so the result owns its pixels.
			cv::cvtColor(source, out, code);
			return out;
		}
	}

	int getCvType(const std::string& encoding)
	{
		// 8-bit Bayer encodings match here first, so the isBayer test on the next branch catches
		// only the 16-bit ones.
		if (encoding == enc::MONO8 || (enc::isBayer(encoding) && enc::bitDepth(encoding) == 8))
			return CV_8UC1;
		if (encoding == enc::MONO16 || enc::isBayer(encoding))
			return CV_16UC1;
		if (encoding == enc::RGB8 || encoding == enc::BGR8)
			return CV_8UC3;
		if (encoding == enc::RGBA8 || encoding == enc::BGRA8)
			return CV_8UC4;
		if (encoding == enc::RGB16 || encoding == enc::BGR16)
			return CV_16UC3;
		if (encoding == enc::RGBA16 || encoding == enc::BGRA16)
			return CV_16UC4;
		if (encoding == enc::YUV422 || encoding == enc::YUV422_YUY2)
			return CV_8UC2;

		// An abstract encoding is a known prefix followed by a channel count. For example, "32FC3"
		// gives CV_32FC3. A malformed count, or one above CV_CN_MAX, breaks out of the loop to the
		// unrecognized-encoding exception.
		static const std::pair<const char*, int> abstractDepths[] = {
			{"8UC", CV_8U}, {"8SC", CV_8S}, {"16UC", CV_16U}, {"16SC", CV_16S}, {"32SC", CV_32S}, {"32FC", CV_32F}, {"64FC", CV_64F}};
		for (const auto& [prefix, depth] : abstractDepths)
		{
			// rfind with position 0 tests whether the encoding starts with the prefix.
			if (encoding.rfind(prefix, 0) != 0)
				continue;
			int bits = 0;
			int channels = 0;
			if (!enc::detail::parseAbstractEncoding(encoding, bits, channels) || channels > CV_CN_MAX)
				break;
			return CV_MAKETYPE(depth, channels);
		}
		throw Exception("Unrecognized image encoding [" + encoding + "]");
	}

	void CvImage::toImageMsg(sensor_msgs::msg::Image& ros_image) const
	{
		ros_image.header = header;
		ros_image.encoding = encoding;
		ros_image.height = static_cast<std::uint32_t>(image.rows);
		ros_image.width = static_cast<std::uint32_t>(image.cols);
		// The pixels are copied as they lie in memory, so the message declares the host's byte
		// order.
		ros_image.is_bigendian = kHostIsBigEndian ? 1 : 0;
		// The step is the tight row length, even when the matrix has padding between rows. For
		// example, a 640×480 bgr8 image gives step 1920 and 921600 bytes.
		const size_t row = static_cast<size_t>(image.cols) * image.elemSize();
		ros_image.step = static_cast<std::uint32_t>(row);
		ros_image.data.resize(row * static_cast<size_t>(image.rows));
		// Copying row by row through ptr(r) also handles non-continuous matrices, such as views
		// into a larger image.
		for (int r = 0; r < image.rows; ++r)
			std::memcpy(ros_image.data.data() + static_cast<size_t>(r) * row, image.ptr(r), row);
	}

	sensor_msgs::msg::Image::SharedPtr CvImage::toImageMsg() const
	{
		auto msg = std::make_shared<sensor_msgs::msg::Image>();
		toImageMsg(*msg);
		return msg;
	}

	CvImagePtr toCvCopy(const sensor_msgs::msg::Image& source, const std::string& encoding)
	{
		const cv::Mat shared = matFromImage(source);
		const bool swap = needsByteSwap(source, shared);
		auto out = std::make_shared<CvImage>();
		out->header = source.header;
		// The result is labelled with the requested encoding, or with the source's encoding when
		// none was requested.
		out->encoding = encoding.empty() ? source.encoding : encoding;
		// A swapped copy is passed as the caller's own, so convert does not clone it a second
		// time.
		out->image = convert(swap ? byteSwappedCopy(shared) : shared, swap, source.encoding, encoding);
		return out;
	}

	CvImagePtr toCvCopy(const sensor_msgs::msg::Image::ConstSharedPtr& source, const std::string& encoding)
	{
		if (!source)
			throw Exception("toCvCopy was given no image");
		return toCvCopy(*source, encoding);
	}

	CvImageConstPtr toCvShare(const sensor_msgs::msg::Image& source, const std::shared_ptr<void const>& tracked_object,
		const std::string& encoding)
	{
		const cv::Mat shared = matFromImage(source);
		// The pixels are shared only when the encoding stays the same and no byte swap is needed;
		// otherwise the result is a full converted copy.
		if ((!encoding.empty() && encoding != source.encoding) || needsByteSwap(source, shared))
			return toCvCopy(source, encoding);
		auto out = std::make_shared<CvImage>(source.header, source.encoding, shared);
		// Whatever the caller passed stays alive as long as the returned image, which keeps the
		// aliased bytes valid.
		out->tracked_object_ = tracked_object;
		return out;
	}

	CvImageConstPtr toCvShare(const sensor_msgs::msg::Image::ConstSharedPtr& source, const std::string& encoding)
	{
		if (!source)
			throw Exception("toCvShare was given no image");
		// The message itself serves as the tracked object, so its bytes outlive every shared
		// matrix.
		return toCvShare(*source, source, encoding);
	}
}
