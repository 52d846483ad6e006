/*
 * Tests the seekable views that ROSBagReader hands out for image and pose topics. Each view is
 * sized by the selection and answers get, getTimeStampInSeconds, getByTime and sizeInSeconds by
 * element index or time. Images carry their message index as their first pixel, so every check can
 * tell which message an element came from, even under random access from two threads. Pose
 * elements are checked for the instrument name, the header stamp in milliseconds and the
 * translation in millimetres.
 */
#include "BagTestSupport.h"

#include "bag/ROSBagReader.h"

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace Tessaryn;
using namespace Tessaryn::ROS;

namespace
{
	using bag_test::twoPixelImage;

	// Reads the first byte of the set's first image, which writeImages sets to the message index.
	std::uint8_t firstPixel(const SharedImageSet& set) { return *static_cast<const std::uint8_t*>(set.mem(0)->data()); }

	class SeekableOnStorage : public ::testing::TestWithParam<std::string>
	{
	protected:
		std::string bagPath() const { return dir / "bag"; }

		/// /images: pixel value i at record time times[i]; /other in between.
		void writeImages(const std::vector<std::int64_t>& times)
		{
			bag_test::RawBagWriter w(bagPath(), GetParam());
			w.addTopic("/images", "sensor_msgs/msg/Image");
			w.addTopic("/other", "sensor_msgs/msg/Image");
			// Each /other message comes 1 ns after its /images message and has pixel 200, so
			// mixing in the other topic would show as 200.
			for (size_t i = 0; i < times.size(); ++i)
			{
				w.write("/images", times[i], twoPixelImage(static_cast<std::uint8_t>(i)));
				w.write("/other", times[i] + 1, twoPixelImage(200));
			}
		}

		bag_test::TempDir dir;
	};
}

TEST_P(SeekableOnStorage, SelectionPicksTheElementsWithTheirTimes)
{
	std::vector<std::int64_t> times;
	// Times are 1.234567891 s plus i whole seconds.
	for (int i = 0; i < 10; ++i)
		times.push_back(1'234'567'891LL + i * 1'000'000'000LL);
	writeImages(times);
	ROSBagReader reader(bagPath());

	ROSBagSelection skipOne;
	skipOne.skip = 1;
	// A skip of 1 takes every other message, 0, 2, 4, 6, 8, giving five elements with pixel 2i.
	auto seekable = reader.sharedImageSetSeekable("/images", skipOne);
	ASSERT_EQ(seekable->size(), 5u);
	for (int i = 0; i < 5; ++i)
	{
		auto element = seekable->get(i);
		ASSERT_TRUE(element);
		ASSERT_EQ(element->size(), 1);
		EXPECT_EQ(firstPixel(*element), 2 * i);
		double seconds = 0;
		ASSERT_TRUE(seekable->getTimeStampInSeconds(i, seconds));
		// The record time cut to milliseconds: 1.234567891 s becomes 1.234 s.
		EXPECT_DOUBLE_EQ(seconds, 1.234 + 2.0 * i);
	}

	ROSBagSelection twoToFour;
	// Inclusive range, three elements with pixels 2, 3, 4.
	twoToFour.range = ROSBagSelection::IndexRange(2, 4);
	auto range = reader.sharedImageSetSeekable("/images", twoToFour);
	ASSERT_EQ(range->size(), 3u);
	EXPECT_EQ(firstPixel(*range->get(0)), 2);
	EXPECT_EQ(firstPixel(*range->get(2)), 4);

	// Out of range: null and false, never a read outside the elements.
	for (int index : {-1, 3, 1000})
	{
		EXPECT_EQ(range->get(index), nullptr) << index;
		double untouched = -7;
		EXPECT_FALSE(range->getTimeStampInSeconds(index, untouched));
		EXPECT_EQ(untouched, -7);
	}
}

