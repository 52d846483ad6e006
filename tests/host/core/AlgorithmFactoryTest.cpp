/*
 * Tests that AlgorithmFactory builds ids as factory name, dot, registered name, and that it
 * creates algorithms only when their createCompatible accepts the input. Creation applies presets
 * and global settings, and duplicate registrations and throwing creators are logged rather than
 * propagated. FactoryRegistry, a process-wide singleton, is tested for lookup, plug-in attribution
 * and clearing. Progress tasks are tested for how they report steps and stop work on cancel, and
 * IoAlgorithm for which user options each mode offers.
 */
#include <Tessaryn/Algorithms/AlgorithmFactory.h>
#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <gtest/gtest.h>

using namespace Tessaryn;

namespace
{
	// Accepts only an empty input list, which lets a test tell rejection apart from creation.
	struct EmptyOnly : Algorithm
	{
		Parameter<int> count{"count", 1, this};
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new EmptyOnly();
			return true;
		}
		void compute() override { setStatus(Success); }
	};

	struct Loader : IoAlgorithm
	{
		Loader() : IoAlgorithm(IoMode::Load, 1) {}
		bool fromSettings = false;
		// Static, so it is shared across tests; the test that sets it resets it at once.
		static inline bool shouldThrow = false;
		static bool createCompatible(const DataList&, Algorithm** out)
		{
			if (shouldThrow)
				throw std::runtime_error("bag library missing");
			if (out)
				*out = new Loader();
			return true;
		}
		void configureFromGlobalSettings() override { fromSettings = true; }
		void compute() override {}
	};
}

TEST(AlgorithmFactory, RegistrationIdsMarksAndCreation)
{
	AlgorithmFactory factory("ROS");
	factory.registerAlgorithm<EmptyOnly>("ROSMaster", "ROS;ROS Master");
	factory.registerAlgorithm<Loader>("ROSBag", "IO;ROS Bag");
	const auto all = factory.algorithmDescriptors();
	ASSERT_EQ(all.size(), 2u);
	// Factory name and registered name joined by a dot.
	EXPECT_EQ(all[0]->id, "ROS.ROSMaster");
	EXPECT_FALSE(all[0]->isIoAlgorithm);
	EXPECT_TRUE(all[1]->isIoAlgorithm);
	EXPECT_TRUE(all[0]->attributes.none());
	EXPECT_EQ(factory.idOf<Loader>(), "ROS.ROSBag");

	TrackingSequence seq;
	// A non-empty list is rejected by EmptyOnly, so no algorithm is made.
	EXPECT_EQ(factory.instantiateAlgorithm("ROS.ROSMaster", DataList{&seq}), nullptr);
	auto master = factory.instantiateAlgorithm("ROS.ROSMaster", DataList());
	ASSERT_NE(master, nullptr);
	EXPECT_EQ(master->factoryInfo().id, "ROS.ROSMaster");
	// The name is the part after the ';' of "ROS;ROS Master".
	EXPECT_EQ(master->factoryInfo().name, "ROS Master");
	// No compute has run yet, so the status is still Unknown.
	EXPECT_EQ(master->status(), Algorithm::Unknown);

	auto bag = factory.instantiateIoAlgorithm("ROS.ROSBag", DataList());
	ASSERT_NE(bag, nullptr);
	// Creating it as an IO algorithm also applies configureFromGlobalSettings.
	EXPECT_TRUE(static_cast<Loader*>(bag.get())->fromSettings);
	EXPECT_EQ(factory.instantiateAlgorithm("ROS.Nope", DataList()), nullptr);
}

TEST(AlgorithmFactory, DuplicateIdAndThrowingCreationAreLogged)
{
	Log::CapturingSink log;
	AlgorithmFactory factory("ROS");
	factory.registerAlgorithm<Loader>("ROSBag", "IO;ROS Bag");
	// A duplicate id keeps the first registration; only the warning is added.
	factory.registerAlgorithm<EmptyOnly>("ROSBag", "Other;Name");
	ASSERT_EQ(log.find("Algorithm already registered: ROS.ROSBag", Log::Warning).size(), 1u);
	EXPECT_EQ(log.find("Algorithm already registered", Log::Warning)[0].category, "AlgorithmFactory");
	EXPECT_EQ(factory.algorithmDescriptors().size(), 1u);

	Loader::shouldThrow = true;
	// The exception is caught, logged as an error, and turned into a null result.
	EXPECT_EQ(factory.instantiateAlgorithm("ROS.ROSBag", DataList()), nullptr);
	Loader::shouldThrow = false;
	const auto lines = log.find("Cannot create algorithm ", Log::Error);
	ASSERT_EQ(lines.size(), 1u);
	// The message names the algorithm by its registration string, not by its id.
	EXPECT_EQ(lines[0].text, "Cannot create algorithm IO;ROS Bag: bag library missing");
	EXPECT_EQ(lines[0].category, "");
}

