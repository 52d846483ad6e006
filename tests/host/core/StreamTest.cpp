/*
 * Drives the Stream state machine through ScriptedStream, whose four hooks are std::functions held
 * in a Script shared with the test. That lets each test swap a hook before it requests a
 * transition and then read the hook calls back, which are recorded under the Script's mutex
 * because hooks can run on a thread other than the test's. Later groups cover TrackingStream's
 * instrument table and signals, StreamForwarder feeding a RecordingOutStream while the streams at
 * either end are closed, restarted or destroyed, a stream's lifetime handle, and TypedImage and
 * StreamData conversions.
 */
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/TypedImage.h>
#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/OutStream.h>
#include <Tessaryn/Streams/StreamData.h>
#include <Tessaryn/Streams/StreamForwarder.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace Tessaryn;
using namespace std::chrono_literals;

namespace
{
	// Hooks are plain functions so that each test scripts what a transition does.
	struct Script
	{
		// Each hook succeeds by default; a test replaces just the one it needs.
		std::function<bool()> open = [] { return true; };
		std::function<bool()> start = [] { return true; };
		std::function<bool()> stop = [] { return true; };
		std::function<bool()> close = [] { return true; };
		// Guards calls, because hooks may run while the test thread reads the list.
		std::mutex mutex;
		std::vector<std::string> calls;

		void record(const std::string& call)
		{
			std::lock_guard<std::mutex> lock(mutex);
			calls.push_back(call);
		}
		// Returns a copy taken under the lock.
		std::vector<std::string> recorded()
		{
			std::lock_guard<std::mutex> lock(mutex);
			return calls;
		}
	};

	class ScriptedStream : public ImageStream
	{
	public:
		// The script is shared, so the test can keep editing hooks after handing it over.
		explicit ScriptedStream(std::shared_ptr<Script> script) : ImageStream("scripted"), m_script(std::move(script)) {}
		// Like every stream whose hooks use members: closed before the members go.
		~ScriptedStream() override
		{
			// Waits for the close to finish; tests that leave a failing hook installed, or that
			// want queued transitions dropped, turn this off.
			if (m_closeOnDestruction)
				closeAsync().get();
		}
		void setCloseOnDestruction(bool close) { m_closeOnDestruction = close; }

	protected:
		bool openImpl() override { return call("open", m_script->open); }
		bool startImpl() override { return call("start", m_script->start); }
		bool stopImpl() override { return call("stop", m_script->stop); }
		bool closeImpl() override { return call("close", m_script->close); }

	private:
		// Records before running the hook, so a hook that fails or throws is still listed.
		bool call(const std::string& name, const std::function<bool()>& hook)
		{
			m_script->record(name);
			return hook();
		}
		std::shared_ptr<Script> m_script;
		bool m_closeOnDestruction = true;
	};

	// Waits, bounded, for a condition other threads make true.
	bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s)
	{
		// Polls every millisecond; returns true as soon as the condition holds, and false once the
		// limit has passed without it.
		const auto end = std::chrono::steady_clock::now() + limit;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > end)
				return false;
			std::this_thread::sleep_for(1ms);
		}
		return true;
	}

	using Transition = std::pair<int, int>;
}

