// A bag's pose stream controlled from its own data slot: one play thread replays the bag.

#include "BagImportFixtures.h"
#include "bagimport/ROSBagSeekableStreamIoAlgorithm.h"
#include "bagimport/SeekableTrackingStream.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace bagimport_test;

TEST(BagReplayControl, APoseStreamResetFromItsSlotReplaysEveryPoseOnce)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "camera.mcap").string();
	writeCameraBag(path);
	ROSBagSeekableStreamIoAlgorithm algorithm;
	algorithm.setLocation(path);
	algorithm.setSelectedTopics({ROSBagImportSpecification("/pose", ROSBagSelection())});
	algorithm.compute();
	OwningDataList out = algorithm.takeOutput();
	auto* tracking = dynamic_cast<SeekableTrackingStream*>(out.getItem(0));
	ASSERT_NE(tracking, nullptr);
	tracking->setUnpaced(true);

	// Pose i of the fixture lies at z = 3 i.
	std::mutex mutex;
	std::condition_variable cv;
	std::vector<int> played;
	bool ended = false;
	// Each pose's index is recovered as round(z / 3). When the second pose arrives, the stream is
	// reset from inside this same slot, after the mutex has been released.
	tracking->dataSignal.connect(
	    [&](std::shared_ptr<const StreamData> data)
	    {
		    const auto& instruments = dynamic_cast<const TrackingStreamData&>(*data).instruments();
		    bool first = false;
		    {
			    std::lock_guard<std::mutex> lock(mutex);
			    played.push_back(static_cast<int>(std::lround(instruments.at(0).matrix(2, 3) / 3.0)));
			    first = played.size() == 2;
		    }
		    if (first)
			    tracking->reset();
	    });
	// The mutex guards both played and ended, which are shared with the test thread that waits on
	// cv.
	tracking->endReached.connect(
	    [&]
	    {
		    std::lock_guard<std::mutex> lock(mutex);
		    ended = true;
		    cv.notify_all();
	    });
	ASSERT_TRUE(tracking->startAsync().get());
	{
		std::unique_lock<std::mutex> lock(mutex);
		// The test waits up to 20 s for the end, then checks that ended is set.
		ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended; }));
	}
	ASSERT_TRUE(tracking->stopAsync().get());
	// Poses 0 and 1 play before the reset; after it, every pose from 0 to PoseCount - 1 plays
	// exactly once.
	std::vector<int> expected = {0, 1};
	for (int i = 0; i < PoseCount; ++i)
		expected.push_back(i);
	std::lock_guard<std::mutex> lock(mutex);
	EXPECT_EQ(played, expected);
}