TEST_P(SeekableOnStorage, RandomAccessGivesTheSameElementsAsSequentialAccess)
{
	std::vector<std::int64_t> times;
	for (int i = 0; i < 60; ++i)
		times.push_back(1'000'000'000LL + (i / 3) * 10'000'000LL); // three messages per stamp
	writeImages(times);
	ROSBagReader reader(bagPath());
	auto seekable = reader.sharedImageSetSeekable("/images", {});
	ASSERT_EQ(seekable->size(), 60u);
	// Indices are visited forward, backward, repeated and jumping, and each must still return its
	// own message.
	for (int index : {0, 1, 2, 59, 30, 31, 29, 4, 3, 57, 58, 10, 10, 11, 40})
		EXPECT_EQ(firstPixel(*seekable->get(index)), index) << index;
	// Two threads asking at once get their own elements.
	std::thread other([&] {
		for (int i = 59; i >= 0; --i)
			EXPECT_EQ(firstPixel(*seekable->get(i)), i);
	});
	for (int i = 0; i < 60; ++i)
		EXPECT_EQ(firstPixel(*seekable->get(i)), i);
	other.join();
}

TEST_P(SeekableOnStorage, GetByTimeGivesTheNearestElementTheEarlierOnATie)
{
	writeImages({1'000'000'000LL, 2'000'000'000LL, 3'000'000'000LL});
	ROSBagReader reader(bagPath());
	auto seekable = reader.sharedImageSetSeekable("/images", {});
	// 1.5 s lies halfway between the first two and gives the earlier one. Times past the end give
	// the last element, and times before the start give the first.
	const std::vector<std::pair<double, int>> cases = {{1.5, 0}, {1.6, 1}, {2.4, 1}, {2.5, 1}, {7.0, 2}, {3.0, 2}, {0.2, 0}, {1.0, 0}};
	for (const auto& [t, index] : cases)
		EXPECT_EQ(firstPixel(*seekable->getByTime(t)), index) << t;
	double span = 0;
	ASSERT_TRUE(seekable->sizeInSeconds(span));
	// The span from the first to the last element: 3 s - 1 s.
	EXPECT_DOUBLE_EQ(span, 2.0);

	ROSBagSelection one;
	one.range = ROSBagSelection::IndexRange(1, 1);
	auto single = reader.sharedImageSetSeekable("/images", one);
	ASSERT_TRUE(single->sizeInSeconds(span));
	EXPECT_EQ(span, 0.0);

	ROSBagSelection none;
	// The range starts beyond the three messages, so the view is empty and every query fails or
	// returns null.
	none.range = ROSBagSelection::IndexRange(5, 9);
	auto empty = reader.sharedImageSetSeekable("/images", none);
	EXPECT_EQ(empty->size(), 0u);
	EXPECT_FALSE(empty->sizeInSeconds(span));
	EXPECT_EQ(empty->getByTime(1.0), nullptr);
	EXPECT_EQ(empty->get(0), nullptr);
}

TEST_P(SeekableOnStorage, PoseInstrumentsAreNamedAfterTheTopicAndStampedByTheirHeaders)
{
	{
		bag_test::RawBagWriter w(bagPath(), GetParam());
		w.addTopic("/arm/pose", "geometry_msgs/msg/PoseStamped");
		for (int i = 0; i < 3; ++i)
		{
			geometry_msgs::msg::PoseStamped pose;
			// The header stamps are 100.25, 101.25 and 102.25 s, while the record times are 9 s
			// plus i ns.
			pose.header.stamp.sec = 100 + i;
			pose.header.stamp.nanosec = 250'000'000;
			pose.pose.position.x = 0.5 * i;
			pose.pose.orientation.w = 1;
			w.write("/arm/pose", 9'000'000'000LL + i, pose);
		}
	}
	ROSBagReader reader(bagPath());
	auto seekable = reader.trackingInstrumentSeekable("/arm/pose", {});
	ASSERT_EQ(seekable->size(), 3u);
	auto instrument = seekable->get(2);
	ASSERT_TRUE(instrument);
	EXPECT_EQ(instrument->tracker.id, "rosbag-/arm/pose");
	EXPECT_EQ(instrument->tracker.serialNumber, "");
	EXPECT_EQ(instrument->tracker.name, "/arm/pose");
	// 102.25 s in milliseconds.
	EXPECT_EQ(instrument->timestamp, 102'250u);
	// x = 0.5 * 2 = 1 m, expected as 1000 mm.
	EXPECT_DOUBLE_EQ(instrument->matrix(0, 3), 1000.0);
	EXPECT_EQ(instrument->quality, 1.0);
	double seconds = 0;
	ASSERT_TRUE(seekable->getTimeStampInSeconds(2, seconds));
	EXPECT_DOUBLE_EQ(seconds, 9.0); // the record time, cut to milliseconds
}

INSTANTIATE_TEST_SUITE_P(BothStorages, SeekableOnStorage, ::testing::Values("sqlite3", "mcap"));
