/*
 * Drives the Qt panels that wrap algorithms. The tests cover parameter editing and the compute
 * button, failure logging, custom widgets, the file-dialog path of IoController, the factory's
 * choice of panel, the main-thread hook, ApplicationController docking, ProgressDisplay and
 * DataModel removal. CountingAlgorithm is the shared test algorithm: its parameters become line
 * edits named after them, and compute turns the samples count into one TrackingSequence. Tests
 * that rely on deferred work spin the event loop with processEventsUntil, and flush DeferredDelete
 * events before looking for widgets that should be gone.
 */
#include "QtTestEnvironment.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/DefaultAlgorithmController.h>
#include <Tessaryn/Gui/DefaultControllerFactory.h>
#include <Tessaryn/Gui/IoController.h>
#include <Tessaryn/Gui/MainThread.h>
#include <Tessaryn/Gui/ProgressDisplay.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Gui/QtHelpers.h>
#include <Tessaryn/Streams/Stream.h>

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Tessaryn;

namespace UiTest
{
	// Counts compute calls and records the samples value each call saw. A negative count sets
	// Error and adds no output; otherwise compute adds one sequence named by sequenceName holding
	// that many identity poses, so samples 5 gives five entries.
	class CountingAlgorithm : public Algorithm
	{
	public:
		Parameter<int> samples{"samples", 2, this};
		Parameter<std::string> name{"sequenceName", "track", this};
		int computeCount = 0;
		int seenSamples = -1;

		CountingAlgorithm() { name.setLabel("Sequence name"); }
		void compute() override
		{
			++computeCount;
			seenSamples = samples;
			if (samples < 0)
			{
				setStatus(Error);
				return;
			}
			auto seq = std::make_unique<TrackingSequence>(name.value());
			for (int i = 0; i < samples; ++i)
				seq->add(Eigen::Matrix4d::Identity(), i);
			m_output.add(std::move(seq));
			setStatus(Success);
		}
		// Hands over the collected output by moving it out of the member.
		OwningDataList takeOutput() override { return std::move(m_output); }

	private:
		OwningDataList m_output;
	};

	// Records each parameter name the panel reports as changed, and keeps the compute button
	// enabled only while samples is not negative.
	class RecordingController : public DefaultAlgorithmController
	{
	public:
		using DefaultAlgorithmController::DefaultAlgorithmController;
		void onParameterChanged(const std::string& n) override
		{
			changed.push_back(n);
			// What a panel like "enable compute only for valid input" does.
			setComputeEnabled(static_cast<CountingAlgorithm*>(algorithm())->samples >= 0);
		}
		std::vector<std::string> changed;
	};

	TEST(DefaultAlgorithmController, ComputeButtonRunsTheAlgorithmWithThePanelValues)
	{
		CountingAlgorithm algorithm;
		// Going by the checks here and in FlagsAndCustomWidget, true shows the compute button and
		// false leaves computing to the button rather than to each edit.
		RecordingController controller(&algorithm, "Counting", true, false);
		controller.init();
		EXPECT_EQ(controller.findChild<QLabel*>("title")->text(), "Counting");
		auto* samples = controller.findChild<QLineEdit*>("samples");
		ASSERT_NE(samples, nullptr);
		EXPECT_EQ(samples->text(), "2");
		// A parameter's label widget is named with a _label suffix and shows the text given to
		// setLabel, not the key.
		EXPECT_EQ(controller.findChild<QLabel*>("sequenceName_label")->text(), "Sequence name");

		samples->selectAll();
		// selectAll comes first so that typing 5 replaces the 2 instead of being appended to it.
		QTest::keyClicks(samples, "5");
		EXPECT_EQ(algorithm.samples.value(), 5) << "edits reach the algorithm at once";
		ASSERT_FALSE(controller.changed.empty());
		EXPECT_EQ(controller.changed.back(), "samples");

		QSignalSpy computed(&controller, &DefaultAlgorithmController::computed);
		auto* button = controller.findChild<QPushButton*>("computeButton");
		ASSERT_NE(button, nullptr);
		EXPECT_FALSE(button->isHidden());
		QTest::mouseClick(button, Qt::LeftButton);
		EXPECT_EQ(algorithm.computeCount, 1);
		EXPECT_EQ(algorithm.seenSamples, 5);
		ASSERT_EQ(computed.count(), 1);
		// The signal carries the status, which is 0 here after a Success.
		EXPECT_EQ(computed.first().first().toInt(), 0);
		auto output = controller.takeOutput();
		ASSERT_EQ(output.size(), 1);
		EXPECT_EQ(static_cast<TrackingSequence*>(output.getItem(0))->size(), 5u);

		// The panel may keep the button disabled while the input is invalid.
		samples->setText("-1");
		// Setting the text from code still reports a change, so RecordingController has disabled
		// the button before the click.
		EXPECT_FALSE(button->isEnabled());
		QTest::mouseClick(button, Qt::LeftButton);
		EXPECT_EQ(algorithm.computeCount, 1) << "a disabled button runs nothing";
	}