TEST(Stream, StartOpensFirstAndEveryTransitionIsSignalledWithPreviousThenNewState)
{
	auto script = std::make_shared<Script>();
	ScriptedStream stream(script);
	std::mutex mutex;
	std::vector<Transition> transitions;
	std::vector<bool> runningDuringStart;
	stream.stateChanged.connect([&](Stream::State previous, Stream::State next) {
		std::lock_guard<std::mutex> lock(mutex);
		transitions.emplace_back(previous, next);
	});
	script->start = [&] {
		// Reads isRunning from inside the start hook, while the stream is still starting.
		runningDuringStart.push_back(stream.isRunning());
		return true;
	};

	EXPECT_EQ(stream.currentState(), Stream::Closed);
	EXPECT_TRUE(stream.startAsync().get());
	// The numbered states follow from the traced transitions: 0 is Closed, 2 Open, 3 Starting (the
	// state inside the start hook), 4 Running and 5 Stopping, with 1 lying between Closed and Open
	// and 6 between Open and Closed.
	EXPECT_EQ(stream.currentState(), 4);
	EXPECT_TRUE(stream.isRunning());
	// Already Running: no hook runs, so "start" is recorded only once.
	EXPECT_TRUE(stream.startAsync().get()) << "starting a running stream is no transition";
	EXPECT_TRUE(stream.stopAsync().get());
	EXPECT_FALSE(stream.isRunning());
	EXPECT_TRUE(stream.closeAsync().get());
	// Closing a closed stream succeeds without calling the close hook again.
	EXPECT_TRUE(stream.closeAsync().get());

	EXPECT_EQ(script->recorded(), (std::vector<std::string>{"open", "start", "stop", "close"}));
	EXPECT_EQ(runningDuringStart, std::vector<bool>{true}) << "state 3 counts as running";
	std::lock_guard<std::mutex> lock(mutex);
	// Start from Closed goes through 1 and 2 (open) before 3 and 4; stop goes 4, 5, 2; close goes
	// 2, 6, 0.
	EXPECT_EQ(transitions, (std::vector<Transition>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 2}, {2, 6}, {6, 0}}));
}

TEST(Stream, CloseOfARunningStreamStopsItFirst)
{
	auto script = std::make_shared<Script>();
	ScriptedStream stream(script);
	// The start's future is dropped; the close then runs after it, stopping the running stream
	// before closing it.
	stream.startAsync();
	EXPECT_TRUE(stream.closeAsync().get());
	EXPECT_EQ(script->recorded(), (std::vector<std::string>{"open", "start", "stop", "close"}));
	EXPECT_EQ(stream.currentState(), Stream::Closed);
}

TEST(Stream, FailedHooksLeaveTheStateBeforeTheTransition)
{
	struct Case
	{
		const char* failing;
		Stream::State before;
		std::function<std::future<bool>(Stream&)> request;
		Stream::State after;
	};
	const std::vector<Case> cases = {
		{"open", Stream::Closed, [](Stream& s) { return s.openAsync(); }, Stream::Closed},
		{"start", Stream::Open, [](Stream& s) { return s.startAsync(); }, Stream::Open},
		{"stop", Stream::Running, [](Stream& s) { return s.stopAsync(); }, Stream::Running},
		{"close", Stream::Open, [](Stream& s) { return s.closeAsync(); }, Stream::Open},
	};
	for (const auto& c : cases)
		for (bool throws : {false, true})
		{
			SCOPED_TRACE(std::string(c.failing) + (throws ? " throws" : " returns false"));
			auto script = std::make_shared<Script>();
			ScriptedStream stream(script);
			// The failing hook stays installed, so a close at destruction could run it again.
			stream.setCloseOnDestruction(false);
			if (c.before == Stream::Open)
			{
				ASSERT_TRUE(stream.openAsync().get());
			}
			if (c.before == Stream::Running)
			{
				ASSERT_TRUE(stream.startAsync().get());
			}
			// One hook covers both failure forms: a thrown exception reaches the caller through
			// future.get(), and false becomes the future's value.
			std::function<bool()> failing = [throws]() -> bool {
				if (throws)
					throw std::runtime_error("device gone");
				return false;
			};
			const std::string name = c.failing;
			(name == "open" ? script->open : name == "start" ? script->start : name == "stop" ? script->stop : script->close) = failing;
			auto future = c.request(stream);
			if (throws)
				EXPECT_THROW(future.get(), std::runtime_error);
			else
				EXPECT_FALSE(future.get());
			// After a failed or throwing hook, the state is the one from before the request.
			EXPECT_EQ(stream.currentState(), c.after);
		}
}

