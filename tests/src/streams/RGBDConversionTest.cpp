// The RGB-D stream's image conversions: what they make of well-formed images, and that a
// message contradicting itself is refused with one log line instead of being read past its end.

#include "streams/ROSTopicRGBDStream.h"

#include <Tessaryn/Core/Log.h>

#include <sensor_msgs/msg/image.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	namespace
	{
		// Byte i of the data holds i (cut to 8 bits), so each output byte shows which input byte
		// it was copied from. dataSize is set apart from width, height and step so that a case can
		// make the message contradict itself.
		sensor_msgs::msg::Image message(const std::string& encoding, uint32_t width, uint32_t height, uint32_t step,
			size_t dataSize, uint8_t bigEndian = 0)
		{
			sensor_msgs::msg::Image m;
			m.encoding = encoding;
			m.width = width;
			m.height = height;
			m.step = step;
			m.is_bigendian = bigEndian;
			m.data.resize(dataSize);
			for (size_t i = 0; i < dataSize; ++i)
				m.data[i] = static_cast<uint8_t>(i);
			return m;
		}

		// Counts only the records at Error level; each refused message is expected to leave
		// exactly one.
		size_t errorLines(const Log::CapturingSink& log)
		{
			size_t n = 0;
			for (const auto& r : log.records())
				n += r.level == Log::Error ? 1 : 0;
			return n;
		}

		TEST(RGBDColourConversion, PaddedRowsAreCopiedRowByRowAndBgrBecomesRgb)
		{
			// Two rows of two bgr8 pixels, each row padded to 8 bytes.
			auto m = message("bgr8", 2, 2, 8, 16);
			// With step 8, row 0 holds pixels in bytes 0..5 and padding in 6..7, and row 1 starts
			// at byte 8. Swapping BGR to RGB turns (0,1,2) into (2,1,0) and (3,4,5) into (5,4,3).
			// Row 1 gives (10,9,8) and (13,12,11). No padding byte appears in the 12 bytes (2 x 2
			// x 3) compared.
			auto image = rosColorImageToUCharTypedImage(m);
			ASSERT_TRUE(image);
			EXPECT_EQ(image->width(), 2);
			EXPECT_EQ(image->height(), 2);
			EXPECT_EQ(image->channels(), 3);
			const std::vector<uint8_t> expected{2, 1, 0, 5, 4, 3, 10, 9, 8, 13, 12, 11};
			EXPECT_EQ(std::vector<uint8_t>(image->pixels(), image->pixels() + 12), expected);

			// rgba8 keeps its byte order and its four channels.
			auto rgba = rosColorImageToUCharTypedImage(message("rgba8", 1, 1, 4, 4));
			ASSERT_TRUE(rgba);
			EXPECT_EQ(std::vector<uint8_t>(rgba->pixels(), rgba->pixels() + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
			// bgra8 swaps the first and third bytes and leaves alpha last.
			auto bgra = rosColorImageToUCharTypedImage(message("bgra8", 1, 1, 4, 4));
			ASSERT_TRUE(bgra);
			EXPECT_EQ(std::vector<uint8_t>(bgra->pixels(), bgra->pixels() + 4), (std::vector<uint8_t>{2, 1, 0, 3}));
			auto mono = rosColorImageToUCharTypedImage(message("mono8", 3, 1, 3, 3));
			ASSERT_TRUE(mono);
			EXPECT_EQ(mono->channels(), 1);
		}

		struct RefusedCase
		{
			const char* name;
			sensor_msgs::msg::Image image;
		};

		TEST(RGBDColourConversion, RefusesWhatItCannotShowOrWhatContradictsItself)
		{
			// Worked numbers: 4 rows of step 12 need 48 bytes, and 47 are given. A row of 4 rgb8
			// pixels needs 12 bytes, which is more than step 11. For the huge height, 12 x
			// 0x40000000 does not fit in 32 bits and is far more than the 48 bytes present.
			const std::vector<RefusedCase> cases{
				{"data shorter than step x height", message("rgb8", 4, 4, 12, 47)},
				{"step shorter than width x 3", message("rgb8", 4, 4, 11, 44)},
				{"no pixels", message("rgb8", 0, 0, 0, 0)},
				{"huge height, little data", message("rgb8", 4, 0x40000000u, 12, 48)},
				{"16-bit colour", message("rgb16", 2, 2, 12, 24)},
				{"signed 8-bit", message("8SC3", 2, 2, 6, 12)},
				{"unknown encoding", message("no-such-encoding", 2, 2, 6, 12)},
			};
			for (const auto& c : cases)
			{
				// A new sink for each case keeps the error count to that case's message alone.
				Log::CapturingSink log;
				EXPECT_FALSE(rosColorImageToUCharTypedImage(c.image)) << c.name;
				EXPECT_EQ(errorLines(log), 1u) << c.name;
			}
		}

		TEST(RGBDDepthConversion, SixteenAndEightBitDepthBecomeFloatInBothByteOrders)
		{
			// 2 x 1 pixels of 16UC1 in a row padded to 6 bytes: values 1000 and 258.
			auto little = message("16UC1", 2, 1, 6, 6);
			// Little-endian 16-bit values: E8 03 is 0x03E8 = 1000 and 02 01 is 0x0102 = 258. The
			// last two 0xFF bytes are row padding beyond 2 pixels x 2 bytes and must not be read.
			little.data = {0xE8, 0x03, 0x02, 0x01, 0xFF, 0xFF};
			auto image = rosDepthImageToFloatTypedImage(little);
			ASSERT_TRUE(image);
			EXPECT_FLOAT_EQ(image->at(0, 0), 1000.0f);
			EXPECT_FLOAT_EQ(image->at(1, 0), 258.0f);

			auto big = little;
			big.is_bigendian = 1;
			// The same two values with each pair of bytes swapped; is_bigendian tells the
			// conversion to read the high byte first.
			big.data = {0x03, 0xE8, 0x01, 0x02, 0xFF, 0xFF};
			auto swapped = rosDepthImageToFloatTypedImage(big);
			ASSERT_TRUE(swapped);
			EXPECT_FLOAT_EQ(swapped->at(0, 0), 1000.0f);
			EXPECT_FLOAT_EQ(swapped->at(1, 0), 258.0f);

			// In 8UC1 with step 4, the data bytes are 0..7, so pixel (2, 1) is byte 4 + 2 = 6.
			auto eight = rosDepthImageToFloatTypedImage(message("8UC1", 3, 2, 4, 8));
			ASSERT_TRUE(eight);
			EXPECT_FLOAT_EQ(eight->at(2, 1), 6.0f);  // row 1 starts at byte 4
		}

		TEST(RGBDDepthConversion, RefusesOtherEncodingsAndShortData)
		{
			{
				Log::CapturingSink log;
				// The exact text of the refusal is checked, as well as the single error line.
				EXPECT_FALSE(rosDepthImageToFloatTypedImage(message("32FC1", 2, 2, 8, 16)));
				ASSERT_EQ(errorLines(log), 1u);
				EXPECT_EQ(log.records().back().text, "Expected encoding 16UC1 for depth image, got 32FC1");
			}
			// Worked numbers: 2 rows of step 4 need 8 bytes, and 7 are given. A step of 2 is less
			// than 2 pixels x 2 bytes = 4. A height of 0 gives no pixels at all.
			const std::vector<RefusedCase> cases{
				{"odd data length", message("16UC1", 2, 2, 4, 7)},
				{"step of one byte per pixel", message("16UC1", 2, 2, 2, 8)},
				{"no rows", message("16UC1", 2, 0, 4, 0)},
			};
			for (const auto& c : cases)
			{
				Log::CapturingSink log;
				EXPECT_FALSE(rosDepthImageToFloatTypedImage(c.image)) << c.name;
				EXPECT_EQ(errorLines(log), 1u) << c.name;
			}
		}
	}
}