	TEST(DefaultAlgorithmController, FailedComputeIsLoggedAndKeepsNoOutput)
	{
		CountingAlgorithm algorithm;
		// A negative count makes compute set Error, which the panel logs as a warning with status
		// 1.
		algorithm.samples = -3;
		DefaultAlgorithmController controller(&algorithm, "", true, false);
		controller.init();
		Log::CapturingSink log;
		controller.onCompute();
		EXPECT_EQ(log.count("failed with status 1", Log::Warning), 1u);
		EXPECT_TRUE(controller.takeOutput().empty());
	}

	TEST(DefaultAlgorithmController, FlagsAndCustomWidget)
	{
		CountingAlgorithm algorithm;
		// Here false hides the compute button and true runs compute on each edit.
		DefaultAlgorithmController controller(&algorithm, "", false, true);
		controller.init();
		EXPECT_TRUE(controller.computeButton()->isHidden());
		EXPECT_TRUE(controller.findChild<QLabel*>("title")->isHidden()) << "no title, no factory name";
		// computeOnChange: every edit runs the algorithm.
		controller.findChild<QLineEdit*>("samples")->setText("1");
		EXPECT_EQ(algorithm.computeCount, 1);

		auto* custom = new QLabel("stream properties");
		custom->setObjectName("custom");
		controller.setCustomWidget("sequenceName", custom);
		// The replaced line edit is deleted later, so posted deletions are flushed before
		// searching for it.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		EXPECT_EQ(controller.findChild<QLineEdit*>("sequenceName"), nullptr);
		EXPECT_EQ(controller.findChild<QLabel*>("custom"), custom);
		// A parameter given a custom widget leaves the panel's properties, while samples stays.
		EXPECT_FALSE(controller.currentProperties().hasParam("sequenceName"));
		EXPECT_TRUE(controller.currentProperties().hasParam("samples"));
	}

	// Keeps sub-properties of its own, shown by a custom widget in its panel.
	class OptionsAlgorithm : public CountingAlgorithm
	{
	public:
		int level = 1;
		// Reads level from an Options sub-group when one is present; p may be null.
		void configure(const Properties* p) override
		{
			CountingAlgorithm::configure(p);
			if (const Properties* options = p ? p->subProperties("Options") : nullptr)
				options->param("level", level);
		}
		// Writes level into an Options sub-group and creates the group if needed.
		void configuration(Properties* p) const override
		{
			CountingAlgorithm::configuration(p);
			p->subProperties("Options", true)->setParam("level", level);
		}
	};

	TEST(DefaultAlgorithmController, AnEditWritesOnlyTheEditedEntry)
	{
		OptionsAlgorithm algorithm;
		DefaultAlgorithmController controller(&algorithm, "", true, false);
		controller.init();
		controller.setCustomWidget("Options", new QLabel("options"));
		// The custom widget's owner changes the algorithm directly.
		algorithm.level = 7;
		// Editing samples must write only that entry. The panel still holds Options with level 1
		// from init, and writing that copy back would undo the 7.
		controller.findChild<QLineEdit*>("samples")->setText("9");
		EXPECT_EQ(algorithm.samples.value(), 9);
		EXPECT_EQ(algorithm.level, 7) << "the panel's stale copy of the options must not come back";
		// Computing must not restore the stale copy either.
		controller.onCompute();
		EXPECT_EQ(algorithm.level, 7);
		EXPECT_EQ(algorithm.computeCount, 1);
	}

	class LoadAlgorithm : public IoAlgorithm
	{
	public:
		// A load-mode IoAlgorithm whose compute fails with InvalidInput only for the location
		// /missing.
		LoadAlgorithm() : IoAlgorithm(IoMode::Load, 0) {}
		void compute() override
		{
			++computeCount;
			setStatus(location() == "/missing" ? InvalidInput : Success);
		}
		int computeCount = 0;
	};

