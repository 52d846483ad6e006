/*
 * Runs a stream's open, start, stop and close transitions one at a time on a worker thread started
 * on first use; each request returns a future holding the transition's result. A transition sets
 * an intermediate state, runs its hook, then sets a success or failure state, and every change
 * emits stateChanged. Start chains to open, and close chains to stop, when needed. A lifetime
 * token with a custom deleter signals when its last copy is released; the destructor drops its own
 * copy, waits for that signal, and then shuts the worker down. StreamData's timestamp and image
 * helpers are here too.
 */
#include <Tessaryn/Streams/Stream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Tessaryn
{
	/// The thread that runs a stream's transitions one after the other. Shared with the thread
	/// itself, so a stream destroyed from its own worker (detached) leaves nothing dangling.
	struct Stream::Worker
	{
		std::mutex mutex;
		std::condition_variable wake;
		std::deque<std::function<void()>> queue;
		bool quit = false;
		std::thread thread;
		std::thread::id id;

		bool onWorker()
		{
			std::lock_guard<std::mutex> lock(mutex);
			// The id is only recorded once the thread exists, hence the joinable check.
			return thread.joinable() && id == std::this_thread::get_id();
		}

		void post(std::function<void()> task, const std::shared_ptr<Worker>& self)
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (quit)
				return; // the task (and its promise) is dropped: the future reports a broken promise
			queue.push_back(std::move(task));
			if (!thread.joinable())
			{
				// The thread holds a shared reference to the Worker, so the mutex and queue
				// outlive the Stream if the destructor detaches the thread.
				thread = std::thread([keep = self] { keep->loop(); });
				id = thread.get_id();
			}
			wake.notify_one();
		}

		void loop()
		{
			std::unique_lock<std::mutex> lock(mutex);
			for (;;)
			{
				wake.wait(lock, [this] { return quit || !queue.empty(); });
				// Quit wins over queued work: tasks still queued are dropped by the destructor,
				// not run.
				if (quit)
					return;
				auto task = std::move(queue.front());
				queue.pop_front();
				lock.unlock();
				task();
				// Destroys the task, and with it the promise it captured, before retaking the
				// lock.
				task = nullptr;
				lock.lock();
			}
		}
	};

	// Signalled when the last holder of the lifetime handle lets go of it.
	struct Stream::LifetimeEnd
	{
		std::mutex mutex;
		std::condition_variable ended;
		bool done = false;
	};

	Stream::Stream(const std::string& name) : m_worker(std::make_shared<Worker>()), m_lifetimeEnd(std::make_shared<LifetimeEnd>())
	{
		// The deleter runs wherever the last copy of the token is released, and wakes the
		// destructor's wait.
		m_lifetime = std::shared_ptr<int>(new int(0), [end = m_lifetimeEnd](int* token) {
			delete token;
			{
				std::lock_guard<std::mutex> lock(end->mutex);
				end->done = true;
			}
			end->ended.notify_all();
		});
		setName(name);
	}

	Stream::~Stream()
	{
		// Users that locked the handle are inside a short call into this stream: let it end.
		m_lifetime.reset();
		{
			std::unique_lock<std::mutex> lock(m_lifetimeEnd->mutex);
			// done may already be true here, set by the deleter inside the reset above if no other
			// copy was held.
			m_lifetimeEnd->ended.wait(lock, [this] { return m_lifetimeEnd->done; });
		}
		std::deque<std::function<void()>> dropped;
		std::thread thread;
		{
			std::lock_guard<std::mutex> lock(m_worker->mutex);
			m_worker->quit = true;
			dropped.swap(m_worker->queue);
			thread = std::move(m_worker->thread);
			m_worker->wake.notify_all();
		}
		dropped.clear(); // their futures now report a broken promise instead of waiting forever
		if (thread.joinable())
		{
			if (thread.get_id() == std::this_thread::get_id())
				thread.detach(); // destroyed by its own transition: the worker ends after it
			else
				thread.join();
		}
	}

	std::future<bool> Stream::openAsync() { return request(Transition::Open); }
	std::future<bool> Stream::startAsync() { return request(Transition::Start); }
	std::future<bool> Stream::stopAsync() { return request(Transition::Stop); }
	std::future<bool> Stream::closeAsync() { return request(Transition::Close); }

	bool Stream::isRunning() const
	{
		const State s = currentState();
		return s == Starting || s == Running;
	}

	std::string Stream::uuid() const { return std::to_string(reinterpret_cast<long long>(this)); }

	std::future<bool> Stream::request(Transition t)
	{
		auto promise = std::make_shared<std::promise<bool>>();
		std::future<bool> future = promise->get_future();
		// Captures this, so it relies on the destructor clearing the queue and joining the worker
		// before members go away. An exception from a hook is stored in the future instead of
		// escaping the worker.
		auto task = [this, t, promise] {
			try
			{
				promise->set_value(run(t));
			}
			catch (...)
			{
				promise->set_exception(std::current_exception());
			}
		};
		// From a hook or a state-change slot: the worker is busy with us, so run here and now.
		if (m_worker->onWorker())
			task();
		else
			m_worker->post(std::move(task), m_worker);
		return future;
	}

	bool Stream::run(Transition t)
	{
		switch (t)
		{
		case Transition::Open: return doOpen();
		case Transition::Start: return doStart();
		case Transition::Stop: return doStop();
		case Transition::Close: return doClose();
		}
		// Reached only for a Transition value outside the four named ones.
		return false;
	}

	template <typename Hook>
	bool Stream::runHook(State during, State onSuccess, State onFailure, Hook hook)
	{
		// The intermediate state is set before the hook, so a re-entrant request sees, for
		// example, Opening, and doOpen refuses it.
		setState(during);
		bool ok = false;
		try
		{
			ok = hook();
		}
		catch (...)
		{
			// On an exception the failure state is still set before rethrowing, so the stream
			// never stays in the intermediate state.
			setState(onFailure);
			throw;
		}
		setState(ok ? onSuccess : onFailure);
		return ok;
	}

	bool Stream::doOpen()
	{
		switch (currentState())
		{
		case Closed: return runHook(Opening, Open, Closed, [this] { return openImpl(); });
		case Opening:
		case Stopping:
		case Closing: return false; // inside another transition's hook
		// Any other state counts as already opened, and returns true without calling openImpl
		// again.
		default: return true;
		}
	}

	bool Stream::doStart()
	{
		switch (currentState())
		{
		case Running:
		case Starting: return true;
		case Closed:
			if (!doOpen())
				return false;
			// A state-change slot may have moved the stream during the open. If the stream is
			// already Running, the start counts as done; any other state that is not Open counts
			// as a failure.
			if (currentState() != Open)
				return currentState() == Running;
			return runHook(Starting, Running, Open, [this] { return startImpl(); });
		case Open: return runHook(Starting, Running, Open, [this] { return startImpl(); });
		default: return false;
		}
	}

	bool Stream::doStop()
	{
		switch (currentState())
		{
		// A failed stop leaves the stream Running.
		case Running: return runHook(Stopping, Open, Running, [this] { return stopImpl(); });
		case Starting: return false; // asked from inside the start itself
		default: return true;
		}
	}

	bool Stream::doClose()
	{
		// Emitted on every close request before any state check, even when the stream is already
		// closed.
		aboutToClose.emitSignal();
		// Stopping first means closeImpl only ever runs from Open. A failed stop aborts the close,
		// with the stream still Running.
		if (currentState() == Running && !doStop())
			return false;
		switch (currentState())
		{
		case Open: return runHook(Closing, Closed, Open, [this] { return closeImpl(); });
		case Closed:
		case Closing: return true;
		default: return false;
		}
	}

	void Stream::setState(State s)
	{
		// exchange reads and sets in one atomic step, so concurrent setState calls each see a
		// distinct previous state, and setting the current state again emits nothing.
		const State previous = static_cast<State>(m_state.exchange(s));
		if (previous != s)
			stateChanged.emitSignal(previous, s);
	}

	// ---------------------------------------------------------------------------------------

	StreamData::~StreamData() = default;

	void StreamData::setTimestampArrival(std::chrono::system_clock::time_point tp)
	{
		const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
		// Times before the epoch clamp to 0 instead of wrapping the unsigned value.
		m_timestampArrival = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
	}

	ImageStreamData::ImageStreamData(const Stream* stream, std::shared_ptr<SharedImage> image) : StreamData(stream)
	{
		// Null images are ignored, so the image list never holds null pointers.
		if (image)
			m_images.push_back(std::move(image));
	}

	void ImageStreamData::addImage(std::shared_ptr<SharedImage> image)
	{
		if (image)
			m_images.push_back(std::move(image));
	}

	RGBDFrame::RGBDFrame(const Stream* stream, std::shared_ptr<SharedImage> color, std::shared_ptr<SharedImage> depth,
		const Eigen::Matrix4d& cameraPose)
		: ImageStreamData(stream), m_color(std::move(color)), m_depth(std::move(depth)), m_cameraPose(cameraPose)
	{
		// Color and depth are also put in the generic image list, in that order; either one is
		// skipped if null.
		addImage(m_color);
		addImage(m_depth);
	}
}
