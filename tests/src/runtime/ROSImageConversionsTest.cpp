/*
 * Tests the conversions between ROS sensor_msgs Image messages and the host's MemImage, in both
 * directions. Incoming tests build messages with makeMessage, convert them with rosImageToMemImage
 * with and without copying, and check the descriptor and the bytes. They also check whether the
 * image borrows the message buffer or owns one of its own. Refused input is checked through the
 * lines that a Log::CapturingSink captures. Outgoing tests fill a host image with hostImage and
 * check the encoding, step and data of the message, and the round trips send an image out and
 * convert it back.
 */
#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	namespace
	{
		// Sets the header fields as given and fills dataSize bytes with the pattern i*7+1,
		// truncated to a byte; width, height, step and size need not agree, which is how the
		// malformed cases are built.
		sensor_msgs::msg::Image makeMessage(const std::string& encoding, std::uint32_t width, std::uint32_t height, std::uint32_t step,
			size_t dataSize)
		{
			sensor_msgs::msg::Image message;
			message.encoding = encoding;
			message.width = width;
			message.height = height;
			message.step = step;
			message.data.resize(dataSize);
			for (size_t i = 0; i < dataSize; ++i)
				message.data[i] = static_cast<std::uint8_t>(i * 7 + 1);
			return message;
		}

		// A well-formed message of 4 x 2 pixels with packed rows.
		sensor_msgs::msg::Image packedMessage(const std::string& encoding, size_t bytesPerPixel)
		{
			// Packed rows of 4 pixels each: for rgb8 (3 bytes a pixel) this gives a step of 12 and
			// 24 bytes of data.
			return makeMessage(encoding, 4, 2, static_cast<std::uint32_t>(4 * bytesPerPixel), 8 * bytesPerPixel);
		}

		std::vector<std::uint8_t> bytesOf(const MemImage& image)
		{
			const auto* p = static_cast<const std::uint8_t*>(image.data());
			// Copies byteSize bytes from the image's data, so that images can be compared by
			// value.
			return std::vector<std::uint8_t>(p, p + image.byteSize());
		}

		bool pointsInto(const MemImage& image, const std::vector<std::uint8_t>& data)
		{
			const auto* p = static_cast<const std::uint8_t*>(image.data());
			// True when the image's first byte lies inside the vector's buffer; this tells a
			// borrowed image from one that has its own buffer.
			return p >= data.data() && p < data.data() + data.size();
		}

		std::string testName(std::string text)
		{
			for (char& ch : text)
				ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
			return text.empty() ? "empty" : text;
		}

		// ---- Incoming ------------------------------------------------------------------------

		struct IncomingCase
		{
			std::string encoding;
			PixelType type;
			int channels;
		};

		class IncomingEncodings : public ::testing::TestWithParam<IncomingCase>
		{
		};

		TEST_P(IncomingEncodings, GiveTheirPixelTypeAndChannels)
		{
			const auto& c = GetParam();
			const auto type = rosImageEncodingToPixelType(c.encoding);
			ASSERT_TRUE(type);
			EXPECT_EQ(*type, c.type);

			// Bytes per pixel are the element size times the channel count; UShort with 3 channels
			// gives 6, so rgb16 gets a step of 24 and 48 bytes of data.
			const size_t pixelBytes = pixelTypeSize(c.type) * static_cast<size_t>(c.channels);
			const auto message = packedMessage(c.encoding, pixelBytes);
			const auto descriptor = rosImageToImageDescriptor(message);
			ASSERT_TRUE(descriptor);
			EXPECT_EQ(*descriptor, ImageDescriptor(c.type, 4, 2, 1, c.channels));

			Log::CapturingSink log;
			for (bool copy : {false, true})
			{
				const auto image = rosImageToMemImage(message, copy);
				ASSERT_TRUE(image) << "copy " << copy;
				EXPECT_EQ(image->descriptor(), *descriptor);
				EXPECT_EQ(image->byteSize(), message.data.size());
				// These four encodings store the colour channels in reverse order, so their bytes
				// are reordered and cannot match the message data.
				const bool reordered = c.encoding == "bgr8" || c.encoding == "bgr16" || c.encoding == "bgra8" || c.encoding == "bgra16";
				if (!reordered)
				{
					EXPECT_EQ(bytesOf(*image), message.data);
				}
				// Borrowed only when neither copied nor converted.
				EXPECT_EQ(image->ownsData(), copy || reordered);
				EXPECT_EQ(pointsInto(*image, message.data), !copy && !reordered);
			}
			// No encoding in this list logs anything, in either copy mode.
			EXPECT_TRUE(log.records().empty());
		}

		INSTANTIATE_TEST_SUITE_P(ROSImageConversions, IncomingEncodings,
			::testing::Values(IncomingCase{"8UC3", PixelType::UByte, 3}, IncomingCase{"8UC", PixelType::UByte, 1},
				IncomingCase{"8SC1", PixelType::Byte, 1}, IncomingCase{"8SC4", PixelType::Byte, 4}, IncomingCase{"mono8", PixelType::UByte, 1},
				IncomingCase{"rgb8", PixelType::UByte, 3}, IncomingCase{"bgr8", PixelType::UByte, 3},
				IncomingCase{"rgba8", PixelType::UByte, 4}, IncomingCase{"bgra8", PixelType::UByte, 4},
				IncomingCase{"mono16", PixelType::UShort, 1}, IncomingCase{"rgb16", PixelType::UShort, 3},
				IncomingCase{"bgr16", PixelType::UShort, 3}, IncomingCase{"rgba16", PixelType::UShort, 4},
				IncomingCase{"bgra16", PixelType::UShort, 4}, IncomingCase{"16SC1", PixelType::Short, 1},
				IncomingCase{"16UC1", PixelType::UShort, 1}, IncomingCase{"16UC3", PixelType::UShort, 3},
				IncomingCase{"32SC1", PixelType::Int, 1}, IncomingCase{"32SC2", PixelType::Int, 2}, IncomingCase{"32FC1", PixelType::Float, 1},
				IncomingCase{"32FC3", PixelType::Float, 3}, IncomingCase{"64FC2", PixelType::Double, 2},
				IncomingCase{"64FC1", PixelType::Double, 1}),
			[](const auto& info) { return testName(info.param.encoding); });

		TEST(ROSImageConversions, PrefixOnlyEncodingsStillNeedAChannelCount)
		{
			// "32U" passes the prefix list, but no encoding rule gives its channel count.
			EXPECT_EQ(rosImageEncodingToPixelType("32UC1"), PixelType::UInt);
			Log::CapturingSink log;
			// The pixel type alone is found, but the descriptor is refused with exactly one error
			// line.
			EXPECT_FALSE(rosImageToImageDescriptor(makeMessage("32UC1", 1, 1, 4, 4)));
			EXPECT_EQ(log.count("unknown image type 32UC1"), 1u);
		}

		TEST(ROSImageConversions, BgrPixelsArriveAsRgbAndOutliveTheMessage)
		{
			std::unique_ptr<MemImage> borrowed;
			std::unique_ptr<MemImage> copied;
			{
				// Two bgr8 pixels: 10,20,30 and 40,50,60 must come out as 30,20,10 and 60,50,40.
				auto message = makeMessage("bgr8", 2, 1, 6, 6);
				message.data = {10, 20, 30, 40, 50, 60};
				borrowed = rosImageToMemImage(message, false);
				copied = rosImageToMemImage(message, true);
			} // the message and any buffer the conversion made for it are gone
			for (const auto* image : {borrowed.get(), copied.get()})
			{
				ASSERT_TRUE(image);
				// Even without a copy the image owns its data, because the reordered bytes need a
				// buffer of their own; this is why both images outlive the message.
				EXPECT_TRUE(image->ownsData());
				EXPECT_EQ(bytesOf(*image), (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40}));
			}
		}

		TEST(ROSImageConversions, BgraPixelsArriveAsRgbaWithTheirAlpha)
		{
			auto message = makeMessage("bgra8", 2, 1, 8, 8);
			message.data = {10, 20, 30, 40, 50, 60, 70, 80};
			for (bool copy : {false, true})
			{
				const auto image = rosImageToMemImage(message, copy);
				ASSERT_TRUE(image);
				EXPECT_EQ(image->channels(), 4);
				// Only the first and third byte of each pixel swap, and alpha stays in place:
				// 10,20,30,40 becomes 30,20,10,40.
				EXPECT_EQ(bytesOf(*image), (std::vector<std::uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));
			}
		}

		TEST(ROSImageConversions, SixteenBitBgrIsReorderedPerValue)
		{
			auto message = makeMessage("bgr16", 1, 1, 6, 6);
			const std::uint16_t bgr[3] = {100, 2000, 65535};
			// Writes the three 16-bit values in host byte order, so the expected result does not
			// depend on the machine.
			std::memcpy(message.data.data(), bgr, 6);
			const auto image = rosImageToMemImage(message, false);
			ASSERT_TRUE(image);
			EXPECT_EQ(image->type(), PixelType::UShort);
			const auto* rgb = image->typedData<std::uint16_t>();
			// Whole 16-bit values are swapped, not single bytes: B=100, G=2000, R=65535 come out
			// in the order R, G, B.
			EXPECT_EQ(rgb[0], 65535);
			EXPECT_EQ(rgb[1], 2000);
			EXPECT_EQ(rgb[2], 100);
		}

		TEST(ROSImageConversions, PaddedRowsAreRepackedIntoAnOwnedImage)
		{
			// 2 x 2 "mono8" with rows padded to 5 bytes.
			auto message = makeMessage("mono8", 2, 2, 5, 10);
			// Each row holds 2 pixel bytes and 3 padding bytes of 0xEE; the padding must be
			// dropped, which leaves 1,2,3,4.
			message.data = {1, 2, 0xEE, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE, 0xEE};
			for (bool copy : {false, true})
			{
				const auto image = rosImageToMemImage(message, copy);
				ASSERT_TRUE(image);
				// Repacking needs a new buffer, so the image owns its data whatever the copy flag
				// says.
				EXPECT_TRUE(image->ownsData());
				EXPECT_EQ(bytesOf(*image), (std::vector<std::uint8_t>{1, 2, 3, 4}));
			}
		}

		TEST(ROSImageConversions, BigEndianValuesArriveInHostOrder)
		{
			auto message = makeMessage("16UC1", 2, 1, 4, 4);
			message.data = {0x01, 0x02, 0xA0, 0xB0};
			message.is_bigendian = 1;
			const auto image = rosImageToMemImage(message, false);
			ASSERT_TRUE(image);
			EXPECT_TRUE(image->ownsData());
			// The big-endian bytes 0x01,0x02 must read as the value 0x0102, and 0xA0,0xB0 as
			// 0xA0B0, in host order.
			EXPECT_EQ(image->typedData<std::uint16_t>()[0], 0x0102);
			EXPECT_EQ(image->typedData<std::uint16_t>()[1], 0xA0B0);

			// One byte per value has no byte order.
			auto bytes = makeMessage("mono8", 2, 1, 2, 2);
			bytes.is_bigendian = 1;
			const auto borrowed = rosImageToMemImage(bytes, false);
			ASSERT_TRUE(borrowed);
			// Values one byte wide need no swap, so the image still borrows the message buffer.
			EXPECT_TRUE(pointsInto(*borrowed, bytes.data));
		}

		class UnknownIncomingEncodings : public ::testing::TestWithParam<std::string>
		{
		};

		TEST_P(UnknownIncomingEncodings, GiveTwoLinesAndNoImage)
		{
			const std::string& encoding = GetParam();
			Log::CapturingSink log;
			// Step and data are large enough for any byte-wide encoding, so only the encoding
			// itself can cause the refusal.
			const auto image = rosImageToMemImage(makeMessage(encoding, 2, 2, 8, 64), false);
			EXPECT_FALSE(image);
			const auto lines = log.find("unknown image type " + encoding);
			// A single call logs the same error twice, at error level, with no category, no file
			// and line -1, and logs nothing else.
			ASSERT_EQ(lines.size(), 2u);
			for (const auto& line : lines)
			{
				EXPECT_EQ(line.text, "unknown image type " + encoding);
				EXPECT_EQ(line.level, Log::Error);
				EXPECT_EQ(line.category, "");
				EXPECT_EQ(line.file, "");
				EXPECT_EQ(line.line, -1);
			}
			EXPECT_EQ(log.records().size(), 2u);
		}

		INSTANTIATE_TEST_SUITE_P(ROSImageConversions, UnknownIncomingEncodings,
			::testing::Values("bayer_rggb8", "yuv422", "", "jpeg", "8U", "32UC1", "mono8x", "mono16x",
				"8UC0", "8UC3x", "8UC513", "8UC99999999999"),
			[](const auto& info) { return testName(info.param); });

		struct MalformedCase
		{
			const char* name;
			sensor_msgs::msg::Image message;
			const char* line;
		};

		class MalformedIncomingImages : public ::testing::TestWithParam<MalformedCase>
		{
		};

		TEST_P(MalformedIncomingImages, AreRefusedWithOneLine)
		{
			const auto& c = GetParam();
			Log::CapturingSink log;
			for (bool copy : {false, true})
				EXPECT_FALSE(rosImageToMemImage(c.message, copy));
			// Two calls give one line each, and both lines must contain the case's text at error
			// level.
			ASSERT_EQ(log.records().size(), 2u);
			EXPECT_EQ(log.count(c.line, Log::Error), 2u) << log.records()[0].text;
		}

		INSTANTIATE_TEST_SUITE_P(ROSImageConversions, MalformedIncomingImages,
			::testing::Values(MalformedCase{"DataShorterThanRows", makeMessage("rgb8", 4, 2, 12, 23), "fewer than height x step"},
				MalformedCase{"NoData", makeMessage("mono16", 4, 2, 8, 0), "fewer than height x step"},
				MalformedCase{"StepShorterThanRow", makeMessage("rgb8", 4, 2, 11, 24), "shorter than a row of 12 bytes"},
				MalformedCase{"StepZero", makeMessage("32FC1", 4, 2, 0, 32), "shorter than a row"},
				MalformedCase{"StepBeyondData", makeMessage("mono8", 4, 3, 0xFFFFFFFFu, 64), "fewer than height x step"},
				MalformedCase{"HugeHeight", makeMessage("mono8", 1, 0xFFFFFFFu, 1, 64), "fewer than height x step"},
				MalformedCase{"RowBeyondAnyStep", makeMessage("8UC512", 0x7FFFFFFFu, 1, 0xFFFFFFFFu, 64), "shorter than a row"},
				MalformedCase{"ManyChannels", makeMessage("64FC512", 1000, 1000, 4096000, 64), "fewer than height x step"},
				MalformedCase{"WidthBeyondHostRange", makeMessage("mono8", 0x80000000u, 1, 0x80000000u, 64), "Image size out of range"},
				MalformedCase{"HeightBeyondHostRange", makeMessage("mono8", 1, 0xFFFFFFFFu, 1, 64), "Image size out of range"},
				MalformedCase{"ZeroWidth", makeMessage("mono8", 0, 4, 0, 0), "Image without pixels"},
				MalformedCase{"ZeroHeight", makeMessage("rgb8", 4, 0, 12, 0), "Image without pixels"}),
			[](const auto& info) { return std::string(info.param.name); });

		// ---- Outgoing ------------------------------------------------------------------------

		std::unique_ptr<MemImage> hostImage(PixelType type, int width, int height, int channels, int slices = 1)
		{
			// Fills every byte with the pattern i*3+5, so that any misplaced byte shows up in
			// comparisons.
			auto image = MemImage::create(ImageDescriptor(type, width, height, slices, channels));
			auto* p = static_cast<std::uint8_t*>(image->data());
			for (size_t i = 0; i < image->byteSize(); ++i)
				p[i] = static_cast<std::uint8_t>(i * 3 + 5);
			return image;
		}

		struct OutgoingCase
		{
			PixelType type;
			int channels;
			std::string encoding; // empty: unsupported
		};

		class OutgoingFormats : public ::testing::TestWithParam<OutgoingCase>
		{
		};

		TEST_P(OutgoingFormats, GiveTheirEncodingOrAreRefused)
		{
			const auto& c = GetParam();
			const auto image = hostImage(c.type, 3, 2, c.channels);
			Log::CapturingSink log;
			EXPECT_EQ(imageToROSImageEncoding(*image), c.encoding);
			const auto message = tryImageToROSImage(*image);
			const auto plain = imageToROSImage(*image);
			if (c.encoding.empty())
			{
				const std::string line =
					"Unsupported format! type: " + std::to_string(static_cast<unsigned>(c.type)) + ", channels: " + std::to_string(c.channels);
				// Three lines: imageToROSImageEncoding, tryImageToROSImage and imageToROSImage
				// each log one for the refused type and channel pair.
				EXPECT_EQ(log.count(line, Log::Error), 3u);
				EXPECT_FALSE(message);
				// The refused image gives nothing that could be sent.
				EXPECT_EQ(plain, sensor_msgs::msg::Image());
				return;
			}
			EXPECT_TRUE(log.records().empty());
			ASSERT_TRUE(message);
			EXPECT_EQ(*message, plain);
			EXPECT_EQ(message->encoding, c.encoding);
			EXPECT_EQ(message->width, 3u);
			EXPECT_EQ(message->height, 2u);
			// The rows are packed: width 3 times channels times element size, so rgb16 gives 3*3*2
			// = 18.
			EXPECT_EQ(message->step, 3u * c.channels * pixelTypeSize(c.type));
			EXPECT_EQ(message->is_bigendian, 0);
			EXPECT_EQ(message->header, std_msgs::msg::Header());
			EXPECT_EQ(message->data, bytesOf(*image));
		}

		INSTANTIATE_TEST_SUITE_P(ROSImageConversions, OutgoingFormats,
			::testing::Values(OutgoingCase{PixelType::UByte, 1, "mono8"}, OutgoingCase{PixelType::Byte, 1, "mono8"},
				OutgoingCase{PixelType::UByte, 3, "rgb8"}, OutgoingCase{PixelType::Byte, 3, "rgb8"}, OutgoingCase{PixelType::UByte, 4, "rgba8"},
				OutgoingCase{PixelType::Byte, 4, "rgba8"}, OutgoingCase{PixelType::UShort, 3, "rgb16"},
				OutgoingCase{PixelType::Short, 3, "rgb16"}, OutgoingCase{PixelType::UShort, 4, "rgba16"},
				OutgoingCase{PixelType::Short, 4, "rgba16"}, OutgoingCase{PixelType::UShort, 1, "16UC1"}, OutgoingCase{PixelType::Short, 1, ""},
				OutgoingCase{PixelType::UByte, 2, ""}, OutgoingCase{PixelType::UShort, 2, ""}, OutgoingCase{PixelType::UByte, 5, ""},
				OutgoingCase{PixelType::Int, 1, ""}, OutgoingCase{PixelType::UInt, 3, ""}, OutgoingCase{PixelType::Float, 1, "32FC1"},
				OutgoingCase{PixelType::Float, 3, ""}, OutgoingCase{PixelType::Double, 4, ""}));

		TEST(ROSImageConversions, SixteenBitRgbMessageLayout)
		{
			const auto message = tryImageToROSImage(*hostImage(PixelType::UShort, 10, 5, 3));
			ASSERT_TRUE(message);
			EXPECT_EQ(message->encoding, "rgb16");
			// 10 pixels times 3 channels times 2 bytes gives 60 bytes a row, and 5 rows give 300
			// bytes.
			EXPECT_EQ(message->step, 60u);
			EXPECT_EQ(message->data.size(), 300u);
			EXPECT_EQ(message->is_bigendian, 0);
		}

		TEST(ROSImageConversions, OnlyTheFirstSliceIsSent)
		{
			// Three slices of 4 x 2 RGB bytes. Only the first slice, 2 rows of 12 bytes = 24
			// bytes, is sent, after one error-level line in category ROSConversions.
			const auto image = hostImage(PixelType::UByte, 4, 2, 3, 3);
			Log::CapturingSink log;
			const auto message = tryImageToROSImage(*image);
			ASSERT_TRUE(message);
			const auto warnings = log.find("ROS only supports 2D images in sensor_msg/Image; the image will contain the first slice");
			ASSERT_EQ(warnings.size(), 1u);
			EXPECT_EQ(warnings[0].category, "ROSConversions");
			EXPECT_EQ(warnings[0].level, Log::Error);
			EXPECT_EQ(message->step, 12u);
			const auto all = bytesOf(*image);
			EXPECT_EQ(message->data, std::vector<std::uint8_t>(all.begin(), all.begin() + 24));
		}

		TEST(ROSImageConversions, ImagesWithoutPixelsAreNotSent)
		{
			// Zero width, zero height and zero slices each give an image without pixels.
			for (const auto& descriptor : {ImageDescriptor(PixelType::UByte, 0, 4, 1, 1), ImageDescriptor(PixelType::UByte, 4, 0, 1, 3),
					 ImageDescriptor(PixelType::UByte, 4, 4, 0, 1)})
			{
				const auto image = MemImage::create(descriptor);
				ASSERT_TRUE(image);
				Log::CapturingSink log;
				EXPECT_FALSE(tryImageToROSImage(*image));
				const auto plain = imageToROSImage(*image);
				EXPECT_TRUE(plain.encoding.empty());
				EXPECT_TRUE(plain.data.empty());
				// The try conversion and the plain conversion each log the line once.
				EXPECT_EQ(log.count("Cannot convert an image without pixels", Log::Error), 2u);
			}
		}

		// ---- Both ways -----------------------------------------------------------------------

		struct RoundTripCase
		{
			PixelType type;
			int channels;
		};

		class RoundTrips : public ::testing::TestWithParam<RoundTripCase>
		{
		};

		TEST_P(RoundTrips, KeepTypeChannelsAndBytes)
		{
			const auto& c = GetParam();
			const auto image = hostImage(c.type, 5, 3, c.channels);
			const auto message = tryImageToROSImage(*image);
			ASSERT_TRUE(message);
			const auto back = rosImageToMemImage(*message, true);
			ASSERT_TRUE(back);
			EXPECT_EQ(back->descriptor(), image->descriptor());
			EXPECT_EQ(bytesOf(*back), bytesOf(*image));
		}

		INSTANTIATE_TEST_SUITE_P(ROSImageConversions, RoundTrips,
			::testing::Values(RoundTripCase{PixelType::UByte, 1}, RoundTripCase{PixelType::UByte, 3}, RoundTripCase{PixelType::UByte, 4},
				RoundTripCase{PixelType::UShort, 1}, RoundTripCase{PixelType::UShort, 3}, RoundTripCase{PixelType::Float, 1}));
	}
}
