// The TF manager: lookups in millimetres with their stamp rules, on transforms put into its
// buffer here and on transforms broadcast by another process.

#include "RuntimeTestSupport.h"
#include "fixtures/StampedTransform.h"

#include "runtime/LogThrottle.h"
#include "runtime/TfManager.h"

#include <Tessaryn/Core/Log.h>

#include <tf2_ros/buffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using RuntimeTest::stampedTransform;
using RuntimeTest::waitUntil;
using Tessaryn::ROS::TessarynTfManager;
using TimePoint = TessarynTfManager::TimePoint;

namespace
{
	// Builds a TimePoint from nanoseconds since the epoch. For example, at(1500000000) is 1.5 s,
	// the stamp of a transform set at 1 s plus 500000000 ns.
	TimePoint at(std::int64_t ns) { return TimePoint(std::chrono::nanoseconds(ns)); }

	// The suite setup makes the first call to TessarynTfManager::instance() in the process and
	// keeps what it saw in statics. Only that first call can show how creation behaves when
	// threads race, and the tests below just read the recorded results.
	class TfManager : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			// The first use, from several threads at once.
			Tessaryn::Log::CapturingSink log;
			// Every thread spins on go, so their calls to instance() start as close together as
			// possible.
			std::atomic<bool> go{false};
			std::vector<TessarynTfManager*> seen(4, nullptr);
			std::vector<std::thread> threads;
			for (size_t i = 0; i < seen.size(); ++i)
				threads.emplace_back([&, i] {
					while (!go)
						std::this_thread::yield();
					seen[i] = TessarynTfManager::instance();
				});
			go = true;
			for (auto& t : threads)
				t.join();
			// This is true only if the first pointer is non-null and all four pointers equal it.
			s_sameInstance = seen.front() != nullptr && std::count(seen.begin(), seen.end(), seen.front()) == 4;
			// The sink covers the whole race, so exactly one 'Inited tf manager' debug line means
			// initialisation ran once.
			s_initLines = log.count("Inited tf manager", Tessaryn::Log::Debug);
		}

		static inline bool s_sameInstance = false;
		static inline size_t s_initLines = 0;
	};
}

TEST_F(TfManager, FirstUseFromSeveralThreadsBuildsOneManager)
{
	EXPECT_TRUE(s_sameInstance);
	EXPECT_EQ(s_initLines, 1u);
	EXPECT_NE(TessarynTfManager::instance()->tfBuffer(), nullptr);
}

// A translation of (1, 2, 3) m comes back as (1000, 2000, 3000) mm with an identity rotation. The
// stamp is the transform's own time: 1 s plus 500000000 ns gives 1500000000 ns.
TEST_F(TfManager, LatestTransformInMillimetresWithItsStamp)
{
	auto* tf = TessarynTfManager::instance();
	ASSERT_TRUE(tf->tfBuffer()->setTransform(stampedTransform("latest_parent", "latest_child", 1, 500000000u, 1, 2, 3), "test"));
	const auto found = tf->lookupTransform("latest_parent", "latest_child");
	ASSERT_TRUE(found.has_value());
	EXPECT_EQ(found->targetFrame, "latest_parent");
	EXPECT_EQ(found->sourceFrame, "latest_child");
	EXPECT_EQ(found->timestamp, std::optional<TimePoint>(at(1500000000)));
	EXPECT_TRUE(found->transform.translation().isApprox(Eigen::Vector3d(1000, 2000, 3000)));
	EXPECT_TRUE(found->transform.linear().isIdentity());
}

// The third setTransform argument makes the transform static. A static transform comes back with
// no stamp at all rather than a zero stamp, and its 0.5 m reads as 500 mm.
TEST_F(TfManager, LatestStaticTransformHasNoStamp)
{
	auto* tf = TessarynTfManager::instance();
	ASSERT_TRUE(tf->tfBuffer()->setTransform(stampedTransform("static_parent", "static_child", 0, 0, 0.5), "test", true));
	const auto found = tf->lookupTransform("static_parent", "static_child");
	ASSERT_TRUE(found.has_value());
	EXPECT_FALSE(found->timestamp.has_value());
	EXPECT_NEAR(found->transform.translation().x(), 500.0, 1e-9);
}