	TEST(IoController, RunsThroughTheFileDialogHook)
	{
		PrivateSettings settings;
		struct Case
		{
			QString answer;
			int computes;
			bool keptData;
			int status;
		};
		// Each case gives the dialog's answer and what follows from it. A path runs compute once
		// and keeps data. An empty answer runs nothing and closes without data, so its status is
		// never checked. The /missing path runs and finishes with status 2.
		for (const Case& c : {Case{"/data/bag.db3", 1, true, 0}, Case{"", 0, false, -99}, Case{"/missing", 1, true, 2}})
		{
			LoadAlgorithm algorithm;
			algorithm.setFactoryInfo({"Test.Load", "Test Load", {}});
			std::vector<QtHelpers::FileDialogRequest> requests;
			// The hook records each request and answers with the case's path; the previous hook is
			// put back once the run has closed.
			auto previous = QtHelpers::setFileDialogHook([&](const QtHelpers::FileDialogRequest& r) {
				requests.push_back(r);
				return c.answer;
			});
			auto controller = createAndInitController(&algorithm);
			auto* io = dynamic_cast<IoController*>(controller.get());
			ASSERT_NE(io, nullptr);
			// An IoController offers only NoPanel, so it has no dockable panel.
			EXPECT_EQ(io->supportedLocations(), std::vector<int>{AlgorithmController::NoPanel});
			QSignalSpy finished(io, &IoController::finished);
			ASSERT_TRUE(processEventsUntil([&] { return controller->closeWasRequested(); })) << "run() is scheduled by init()";
			QtHelpers::setFileDialogHook(previous);

			ASSERT_EQ(requests.size(), 1u);
			EXPECT_EQ(requests[0].kind, QtHelpers::FileDialogRequest::OpenFile);
			EXPECT_EQ(requests[0].caption, "Load data");
			EXPECT_TRUE(requests[0].filter.endsWith("All files (*)"));
			EXPECT_EQ(algorithm.computeCount, c.computes) << c.answer.toStdString();
			EXPECT_EQ(controller->lastCloseKeptData(), c.keptData);
			// The location and the finished status are checked only when compute ran.
			if (c.computes)
			{
				EXPECT_EQ(algorithm.location(), c.answer.toStdString());
				ASSERT_EQ(finished.count(), 1);
				EXPECT_EQ(finished.first().first().toInt(), c.status);
			}
		}
	}

	TEST(DefaultControllerFactory, PicksThePanelByAlgorithmKind)
	{
		DefaultControllerFactory factory;
		CountingAlgorithm plain;
		LoadAlgorithm load;
		// The factory gives a plain algorithm a DefaultAlgorithmController with a widget, gives an
		// IoAlgorithm an IoController without one, and gives a null algorithm nothing.
		std::unique_ptr<AlgorithmController> a(factory.create(&plain));
		std::unique_ptr<AlgorithmController> b(factory.create(&load));
		EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(a.get()), nullptr);
		EXPECT_NE(AlgorithmController::widgetOf(a.get()), nullptr);
		EXPECT_NE(dynamic_cast<IoController*>(b.get()), nullptr);
		EXPECT_EQ(AlgorithmController::widgetOf(b.get()), nullptr);
		EXPECT_EQ(factory.create(nullptr), nullptr);
	}

	TEST(MainThreadHook, WorkFromOtherThreadsRunsOnTheQtThread)
	{
		EXPECT_TRUE(Gui::mainThreadHookInstalled()) << "installed when the application was built";
		EXPECT_TRUE(MainThread::isMainThread());
		std::atomic<bool> ran{false};
		QThread* ranOn = nullptr;
		std::thread worker([&] {
			runOnMainThread([&] {
				ranOn = QThread::currentThread();
				ran = true;
			});
		});
		worker.join();
		// The worker has been joined, so the queued function can only run once the Qt event loop
		// is processed.
		EXPECT_FALSE(ran) << "queued, not run on the worker";
		ASSERT_TRUE(processEventsUntil([&] { return ran.load(); }));
		EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
	}
}

