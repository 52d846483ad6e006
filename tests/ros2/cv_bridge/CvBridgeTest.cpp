/*
 * Tests conversion between ROS image messages and OpenCV matrices. toCvShare returns a view into
 * the message's own bytes when the encodings already match and holds the message alive; when
 * channels must be reordered or bytes swapped, it returns converted pixels of its own. Messages
 * are built with an explicit step, so padded and inconsistent layouts can be fed to both toCvCopy
 * and toCvShare, and every malformed one must raise cv_bridge::Exception. The file also checks
 * that toImageMsg packs a non-continuous matrix into tight rows and how encodings map to OpenCV
 * types.
 */
#include <cv_bridge/cv_bridge.h>

#include <sensor_msgs/image_encodings.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace enc = sensor_msgs::image_encodings;

namespace
{
	// Performs no validation: width, height, step and data go in exactly as given, so tests can
	// build malformed messages; frame_id is fixed to "camera" so tests can check that headers are
	// copied.
	sensor_msgs::msg::Image makeImage(const std::string& encoding, std::uint32_t width, std::uint32_t height, std::uint32_t step,
		std::vector<std::uint8_t> data)
	{
		sensor_msgs::msg::Image image;
		image.header.frame_id = "camera";
		image.encoding = encoding;
		image.width = width;
		image.height = height;
		image.step = step;
		image.data = std::move(data);
		return image;
	}

	// 2 x 1 pixels: (1, 2, 3), (4, 5, 6) in the message's channel order.
	sensor_msgs::msg::Image twoPixels(const std::string& encoding) { return makeImage(encoding, 2, 1, 6, {1, 2, 3, 4, 5, 6}); }

	// True when the matrix's first byte lies inside the vector's buffer, which tells a shared view
	// from a copy; for an empty vector it is always false.
	bool pointsInto(const cv::Mat& mat, const std::vector<std::uint8_t>& data)
	{
		return mat.data >= data.data() && mat.data < data.data() + data.size();
	}

	TEST(CvBridge, ShareWithoutConversionPointsIntoTheMessageAndKeepsItAlive)
	{
		auto message = std::make_shared<sensor_msgs::msg::Image>(twoPixels(enc::RGB8));
		const std::uint8_t* pixels = message->data.data();
		// The message is passed as a shared pointer so that the result can take a share of its
		// ownership.
		cv_bridge::CvImageConstPtr shared = cv_bridge::toCvShare(sensor_msgs::msg::Image::ConstSharedPtr(message), enc::RGB8);
		message.reset(); // the shared image holds the message now
		// Equal addresses show that no pixels were copied, and the read below would touch freed
		// memory if the message had been released.
		EXPECT_EQ(shared->image.data, pixels);
		EXPECT_EQ(shared->encoding, enc::RGB8);
		EXPECT_EQ(shared->header.frame_id, "camera");
		EXPECT_EQ(shared->image.at<cv::Vec3b>(0, 1), cv::Vec3b(4, 5, 6));
	}

