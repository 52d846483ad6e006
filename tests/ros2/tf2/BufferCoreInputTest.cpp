/*
 * Exercises tf2::BufferCore on what it accepts and keeps. Bad frame ids and non-finite or
 * far-from-unit values are refused without touching stored frames, and repeated refusals are
 * logged once per reason and frame pair. Further tests cover slash stripping, parent loops, the
 * cache window, interpolation, a change of parent, clear(), static/dynamic switching, the frame
 * dumps, and lookups racing a writer. Each test builds its own buffer and fills it through the set
 * helper or setTransformImpl. Results are read back through lookupTransformImpl, canTransform and
 * the underscore inspection methods.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Tf2TestHelpers.h"
#include "tf2/buffer_core.h"
#include "tf2/exceptions.h"

using tf2::Vector3;
using tf2_test::expectTransform;
using tf2_test::set;

namespace
{
	// Used to build non-finite translations and rotations for the refused cases and the logging
	// test.
	constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
	constexpr double kInf = std::numeric_limits<double>::infinity();

	// One transform that setTransformImpl must reject; what is its label in test output.
	struct RefusedCase
	{
		const char* what;
		std::string parent;
		std::string child;
		tf2::Quaternion rotation;
		Vector3 translation;
	};

	// gtest calls this to print a parameter, so a failing case shows its description instead of a
	// byte dump of the struct.
	void PrintTo(const RefusedCase& c, std::ostream* os)
	{
		*os << c.what;
	}

	class RefusedTransform : public ::testing::TestWithParam<RefusedCase>
	{
	};

	// Seeds a sound world to base link at 1 s, then offers the bad transform. Afterwards the frame
	// list must still hold only base and world, so the refused insert created no frame. The latest
	// world-to-base lookup must still give (1,0,0) stamped 1 s.
	TEST_P(RefusedTransform, IsNotStoredAndLeavesTheTreeUsable)
	{
		const RefusedCase c = GetParam();
		tf2::BufferCore buffer;
		ASSERT_TRUE(set(buffer, "world", "base", 1, Vector3(1, 0, 0)));
		// The dynamic and the static insert path must each refuse the transform.
		for (bool isStatic : {false, true})
		{
			EXPECT_FALSE(buffer.setTransformImpl(c.rotation, c.translation, c.parent, c.child, tf2::timeFromSec(2), "bad", isStatic));
		}
		std::vector<std::string> frames;
		buffer._getFrameStrings(frames);
		EXPECT_EQ(frames, (std::vector<std::string>{"base", "world"}));
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		buffer.lookupTransformImpl("world", "base", tf2::TimePointZero, rotation, translation, stamp);
		expectTransform(rotation, translation, Vector3(1, 0, 0), 0);
		EXPECT_EQ(stamp, tf2::timeFromSec(1));
	}

	// The identity rotation in (x, y, z, w) order, so only the field under test is bad in each
	// case.
	const tf2::Quaternion unit(0, 0, 0, 1);

	// The frame cases cover self-parenting, including "/tool" against "tool" once the slash is
	// stripped, and empty ids. The quaternion cases have lengths 0, 2 and 0.9 (squared 0.81), all
	// too far from 1, unlike the 1.001 scale NearlyUnitQuaternionIsAcceptedAndNormalised lets
	// through.
	INSTANTIATE_TEST_SUITE_P(
	    Input, RefusedTransform,
	    ::testing::Values(RefusedCase{"frame is its own parent", "tool", "tool", unit, Vector3(1, 0, 0)},
	                      RefusedCase{"own parent after the slash is stripped", "/tool", "tool", unit, Vector3(1, 0, 0)},
	                      RefusedCase{"empty child", "world", "", unit, Vector3(1, 0, 0)},
	                      RefusedCase{"empty parent", "", "tool", unit, Vector3(1, 0, 0)},
	                      RefusedCase{"NaN translation", "base", "tool", unit, Vector3(kNaN, 0, 0)},
	                      RefusedCase{"infinite translation", "base", "tool", unit, Vector3(0, 0, -kInf)},
	                      RefusedCase{"NaN rotation", "base", "tool", tf2::Quaternion(0, 0, 0, kNaN), Vector3(1, 0, 0)},
	                      RefusedCase{"infinite rotation", "base", "tool", tf2::Quaternion(kInf, 0, 0, 1), Vector3(1, 0, 0)},
	                      RefusedCase{"zero quaternion", "base", "tool", tf2::Quaternion(0, 0, 0, 0), Vector3(1, 0, 0)},
	                      RefusedCase{"quaternion of length 2", "base", "tool", tf2::Quaternion(0, 0, 0, 2), Vector3(1, 0, 0)},
	                      RefusedCase{"quaternion of length 0.9", "base", "tool", tf2::Quaternion(0, 0.9, 0, 0), Vector3(1, 0, 0)}));

	// Counts occurrences, overlapping ones included, because the search restarts one past each
	// hit. For example, countOf("aaa", "aa") is 2.
	size_t countOf(const std::string& text, const std::string& part)
	{
		size_t n = 0;
		for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		{
			++n;
		}
		return n;
	}

	// A broadcaster repeats its bad transform with every message, and each user of the buffer
	// may insert it (the TF listener and a stream that follows the tree): one line for the reason
	// and pair of frames, on one line whatever the frame ids hold.
	TEST(BufferCoreInput, ARepeatedRefusalIsReportedOncePerFramePair)
	{
		// Translation and stamp change with every message, so the once-per-pair rule must hold for
		// transforms that differ. Over 20 rounds, two authorities repeat the same NaN and
		// zero-quaternion refusals.
		tf2::BufferCore buffer;
		// A frame id carrying a newline followed by text shaped like a log prefix; written raw it
		// would split one report into two lines.
		const std::string forged = "tool\n[ERROR] [robot]: forged";
		::testing::internal::CaptureStderr();
		for (int i = 0; i < 20; ++i)
		{
			for (const char* authority : {"listener", "stream"})
			{
				EXPECT_FALSE(buffer.setTransformImpl(tf2::Quaternion(0, 0, 0, kNaN), Vector3(i, 0, 0), "base", "tool", tf2::timeFromSec(i + 1),
				                                     authority, false));
				EXPECT_FALSE(buffer.setTransformImpl(tf2::Quaternion(0, 0, 0, 0), Vector3(i, 0, 0), "base", forged, tf2::timeFromSec(i + 1),
				                                     authority, false));
			}
			// A second frame pair with the same reason, so the denormalised count below is 2: one
			// line for forged, one for other.
			EXPECT_FALSE(buffer.setTransformImpl(tf2::Quaternion(0, 0, 0, 0), Vector3(i, 0, 0), "base", "other", tf2::timeFromSec(i + 1),
			                                     "listener", false));
		}
		const std::string out = ::testing::internal::GetCapturedStderr();
		EXPECT_EQ(countOf(out, "TF_NAN_INPUT"), 1u) << out;
		EXPECT_EQ(countOf(out, "TF_DENORMALIZED_QUATERNION"), 2u) << out;
		// Three refusal reasons per frame pair give three newlines, so the newline inside forged
		// must have been escaped.
		EXPECT_EQ(countOf(out, "\n"), 3u) << "three lines, none broken by a frame id: " << out;
		// The C++ literal holds a backslash followed by n, the escaped form the log must show.
		EXPECT_EQ(countOf(out, "tool\\n[ERROR] [robot]: forged"), 1u) << out;
	}

	TEST(BufferCoreInput, NearlyUnitQuaternionIsAcceptedAndNormalised)
	{
		tf2::BufferCore buffer;
		const double s = 1.001; // |q|^2 off by 0.002, inside the tolerance
		ASSERT_TRUE(buffer.setTransformImpl(tf2::Quaternion(0, 0, std::sin(TF2SIMD_PI / 4) * s, std::cos(TF2SIMD_PI / 4) * s),
		                                    Vector3(0, 0, 0), "world", "base", tf2::timeFromSec(1), "auth", false));
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		buffer.lookupTransformImpl("world", "base", tf2::TimePointZero, rotation, translation, stamp);
		// The stored rotation comes back scaled to unit length; 1.001 times a unit quaternion
		// would otherwise have length 1.001.
		EXPECT_NEAR(rotation.length(), 1.0, 1e-12);
		// (0, 0, sin 45°, cos 45°) is a quarter turn about z, so a 90° rotation with zero
		// translation is expected.
		expectTransform(rotation, translation, Vector3(0, 0, 0), 90);
	}

	TEST(BufferCoreInput, LeadingSlashesAreStrippedOnInsert)
	{
		tf2::BufferCore buffer;
		// Both ids are stored without their slash, and "/base" itself never becomes a frame.
		ASSERT_TRUE(set(buffer, "/world", "/base", 1, Vector3(1, 0, 0)));
		EXPECT_TRUE(buffer._frameExists("world"));
		EXPECT_TRUE(buffer._frameExists("base"));
		EXPECT_FALSE(buffer._frameExists("/base"));
		EXPECT_TRUE(buffer.canTransform("world", "base", tf2::TimePointZero));
	}

	/// Parent links that form a cycle must give an error at once, however the walk enters the cycle.
	class LoopTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// x -> y -> x is a loop; z hangs below it; r -> q is a separate, sound tree.
			ASSERT_TRUE(set(buffer, "y", "x", 1, Vector3(1, 0, 0)));
			ASSERT_TRUE(set(buffer, "x", "y", 1, Vector3(1, 0, 0)));
			ASSERT_TRUE(set(buffer, "x", "z", 1, Vector3(1, 0, 0)));
			// q and q2 are static children of r, giving FramesOutsideTheLoopStillWork a lookup
			// between siblings that never touches the loop.
			ASSERT_TRUE(set(buffer, "r", "q", 1, Vector3(1, 0, 0), 0, true));
			ASSERT_TRUE(set(buffer, "r", "q2", 1, Vector3(1, 0, 0), 0, true));
		}
		tf2::BufferCore buffer;
	};

	TEST_F(LoopTest, LookupThroughTheLoopThrowsLookupException)
	{
		// Time 0 asks for the latest data and 1 s is the stamp of every link. The pairs enter the
		// loop from three sides: from the sound tree (q to z), from below the loop (z to q), and
		// from the sound tree's root to a loop frame (r to x).
		for (const double t : {0.0, 1.0})
		{
			for (const auto& pair : std::vector<std::pair<std::string, std::string>>{{"q", "z"}, {"z", "q"}, {"r", "x"}})
			{
				tf2::Transform transform;
				tf2::TimePoint stamp;
				try
				{
					buffer.lookupTransformImpl(pair.first, pair.second, tf2::timeFromSec(t), transform, stamp);
					ADD_FAILURE() << "no exception for " << pair.first << " <- " << pair.second << " at " << t;
				}
				catch (const tf2::LookupException& e)
				{
					EXPECT_NE(std::string(e.what()).find("The tf tree is invalid because it contains a loop."), std::string::npos)
					    << e.what();
				}
				std::string error;
				// canTransform must agree with the throwing lookup and put the loop text into
				// error.
				EXPECT_FALSE(buffer.canTransform(pair.first, pair.second, tf2::timeFromSec(t), &error));
				EXPECT_NE(error.find("contains a loop"), std::string::npos) << error;
			}
		}
	}

	TEST_F(LoopTest, FramesOutsideTheLoopStillWork)
	{
		EXPECT_TRUE(buffer.canTransform("q", "q2", tf2::TimePointZero));
		// Inside the loop a direct link is still found before the walk goes round.
		EXPECT_TRUE(buffer.canTransform("x", "z", tf2::timeFromSec(1)));
		// Frames are listed in the order they were set up. r has no parent and is not listed,
		// matching BufferCoreDescribe, where world is left out.
		EXPECT_EQ(buffer.allFramesAsString(),
		          "Frame x exists with parent y.\nFrame y exists with parent x.\nFrame z exists with parent x.\n"
		          "Frame q exists with parent r.\nFrame q2 exists with parent r.\n");
	}

	TEST(BufferCoreCache, DropsDataOlderThanTheCacheTimeBehindTheNewest)
	{
		// A one-second window: the newest stamp is 5, so only data from 4 on is kept.
		tf2::BufferCore buffer(tf2::durationFromSec(1.0));
		EXPECT_EQ(buffer.getCacheLength(), tf2::durationFromSec(1.0));
		for (int t = 0; t <= 5; ++t)
		{
			ASSERT_TRUE(set(buffer, "world", "base", t, Vector3(t, 0, 0)));
		}
		std::string error;
		// 3.5 lies before the kept data, and the error names 4 as the earliest; 4.5 interpolates
		// between the kept stamps 4 and 5.
		EXPECT_FALSE(buffer.canTransform("world", "base", tf2::timeFromSec(3.5), &error));
		EXPECT_NE(error.find("earliest data is at time 4.000000"), std::string::npos) << error;
		EXPECT_TRUE(buffer.canTransform("world", "base", tf2::timeFromSec(4.5)));
		// Older than the window: refused. At its edge: still taken.
		EXPECT_FALSE(set(buffer, "world", "base", 3.5, Vector3(0, 0, 0)));
		// A stamp of exactly newest minus window is still inside; it replaces the stored value at
		// 4, so (40,0,0) is read back instead of (4,0,0).
		EXPECT_TRUE(set(buffer, "world", "base", 4, Vector3(40, 0, 0)));
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		buffer.lookupTransformImpl("world", "base", tf2::timeFromSec(4), rotation, translation, stamp);
		expectTransform(rotation, translation, Vector3(40, 0, 0), 0);
	}

	TEST(BufferCoreCache, OutOfOrderInsertsAndRepeatedStamps)
	{
		tf2::BufferCore buffer;
		ASSERT_TRUE(set(buffer, "world", "base", 20, Vector3(2, 0, 0)));
		ASSERT_TRUE(set(buffer, "world", "base", 10, Vector3(0, 0, 0)));
		ASSERT_TRUE(set(buffer, "world", "base", 15, Vector3(9, 0, 0)));
		// The second transform for stamp 15 replaces the first.
		ASSERT_TRUE(set(buffer, "world", "base", 15, Vector3(1, 0, 0)));
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		// Inserts arrive as 20, 10, 15, yet lookups interpolate in time order. At 12.5 the value
		// is halfway between 0 at 10 and 1 at 15, giving 0.5; at 17.5 it is halfway between 1 and
		// 2, giving 1.5.
		for (const auto& [t, x] : std::vector<std::pair<double, double>>{{10, 0}, {12.5, 0.5}, {15, 1}, {17.5, 1.5}, {20, 2}})
		{
			buffer.lookupTransformImpl("world", "base", tf2::timeFromSec(t), rotation, translation, stamp);
			expectTransform(rotation, translation, Vector3(x, 0, 0), 0);
		}
	}

	TEST(BufferCoreCache, AChangeOfParentIsNotInterpolatedAcross)
	{
		tf2::BufferCore buffer;
		ASSERT_TRUE(set(buffer, "world", "table", 0, Vector3(0, 0, 1), 0, true));
		ASSERT_TRUE(set(buffer, "world", "hand", 0, Vector3(5, 0, 0), 0, true));
		ASSERT_TRUE(set(buffer, "table", "cup", 10, Vector3(1, 0, 0)));
		ASSERT_TRUE(set(buffer, "hand", "cup", 20, Vector3(0, 0, 0)));
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		// At 15, cup has entries at 10 under table and at 20 under hand. The earlier entry is
		// taken whole: table (0,0,1) plus cup (1,0,0) gives (1,0,1), with no blend toward hand.
		buffer.lookupTransformImpl("world", "cup", tf2::timeFromSec(15), rotation, translation, stamp);
		expectTransform(rotation, translation, Vector3(1, 0, 1), 0);
		buffer.lookupTransformImpl("world", "cup", tf2::timeFromSec(20), rotation, translation, stamp);
		expectTransform(rotation, translation, Vector3(5, 0, 0), 0);
		std::string parent;
		ASSERT_TRUE(buffer._getParent("cup", tf2::timeFromSec(15), parent));
		EXPECT_EQ(parent, "table");
		ASSERT_TRUE(buffer._getParent("cup", tf2::TimePointZero, parent));
		EXPECT_EQ(parent, "hand");
		// world is a root, so it has no parent at any time.
		EXPECT_FALSE(buffer._getParent("world", tf2::TimePointZero, parent));
	}

	TEST(BufferCoreClear, KeepsStaticTransformsAndFrameNames)
	{
		tf2::BufferCore buffer;
		ASSERT_TRUE(set(buffer, "world", "base", 10, Vector3(1, 0, 0)));
		ASSERT_TRUE(set(buffer, "base", "sensor", 0, Vector3(0, 1, 0), 0, true));
		std::vector<std::string> before;
		buffer._getFrameStrings(before);

		// Drops the dynamic history but keeps the static link and every frame name.
		buffer.clear();

		std::vector<std::string> after;
		buffer._getFrameStrings(after);
		EXPECT_EQ(after, before);
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		buffer.lookupTransformImpl("base", "sensor", tf2::TimePointZero, rotation, translation, stamp);
		expectTransform(rotation, translation, Vector3(0, 1, 0), 0);
		// With base's dynamic data gone, any path through base has nothing to extrapolate from,
		// even toward the static sensor.
		EXPECT_THROW(buffer.lookupTransformImpl("world", "base", tf2::timeFromSec(10), rotation, translation, stamp),
		             tf2::ExtrapolationException);
		EXPECT_THROW(buffer.lookupTransformImpl("world", "sensor", tf2::TimePointZero, rotation, translation, stamp),
		             tf2::ExtrapolationException);
		std::string error;
		EXPECT_FALSE(buffer.canTransform("world", "sensor", tf2::TimePointZero, &error));
		EXPECT_EQ(error, "Lookup would require extrapolation: no data for frame [base] is in the buffer, when looking up transform from "
		                 "frame [sensor] to frame [world]");

		// Data older than what was held before clear() is taken again.
		ASSERT_TRUE(set(buffer, "world", "base", 2, Vector3(7, 0, 0)));
		buffer.lookupTransformImpl("world", "sensor", tf2::TimePointZero, rotation, translation, stamp);
		expectTransform(rotation, translation, Vector3(7, 1, 0), 0);
		// The lookup takes the stamp of the dynamic link; the static base to sensor link sets no
		// time of its own.
		EXPECT_EQ(stamp, tf2::timeFromSec(2));
	}

	TEST(BufferCoreStatic, SwitchingAFrameBetweenStaticAndDynamicReplacesItsHistory)
	{
		tf2::BufferCore buffer;
		ASSERT_TRUE(set(buffer, "world", "base", 10, Vector3(1, 0, 0)));
		// The static insert replaces the dynamic history, so a lookup at 99 s succeeds; static
		// data holds for any time.
		ASSERT_TRUE(set(buffer, "world", "base", 0, Vector3(2, 0, 0), 0, true));
		EXPECT_TRUE(buffer.canTransform("world", "base", tf2::timeFromSec(99)));
		ASSERT_TRUE(set(buffer, "world", "base", 30, Vector3(3, 0, 0)));
		// A dynamic insert replaces the static data in turn: 99 s now lies past the only stamp, 30
		// s.
		EXPECT_FALSE(buffer.canTransform("world", "base", tf2::timeFromSec(99)));
		EXPECT_TRUE(buffer.canTransform("world", "base", tf2::timeFromSec(30)));
	}

	TEST(BufferCoreDescribe, FrameListsAndDumps)
	{
		tf2::BufferCore buffer;
		// An empty buffer dumps as an empty YAML list and an empty string.
		EXPECT_EQ(buffer.allFramesAsYAML(), "[]");
		EXPECT_EQ(buffer.allFramesAsString(), "");
		std::vector<std::string> frames;
		buffer._getFrameStrings(frames);
		EXPECT_TRUE(frames.empty());

		ASSERT_TRUE(
		    buffer.setTransformImpl(tf2::Quaternion(), Vector3(1, 0, 0), "world", "base", tf2::timeFromSec(10), "robot_state", false));
		ASSERT_TRUE(
		    buffer.setTransformImpl(tf2::Quaternion(), Vector3(1, 0, 0), "world", "base", tf2::timeFromSec(12), "robot_state", false));
		ASSERT_TRUE(buffer.setTransformImpl(tf2::Quaternion(), Vector3(0, 1, 0), "base", "sensor", tf2::TimePointZero, "calib", true));

		buffer._getFrameStrings(frames);
		EXPECT_EQ(frames, (std::vector<std::string>{"base", "world", "sensor"}));
		// Only frames with a parent are listed, so world is absent.
		EXPECT_EQ(buffer.allFramesAsString(), "Frame base exists with parent world.\nFrame sensor exists with parent base.\n");
		// Queried at 13 s, base has stamps 10 and 12: an oldest-to-newest length of 2 s and a
		// delay of 13 − 12 = 1 s. The static sensor has stamp 0, a zero length and a 13 s delay.
		EXPECT_EQ(buffer.allFramesAsYAML(tf2::timeFromSec(13)), "base: \n"
		                                                        "  parent: 'world'\n"
		                                                        "  broadcaster: 'robot_state'\n"
		                                                        "  rate: 1.000\n"
		                                                        "  most_recent_transform: 12.000000\n"
		                                                        "  oldest_transform: 10.000000\n"
		                                                        "  transform_delay: 1.000\n"
		                                                        "  buffer_length: 2.000\n"
		                                                        "sensor: \n"
		                                                        "  parent: 'base'\n"
		                                                        "  broadcaster: 'calib'\n"
		                                                        "  rate: 10000.000\n"
		                                                        "  most_recent_transform: 0.000000\n"
		                                                        "  oldest_transform: 0.000000\n"
		                                                        "  transform_delay: 13.000\n"
		                                                        "  buffer_length: 0.000\n");
		EXPECT_TRUE(buffer._frameExists("world"));
		EXPECT_FALSE(buffer._frameExists("nowhere"));
		// base, the first frame created, is number 1; an unknown frame gives 0.
		EXPECT_EQ(buffer._lookupFrameNumber("base"), 1u);
		EXPECT_EQ(buffer._lookupFrameNumber("nowhere"), 0u);
	}

	TEST(BufferCoreConcurrency, LookupsWhileAnotherThreadWrites)
	{
		tf2::BufferCore buffer;
		ASSERT_TRUE(set(buffer, "base", "sensor", 0, Vector3(0, 1, 0), 0, true));
		ASSERT_TRUE(set(buffer, "world", "base", 0, Vector3(0, 0, 0)));
		std::atomic<bool> done{false};
		// Writes world to base at stamp i/100 with x = i, so each stamp says which x belongs to
		// it. Every 500 writes the writer calls clear(), which leaves the static base to sensor
		// link.
		std::thread writer(
		    [&]
		    {
			    for (int i = 1; i <= 2000; ++i)
			    {
				    set(buffer, "world", "base", i * 0.01, Vector3(i, 0, 0));
				    if (i % 500 == 0)
				    {
					    buffer.clear();
				    }
			    }
			    done = true;
		    });
		std::vector<std::thread> readers;
		std::atomic<int> wrong{0};
		for (int r = 0; r < 2; ++r)
		{
			readers.emplace_back(
			    [&]
			    {
				    // Readers loop until the writer's last write and mix lookups with frame
				    // listings. A lookup counts as wrong when its x does not match its stamp times
				    // 100, or when the static y = 1 from sensor is missing, that is, when one
				    // write's translation comes back with another write's stamp.
				    while (!done)
				    {
					    tf2::Quaternion rotation;
					    Vector3 translation;
					    tf2::TimePoint stamp;
					    try
					    {
						    buffer.lookupTransformImpl("world", "sensor", tf2::TimePointZero, rotation, translation, stamp);
						    // x is the index the writer used for this stamp.
						    if (std::fabs(translation.x() - std::round(tf2::timeToSec(stamp) * 100)) > 1e-6 || translation.y() != 1)
						    {
							    ++wrong;
						    }
					    }
					    catch (const tf2::TransformException&)
					    {
						    // Right after clear() there is nothing to find.
					    }
					    std::vector<std::string> frames;
					    buffer._getFrameStrings(frames);
				    }
			    });
		}
		writer.join();
		for (auto& reader : readers)
		{
			reader.join();
		}
		// Missing data after clear() is allowed, but no lookup may return a mismatched pair.
		EXPECT_EQ(wrong, 0);
	}
} // namespace