TEST(Stream, DroppedFuturesDoNotWaitForTheTransition)
{
	auto script = std::make_shared<Script>();
	std::atomic<bool> dropped{false};
	std::atomic<bool> sawDropBeforeFinishing{false};
	// The start can only see dropped become true if the dropped future's destructor did not wait
	// for this hook; otherwise waitFor times out after 5 s and returns false.
	script->start = [&] {
		sawDropBeforeFinishing = waitFor([&] { return dropped.load(); });
		return true;
	};
	ScriptedStream stream(script);
	{
		auto future = stream.startAsync(); // dropped at once: must not wait for the start
	}
	// Queued behind the running start; its future is dropped too.
	stream.stopAsync();
	dropped = true;
	ASSERT_TRUE(waitFor([&] { return stream.currentState() == Stream::Open; }));
	EXPECT_TRUE(sawDropBeforeFinishing);
	EXPECT_EQ(script->recorded(), (std::vector<std::string>{"open", "start", "stop"}));
}

TEST(Stream, TransitionsRequestedFromHooksAndStateSlotsRunAtOnce)
{
	auto script = std::make_shared<Script>();
	ScriptedStream stream(script);
	// A close that waits for a stop of its own, and a start that gives up by stopping.
	std::vector<bool> innerResults;
	script->close = [&] {
		// The inner get() must return while the outer close hook is still running, so a nested
		// request cannot be stuck behind the transition that made it.
		innerResults.push_back(stream.stopAsync().get());
		return true;
	};
	script->start = [&] {
		innerResults.push_back(stream.stopAsync().get());
		return false;
	};
	EXPECT_FALSE(stream.startAsync().get());
	EXPECT_TRUE(stream.closeAsync().get());
	// The stop requested from the start hook yields false and the one from the close hook yields
	// true, in that order.
	EXPECT_EQ(innerResults, (std::vector<bool>{false, true}));

	// A slot that restarts the stream whenever it stops.
	script->start = [] { return true; };
	script->close = [] { return true; };
	int restarts = 0;
	auto connection = stream.stateChanged.connect([&](Stream::State previous, Stream::State next) {
		// restarts++ == 0 limits the restart to the first stop; the start runs from inside the
		// Stopping-to-Open signal, so the stream ends up Running.
		if (previous == Stream::Stopping && next == Stream::Open && restarts++ == 0)
			stream.startAsync().get();
	});
	ASSERT_TRUE(stream.startAsync().get());
	ASSERT_TRUE(stream.stopAsync().get());
	EXPECT_EQ(restarts, 1);
	EXPECT_EQ(stream.currentState(), Stream::Running);
	// The destructor's close stops the running stream again, and that transition must not reach
	// this slot, which captures locals by reference.
	connection->disconnect();
}

TEST(Stream, TransitionsQueuedAtDestructionAreDroppedAndReportABrokenPromise)
{
	auto script = std::make_shared<Script>();
	std::atomic<bool> release{false};
	std::atomic<bool> started{false};
	// Holds the open inside its hook until release is set; started tells the test that the hook is
	// running.
	script->open = [&] {
		started = true;
		return waitFor([&] { return release.load(); });
	};
	std::future<bool> queued;
	std::thread releaser;
	{
		// Hooks only use the script, which outlives the stream, so no close is needed.
		ScriptedStream stream(script);
		stream.setCloseOnDestruction(false);
		stream.openAsync();
		ASSERT_TRUE(waitFor([&] { return started.load(); }));
		// Queued behind the held open, so it has not run when the stream goes out of scope.
		queued = stream.startAsync();
		// Frees the open after 20 ms, so that the destructor, which waits for the running open,
		// can finish.
		releaser = std::thread([&] {
			std::this_thread::sleep_for(20ms);
			release = true;
		});
	} // waits for the running open, drops the queued start
	releaser.join();
	// The queued start never ran, so its promise is destroyed without a value and get() throws
	// std::future_error.
	EXPECT_THROW(queued.get(), std::future_error);
	EXPECT_EQ(script->recorded(), std::vector<std::string>{"open"});
}