TEST(AlgorithmFactory, PresetPropertiesConfigureTheCreatedAlgorithm)
{
	AlgorithmFactory factory;
	Properties preset;
	preset.setParam("count", 7);
	factory.registerAlgorithm<EmptyOnly>("Seven", "Test;Seven", {}, preset);
	// A factory without a name adds no prefix, so the id is just "Seven".
	auto a = factory.instantiateAlgorithm("Seven", DataList());
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(static_cast<EmptyOnly*>(a.get())->count.value(), 7);
}

TEST(FactoryRegistry, FindsAlgorithmsOfRegisteredFactories)
{
	auto factory = std::make_unique<AlgorithmFactory>("Reg");
	factory->registerAlgorithm<EmptyOnly>("One", "A;One");
	FactoryRegistry::get().registerFactories(std::move(factory), nullptr, nullptr, "Test.Plugin");
	auto a = FactoryRegistry::get().instantiateAlgorithm("Reg.One", DataList());
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->factoryInfo().name, "One");
	EXPECT_EQ(FactoryRegistry::get().pluginOf(FactoryRegistry::get().algorithmFactories().back()), "Test.Plugin");
	// Clearing the global registry removes the factory again, so it does not leak into other
	// tests.
	FactoryRegistry::get().clear();
	EXPECT_EQ(FactoryRegistry::get().instantiateAlgorithm("Reg.One", DataList()), nullptr);
}

#include <Tessaryn/Core/Progress.h>

namespace
{
	struct RecordingProgress : Progress
	{
		std::vector<std::string> events;
		void taskStarted(const Task& t) override { events.push_back("start " + t.text()); }
		void taskChanged(const Task& t) override { events.push_back(t.text() + " " + std::to_string(t.currentStep()) + "/" + std::to_string(t.steps())); }
		void taskFinished(const Task& t) override { events.push_back("end " + t.text()); }
	};

	// Loads in steps and stops at the first step after a cancel, as the bag loader does.
	struct SteppedLoader : IoAlgorithm
	{
		SteppedLoader() : IoAlgorithm(IoMode::Load, 1) {}
		int stepsDone = 0;
		void compute() override
		{
			// Set first so that returning early on a cancel leaves Error.
			setStatus(Error);
			Progress::Task task(progress(), 3, "Loading");
			for (int i = 0; i < 3; ++i)
			{
				// Trace: i = 0 reports 1/3, one step is done, and the progress is canceled; i = 1
				// reports 2/3, sees the cancel and returns, so stepsDone is 1.
				task.incrementStep(1);
				if (task.wasCanceled())
					return;
				++stepsDone;
				if (i == 0 && progress())
					progress()->cancel();
			}
			setStatus(Success);
		}
	};
}

TEST(Progress, TasksReportStepsAndCancellationStopsTheWork)
{
	SteppedLoader uncancelled;
	// Without a progress object no cancel is ever seen, so all three steps run.
	uncancelled.compute(); // without a progress object nothing is reported or cancelled
	EXPECT_EQ(uncancelled.status(), Algorithm::Success);

	RecordingProgress progress;
	SteppedLoader loader;
	loader.setProgress(&progress);
	loader.compute();
	EXPECT_EQ(loader.stepsDone, 1);
	EXPECT_EQ(loader.status(), Algorithm::Error);
	EXPECT_EQ(progress.events, (std::vector<std::string>{"start Loading", "Loading 1/3", "Loading 2/3", "end Loading"}));
	// The task removes itself from the progress when it goes out of scope.
	EXPECT_TRUE(progress.tasks().empty());
}

TEST(IoAlgorithm, UserOptionsFollowTheMode)
{
	struct Saver : IoAlgorithm
	{
		Saver() : IoAlgorithm(IoMode::Save, 1) {}
		Parameter<bool> compress{"compress", true, this};
		void compute() override {}
	} saver;
	// With flags (true, false) this Save-mode algorithm offers no options; with (false, true) its
	// "compress" parameter appears with its default of true.
	EXPECT_TRUE(saver.userOptions(true, false).empty());
	EXPECT_EQ(saver.userOptions(false, true).param<bool>("compress"), true);
}