namespace UiTest
{
	TEST(ApplicationController, OpenPanelsComputeIntoTheDataModelAndCloseOnRequest)
	{
		QMainWindow window;
		{
			ApplicationController app(&window);
			// The controller is the instance while it lives, and the instance is null again after
			// its scope ends.
			EXPECT_EQ(ApplicationController::instance(), &app);
			auto algorithm = std::make_unique<CountingAlgorithm>();
			algorithm->setFactoryInfo({"Test.Counting", "Counting", {}});
			AlgorithmController* controller = app.openAlgorithm(std::move(algorithm));
			ASSERT_NE(controller, nullptr);
			ASSERT_EQ(app.openAlgorithmCount(), 1);
			// The dock takes the factory id as its object name.
			auto* dock = window.findChild<QDockWidget*>("Test.Counting");
			ASSERT_NE(dock, nullptr) << "the panel is shown in the main window";
			auto* button = dock->findChild<QPushButton*>("computeButton");
			ASSERT_NE(button, nullptr);
			button->click();
			ASSERT_EQ(app.dataModel().size(), 1);
			// The output lands in the data model under the sequence's default name.
			EXPECT_EQ(app.dataModel().item(0)->name(), "track");

			controller->closeAlgorithm(true);
			EXPECT_EQ(app.openAlgorithmCount(), 1) << "closed from the event loop, not inside the controller";
			ASSERT_TRUE(processEventsUntil([&] { return app.openAlgorithmCount() == 0; }));
			// Flushes the dock's deferred deletion before checking that it is gone.
			QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
			EXPECT_EQ(window.findChild<QDockWidget*>("Test.Counting"), nullptr);
			EXPECT_EQ(app.dataModel().size(), 1) << "the data outlives the panel";

			// Panels still open when the application goes are closed with it.
			app.openAlgorithm(std::make_unique<CountingAlgorithm>());
		}
		EXPECT_EQ(ApplicationController::instance(), nullptr);
	}
}

namespace UiTest
{
	TEST(ProgressDisplay, ShowsTheRunningTaskAndCancels)
	{
		ProgressDisplay display;
		EXPECT_TRUE(display.isHidden());
		Progress* progress = display.progress();
		EXPECT_EQ(display.progress(), progress) << "the same progress while nothing was cancelled";
		{
			Progress::Task outer(progress, 4, "Reading bag");
			// Two of four steps are done, so the bar shows maximum 4 and value 2 next to the
			// task's text.
			outer.incrementStep(2);
			EXPECT_FALSE(display.isHidden());
			EXPECT_EQ(display.bar()->maximum(), 4);
			EXPECT_EQ(display.bar()->value(), 2);
			EXPECT_EQ(display.text()->text(), "Reading bag");
			{
				// A nested task takes over the text while it lives.
				Progress::Task inner(progress, 10, "/camera/image");
				inner.incrementStep();
				EXPECT_EQ(display.text()->text(), "/camera/image");
			}
			EXPECT_EQ(display.text()->text(), "Reading bag") << "the outer task shows again";
			display.cancelButton()->click();
			EXPECT_TRUE(outer.wasCanceled());
			EXPECT_EQ(display.progress(), progress) << "no fresh progress while the cancelled one runs";

			// Reports from a worker thread reach the widgets through the event loop.
			std::thread worker([&] { outer.setCurrentStep(3); });
			worker.join();
			// The value changes only once posted events are processed on this thread.
			ASSERT_TRUE(processEventsUntil([&] { return display.bar()->value() == 3; }));
		}
		EXPECT_TRUE(display.isHidden());
		Progress* next = display.progress();
		// After the cancelled task ends, progress() hands out a new Progress; the old one stays
		// cancelled.
		EXPECT_NE(next, progress);
		EXPECT_FALSE(next->isCanceled()) << "a cancel does not stop the next algorithm";
		EXPECT_TRUE(progress->isCanceled());
	}
}

namespace UiTest
{
	TEST(DataModel, AStreamIsClosedBeforeItIsRemoved)
	{
		// Whatever feeds a stream detaches on its close; the model closes before deleting.
		struct Watched : Tessaryn::Stream
		{
			// Logs close and destruction to the shared vector so that their order can be checked.
			explicit Watched(std::vector<std::string>& log) : Stream("watched"), m_log(log) {}
			~Watched() override { m_log.push_back("destroyed"); }
			bool closeImpl() override
			{
				m_log.push_back("closed");
				return true;
			}
			std::vector<std::string>& m_log;
		};
		std::vector<std::string> log;
		DataModel model;
		auto* stream = static_cast<Tessaryn::Stream*>(model.add(std::make_unique<Watched>(log)));
		ASSERT_TRUE(stream->startAsync().get());
		int closeRequests = 0;
		stream->aboutToClose.connect([&] { ++closeRequests; });
		// remove fires aboutToClose once, runs closeImpl, and only then destroys the stream, which
		// gives the log order closed, destroyed.
		EXPECT_TRUE(model.remove(stream));
		EXPECT_EQ(closeRequests, 1);
		EXPECT_EQ(log, (std::vector<std::string>{"closed", "destroyed"}));
		EXPECT_EQ(model.size(), 0);
		// A pointer the model no longer holds is refused with false.
		EXPECT_FALSE(model.remove(stream));
	}
}