TEST(Stream, DataSignalSurvivesConcurrentEmitConnectAndDisconnect)
{
	auto script = std::make_shared<Script>();
	ScriptedStream stream(script);
	std::atomic<bool> done{false};
	std::atomic<long> delivered{0};
	std::vector<std::thread> emitters;
	// Three threads emit without pause while the test connects and disconnects 300 times.
	for (int t = 0; t < 3; ++t)
		emitters.emplace_back([&] {
			while (!done)
				stream.dataSignal.emitSignal(std::make_shared<StreamData>(&stream));
		});
	long connectedCalls = 0; // only touched by the slot, which the signal serialises
	for (int i = 0; i < 300; ++i)
	{
		auto c = stream.dataSignal.connect([&](std::shared_ptr<const StreamData> d) {
			++connectedCalls;
			// Counts only data that names this stream as its source.
			if (d && d->stream() == &stream)
				++delivered;
		});
		std::this_thread::yield();
		// Each disconnect of a live handle made by this signal reports true, even with emissions
		// under way.
		EXPECT_TRUE(stream.dataSignal.disconnect(c));
	}
	// Blocked: nothing is delivered.
	stream.dataSignal.setBlocked(true);
	const long before = delivered.load();
	int whileBlocked = 0;
	// Connected after the block, so it must never run.
	auto c = stream.dataSignal.connect([&](std::shared_ptr<const StreamData>) { ++whileBlocked; });
	std::this_thread::sleep_for(5ms);
	done = true;
	for (auto& t : emitters)
		t.join();
	EXPECT_EQ(whileBlocked, 0);
	EXPECT_EQ(delivered.load(), before);
	// Every call of the short-lived slots was one delivery of this stream's data.
	EXPECT_EQ(connectedCalls, delivered.load());
	// Only the connection made while blocked is left.
	EXPECT_EQ(stream.dataSignal.connectionCount(), 1u);
}

TEST(Stream, UuidDiffersBetweenLiveStreams)
{
	ImageStream a("a"), b("b");
	EXPECT_NE(a.uuid(), b.uuid());
	EXPECT_EQ(a.kind(), Data::ImageStreamKind);
	EXPECT_EQ(a.name(), "a");
}

// -------------------------------------------------------------------------------------------

TEST(TrackingStream, InstrumentTableAndItsSignals)
{
	TrackingStream stream("tracker");
	std::vector<unsigned> modifications;
	std::vector<std::shared_ptr<const StreamData>> data;
	stream.instrumentsChanged.connect([&](Flags<InstrumentModification> f) { modifications.push_back(f.value()); });
	stream.dataSignal.connect([&](std::shared_ptr<const StreamData> d) { data.push_back(d); });

	EXPECT_TRUE(stream.devices().empty());
	// The third call repeats the first identifier, so the table ends with 2 entries.
	stream.addInstrument(TrackerID("tool", "", "tool"), true);
	stream.addInstrument(TrackerID("probe", "S1", "Probe"), false);
	stream.addInstrument(TrackerID("tool", "", "tool"), true); // listed once
	// Adding instruments emits no data, only the modification flag; the two emissions record 4 and
	// then 1.
	stream.emitSignals(InstrumentModification::InstrumentsAdded);
	ASSERT_EQ(stream.devices().size(), 2u);
	EXPECT_TRUE(data.empty()) << "adding instruments sends no poses";

	Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
	pose(0, 3) = 12.5;
	// The stamps 10000 and 20000 come back as the data's device stamp and in the device table.
	EXPECT_TRUE(stream.updateInstrument("tool", pose, 10000, 0, 1.0));
	EXPECT_TRUE(stream.updateInstrument("Probe", pose, 20000, 0, 0.5)) << "found by name";
	EXPECT_FALSE(stream.updateInstrument("unknown", pose, 1, 0, 1.0));
	stream.emitSignals(InstrumentModification::PoseUpdated);

	EXPECT_EQ(modifications, (std::vector<unsigned>{4, 1}));
	// Only the PoseUpdated emission produced data.
	ASSERT_EQ(data.size(), 1u);
	auto tracking = std::dynamic_pointer_cast<const TrackingStreamData>(data[0]);
	ASSERT_TRUE(tracking);
	EXPECT_EQ(tracking->stream(), &stream);
	ASSERT_EQ(tracking->instruments().size(), 1u) << "inactive instruments are not sent";
	EXPECT_EQ(tracking->instruments()[0].tracker, TrackerID("tool", "", "tool"));
	EXPECT_EQ(tracking->instruments()[0].matrix(0, 3), 12.5);
	// The data's device stamp is that of the one instrument sent, the tool.
	EXPECT_EQ(tracking->timestampDevice(), 10000u);
	EXPECT_GT(tracking->timestampArrival(), 0u);
	const auto devices = stream.devices();
	// Entry 1 is the probe, the second instrument added.
	EXPECT_EQ(devices[1].quality, 0.5);
	EXPECT_EQ(devices[1].timestamp, 20000u);
	EXPECT_TRUE(stream.removeInstrument("probe"));
	EXPECT_EQ(stream.devices().size(), 1u);
}

