// The bag IO algorithm saving data as it arrives (a recording): a topic per item, appended
// pieces read back in order with their stamps, and a save that fails keeping what it wrote.

#include "bagimport/ROSBagIoAlgorithm.h"
#include "BagImportFixtures.h"
#include "bag/ROSBagReader.h"

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace bagimport_test;
namespace fs = std::filesystem;

namespace
{
	/// The save algorithm over empty items that name what is recorded, as the host makes it.
	struct Recording
	{
		// Each pair becomes one empty item: a TrackingSequence named through its constructor when
		// the flag is true, otherwise a SharedImageSet named afterwards. The index an item has
		// here is the index that savedName, savedCount and append use for it.
		explicit Recording(const std::vector<std::pair<std::string, bool>>& namesAndPoses, const std::string& path)
		{
			for (const auto& [name, isPoses] : namesAndPoses)
			{
				if (isPoses)
					items.push_back(std::make_unique<TrackingSequence>(name));
				else
				{
					items.push_back(std::make_unique<SharedImageSet>());
					items.back()->setName(name);
				}
				// The list keeps raw pointers into items, which owns them. Members are destroyed
				// in reverse order (algorithm, then list, then items), so no item is freed while
				// the algorithm or the list still points at it.
				list.add(items.back().get());
			}
			// Built only after every item has been added, so the algorithm sees the complete list
			// in its save mode.
			algorithm = std::make_unique<ROSBagIoAlgorithm>(list);
			algorithm->setLocation(path);
		}
		std::vector<std::unique_ptr<Data>> items;
		DataList list;
		std::unique_ptr<ROSBagIoAlgorithm> algorithm;
	};

	// Wraps frame i as a one-image set and moves its stamp to index 0, the shape of a single
	// sample handed to append during a recording.
	std::unique_ptr<SharedImageSet> oneFrame(const SharedImageSet& set, int i)
	{
		auto one = std::make_unique<SharedImageSet>();
		one->add(set.get(i));
		one->setTimestamp(0, set.timestamp(i));
		return one;
	}

	// The pose counterpart of oneFrame: one matrix with the stamp it had at index i.
	std::unique_ptr<TrackingSequence> onePose(const TrackingSequence& sequence, int i)
	{
		auto one = std::make_unique<TrackingSequence>();
		one->add(sequence.matrix(i), sequence.timestamp(i));
		return one;
	}
}

TEST(BagIncrementalSave, EveryItemGetsATopicOfItsOwnAndItsPiecesReadBackInOrder)
{
	for (const std::string storage : {"db3", "mcap"})
	{
		SCOPED_TRACE(storage);
		bag_test::TempDir dir;
		const std::string path = (dir / ("recorded." + storage)).string();
		// Names that differ only until they are made valid topic names, and the TF topic.
		Recording recording({{"/tool", true}, {"tool", true}, {"tool-1", true}, {"tool_1", true}, {"tf", true}, {"camera", false}}, path);
		ASSERT_TRUE(recording.algorithm->beginSave());
		// Topics by item index, assigned at beginSave before anything is appended.
		const std::vector<std::string> expected = {"/tool", "/tool_2", "/tool_1", "/tool_1_2", "/tf_2", "/camera"};
		for (size_t i = 0; i < expected.size(); ++i)
			EXPECT_EQ(recording.algorithm->savedName(static_cast<int>(i)), expected[i]);
		// Index 6 is one past the last item and gives an empty name.
		EXPECT_EQ(recording.algorithm->savedName(6), "");

		// Interleaved, as samples of several streams arrive.
		const auto images = frames();
		const auto sequence = poses();
		// Each round appends one frame to item 5 ("/camera") while frames last, then one pose to
		// item 1 ("/tool_2"). The other four items receive nothing.
		for (int i = 0; i < PoseCount; ++i)
		{
			if (i < FrameCount)
			{
				ASSERT_TRUE(recording.algorithm->append(5, *oneFrame(*images, i)));
			}
			ASSERT_TRUE(recording.algorithm->append(1, *onePose(*sequence, i)));
		}
		ASSERT_TRUE(recording.algorithm->finishSave());
		EXPECT_EQ(recording.algorithm->status(), 0);

		ROSBagReader reader(path);
		// Only items 1 and 5 received pieces, so only their two topics exist in the bag.
		EXPECT_EQ(reader.topicMetadata().size(), 2u) << "items that got nothing have no topic";
		auto set = reader.readSharedImageSet(ROSBagImportSpecification("/camera", ROSBagSelection()), nullptr);
		ASSERT_TRUE(set && set->size() == FrameCount);
		for (int i = 0; i < FrameCount; ++i)
		{
			EXPECT_NEAR(set->timestamp(i), images->timestamp(i), 1e-6);
			EXPECT_EQ(std::memcmp(set->mem(i)->data(), images->mem(i)->data(), images->mem(i)->byteSize()), 0);
		}
		// Item 1 was named "tool" and saved as "/tool_2", so its poses are read from that topic.
		auto read = reader.readTrackingSequence(ROSBagImportSpecification("/tool_2", ROSBagSelection()), nullptr);
		ASSERT_TRUE(read && read->size() == PoseCount);
		for (int i = 0; i < PoseCount; ++i)
			EXPECT_TRUE(read->matrix(i).isApprox(sequence->matrix(i), 1e-9)) << i;
	}
}

