#pragma once

// Names of the pixel encodings of sensor_msgs/msg/Image and the rules that give their channel
// count and bit depth. Hand-written beside the generated message headers of this package.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace sensor_msgs
{
	namespace image_encodings
	{
		inline constexpr char RGB8[] = "rgb8";
		inline constexpr char RGBA8[] = "rgba8";
		inline constexpr char RGB16[] = "rgb16";
		inline constexpr char RGBA16[] = "rgba16";
		inline constexpr char BGR8[] = "bgr8";
		inline constexpr char BGRA8[] = "bgra8";
		inline constexpr char BGR16[] = "bgr16";
		inline constexpr char BGRA16[] = "bgra16";
		inline constexpr char MONO8[] = "mono8";
		inline constexpr char MONO16[] = "mono16";

		// Abstract encodings: depth, signedness and channel count, no meaning attached to the channels.
		inline constexpr char TYPE_8UC1[] = "8UC1";
		inline constexpr char TYPE_8UC2[] = "8UC2";
		inline constexpr char TYPE_8UC3[] = "8UC3";
		inline constexpr char TYPE_8UC4[] = "8UC4";
		inline constexpr char TYPE_8SC1[] = "8SC1";
		inline constexpr char TYPE_8SC2[] = "8SC2";
		inline constexpr char TYPE_8SC3[] = "8SC3";
		inline constexpr char TYPE_8SC4[] = "8SC4";
		inline constexpr char TYPE_16UC1[] = "16UC1";
		inline constexpr char TYPE_16UC2[] = "16UC2";
		inline constexpr char TYPE_16UC3[] = "16UC3";
		inline constexpr char TYPE_16UC4[] = "16UC4";
		inline constexpr char TYPE_16SC1[] = "16SC1";
		inline constexpr char TYPE_16SC2[] = "16SC2";
		inline constexpr char TYPE_16SC3[] = "16SC3";
		inline constexpr char TYPE_16SC4[] = "16SC4";
		inline constexpr char TYPE_32SC1[] = "32SC1";
		inline constexpr char TYPE_32SC2[] = "32SC2";
		inline constexpr char TYPE_32SC3[] = "32SC3";
		inline constexpr char TYPE_32SC4[] = "32SC4";
		inline constexpr char TYPE_32FC1[] = "32FC1";
		inline constexpr char TYPE_32FC2[] = "32FC2";
		inline constexpr char TYPE_32FC3[] = "32FC3";
		inline constexpr char TYPE_32FC4[] = "32FC4";
		inline constexpr char TYPE_64FC1[] = "64FC1";
		inline constexpr char TYPE_64FC2[] = "64FC2";
		inline constexpr char TYPE_64FC3[] = "64FC3";
		inline constexpr char TYPE_64FC4[] = "64FC4";

		inline constexpr char BAYER_RGGB8[] = "bayer_rggb8";
		inline constexpr char BAYER_BGGR8[] = "bayer_bggr8";
		inline constexpr char BAYER_GBRG8[] = "bayer_gbrg8";
		inline constexpr char BAYER_GRBG8[] = "bayer_grbg8";
		inline constexpr char BAYER_RGGB16[] = "bayer_rggb16";
		inline constexpr char BAYER_BGGR16[] = "bayer_bggr16";
		inline constexpr char BAYER_GBRG16[] = "bayer_gbrg16";
		inline constexpr char BAYER_GRBG16[] = "bayer_grbg16";

		// YUV 4:2:2 with 8-bit depth: UYVY order, and the YUYV order.
		inline constexpr char YUV422[] = "yuv422";
		inline constexpr char YUV422_YUY2[] = "yuv422_yuy2";

		inline constexpr char ABSTRACT_ENCODING_PREFIXES[][5] = {"8UC", "8SC", "16UC", "16SC", "32SC", "32FC", "64FC"};

		namespace detail
		{
			// The most channels an abstract encoding may declare (OpenCV's limit). A larger count is no
			// valid encoding: refusing it keeps a peer's text from declaring absurd image sizes.
			inline constexpr int MAX_ABSTRACT_CHANNELS = 512;

			// Splits an abstract encoding such as "16UC3" into its bit depth and channel count; a bare
			// prefix ("8UC") has one channel. The count must be all digits, 1 to MAX_ABSTRACT_CHANNELS.
			inline bool parseAbstractEncoding(const std::string& encoding, int& depth, int& channels)
			{
				for (const char* prefix : ABSTRACT_ENCODING_PREFIXES)
				{
					const std::string p(prefix);
					if (encoding.compare(0, p.size(), p) != 0)
					{
						continue;
					}
					depth = p[0] == '8' ? 8 : (p[0] == '1' ? 16 : (p[0] == '3' ? 32 : 64));
					if (encoding.size() == p.size())
					{
						channels = 1;
						return true;
					}
					long value = 0;
					for (std::size_t i = p.size(); i < encoding.size(); ++i)
					{
						const char c = encoding[i];
						if (c < '0' || c > '9')
						{
							return false;
						}
						value = value * 10 + (c - '0');
						if (value > MAX_ABSTRACT_CHANNELS)
						{
							return false;
						}
					}
					if (value < 1)
					{
						return false;
					}
					channels = static_cast<int>(value);
					return true;
				}
				return false;
			}
		} // namespace detail

		inline bool isColor(const std::string& encoding)
		{
			return encoding == RGB8 || encoding == BGR8 || encoding == RGBA8 || encoding == BGRA8 || encoding == RGB16 ||
			       encoding == BGR16 || encoding == RGBA16 || encoding == BGRA16;
		}

		inline bool isMono(const std::string& encoding)
		{
			return encoding == MONO8 || encoding == MONO16;
		}

		inline bool isBayer(const std::string& encoding)
		{
			return encoding == BAYER_RGGB8 || encoding == BAYER_BGGR8 || encoding == BAYER_GBRG8 || encoding == BAYER_GRBG8 ||
			       encoding == BAYER_RGGB16 || encoding == BAYER_BGGR16 || encoding == BAYER_GBRG16 || encoding == BAYER_GRBG16;
		}

		inline bool hasAlpha(const std::string& encoding)
		{
			return encoding == RGBA8 || encoding == BGRA8 || encoding == RGBA16 || encoding == BGRA16;
		}

		/// Channels per pixel. Throws std::runtime_error("Unknown encoding ...") for a text that is no
		/// encoding, also for an abstract one with a malformed or out-of-range channel count.
		inline int numChannels(const std::string& encoding)
		{
			if (isMono(encoding) || isBayer(encoding))
			{
				return 1;
			}
			if (encoding == RGB8 || encoding == BGR8 || encoding == RGB16 || encoding == BGR16)
			{
				return 3;
			}
			if (hasAlpha(encoding))
			{
				return 4;
			}
			if (encoding == YUV422 || encoding == YUV422_YUY2)
			{
				return 2;
			}
			int depth = 0;
			int channels = 0;
			if (detail::parseAbstractEncoding(encoding, depth, channels))
			{
				return channels;
			}
			throw std::runtime_error("Unknown encoding " + encoding);
		}

		/// Bits per channel value. Throws std::runtime_error("Unknown encoding ...") like numChannels.
		inline int bitDepth(const std::string& encoding)
		{
			if (encoding == MONO8 || encoding == RGB8 || encoding == BGR8 || encoding == RGBA8 || encoding == BGRA8 ||
			    encoding == BAYER_RGGB8 || encoding == BAYER_BGGR8 || encoding == BAYER_GBRG8 || encoding == BAYER_GRBG8 ||
			    encoding == YUV422 || encoding == YUV422_YUY2)
			{
				return 8;
			}
			if (encoding == MONO16 || encoding == RGB16 || encoding == BGR16 || encoding == RGBA16 || encoding == BGRA16 ||
			    encoding == BAYER_RGGB16 || encoding == BAYER_BGGR16 || encoding == BAYER_GBRG16 || encoding == BAYER_GRBG16)
			{
				return 16;
			}
			int depth = 0;
			int channels = 0;
			if (detail::parseAbstractEncoding(encoding, depth, channels))
			{
				return depth;
			}
			throw std::runtime_error("Unknown encoding " + encoding);
		}
	} // namespace image_encodings
} // namespace sensor_msgs