TEST(TrackingStream, ConcurrentUpdatesNeverShowAHalfWrittenPose)
{
	TrackingStream stream("tracker");
	stream.addInstrument(TrackerID("tool", "", "tool"));
	std::atomic<bool> done{false};
	// The writer keeps setting a matrix of all i together with stamp i, so any mix of the two in a
	// reader's copy is a torn write.
	std::thread writer([&] {
		for (int i = 1; !done; ++i)
			stream.updateInstrument("tool", Eigen::Matrix4d::Constant(i), static_cast<std::uint64_t>(i), 0, 1.0);
	});
	bool consistent = true;
	for (int i = 0; i < 2000; ++i)
	{
		const auto devices = stream.devices();
		const auto& m = devices.at(0).matrix;
		const auto stamp = devices[0].timestamp;
		// Stamp 0 means no update yet, so the matrix must still be the identity; otherwise every
		// element must equal the stamp.
		consistent = consistent && (stamp == 0 ? m.isIdentity() : (m.array() == static_cast<double>(stamp)).all());
	}
	done = true;
	writer.join();
	EXPECT_TRUE(consistent);
}

// -------------------------------------------------------------------------------------------

namespace
{
	// Accepts every kind of data and never fails, so only the streams decide what is forwarded.
	struct NullConnection : OutputConnection
	{
		bool openConnection() override { return true; }
		bool closeConnection() override { return true; }
		bool isConnected() const override { return true; }
		bool isCompatible(Data::Kind) const override { return true; }
	};

	// Records samples into memory it owns: a call after destruction is a use after free
	// that the sanitizers report, and a call during destruction trips the flag.
	class RecordingOutStream : public OutStream
	{
	public:
		RecordingOutStream(OutputConnection& c) : OutStream(c, "out"), m_samples(std::make_unique<std::atomic<int>>(0)) {}
		~RecordingOutStream() override
		{
			closeAsync().get();
			m_dying = true;
		}
		void sendStreamData(const std::shared_ptr<const StreamData>&) const override
		{
			if (m_dying)
				++s_callsWhileDying;
			++*m_samples;
		}
		int samples() const { return *m_samples; }
		// Static, so it can be read after the instance is gone.
		static std::atomic<int> s_callsWhileDying;

	private:
		std::unique_ptr<std::atomic<int>> m_samples;
		std::atomic<bool> m_dying{false};
	};
	std::atomic<int> RecordingOutStream::s_callsWhileDying{0};
}

TEST(StreamForwarder, ForwardsEverySampleOfTheSource)
{
	NullConnection connection;
	ImageStream source("source");
	RecordingOutStream out(connection);
	StreamForwarder forwarder(&source, &out);
	// Nothing is forwarded before compute connects the forwarder.
	source.dataSignal.emitSignal(std::make_shared<StreamData>(&source));
	EXPECT_EQ(out.samples(), 0) << "nothing before compute";
	forwarder.compute();
	EXPECT_EQ(forwarder.status(), 0);
	for (int i = 0; i < 3; ++i)
		source.dataSignal.emitSignal(std::make_shared<StreamData>(&source));
	// Each of the 3 emissions after compute reaches the out stream once.
	EXPECT_EQ(out.samples(), 3);
	EXPECT_TRUE(forwarder.isForwarding());
}