TEST(BagIncrementalSave, DataOfTheOtherKindIsRefusedAndFailsTheSaveKeepingWhatWasSaved)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "mixed.mcap").string();
	Recording recording({{"camera", false}}, path);
	ASSERT_TRUE(recording.algorithm->beginSave());
	// The first frame succeeds, so there is something on disk that the later failure must not
	// remove.
	ASSERT_TRUE(recording.algorithm->append(0, *oneFrame(*frames(), 0)));
	Log::CapturingSink log;
	// Item 0 is an image set, so a pose appended to it is refused with exactly one error.
	EXPECT_FALSE(recording.algorithm->append(0, *onePose(*poses(), 0)));
	EXPECT_EQ(log.count("", Log::Error), 1u);
	// Once failed, always failed: nothing more is written, and what was saved stays.
	EXPECT_FALSE(recording.algorithm->append(0, *oneFrame(*frames(), 1)));
	EXPECT_FALSE(recording.algorithm->finishSave());
	EXPECT_NE(recording.algorithm->status(), 0);
	// savedCount still counts the one frame written before the failure, and the bag on disk
	// agrees.
	EXPECT_EQ(recording.algorithm->savedCount(0), 1);
	EXPECT_EQ(recording.algorithm->savedName(0), "/camera");
	EXPECT_EQ(ROSBagReader(path).topicMetadata().at("/camera").messageCount, 1u);
}

TEST(BagIncrementalSave, ATargetThatIsTakenOrCannotBeMadeIsRefusedAndAnExistingBagKept)
{
	bag_test::TempDir dir;
	const std::string taken = (dir / "taken.db3").string();
	{
		// Makes a finished bag at the target so that the first case below meets an existing file.
		Recording first({{"camera", false}}, taken);
		ASSERT_TRUE(first.algorithm->beginSave());
		ASSERT_TRUE(first.algorithm->append(0, *oneFrame(*frames(), 0)));
		ASSERT_TRUE(first.algorithm->finishSave());
	}
	// Three refused targets: an existing bag, a path under /proc where no file can be created, and
	// an empty path. Each fails at beginSave with one logged error.
	for (const std::string& path : {taken, std::string("/proc/recorded.db3"), std::string()})
	{
		SCOPED_TRACE(path);
		Log::CapturingSink log;
		Recording recording({{"camera", false}}, path);
		EXPECT_FALSE(recording.algorithm->beginSave());
		EXPECT_EQ(log.count("", Log::Error), 1u);
		EXPECT_FALSE(recording.algorithm->append(0, *oneFrame(*frames(), 0)));
		EXPECT_FALSE(recording.algorithm->finishSave());
	}
	// The refused attempt on "taken" left the earlier bag and its single topic untouched.
	EXPECT_EQ(ROSBagReader(taken).topicMetadata().size(), 1u);

	// Abandoned: what was saved stays; a bag that got nothing goes, and the place is free again.
	const std::string abandoned = (dir / "abandoned.db3").string();
	Recording recording({{"camera", false}}, abandoned);
	ASSERT_TRUE(recording.algorithm->beginSave());
	ASSERT_TRUE(recording.algorithm->append(0, *oneFrame(*frames(), 0)));
	recording.algorithm->abandonSave();
	EXPECT_EQ(recording.algorithm->savedCount(0), 1);
	EXPECT_EQ(ROSBagReader(abandoned).topicMetadata().at("/camera").messageCount, 1u);

	// A bag abandoned before any append is removed. The same algorithm can then begin again on
	// that path.
	const std::string empty = (dir / "empty.mcap").string();
	Recording nothing({{"camera", false}}, empty);
	ASSERT_TRUE(nothing.algorithm->beginSave());
	nothing.algorithm->abandonSave();
	EXPECT_FALSE(fs::exists(empty));
	EXPECT_TRUE(nothing.algorithm->beginSave());
}