// A failed lookup logs exactly one error with an empty category. checkTfCanLookupTransform reports
// the same failure without logging anything.
TEST_F(TfManager, UnknownFrameGivesOneErrorLine)
{
	auto* tf = TessarynTfManager::instance();
	Tessaryn::Log::CapturingSink log;
	EXPECT_FALSE(tf->lookupTransform("nowhere", "nothing").has_value());
	const auto lines = log.find("Error looking up transform: ", Tessaryn::Log::Error);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines.front().category, "");
	// The sink is cleared so that any line logged by the check would show up.
	log.clear();
	EXPECT_FALSE(tf->checkTfCanLookupTransform("nowhere", "nothing"));
	EXPECT_TRUE(log.records().empty()) << "the check logs nothing";
}

TEST_F(TfManager, LookupAtAMessageStampUsesItsFullResolution)
{
	// The first transform is at 2000.0007 s: cut to whole milliseconds (2000.000 s) the lookup
	// would fall before it and fail.
	auto* tf = TessarynTfManager::instance();
	ASSERT_TRUE(tf->tfBuffer()->setTransform(stampedTransform("ns_parent", "ns_child", 2000, 700000u, 0.1), "test"));
	ASSERT_TRUE(tf->tfBuffer()->setTransform(stampedTransform("ns_parent", "ns_child", 2000, 100700000u, 0.2), "test"));
	// 2000 s plus 700000 ns is 2000000700000 ns, the exact stamp of the first transform.
	const TimePoint first = at(2000000700000LL);
	EXPECT_TRUE(tf->checkTfCanLookupTransform("ns_parent", "ns_child", first));
	const auto found = tf->lookupTransform("ns_parent", "ns_child", first);
	ASSERT_TRUE(found.has_value());
	EXPECT_EQ(found->timestamp, std::optional<TimePoint>(first));
	EXPECT_NEAR(found->transform.translation().x(), 100.0, 1e-9);

	// Halfway between the two: interpolated.
	const auto between = tf->lookupTransform("ns_parent", "ns_child", at(2000050700000LL));
	ASSERT_TRUE(between.has_value());
	EXPECT_NEAR(between->transform.translation().x(), 150.0, 1e-6);

	// The first stamp cut to whole milliseconds is 2000000000000 ns, 0.7 ms before any data, so
	// both calls must fail.
	const TimePoint truncated = at(2000000000000LL);
	EXPECT_FALSE(tf->checkTfCanLookupTransform("ns_parent", "ns_child", truncated));
	EXPECT_FALSE(tf->lookupTransform("ns_parent", "ns_child", truncated).has_value());
}

// TF one message behind a camera: every image's lookup extrapolates, each at its own time.
// Under the stream's throttle that is one line for the pair of frames, on one line even when a
// frame id holds a line break.
TEST_F(TfManager, RepeatedLookupFailuresOfAStreamGiveOneLinePerPairOfFrames)
{
	auto* tf = TessarynTfManager::instance();
	// The later loop checks that the line break inside this frame id never reaches a logged line.
	const std::string child = "lag_camera\n[ERROR] forged";
	ASSERT_TRUE(tf->tfBuffer()->setTransform(stampedTransform("lag_world", child, 3000, 0, 1), "test"));
	Tessaryn::ROS::LogThrottle throttle;
	Tessaryn::Log::CapturingSink log;
	{
		// The throttle applies only while this scope lives. The sink was created before the scope,
		// so it keeps the lines afterwards.
		Tessaryn::ROS::ScopedLogThrottle scope(throttle);
		for (int i = 1; i <= 5; ++i)
		{
			// Each time lies a further 33 ms past the only transform at 3000 s, so every call
			// extrapolates at a new time. The second call in each round fails on an unknown frame,
			// which makes a second pair of frames.
			EXPECT_FALSE(tf->lookupTransform("lag_world", child, at(3000000000LL + i * 33000000LL)).has_value());
			EXPECT_FALSE(tf->lookupTransform("lag_world", "lag_unknown", at(3000000000LL + i * 33000000LL)).has_value());
		}
	}
	const auto lines = log.find("Error looking up transform: ", Tessaryn::Log::Error);
	// The ten failures must collapse to two lines: one for lag_world with the camera frame and one
	// for lag_world with lag_unknown.
	ASSERT_EQ(lines.size(), 2u) << "one per pair of frames";
	EXPECT_NE(lines[0].text.find("extrapolation"), std::string::npos) << lines[0].text;
	for (const auto& line : lines)
		EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
}