TEST(StreamForwarder, NeverCallsAnOutStreamBeingDestroyedWhileTheSourceEmitsOnAnotherThread)
{
	NullConnection connection;
	ImageStream source("source");
	auto out = std::make_unique<RecordingOutStream>(connection);
	RecordingOutStream::s_callsWhileDying = 0;
	StreamForwarder forwarder(&source, out.get());
	forwarder.compute();
	std::atomic<bool> done{false};
	// Keeps the source emitting on another thread while the test destroys the out stream.
	std::thread emitter([&] {
		while (!done)
			source.dataSignal.emitSignal(std::make_shared<StreamData>(&source));
	});
	ASSERT_TRUE(waitFor([&] { return out->samples() > 10; }));
	out.reset();
	// Destroying the out stream stops the forwarding at once.
	EXPECT_FALSE(forwarder.isForwarding());
	std::this_thread::sleep_for(5ms);
	done = true;
	emitter.join();
	EXPECT_EQ(RecordingOutStream::s_callsWhileDying.load(), 0);
	forwarder.compute();
	// Status 0 was success at the first compute; a second compute fails once the out stream is
	// gone.
	EXPECT_EQ(forwarder.status(), 1) << "a destroyed end cannot be forwarded to again";
}

TEST(StreamForwarder, AnOutStreamClosedAndStartedAgainIsFedAgain)
{
	NullConnection connection;
	ImageStream source("source");
	RecordingOutStream out(connection);
	StreamForwarder forwarder(&source, &out);
	forwarder.compute();
	auto emit = [&] { source.dataSignal.emitSignal(std::make_shared<StreamData>(&source)); };
	for (int round = 1; round <= 2; ++round)
	{
		// Each round must raise the count by exactly one: fed while running, then not after the
		// close.
		ASSERT_TRUE(out.startAsync().get());
		emit();
		EXPECT_EQ(out.samples(), round);
		ASSERT_TRUE(out.closeAsync().get());
		EXPECT_FALSE(forwarder.isForwarding()) << "a closed stream may be on its way to destruction";
		emit();
		EXPECT_EQ(out.samples(), round);
	}
	ASSERT_TRUE(out.startAsync().get());
	EXPECT_TRUE(forwarder.isForwarding());
}

TEST(StreamForwarder, AnOutStreamRunningAgainWithoutItsSourceIsReportedOnce)
{
	NullConnection connection;
	RecordingOutStream out(connection);
	auto source = std::make_unique<ImageStream>("source");
	StreamForwarder forwarder(source.get(), &out);
	forwarder.compute();
	ASSERT_TRUE(out.closeAsync().get());
	source.reset();
	// Captures only the warnings raised after the source is gone.
	Log::CapturingSink log;
	for (int i = 0; i < 2; ++i)
	{
		// Two restarts without a source must yield only one warning between them.
		ASSERT_TRUE(out.startAsync().get());
		ASSERT_TRUE(out.closeAsync().get());
	}
	EXPECT_EQ(log.count("The output stream out runs but is no longer fed: its source stream is gone", Log::Warning), 1u);
	EXPECT_FALSE(forwarder.isForwarding());
}

TEST(Stream, DestructionWaitsForALockedLifetimeHandle)
{
	auto stream = std::make_unique<ImageStream>("held");
	// Holding the locked handle stands for a call that is still inside the stream.
	auto handle = stream->lifetime().lock();
	ASSERT_TRUE(handle);
	std::atomic<bool> destroyed{false};
	std::thread destroyer([&] {
		stream.reset();
		destroyed = true;
	});
	// The destruction has begun once the handle expired for everyone else.
	ASSERT_TRUE(waitFor([&] { return handle.use_count() == 1; }));
	// A weak copy, so the test can see the handle expire once the last strong one is dropped.
	const std::weak_ptr<const void> other = handle;
	// For 50 ms the destruction must not finish while the test still holds the handle.
	EXPECT_FALSE(waitFor([&] { return destroyed.load(); }, 50ms)) << "destroyed while a call into the stream held it";
	handle.reset();
	EXPECT_TRUE(other.expired());
	destroyer.join();
	EXPECT_TRUE(destroyed);
}

