/*
 * Tests how ROSBagImportSpecification, its ROSBagSelection and its image, tracking and playback
 * options are written to Properties and read back, together with ROSBagSelection's skip and span
 * arithmetic and FrameTransform equality. roundTrip writes a spec with configuration() and reads
 * it into a new one with configure(), so most tests compare what comes back with what went in.
 * Other tests build Properties by hand to check key layout, values stored as 32-bit, which range
 * key wins, and the errors logged for bad entries.
 */
#include "bag/ROSBagImportSpecification.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Config/PropertiesListValues.h>
#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using Spec = ROSBagImportSpecification;

namespace
{
	// Tracking options with a tf source: a non-static lookup edge from world to tool and a static
	// triggering edge from base to tool.
	Spec::TrackingImportOptions tfOptions(const std::string& name)
	{
		Spec::TrackingImportOptions options;
		options.trackingInstrumentName = name;
		ROSBagTfSelection tf;
		tf.lookupTransform = FrameTransform("world", "tool", false);
		tf.triggeringTransform = FrameTransform("base", "tool", true);
		options.trackingSource = tf;
		return options;
	}

	// Writes the spec to a fresh Properties and configures a default-constructed spec from it.
	Spec roundTrip(const Spec& spec)
	{
		Properties p("spec");
		spec.configuration(&p);
		Spec back;
		back.configure(&p);
		return back;
	}
}

TEST(ROSBagImportSpecification, ImageImportWithTfTrackingSurvivesWriteAndRead)
{
	ROSBagSelection selection;
	selection.range = ROSBagSelection::IndexRange(3, 17);
	selection.skip = 2;
	Spec spec("/camera/image", selection);
	Spec::ImageImportOptions image;
	image.imageTrackingSource = tfOptions("probe");
	spec.options = image;
	spec.playbackOptions.emplace();
	spec.playbackOptions->fps = 25;

	const Spec back = roundTrip(spec);
	EXPECT_EQ(back.selectedTopic.value(), "/camera/image");
	EXPECT_EQ(back.selection.skip.value(), 2u);
	ASSERT_NE(back.selection.indexRange(), nullptr);
	// indexRange() returns null unless the range holds an IndexRange.
	EXPECT_EQ(*back.selection.indexRange(), ROSBagSelection::IndexRange(3, 17));
	const auto* backImage = std::get_if<Spec::ImageImportOptions>(&back.options);
	ASSERT_NE(backImage, nullptr);
	ASSERT_TRUE(backImage->imageTrackingSource);
	EXPECT_EQ(backImage->imageTrackingSource->trackingInstrumentName.value(), "probe");
	const auto* tf = std::get_if<ROSBagTfSelection>(&backImage->imageTrackingSource->trackingSource);
	ASSERT_NE(tf, nullptr);
	EXPECT_EQ(tf->lookupTransform, FrameTransform("world", "tool", false));
	EXPECT_EQ(tf->triggeringTransform, FrameTransform("base", "tool", true));
	ASSERT_TRUE(back.playbackOptions);
	EXPECT_EQ(back.playbackOptions->fps.value(), 25);
}

TEST(ROSBagImportSpecification, PersistedLayoutUsesTheDocumentedKeysInOrder)
{
	Spec spec("/tf");
	spec.options = tfOptions("tool");
	Properties p("spec");
	spec.configuration(&p);

	EXPECT_EQ(p.param<std::string>("selectedTopic"), "/tf");
	const auto children = p.subPropertiesList();
	// Only Selection and TrackingImportOptions are written; no playback child appears because
	// playbackOptions is not set.
	ASSERT_EQ(children.size(), 2u);
	EXPECT_EQ(children[0]->name(), "Selection");
	EXPECT_EQ(children[1]->name(), "TrackingImportOptions");
	// A selection without range writes only "skip".
	EXPECT_EQ(children[0]->paramNames(), std::vector<std::string>{"skip"});
	const Properties* source = children[1]->subProperties("trackingSource");
	ASSERT_NE(source, nullptr);
	const auto edges = source->subPropertiesList();
	ASSERT_EQ(edges.size(), 2u);
	EXPECT_EQ(edges[0]->name(), "lookupTransform");
	EXPECT_EQ(edges[1]->name(), "triggeringTransform");
	EXPECT_EQ(edges[1]->param<bool>("isStatic"), true);
	// The second constructor argument of FrameTransform, "tool", is stored as originFrameId.
	EXPECT_EQ(edges[0]->param<std::string>("originFrameId"), "tool");
}

TEST(ROSBagImportSpecification, TimeRangesOfAbsoluteNanosecondsSurviveWriteAndRead)
{
	// Today's epoch nanoseconds need 64 bits.
	ROSBagSelection selection;
	// About 1.77e18 ns, beyond 32 bits but well within the int64 maximum of about 9.22e18.
	selection.range = ROSBagSelection::TimeRange(1'765'700'000'123'456'789LL, 1'765'700'060'987'654'321LL);
	Spec back = roundTrip(Spec("/pose", selection));
	EXPECT_EQ(back.selection.range, selection.range);
}