// at(-1000000) is 1 ms before the epoch. It must not be read as the request for the latest
// transform, so the lookup fails with one error even though a transform exists.
TEST_F(TfManager, TimeBeforeTheEpochIsRefusedNotTakenForTheLatest)
{
	auto* tf = TessarynTfManager::instance();
	ASSERT_TRUE(tf->tfBuffer()->setTransform(stampedTransform("epoch_parent", "epoch_child", 5, 0, 1), "test"));
	Tessaryn::Log::CapturingSink log;
	EXPECT_FALSE(tf->lookupTransform("epoch_parent", "epoch_child", at(-1000000)).has_value());
	EXPECT_EQ(log.count("Error looking up transform: ", Tessaryn::Log::Error), 1u);
	EXPECT_FALSE(tf->checkTfCanLookupTransform("epoch_parent", "epoch_child", at(-1000000)));
}

TEST_F(TfManager, TransformsBroadcastByAnotherProcess)
{
	// GraphPeer::start returns null when GRAPH_PEER is unset or the peer never prints ready, and
	// the test is then skipped rather than failed.
	auto peer = RuntimeTest::GraphPeer::start();
	if (!peer)
		GTEST_SKIP() << "graph peer fixture not available (GRAPH_PEER)";
	auto* tf = TessarynTfManager::instance();
	// Wait for the peer's last dynamic transform: the earlier ones may arrive first.
	ASSERT_TRUE(waitUntil([&] {
		if (!tf->checkTfCanLookupTransform("peer_world", "peer_static"))
			return false;
		const auto latest = tf->lookupTransform("peer_world", "peer_tool");
		// 1000700700000 ns is 1000 s plus 700700000 ns, the stamp expected on the peer's last
		// dynamic transform.
		return latest && latest->timestamp == std::optional<TimePoint>(at(1000700700000LL));
	}));

	const auto frames = tf->listTfFrames();
	for (const char* frame : {"peer_world", "peer_static", "peer_tool"})
		EXPECT_NE(std::find(frames.begin(), frames.end(), frame), frames.end()) << frame;

	// peer_static is a static transform, so it has no stamp, and its (1, 2, 3) m appear in
	// millimetres.
	const auto fixed = tf->lookupTransform("peer_world", "peer_static");
	ASSERT_TRUE(fixed.has_value());
	EXPECT_FALSE(fixed->timestamp.has_value());
	EXPECT_TRUE(fixed->transform.translation().isApprox(Eigen::Vector3d(1000, 2000, 3000)));

	const auto latest = tf->lookupTransform("peer_world", "peer_tool");
	ASSERT_TRUE(latest.has_value());
	EXPECT_EQ(latest->timestamp, std::optional<TimePoint>(at(1000700700000LL)));
	EXPECT_NEAR(latest->transform.translation().x(), 300.0, 1e-9);

	// The exact stamp of the first broadcast transform, below a whole millisecond.
	const auto first = tf->lookupTransform("peer_world", "peer_tool", at(1000500700000LL));
	ASSERT_TRUE(first.has_value());
	EXPECT_NEAR(first->transform.translation().x(), 100.0, 1e-9);

	// The inverse direction: source frame coordinates mapped into the target frame.
	const auto inverse = tf->lookupTransform("peer_tool", "peer_world", at(1000500700000LL));
	ASSERT_TRUE(inverse.has_value());
	EXPECT_NEAR(inverse->transform.translation().x(), -100.0, 1e-9);
}

// A negative seconds field goes into the buffer. If tf2 accepts it, the manager must fail only
// that lookup, with one 'Invalid time stamp in message' error, and a well-formed transform set
// afterwards must still resolve.
TEST_F(TfManager, PeerTransformThatCannotBeConvertedFailsThatLookupOnly)
{
	auto* tf = TessarynTfManager::instance();
	// A stamp before the epoch, as a broken peer may send it.
	if (!tf->tfBuffer()->setTransform(stampedTransform("bad_parent", "bad_child", -5, 0, 1), "test"))
		GTEST_SKIP() << "tf2 refuses the stamp itself";
	Tessaryn::Log::CapturingSink log;
	EXPECT_FALSE(tf->lookupTransform("bad_parent", "bad_child").has_value());
	EXPECT_EQ(log.count("Invalid time stamp in message", Tessaryn::Log::Error), 1u);
	ASSERT_TRUE(tf->tfBuffer()->setTransform(stampedTransform("good_parent", "good_child", 5, 0, 1), "test"));
	EXPECT_TRUE(tf->lookupTransform("good_parent", "good_child").has_value());
}