TEST(StreamForwarder, ASourceDestroyedWhileTheOutStreamStartsIsNeverConnectedToOnceGone)
{
	// The out stream's worker connects to the source when it runs again, while the source
	// may be destroyed on another thread: the connect either happens before the destruction
	// or not at all.
	NullConnection connection;
	RecordingOutStream out(connection);
	for (int round = 0; round < 200; ++round)
	{
		auto source = std::make_unique<ImageStream>("source");
		StreamForwarder forwarder(source.get(), &out);
		forwarder.compute();
		ASSERT_TRUE(out.closeAsync().get());
		// Starts the out stream and at once destroys the source on this thread, so that each of
		// the 200 rounds races the two.
		auto started = out.startAsync();
		source.reset();
		ASSERT_TRUE(started.get());
		EXPECT_FALSE(forwarder.isForwarding());
	}
}

TEST(StreamForwarder, SourceDestroyedFirstLeavesTheForwarderHarmless)
{
	NullConnection connection;
	RecordingOutStream out(connection);
	auto source = std::make_unique<ImageStream>("source");
	{
		StreamForwarder forwarder(source.get(), &out);
		forwarder.compute();
		// This one emission reaches the out stream before the source is destroyed, which is why
		// the count is 1 afterwards.
		source->dataSignal.emitSignal(std::make_shared<StreamData>(source.get()));
		source.reset();
		EXPECT_FALSE(forwarder.isForwarding());
	}
	EXPECT_EQ(out.samples(), 1);
	// A forwarder with no source fails compute with status 1.
	StreamForwarder missing(nullptr, &out);
	missing.compute();
	EXPECT_EQ(missing.status(), 1);
}

// -------------------------------------------------------------------------------------------

TEST(TypedImage, IntegerImagesConvertToFloatWithoutScaling)
{
	auto depth = UShortTypedImage::create(3, 2);
	ASSERT_TRUE(depth);
	depth->at(2, 1) = 1000;
	depth->at(0, 0) = 65535;
	// Values are copied, not normalised: 65535 becomes 65535.0f, not 1.0.
	auto asFloat = FloatTypedImage::convertFrom(*depth);
	ASSERT_TRUE(asFloat);
	EXPECT_EQ(asFloat->type(), PixelType::Float);
	EXPECT_EQ(asFloat->at(2, 1), 1000.0f);
	EXPECT_EQ(asFloat->at(0, 0), 65535.0f);
	EXPECT_EQ(asFloat->at(1, 0), 0.0f);

	// Width 2, height 1, three channels; at takes x, y and then the channel.
	auto rgb = UCharTypedImage::create(2, 1, 3);
	rgb->at(1, 0, 2) = 200;
	auto rgbFloat = FloatTypedImage::convertFrom(*rgb);
	EXPECT_EQ(rgbFloat->channels(), 3);
	EXPECT_EQ(rgbFloat->at(1, 0, 2), 200.0f);

	auto copy = rgb->cloneTyped();
	rgb->at(1, 0, 2) = 1;
	EXPECT_EQ(copy->at(1, 0, 2), 200) << "a clone owns its pixels";
	// A negative width or zero channels yields no image.
	EXPECT_EQ(UCharTypedImage::create(-1, 2), nullptr);
	EXPECT_EQ(UCharTypedImage::create(2, 2, 0), nullptr);
}

TEST(StreamData, ArrivalTimeFromATimePointKeepsWholeMilliseconds)
{
	StreamData data(nullptr);
	// 1999999999 ns is 1999.999999 ms, which truncates to 1999, not 2000.
	data.setTimestampArrival(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1999999999)));
	EXPECT_EQ(data.timestampArrival(), 1999u);
	auto color = std::make_shared<SharedImage>(UCharTypedImage::create(4, 4, 3));
	auto depth = std::make_shared<SharedImage>(FloatTypedImage::create(4, 4));
	// The frame lists the color image first and the depth image second.
	RGBDFrame frame(nullptr, color, depth);
	ASSERT_EQ(frame.images().size(), 2u);
	EXPECT_EQ(frame.images()[0], color);
	EXPECT_EQ(frame.images()[1], depth);
	EXPECT_NE(frame.depthImage()->typed<FloatTypedImage>(), nullptr);
}