TEST(BagIncrementalSave, ARecordingThatRunsOutOfDiskKeepsWhatWasWritten)
{
	// Images larger than the space left, even compressed: the write fails as on a full disk.
	auto images = frames(40, 64, 48);
	// A 32-bit linear congruential generator; unsigned wrap-around gives the mod 2^32. The top 8
	// bits fill each byte, so the images stay large when compressed.
	std::uint32_t noise = 1;
	for (int i = 0; i < images->size(); ++i)
	{
		auto* bytes = static_cast<std::uint8_t*>(images->mem(i)->data());
		for (size_t k = 0; k < images->mem(i)->byteSize(); ++k)
			bytes[k] = static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
	}
	for (const std::string name : {"full.db3", "full.mcap"})
	{
		SCOPED_TRACE(name);
		bag_test::TempDir dir;
		const std::string path = (dir / name).string();
		const std::string counts = (dir / "counts").string();
		// The file-size limit is set in a child process only, so the test process and its other
		// files are not limited.
		const pid_t pid = fork();
		if (pid == 0)
		{
			// Without this, exceeding RLIMIT_FSIZE would kill the child with SIGXFSZ. Ignoring it
			// turns the oversize write into an EFBIG error the algorithm must handle.
			std::signal(SIGXFSZ, SIG_IGN);
			const rlimit limit{100 * 1024, 100 * 1024};
			setrlimit(RLIMIT_FSIZE, &limit);
			Recording recording({{"camera", false}}, path);
			bool appended = recording.algorithm->beginSave();
			int count = 0;
			// count advances only after a successful append, so when the loop ends it equals the
			// number of frames accepted.
			for (; appended && count < images->size(); count += appended ? 1 : 0)
				appended = recording.algorithm->append(0, *oneFrame(*images, count));
			// As the host does: finished after a failed append too.
			const bool finished = recording.algorithm->finishSave();
			// The child's memory is gone once it exits, so the two counts reach the parent through
			// a file in the temp dir.
			std::FILE* out = std::fopen(counts.c_str(), "w");
			std::fprintf(out, "%d %ld\n", count, recording.algorithm->savedCount(0));
			std::fclose(out);
			// _Exit skips destructors and atexit handlers in the forked copy. Exit code 0 means a
			// failure was reported, which is what the parent expects.
			std::_Exit(!appended || !finished ? 0 : 1);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		// Requires a normal exit; a child killed by a signal fails here.
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 0) << "a failure was reported";
		int appended = 0;
		long kept = 0;
		std::FILE* in = std::fopen(counts.c_str(), "r");
		ASSERT_NE(in, nullptr);
		ASSERT_EQ(std::fscanf(in, "%d %ld", &appended, &kept), 2);
		std::fclose(in);
		// What reached the disk is what the bag holds and what it says it holds.
		EXPECT_LE(kept, appended);
		if (name == "full.db3")
		{
			EXPECT_EQ(kept, appended);
		}
		// A bag that kept nothing must not be left on disk.
		if (kept == 0)
		{
			EXPECT_FALSE(fs::exists(path));
			continue;
		}
		ROSBagReader reader(path);
		auto set = reader.readSharedImageSet(ROSBagImportSpecification("/camera", ROSBagSelection()), nullptr);
		ASSERT_TRUE(set);
		EXPECT_EQ(set->size(), kept);
		for (int i = 0; i < set->size(); ++i)
			EXPECT_EQ(std::memcmp(set->mem(i)->data(), images->mem(i)->data(), images->mem(i)->byteSize()), 0) << i;
	}
}
