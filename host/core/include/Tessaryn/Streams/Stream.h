#pragma once

#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Data/Data.h>
#include <Tessaryn/Signals/SignalImpl.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

namespace Tessaryn
{
	class StreamData;

	/// A live source (or sink) of data. The host drives it through a state machine:
	///
	///   Closed(0) -open-> Opening(1) -> Open(2) -start-> Starting(3) -> Running(4)
	///   Running(4) -stop-> Stopping(5) -> Open(2) -close-> Closing(6) -> Closed(0)
	///
	/// `openAsync`, `startAsync`, `stopAsync` and `closeAsync` queue the transition on the
	/// stream's own worker thread and return at once. The future holds whether the transition
	/// succeeded (the hook's result; true when there was nothing to do); `get()` rethrows an
	/// exception that a hook threw. Dropping the future never waits. A start opens a closed
	/// stream first; a close stops a running stream first. A transition requested from inside
	/// a hook (or from a slot of the state-change signal, which runs on the worker) runs at
	/// once on the calling thread, so waiting on its future there does not deadlock. Pausing is
	/// not supported.
	///
	/// Subclasses implement the hooks `openImpl`, `startImpl`, `stopImpl` and `closeImpl`.
	/// A subclass whose hooks use its own members must close the stream in its destructor
	/// (`closeAsync().get()`): the base destructor can no longer call the subclass's hooks, it
	/// only drops transitions still queued and waits for the one running.
	class Stream : public Data, public Configurable
	{
	public:
		enum State : int
		{
			Closed = 0,
			Opening = 1,
			Open = 2,
			Starting = 3,
			Running = 4,
			Stopping = 5,
			Closing = 6
		};

		/// What `doWork` did; event-driven streams report `NothingToDo`.
		enum class WorkResult : int
		{
			NothingToDo = 0,
			Done = 1,
			Failed = 2
		};

		explicit Stream(const std::string& name = {});
		~Stream() override;
		Stream(const Stream&) = delete;
		Stream& operator=(const Stream&) = delete;

		Kind kind() const override { return StreamKind; }

		std::future<bool> openAsync();
		std::future<bool> startAsync();
		/// The future holds the stop's result.
		std::future<bool> stopAsync();
		std::future<bool> closeAsync();

		State currentState() const { return static_cast<State>(m_state.load()); }
		/// By default true while starting and running (states 3 and 4).
		virtual bool isRunning() const;
		/// One step of work for streams that the host polls.
		virtual WorkResult doWork() { return WorkResult::NothingToDo; }
		/// Forgets what the stream learnt while running (e.g. calibration); true on success.
		virtual bool reset() { return true; }
		/// An id unique among the live streams of the process (by default the address).
		virtual std::string uuid() const;
		/// How the stream's matrices are to be read (0: the host's default).
		virtual int matrixConvention() const { return 0; }

		/// A handle that expires when the stream's destruction begins. Locking it holds the
		/// destruction back until the locked pointer is dropped, so that a call into the stream
		/// from another thread (a connect to its signals) never meets a stream being destroyed:
		/// hold it only across such a short call.
		std::weak_ptr<const void> lifetime() const { return m_lifetime; }

		/// New data of the stream. Slots run at once on the emitting thread, one emission
		/// after the other (the signal's lock is held while they run).
		Signal<std::shared_ptr<const StreamData>> dataSignal;
		/// (previous state, new state), emitted on the thread that ran the transition.
		Signal<State, State> stateChanged;
		/// Emitted on the worker at every close request, before anything is stopped or
		/// closed, also when the stream is already closed. Users that call into the stream
		/// from other threads (forwarders) detach here: a stream is closed before it is destroyed.
		Signal<> aboutToClose;

	protected:
		virtual bool openImpl() { return true; }
		virtual bool startImpl() { return true; }
		virtual bool stopImpl() { return true; }
		virtual bool closeImpl() { return true; }

	private:
		enum class Transition
		{
			Open,
			Start,
			Stop,
			Close
		};
		struct Worker;

		std::future<bool> request(Transition t);
		bool run(Transition t);
		bool doOpen();
		bool doStart();
		bool doStop();
		bool doClose();
		template <typename Hook>
		bool runHook(State during, State onSuccess, State onFailure, Hook hook);
		void setState(State s);

		std::atomic<int> m_state{Closed};
		std::shared_ptr<Worker> m_worker;
		struct LifetimeEnd;
		std::shared_ptr<LifetimeEnd> m_lifetimeEnd;
		std::shared_ptr<const void> m_lifetime;
	};
}