	TEST(CvBridge, ShareWithConversionGivesItsOwnReorderedPixels)
	{
		const auto message = twoPixels(enc::BGR8);
		// BGR8 to RGB8 needs a channel swap, so the result cannot point into the message.
		const auto converted = cv_bridge::toCvShare(message, nullptr, enc::RGB8);
		EXPECT_FALSE(pointsInto(converted->image, message.data));
		EXPECT_EQ(converted->encoding, enc::RGB8);
		// Source pixel (1, 2, 3) in BGR order becomes (3, 2, 1) in RGB.
		EXPECT_EQ(converted->image.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
		EXPECT_EQ(converted->image.at<cv::Vec3b>(0, 1), cv::Vec3b(6, 5, 4));
	}

	struct ColourCase
	{
		std::string from;
		std::string to;
		std::vector<std::uint8_t> firstPixel; // of the source pixel (1, 2, 3[, 4])
	};

	class ColourConversions : public ::testing::TestWithParam<ColourCase>
	{
	};

	TEST_P(ColourConversions, ReorderChannels)
	{
		const auto& c = GetParam();
		// Builds a single pixel whose channel bytes are 1, 2, ... up to the source encoding's
		// channel count, with step equal to that count.
		const int channels = enc::numChannels(c.from);
		std::vector<std::uint8_t> data;
		for (int i = 0; i < channels; ++i)
			data.push_back(static_cast<std::uint8_t>(i + 1));
		const auto converted = cv_bridge::toCvCopy(makeImage(c.from, 1, 1, static_cast<std::uint32_t>(channels), data), c.to);
		// The channel count is checked first, so reading firstPixel.size() bytes below stays
		// inside the matrix.
		ASSERT_EQ(converted->image.channels(), static_cast<int>(c.firstPixel.size()));
		const std::vector<std::uint8_t> got(converted->image.data, converted->image.data + c.firstPixel.size());
		EXPECT_EQ(got, c.firstPixel);
	}

	// Worked cases: RGB8 to RGBA8 appends alpha 255, BGRA8 to BGR8 drops alpha and keeps (1, 2, 3)
	// because both use BGR order, MONO8 to RGB8 repeats the grey value, and conversions to "8UC3"
	// copy the bytes unchanged.
	INSTANTIATE_TEST_SUITE_P(CvBridge, ColourConversions,
		::testing::Values(ColourCase{enc::BGR8, enc::RGB8, {3, 2, 1}}, ColourCase{enc::RGB8, enc::BGR8, {3, 2, 1}},
			ColourCase{enc::BGRA8, enc::RGBA8, {3, 2, 1, 4}}, ColourCase{enc::RGB8, enc::RGBA8, {1, 2, 3, 255}},
			ColourCase{enc::BGRA8, enc::BGR8, {1, 2, 3}}, ColourCase{enc::MONO8, enc::RGB8, {1, 1, 1}},
			ColourCase{"8UC3", "8UC3", {1, 2, 3}}, ColourCase{enc::RGB8, "8UC3", {1, 2, 3}}));

	TEST(CvBridge, SixteenBitBgrIsReorderedPerValue)
	{
		std::vector<std::uint8_t> data(6);
		// The memcpy stores the values in host byte order; the conversion must move whole 16-bit
		// values, giving (0x0506, 0x0304, 0x0102) rather than swapped bytes.
		const std::uint16_t values[3] = {0x0102, 0x0304, 0x0506};
		std::memcpy(data.data(), values, 6);
		const auto converted = cv_bridge::toCvCopy(makeImage(enc::BGR16, 1, 1, 6, data), enc::RGB16);
		EXPECT_EQ(converted->image.at<cv::Vec3w>(0, 0), cv::Vec3w(0x0506, 0x0304, 0x0102));
	}

	TEST(CvBridge, PaddedRowsAreReadByStep)
	{
		// 1 x 2 pixels of "mono8", each row padded to 4 bytes.
		const auto copy = cv_bridge::toCvCopy(makeImage(enc::MONO8, 1, 2, 4, {7, 0xEE, 0xEE, 0xEE, 9, 0xEE, 0xEE, 0xEE}));
		// The 0xEE padding bytes must be dropped, so the copy is continuous and row 1's first
		// pixel sits directly after row 0's.
		ASSERT_TRUE(copy->image.isContinuous());
		EXPECT_EQ(copy->image.at<std::uint8_t>(0, 0), 7);
		EXPECT_EQ(copy->image.at<std::uint8_t>(1, 0), 9);
	}

	TEST(CvBridge, BigEndianValuesArriveInHostOrder)
	{
		auto message = makeImage("16UC1", 1, 1, 2, {0x01, 0x02});
		message.is_bigendian = 1;
		// The bytes 0x01, 0x02 marked big-endian must read as 0x0102 on any host; the test expects
		// toCvShare to give converted bytes rather than a view here.
		EXPECT_EQ(cv_bridge::toCvCopy(message)->image.at<std::uint16_t>(0, 0), 0x0102);
		const auto shared = cv_bridge::toCvShare(message, nullptr);
		EXPECT_FALSE(pointsInto(shared->image, message.data));
		EXPECT_EQ(shared->image.at<std::uint16_t>(0, 0), 0x0102);
	}

	struct MalformedCase
	{
		const char* what;
		sensor_msgs::msg::Image image;
		std::string target;
	};

	class MalformedImages : public ::testing::TestWithParam<MalformedCase>
	{
	};

	// Each malformed case must be refused by the copying and the sharing path alike.
	TEST_P(MalformedImages, ThrowTheBridgeException)
	{
		const auto& c = GetParam();
		EXPECT_THROW(cv_bridge::toCvCopy(c.image, c.target), cv_bridge::Exception);
		EXPECT_THROW(cv_bridge::toCvShare(c.image, nullptr, c.target), cv_bridge::Exception);
	}

	// Worked cases: a step of 5 is shorter than 2 pixels × 3 bytes = 6; 11 bytes are fewer than 2
	// rows × 6; 3 rows × 0xFFFFFFFF is far beyond 16 bytes; 0x7FFFFFFF pixels × 512 bytes exceeds
	// any 32-bit step; and a width of 0x80000000 exceeds INT_MAX.
	INSTANTIATE_TEST_SUITE_P(CvBridge, MalformedImages,
		::testing::Values(MalformedCase{"step shorter than a row", makeImage(enc::RGB8, 2, 1, 5, std::vector<std::uint8_t>(6)), ""},
			MalformedCase{"data shorter than height x step", makeImage(enc::RGB8, 2, 2, 6, std::vector<std::uint8_t>(11)), ""},
			MalformedCase{"step far beyond the data", makeImage(enc::MONO8, 1, 3, 0xFFFFFFFFu, std::vector<std::uint8_t>(16)), ""},
			MalformedCase{"row wider than any step", makeImage("8UC512", 0x7FFFFFFFu, 1, 0xFFFFFFFFu, std::vector<std::uint8_t>(16)), ""},
			MalformedCase{"width beyond int", makeImage(enc::MONO8, 0x80000000u, 1, 0x80000000u, std::vector<std::uint8_t>(16)), ""},
			MalformedCase{"unknown source encoding", makeImage("rgb", 1, 1, 3, std::vector<std::uint8_t>(3)), ""},
			MalformedCase{"channel count out of range", makeImage("8UC99999999999", 1, 1, 3, std::vector<std::uint8_t>(3)), ""},
			MalformedCase{"unknown target encoding", twoPixels(enc::BGR8), "rgb"},
			MalformedCase{"different bit depths", twoPixels(enc::BGR8), enc::RGB16},
			MalformedCase{"abstract to other layout", twoPixels("8UC3"), enc::RGBA8}),
		[](const auto& info)
		{
			// gtest parameter names may contain only letters, digits and underscores, so "step
			// shorter than a row" becomes "step_shorter_than_a_row".
			std::string name = info.param.what;
			for (char& ch : name)
				ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
			return name;
		});

	TEST(CvBridge, ToImageMessageWritesPackedRows)
	{
		cv::Mat mat(2, 3, CV_16UC1);
		for (int r = 0; r < 2; ++r)
			for (int c = 0; c < 3; ++c)
				mat.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(r * 10 + c);
		std_msgs::msg::Header header;
		header.frame_id = "depth";
		// A view of the middle column: not continuous, so rows must be packed on the way out.
		const cv_bridge::CvImage image(header, enc::MONO16, mat.colRange(1, 2));
		const auto message = image.toImageMsg();
		EXPECT_EQ(message->header.frame_id, "depth");
		EXPECT_EQ(message->encoding, enc::MONO16);
		EXPECT_EQ(message->width, 1u);
		EXPECT_EQ(message->height, 2u);
		EXPECT_EQ(message->step, 2u);
		EXPECT_EQ(message->is_bigendian, 0);
		ASSERT_EQ(message->data.size(), 4u);
		std::uint16_t values[2];
		std::memcpy(values, message->data.data(), 4);
		EXPECT_EQ(values[0], 1);
		EXPECT_EQ(values[1], 11);
	}

	TEST(CvBridge, CvTypesOfEncodings)
	{
		EXPECT_EQ(cv_bridge::getCvType(enc::MONO8), CV_8UC1);
		EXPECT_EQ(cv_bridge::getCvType(enc::BGR16), CV_16UC3);
		EXPECT_EQ(cv_bridge::getCvType(enc::RGBA8), CV_8UC4);
		EXPECT_EQ(cv_bridge::getCvType(enc::BAYER_GBRG16), CV_16UC1);
		EXPECT_EQ(cv_bridge::getCvType(enc::YUV422), CV_8UC2);
		// An abstract encoding with no channel count means one channel, and 512 is the largest
		// count accepted; 513 must throw.
		EXPECT_EQ(cv_bridge::getCvType("16SC"), CV_16SC1);
		EXPECT_EQ(cv_bridge::getCvType("32FC3"), CV_32FC3);
		EXPECT_EQ(cv_bridge::getCvType("64FC2"), CV_64FC2);
		EXPECT_EQ(cv_bridge::getCvType("8UC512"), CV_8UC(512));
		EXPECT_THROW(cv_bridge::getCvType("8UC513"), cv_bridge::Exception);
	}
}
