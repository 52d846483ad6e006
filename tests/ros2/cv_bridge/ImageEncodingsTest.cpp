/*
 * Checks the encoding rules: the channel count and bit depth of named encodings and of abstract
 * ones like "16SC4". Any text that is not an encoding must raise std::runtime_error with the exact
 * message "Unknown encoding " followed by the text. It also checks the colour, mono, Bayer and
 * alpha predicates, which follow only the named encodings.
 */
#include <sensor_msgs/image_encodings.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace enc = sensor_msgs::image_encodings;

namespace
{
	struct EncodingCase
	{
		std::string encoding;
		int channels;
		int depth;
	};

	class KnownEncodings : public ::testing::TestWithParam<EncodingCase>
	{
	};

	TEST_P(KnownEncodings, GiveChannelCountAndBitDepth)
	{
		const auto& c = GetParam();
		EXPECT_EQ(enc::numChannels(c.encoding), c.channels);
		EXPECT_EQ(enc::bitDepth(c.encoding), c.depth);
	}

	// Abstract encodings are depth, signedness or F, then "C" and an optional count: "8UC" means
	// one 8-bit channel, and "8UC512" is the largest count accepted.
	INSTANTIATE_TEST_SUITE_P(ImageEncodings, KnownEncodings,
		::testing::Values(EncodingCase{enc::MONO8, 1, 8}, EncodingCase{enc::MONO16, 1, 16}, EncodingCase{enc::RGB8, 3, 8},
			EncodingCase{enc::BGR8, 3, 8}, EncodingCase{enc::RGB16, 3, 16}, EncodingCase{enc::BGR16, 3, 16}, EncodingCase{enc::RGBA8, 4, 8},
			EncodingCase{enc::BGRA8, 4, 8}, EncodingCase{enc::RGBA16, 4, 16}, EncodingCase{enc::BGRA16, 4, 16},
			EncodingCase{enc::BAYER_RGGB8, 1, 8}, EncodingCase{enc::BAYER_GRBG16, 1, 16}, EncodingCase{enc::YUV422, 2, 8},
			EncodingCase{enc::YUV422_YUY2, 2, 8}, EncodingCase{"8UC3", 3, 8}, EncodingCase{"8UC", 1, 8}, EncodingCase{"8SC2", 2, 8},
			EncodingCase{"16UC1", 1, 16}, EncodingCase{"16SC4", 4, 16}, EncodingCase{"32SC1", 1, 32}, EncodingCase{"32FC", 1, 32},
			EncodingCase{"64FC2", 2, 64}, EncodingCase{"8UC10", 10, 8}, EncodingCase{"8UC512", 512, 8}));

	class UnknownEncodings : public ::testing::TestWithParam<std::string>
	{
	};

	// Texts that are no encoding, among them abstract ones whose channel count is malformed or
	// out of range: refused with the upstream exception, never a wrapped or huge count.
	TEST_P(UnknownEncodings, AreRefusedWithRuntimeError)
	{
		const std::string& encoding = GetParam();
		// Both rule functions are taken by address, so each unknown text is checked against
		// numChannels and against bitDepth with the same expected message.
		for (auto rule : {&enc::numChannels, &enc::bitDepth})
		{
			try
			{
				rule(encoding);
				ADD_FAILURE() << "accepted " << encoding;
			}
			catch (const std::runtime_error& e)
			{
				EXPECT_EQ(std::string(e.what()), "Unknown encoding " + encoding);
			}
		}
	}

	// The cases include a zero count ("8UC0"), a negative count, trailing text, a count just over
	// the limit ("8UC513"), counts that would overflow an int, a depth with no type ("32UC1") and
	// a space inside ("16UC 2").
	INSTANTIATE_TEST_SUITE_P(ImageEncodings, UnknownEncodings,
		::testing::Values("", "8U", "32UC1", "mono8x", "rgb", "8UC0", "8UC-3", "8UC3x", "8UC513", "8UC99999999999",
			"8UC999999999999999999999999999", "16UC 2"));

	// Abstract encodings never satisfy the predicates, even when their layout matches: "8UC3" is
	// not colour, "8UC1" is not mono and "8UC4" has no alpha.
	TEST(ImageEncodings, PredicatesFollowTheNamedEncodings)
	{
		for (const char* e : {enc::RGB8, enc::BGR8, enc::RGBA8, enc::BGRA8, enc::RGB16, enc::BGR16, enc::RGBA16, enc::BGRA16})
			EXPECT_TRUE(enc::isColor(e)) << e;
		for (const char* e : {enc::MONO8, enc::MONO16, "8UC3", enc::BAYER_RGGB8, enc::YUV422})
			EXPECT_FALSE(enc::isColor(e)) << e;

		EXPECT_TRUE(enc::isMono(enc::MONO8));
		EXPECT_TRUE(enc::isMono(enc::MONO16));
		EXPECT_FALSE(enc::isMono("8UC1"));

		for (const char* e : {enc::BAYER_RGGB8, enc::BAYER_BGGR8, enc::BAYER_GBRG8, enc::BAYER_GRBG8, enc::BAYER_RGGB16, enc::BAYER_BGGR16,
				 enc::BAYER_GBRG16, enc::BAYER_GRBG16})
			EXPECT_TRUE(enc::isBayer(e)) << e;
		EXPECT_FALSE(enc::isBayer(enc::MONO8));

		for (const char* e : {enc::RGBA8, enc::BGRA8, enc::RGBA16, enc::BGRA16})
			EXPECT_TRUE(enc::hasAlpha(e)) << e;
		for (const char* e : {enc::RGB8, "8UC4", enc::MONO16})
			EXPECT_FALSE(enc::hasAlpha(e)) << e;
	}
}