TEST(ROSBagImportSpecification, ReadsRangesWrittenAsThirtyTwoBitValues)
{
	Properties p("Selection");
	p.setParam("skip", 1ul);
	// A range stored as 32-bit ints is still read into the 64-bit TimeRange.
	p.setParam("timeRange", std::vector<int>{-5, 2'000'000'000});
	ROSBagSelection selection;
	selection.configure(&p);
	ASSERT_NE(selection.timeRange(), nullptr);
	EXPECT_EQ(*selection.timeRange(), ROSBagSelection::TimeRange(-5, 2'000'000'000));
	EXPECT_EQ(selection.skip.value(), 1u);
}

TEST(ROSBagImportSpecification, RangeEntriesAreReadByPrecedenceAndCount)
{
	struct Case
	{
		std::string name;
		std::optional<std::vector<long long>> indexRange, timeRange;
		std::variant<ROSBagSelection::NoRange, ROSBagSelection::IndexRange, ROSBagSelection::TimeRange> expected;
		size_t errors;
	};
	// When an index range key is present, it alone decides: even a malformed one hides a valid
	// time range, gives NoRange and logs one error.
	const std::vector<Case> cases = {
		{"index range wins over time range", std::vector<long long>{0, 99}, std::vector<long long>{5, 6}, ROSBagSelection::IndexRange(0, 99), 0},
		{"bad index range hides a good time range", std::vector<long long>{5}, std::vector<long long>{5, 6}, ROSBagSelection::NoRange{}, 1},
		{"bad time range", std::nullopt, std::vector<long long>{1, 2, 3}, ROSBagSelection::NoRange{}, 1},
		{"time range alone", std::nullopt, std::vector<long long>{7, 9}, ROSBagSelection::TimeRange(7, 9), 0},
		{"neither", std::nullopt, std::nullopt, ROSBagSelection::NoRange{}, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Log::CapturingSink log;
		Properties p("Selection");
		if (c.indexRange)
			p.setParam("indexRange", *c.indexRange);
		if (c.timeRange)
			p.setParam("timeRange", *c.timeRange);
		ROSBagSelection selection;
		selection.configure(&p);
		EXPECT_EQ(selection.range, c.expected);
		EXPECT_EQ(log.count("Invalid range size. Expected 2, got ", Log::Error), c.errors);
	}
	Log::CapturingSink log;
	Properties p("Selection");
	p.setParam("indexRange", std::vector<long long>{5});
	ROSBagSelection selection;
	selection.configure(&p);
	ASSERT_EQ(log.find("Invalid range size").size(), 1u);
	EXPECT_EQ(log.find("Invalid range size")[0].text, "Invalid range size. Expected 2, got 1");
	// The error reports the number of entries actually found (1) and is logged under the category
	// ROSBagSelection.
	EXPECT_EQ(log.find("Invalid range size")[0].category, "ROSBagSelection");
}

TEST(ROSBagImportSpecification, ImageOptionsWinOverTrackingOptionsWhenBothArePresent)
{
	Properties p("spec");
	p.setParam("selectedTopic", std::string("/x"));
	p.addSubProperties("ImageImportOptions");
	p.addSubProperties("TrackingImportOptions")->setParam("trackingInstrumentName", std::string("ignored"));
	Spec spec;
	spec.configure(&p);
	// When both option records are present, image options take precedence and the tracking record
	// is ignored.
	EXPECT_TRUE(std::holds_alternative<Spec::ImageImportOptions>(spec.options));
}

TEST(ROSBagImportSpecification, PoseTopicSourceIsNotWrittenButTheInstrumentNameIs)
{
	Spec spec("/arm/pose");
	Spec::TrackingImportOptions options;
	options.trackingInstrumentName = "arm";
	options.trackingSource = std::string("/arm/pose");
	spec.options = options;
	const Spec back = roundTrip(spec);
	const auto* tracking = std::get_if<Spec::TrackingImportOptions>(&back.options);
	ASSERT_NE(tracking, nullptr);
	EXPECT_EQ(tracking->trackingInstrumentName.value(), "arm");
	// A topic name used as the source is not persisted; it comes back as an empty string, while
	// the instrument name is kept.
	EXPECT_EQ(std::get<std::string>(tracking->trackingSource), "");
}

TEST(ROSBagImportSpecification, EmptyTrackingSourceRecordGivesTfSelectionWithEmptyEdges)
{
	Properties p("TrackingImportOptions");
	p.addSubProperties("trackingSource");
	Spec::TrackingImportOptions options;
	options.trackingSource = std::string("/old");
	// An empty trackingSource record replaces the earlier "/old" string with a tf selection whose
	// two edges are default FrameTransforms.
	options.configure(&p);
	const auto* tf = std::get_if<ROSBagTfSelection>(&options.trackingSource);
	ASSERT_NE(tf, nullptr);
	EXPECT_EQ(tf->lookupTransform, FrameTransform());
	EXPECT_EQ(tf->triggeringTransform, FrameTransform());
}

TEST(ROSBagImportSpecification, FromTrackingImportOptionsPicksTheTopicOfTheSource)
{
	const Spec tf = Spec::fromTrackingImportOptions(tfOptions("t"));
	// A tf source maps to topic /tf with no range; a pose source maps to its own topic name.
	EXPECT_EQ(tf.selectedTopic.value(), "/tf");
	EXPECT_EQ(tf.selection.range, decltype(tf.selection.range)(ROSBagSelection::NoRange{}));
	EXPECT_TRUE(std::holds_alternative<Spec::TrackingImportOptions>(tf.options));

	Spec::TrackingImportOptions pose;
	pose.trackingSource = std::string("/arm/pose");
	EXPECT_EQ(Spec::fromTrackingImportOptions(pose).selectedTopic.value(), "/arm/pose");
}

TEST(ROSBagImportSpecification, CopiesAndMovesKeepOptionsAndBindParametersToTheCopy)
{
	Spec spec("/a");
	spec.options = tfOptions("name");
	spec.playbackOptions.emplace();
	spec.playbackOptions->fps = 5;
	Spec copy(spec);
	// Changing the original after the copy does not affect what the copy writes.
	spec.selectedTopic = std::string("/changed");
	Properties p("copy");
	copy.configuration(&p);
	EXPECT_EQ(p.param<std::string>("selectedTopic"), "/a");
	Spec moved(std::move(copy));
	EXPECT_EQ(std::get<Spec::TrackingImportOptions>(moved.options).trackingInstrumentName.value(), "name");
	EXPECT_EQ(moved.playbackOptions->fps.value(), 5);
}

TEST(FrameTransform, EdgesDifferingOnlyInStaticnessAreDifferent)
{
	const FrameTransform a("world", "base", false), b("world", "base", true);
	EXPECT_NE(a, b);
	EXPECT_EQ(a, FrameTransform(a));
	// Staticness takes part in both equality and hashing, so three inserted edges collapse to two.
	std::unordered_set<FrameTransform, FrameTransform::Hash> set{a, b, FrameTransform("world", "base", false)};
	EXPECT_EQ(set.size(), 2u);
}

TEST(ROSBagSelection, SkipCountsFromTheFirstTakenMessageAndNeverDividesByZero)
{
	ROSBagSelection s;
	s.skip = 2;
	// With skip 2, offset k is taken when k is a multiple of 3: 0 and 3 are taken, 1 is not.
	EXPECT_TRUE(s.takesOffset(0));
	EXPECT_FALSE(s.takesOffset(1));
	EXPECT_TRUE(s.takesOffset(3));
	// At the maximum, skip + 1 would wrap to 0 in unsigned arithmetic; only offset 0 is expected
	// to be taken, with no division by zero.
	s.skip = std::numeric_limits<unsigned long>::max();
	EXPECT_TRUE(s.takesOffset(0));
	EXPECT_FALSE(s.takesOffset(1));
	EXPECT_FALSE(s.takesOffset(std::numeric_limits<std::uint64_t>::max()));
}

TEST(ROSBagSelection, TakenSpanIsTheFirstAndLastTakenMessageOrNone)
{
	using Range = ROSBagSelection::IndexRange;
	const auto all = std::numeric_limits<unsigned long>::max();
	struct Case
	{
		std::uint64_t count;
		std::optional<Range> range;
		unsigned long skip;
		std::optional<Range> span;
	};
	const std::vector<Case> cases = {
		{10, std::nullopt, 0, Range(0, 9)},
		{10, std::nullopt, 2, Range(0, 9)},  // 0, 3, 6, 9
		{10, std::nullopt, 3, Range(0, 8)},  // 0, 4, 8
		{10, Range(2, 20), 0, Range(2, 9)},  // a range past the end stops at the last message
		{10, Range(3, 9), all, Range(3, 3)}, // only the first
		{10, Range(4, 2), 0, std::nullopt},  // reversed
		{10, Range(10, 12), 0, std::nullopt},
		{0, std::nullopt, 0, std::nullopt},
	};
	for (const auto& c : cases)
	{
		ROSBagSelection s;
		if (c.range)
			s.range = *c.range;
		s.skip = c.skip;
		// The message count and skip are printed on failure to identify the case.
		EXPECT_EQ(s.takenSpan(c.count), c.span) << c.count << " messages, skip " << c.skip;
	}
}
