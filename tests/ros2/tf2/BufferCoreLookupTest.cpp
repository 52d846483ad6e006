/*
 * Checks tf2::BufferCore lookups against transforms worked out by hand on the small tree that
 * buildTree draws, which each fixture's SetUp builds into a fresh buffer. Two value-parameterized
 * suites run one table row per test: Lookup compares the rotation, translation and stamp of a good
 * lookup and checks that canTransform agrees, while LookupError checks the exception type and text
 * and canTransform's error string for lookups that must fail. FixedFrameLookup covers the
 * six-argument form that moves a frame through a fixed frame between two times. A lookup time of 0
 * asks for the latest time that every link on the path has data for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Tf2TestHelpers.h"
#include "tf2/buffer_core.h"
#include "tf2/exceptions.h"

using tf2::Vector3;
using tf2_test::expectTransform;
using tf2_test::set;

namespace
{
	/// world
	/// |- base   dynamic: t=10 (1,0,0) yaw 0, t=20 (3,0,0) yaw 90
	/// |  |- sensor  static (0,1,0)
	/// |  '- tool    dynamic: t=10 and t=18 (0,0,2) yaw 90
	/// '- cam    dynamic, one entry: t=10 (0,0,5)
	/// a
	/// '- b      static (1,0,0), a tree of its own
	void buildTree(tf2::BufferCore& buffer)
	{
		// ASSERT_TRUE in a void helper ends only buildTree, not the calling test, so a failed
		// insert leaves a partial tree and later expectations fail with their own messages.
		ASSERT_TRUE(set(buffer, "world", "base", 10, Vector3(1, 0, 0), 0));
		ASSERT_TRUE(set(buffer, "world", "base", 20, Vector3(3, 0, 0), 90));
		// A static entry is given stamp 0 and still answers at any time, as the "static holds at
		// any time" row checks at t=5.
		ASSERT_TRUE(set(buffer, "base", "sensor", 0, Vector3(0, 1, 0), 0, true));
		ASSERT_TRUE(set(buffer, "base", "tool", 10, Vector3(0, 0, 2), 90));
		// Tool's newest entry is at 18 while base's is at 20, which makes 18 the latest common
		// time on any path through tool.
		ASSERT_TRUE(set(buffer, "base", "tool", 18, Vector3(0, 0, 2), 90));
		// With a single entry, cam can answer only at exactly t=10 or for the latest time.
		ASSERT_TRUE(set(buffer, "world", "cam", 10, Vector3(0, 0, 5), 0));
		ASSERT_TRUE(set(buffer, "a", "b", 0, Vector3(1, 0, 0), 0, true));
	}

	// One row of the Lookup table; translation and yawDegrees describe the expected transform that
	// maps source coordinates into target, and stamp is the stamp the lookup must report.
	struct LookupCase
	{
		const char* what;
		std::string target;
		std::string source;
		double time;
		Vector3 translation;
		double yawDegrees;
		double stamp;
	};

	// gtest finds this through argument-dependent lookup and prints only the row's description in
	// failure output, instead of dumping the raw bytes of the struct.
	void PrintTo(const LookupCase& c, std::ostream* os)
	{
		*os << c.what;
	}

	class Lookup : public ::testing::TestWithParam<LookupCase>
	{
	protected:
		void SetUp() override { buildTree(buffer); }
		tf2::BufferCore buffer;
	};

	TEST_P(Lookup, MatchesHandComputedTransform)
	{
		const LookupCase c = GetParam();
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		// Time 0 asks for the latest common time; the stamp output then holds the time that was
		// chosen, not 0.
		buffer.lookupTransformImpl(c.target, c.source, tf2::timeFromSec(c.time), rotation, translation, stamp);
		expectTransform(rotation, translation, c.translation, c.yawDegrees);
		EXPECT_EQ(stamp, tf2::timeFromSec(c.stamp));
		std::string error;
		// canTransform must accept every lookup that succeeds; the streamed error string is shown
		// only if it does not.
		EXPECT_TRUE(buffer.canTransform(c.target, c.source, tf2::timeFromSec(c.time), &error)) << error;

		// The tf2::Transform form maps points the same way.
		tf2::Transform transform;
		// The single-Transform overload must match the quaternion-and-vector one: a point is
		// rotated first and then translated.
		buffer.lookupTransformImpl(c.target, c.source, tf2::timeFromSec(c.time), transform, stamp);
		const Vector3 p(0.3, -0.7, 1.1);
		const Vector3 expected = tf2::quatRotate(rotation, p) + translation;
		EXPECT_NEAR(transform(p).distance(expected), 0.0, 1e-9);
	}

	// Half-turn rows need 2·cos45° = √2, for example inverting base at t=15, where (2,0,0) at yaw
	// 45 gives (-√2, √2, 0) at yaw -45.
	const double r2 = std::sqrt(2.0);

	// Worked row: world←tool at time 0 takes t=18, base is 0.8 of the way from t=10 to t=20, so x
	// = 1 + 0.8·2 = 2.6 and yaw = 72 + 90 = 162. A frame to itself gives the identity even when
	// the frame is unknown.
	INSTANTIATE_TEST_SUITE_P(
	    Tree, Lookup,
	    ::testing::Values(LookupCase{"one link up at the first stamp", "world", "base", 10, Vector3(1, 0, 0), 0, 10},
	                      LookupCase{"one link up at the last stamp", "world", "base", 20, Vector3(3, 0, 0), 90, 20},
	                      LookupCase{"halfway between stamps", "world", "base", 15, Vector3(2, 0, 0), 45, 15},
	                      LookupCase{"a quarter between stamps", "world", "base", 12.5, Vector3(1.5, 0, 0), 22.5, 12.5},
	                      LookupCase{"one link down, interpolated", "base", "world", 15, Vector3(-r2, r2, 0), -45, 15},
	                      LookupCase{"two links up through a static one", "world", "sensor", 10, Vector3(1, 1, 0), 0, 10},
	                      LookupCase{"two links up, rotated parent", "world", "sensor", 20, Vector3(2, 0, 0), 90, 20},
	                      LookupCase{"two links down", "sensor", "world", 10, Vector3(-1, -1, 0), 0, 10},
	                      LookupCase{"across siblings", "sensor", "tool", 10, Vector3(0, -1, 2), 90, 10},
	                      LookupCase{"across siblings, other way", "tool", "sensor", 10, Vector3(1, 0, -2), -90, 10},
	                      LookupCase{"two dynamic links interpolated", "world", "tool", 15, Vector3(2, 0, 2), 135, 15},
	                      LookupCase{"latest common time is the older chain end", "world", "tool", 0, Vector3(2.6, 0, 2), 162, 18},
	                      LookupCase{"latest common time only up to the common ancestor", "sensor", "tool", 0, Vector3(0, -1, 2), 90, 18},
	                      LookupCase{"latest of a dynamic link", "world", "base", 0, Vector3(3, 0, 0), 90, 20},
	                      LookupCase{"static only: latest has stamp zero", "base", "sensor", 0, Vector3(0, 1, 0), 0, 0},
	                      LookupCase{"static holds at any time", "base", "sensor", 5, Vector3(0, 1, 0), 0, 5},
	                      LookupCase{"single entry at its stamp", "world", "cam", 10, Vector3(0, 0, 5), 0, 10},
	                      LookupCase{"single entry as latest", "world", "cam", 0, Vector3(0, 0, 5), 0, 10},
	                      LookupCase{"across the root", "cam", "sensor", 10, Vector3(1, 1, -5), 0, 10},
	                      LookupCase{"a frame to itself", "base", "base", 7, Vector3(0, 0, 0), 0, 7},
	                      LookupCase{"an unknown frame to itself", "nowhere", "nowhere", 3, Vector3(0, 0, 0), 0, 3},
	                      LookupCase{"a frame to itself at the latest time", "base", "base", 0, Vector3(0, 0, 0), 0, 20},
	                      LookupCase{"a separate static tree", "a", "b", 0, Vector3(1, 0, 0), 0, 0}));

	// Picks the exception type that a LookupError row expects lookupTransformImpl to throw.
	enum class Error
	{
		Extrapolation,
		Connectivity,
		Lookup,
		InvalidArgument
	};

	struct ErrorCase
	{
		const char* what;
		std::string target;
		std::string source;
		double time;
		Error error;
		std::string message;
		// Lookup and canTransform word some failures differently, such as unknown frames, where
		// canTransform names both missing frames but the throw names only the first.
		std::string canTransformMessage; // empty: the same as message
	};

	void PrintTo(const ErrorCase& c, std::ostream* os)
	{
		*os << c.what;
	}

	class LookupError : public ::testing::TestWithParam<ErrorCase>
	{
	protected:
		void SetUp() override { buildTree(buffer); }
		tf2::BufferCore buffer;
	};

	// Returns what() of an exception of type E. Any other std::exception comes back under a prefix
	// and a normal return comes back as "no exception", so a wrong outcome shows up as a readable
	// mismatch in EXPECT_EQ rather than an escaped throw. The E handler must come before the
	// std::exception handler, or a derived E would be caught by the general one.
	template <typename E> std::string messageOf(const std::function<void()>& call)
	{
		try
		{
			call();
		}
		catch (const E& e)
		{
			return e.what();
		}
		catch (const std::exception& e)
		{
			return std::string("wrong exception type: ") + e.what();
		}
		return "no exception";
	}

	TEST_P(LookupError, ThrowsTheUpstreamExceptionAndText)
	{
		const ErrorCase c = GetParam();
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		// Captures by reference so that messageOf can run the same call under whichever exception
		// type the switch picks.
		const auto call = [&] { buffer.lookupTransformImpl(c.target, c.source, tf2::timeFromSec(c.time), rotation, translation, stamp); };
		std::string message;
		switch (c.error)
		{
		case Error::Extrapolation:
			message = messageOf<tf2::ExtrapolationException>(call);
			break;
		case Error::Connectivity:
			message = messageOf<tf2::ConnectivityException>(call);
			break;
		case Error::Lookup:
			message = messageOf<tf2::LookupException>(call);
			break;
		case Error::InvalidArgument:
			message = messageOf<tf2::InvalidArgumentException>(call);
			break;
		}
		EXPECT_EQ(message, c.message);

		std::string error;
		// Both canTransform overloads are checked, the one that fills an error string and the one
		// without it, and both must refuse.
		EXPECT_FALSE(buffer.canTransform(c.target, c.source, tf2::timeFromSec(c.time), &error));
		EXPECT_EQ(error, c.canTransformMessage.empty() ? c.message : c.canTransformMessage);
		EXPECT_FALSE(buffer.canTransform(c.target, c.source, tf2::timeFromSec(c.time)));
	}

	INSTANTIATE_TEST_SUITE_P(
	    Tree, LookupError,
	    ::testing::Values(
	        ErrorCase{"future", "world", "base", 25, Error::Extrapolation,
	                  "Lookup would require extrapolation into the future.  Requested time 25.000000 but the latest data is at time "
	                  "20.000000, when looking up transform from frame [base] to frame [world]",
	                  ""},
	        ErrorCase{"past", "world", "base", 5, Error::Extrapolation,
	                  "Lookup would require extrapolation into the past.  Requested time 5.000000 but the earliest data is at time "
	                  "10.000000, when looking up transform from frame [base] to frame [world]",
	                  ""},
	        ErrorCase{"one link of two is too old", "world", "tool", 19, Error::Extrapolation,
	                  "Lookup would require extrapolation into the future.  Requested time 19.000000 but the latest data is at time "
	                  "18.000000, when looking up transform from frame [tool] to frame [world]",
	                  ""},
	        ErrorCase{"missing on the target side", "tool", "world", 19, Error::Extrapolation,
	                  "Lookup would require extrapolation into the future.  Requested time 19.000000 but the latest data is at time "
	                  "18.000000, when looking up transform from frame [world] to frame [tool]",
	                  ""},
	        ErrorCase{"single entry, other time", "world", "cam", 10.5, Error::Extrapolation,
	                  "Lookup would require extrapolation at time 10.500000, but only time 10.000000 is in the buffer, when looking up "
	                  "transform from frame [cam] to frame [world]",
	                  ""},
	        ErrorCase{"separate trees, latest", "world", "b", 0, Error::Connectivity,
	                  "Could not find a connection between 'world' and 'b' because they are not part of the same tree.Tf has two or more "
	                  "unconnected trees.",
	                  ""},
	        ErrorCase{"separate trees, at a time", "b", "sensor", 10, Error::Connectivity,
	                  "Could not find a connection between 'b' and 'sensor' because they are not part of the same tree.Tf has two or more "
	                  "unconnected trees.",
	                  ""},
	        ErrorCase{"unknown target", "nowhere", "base", 0, Error::Lookup,
	                  "\"nowhere\" passed to lookupTransform argument target_frame does not exist. ",
	                  "canTransform: target_frame nowhere does not exist."},
	        ErrorCase{"unknown source", "world", "nowhere", 0, Error::Lookup,
	                  "\"nowhere\" passed to lookupTransform argument source_frame does not exist. ",
	                  "canTransform: source_frame nowhere does not exist."},
	        ErrorCase{"both unknown", "here", "there", 0, Error::Lookup,
	                  "\"here\" passed to lookupTransform argument target_frame does not exist. ",
	                  "canTransform: target_frame here does not exist. canTransform: source_frame there does not exist."},
	        ErrorCase{"empty frame id", "", "base", 0, Error::InvalidArgument,
	                  "Invalid argument passed to lookupTransform argument target_frame in tf2 frame_ids cannot be empty",
	                  "Invalid argument passed to canTransform argument target_frame in tf2 frame_ids cannot be empty"},
	        ErrorCase{"leading slash", "world", "/base", 0, Error::InvalidArgument,
	                  "Invalid argument \"/base\" passed to lookupTransform argument source_frame in tf2 frame_ids cannot start with a '/' "
	                  "like: ",
	                  "Invalid argument \"/base\" passed to canTransform argument source_frame in tf2 frame_ids cannot start with a '/' "
	                  "like: "}));

	// A plain fixture with the same tree, for the overloads that take a target time, a source time
	// and a fixed frame.
	class FixedFrameLookup : public ::testing::Test
	{
	protected:
		void SetUp() override { buildTree(buffer); }
		tf2::BufferCore buffer;
	};

	TEST_F(FixedFrameLookup, CarriesAPoseThroughTheFixedFrameAcrossTime)
	{
		// Where base stood at t=10, seen from base at t=20: world point (1,0,0) in base(20) = Rz(-90) * ((1,0,0) - (3,0,0)).
		tf2::Quaternion rotation;
		Vector3 translation;
		tf2::TimePoint stamp;
		// Argument order is target, target time, source, source time, fixed frame; the reported
		// stamp is the target time, 20, not the source time.
		buffer.lookupTransformImpl("base", tf2::timeFromSec(20), "base", tf2::timeFromSec(10), "world", rotation, translation, stamp);
		expectTransform(rotation, translation, Vector3(0, 2, 0), -90);
		EXPECT_EQ(stamp, tf2::timeFromSec(20));
		EXPECT_TRUE(buffer.canTransform("base", tf2::timeFromSec(20), "base", tf2::timeFromSec(10), "world"));

		// The static sensor taken at t=10 and seen from tool at t=15.
		buffer.lookupTransformImpl("tool", tf2::timeFromSec(15), "sensor", tf2::timeFromSec(10), "world", rotation, translation, stamp);
		// sensor(10) in world: (1,1,0) yaw 0; tool(15) in world: (2,0,2) yaw 135.
		const tf2::Quaternion toTool = tf2_test::yaw(-135);
		// The rotation is 0 − 135 = −135, since sensor has yaw 0 at t=10 and tool has yaw 135 at
		// t=15.
		expectTransform(rotation, translation, tf2::quatRotate(toTool, Vector3(1, 1, 0) - Vector3(2, 0, 2)), -135);
		EXPECT_EQ(stamp, tf2::timeFromSec(15));
	}

	TEST_F(FixedFrameLookup, ReportsEachHalfsErrors)
	{
		tf2::Transform transform;
		tf2::TimePoint stamp;
		// The target half fails here: base has no data after t=20, so asking at t=25 needs
		// extrapolation.
		EXPECT_THROW(buffer.lookupTransformImpl("base", tf2::timeFromSec(25), "base", tf2::timeFromSec(10), "world", transform, stamp),
		             tf2::ExtrapolationException);
		// Frame b lies in the separate a–b tree, so neither half can reach it as the fixed frame.
		EXPECT_THROW(buffer.lookupTransformImpl("base", tf2::timeFromSec(20), "base", tf2::timeFromSec(10), "b", transform, stamp),
		             tf2::ConnectivityException);
		EXPECT_THROW(buffer.lookupTransformImpl("base", tf2::timeFromSec(20), "base", tf2::timeFromSec(10), "nowhere", transform, stamp),
		             tf2::LookupException);
		std::string error;
		// This time the source half fails, since t=5 comes before base's first entry at t=10.
		EXPECT_FALSE(buffer.canTransform("base", tf2::timeFromSec(20), "base", tf2::timeFromSec(5), "world", &error));
		EXPECT_NE(error.find("extrapolation into the past"), std::string::npos) << error;
		error.clear();
		EXPECT_FALSE(buffer.canTransform("base", tf2::timeFromSec(20), "base", tf2::timeFromSec(5), "nowhere", &error));
		// canTransform names an unknown fixed frame by its role, in the same form it uses for
		// unknown target and source frames.
		EXPECT_EQ(error, "canTransform: fixed_frame nowhere does not exist.");
	}
} // namespace
