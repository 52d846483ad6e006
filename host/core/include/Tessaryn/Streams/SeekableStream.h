#pragma once
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/Seekable.h>
#include <Tessaryn/Signals/SignalImpl.h>
#include <Tessaryn/Streams/Stream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Tessaryn
{
	/// A stream that plays a recording (`Seekable<T>`) on a play thread of its own, started
	/// with the stream and stopped with it.
	///
	/// Pacing: with the custom frame rate off and a source with time stamps, item i is due
	/// (stamp(i) - stamp(first played)) after the play start; otherwise (i - first played) /
	/// rate, the rate being the custom one or 30 per second. An item whose successor is
	/// already due when its turn comes is dropped. Each played item goes through the
	/// subclass's `convertData`, gets its time stamps (device: the item's stamp in ms when the
	/// pacing follows the stamps, else the wall clock; arrival: the wall clock) and is emitted.
	/// After the last item the stream emits `endReached` and stops itself (or, when looping,
	/// starts over). A source, time-stamp lookup or conversion that throws loses that item
	/// only: the failure is logged (category "Stream.SeekableStream") and playing goes on.
	///
	/// `pause` keeps the position and `resume` plays on from it; stop and `reset` go back to
	/// the first item. They may be called from any thread, also from a slot of `dataSignal` or
	/// `endReached`: at most one play thread emits, and a stopped one emits nothing more. Both
	/// hold while the start is still being reported (the play thread emits from the start on):
	/// a pause asked for before playing began lets the stream start paused.
	/// Subclasses close the stream in their destructor with `closeForDestruction()`.
	///
	/// A stream destroyed by one of those slots (on its own play thread) cannot wait for that
	/// thread: it says so in one warning line, closes without it, and the play thread ends
	/// when the slot returns, touching nothing of the stream any more.
	template <typename T, typename StreamBase> class SeekableStream : public StreamBase
	{
	public:
		static constexpr double DefaultFrameRate = 30.0;

		SeekableStream(std::unique_ptr<Seekable<T>> source, const std::string& name = {}, bool loop = false)
		    : StreamBase(name), m_source(std::move(source)), m_loop(loop)
		{
		}
		~SeekableStream() override
		{
			closeForDestruction();
			Control control(*this);
			stopPlaying(control);
		}

		const Seekable<T>* seekable() const { return m_source.get(); }
		bool loops() const { return m_loop; }

		/// A rate above 0 paces by item count at that rate; 0 or less switches the custom
		/// rate off (the stream then follows the source's time stamps).
		void setCustomFrameRate(bool enabled, double fps = DefaultFrameRate)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_customRate = enabled && fps > 0.0;
			m_fps = fps > 0.0 ? fps : DefaultFrameRate;
		}
		/// Unpaced: every item is played at once after the previous one, none is dropped
		/// (replays as fast as the source and the consumers allow).
		void setUnpaced(bool unpaced)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_unpaced = unpaced;
		}
		bool customFrameRateEnabled() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_customRate;
		}
		double customFrameRate() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_fps;
		}

		/// The index of the item played next.
		int position() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_position;
		}
		bool isPaused() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_paused;
		}
		/// Stops playing at the current item; false when the stream neither runs nor starts.
		bool pause()
		{
			Control control(*this);
			if (!control || !startedOrStarting())
				return false;
			stopPlaying(control);
			m_paused = true;
			return true;
		}
		/// Plays on from the current item with fresh pacing.
		bool resume()
		{
			Control control(*this);
			if (!control || !startedOrStarting() || !m_paused)
				return false;
			startPlaying(control);
			return true;
		}
		bool reset() override
		{
			Control control(*this);
			if (!control)
				return false;
			// A play thread only exists between a start and a stop (or pause), so a running
			// one is restarted also while the start is still being reported.
			const bool wasPlaying = m_thread.joinable();
			stopPlaying(control);
			m_position = 0;
			if (wasPlaying)
				startPlaying(control);
			return true;
		}

		std::string describe() const { return "Seekable stream with " + std::to_string(m_source ? m_source->size() : 0) + " items"; }

		/// After the last item was played (or at once for a source without items).
		Signal<> endReached;

	protected:
		virtual std::unique_ptr<StreamData> convertData(const T& item) = 0;

		/// Stops playing and closes the stream, waiting for both; for destructors, while the
		/// subclass's `convertData` still exists. On the stream's own play thread (destroyed
		/// from a slot) that thread is let go instead of waited for.
		void closeForDestruction()
		{
			if (onOwnPlayThread())
			{
				PlayThread& current = currentPlayThread();
				// Other play threads, stopped, may be waiting to emit; this one emits no more.
				if (current.emitting && current.emitting->owns_lock())
					current.emitting->unlock();
				{
					Control control(*this);
					Log::log(Log::Warning, "Stream.SeekableStream",
					         "The seekable stream" + (this->name().empty() ? std::string() : " " + this->name()) +
					             " was destroyed from its own play thread; it closes without waiting for that thread");
					++m_generation;
					m_changed.notify_all();
					releaseThread(std::this_thread::get_id());
				}
				// From here on this thread is none of the stream's: it waits for the others (all
				// stopped) like any caller, and returns from the slot into code that checks this.
				current = PlayThread();
			}
			this->closeAsync().get();
		}

		bool openImpl() override { return m_source != nullptr; }
		bool startImpl() override
		{
			Control control(*this);
			// Paused from a slot of the state change to Starting.
			if (!m_paused)
				startPlaying(control);
			return true;
		}
		bool stopImpl() override
		{
			Control control(*this);
			stopPlaying(control);
			m_position = 0;
			m_paused = false;
			return true;
		}
		bool closeImpl() override
		{
			Control control(*this);
			stopPlaying(control);
			m_paused = false;
			return true;
		}

	private:
		using Clock = std::chrono::steady_clock;

		/// The right to start and stop play threads, held by one caller at a time; it holds the
		/// state lock except while joining. A play thread that was stopped meanwhile does not
		/// wait for it (its stopper may be joining that very thread) and gets none.
		class Control
		{
		public:
			explicit Control(SeekableStream& stream) : m_stream(stream), m_lock(stream.m_mutex)
			{
				stream.m_changed.wait(m_lock, [&] { return !stream.m_controlBusy || stream.isStoppedPlayThread(); });
				m_owned = !stream.m_controlBusy;
				if (m_owned)
					stream.m_controlBusy = true;
			}
			~Control()
			{
				if (!m_owned)
					return;
				m_stream.m_controlBusy = false;
				m_stream.m_changed.notify_all();
			}
			Control(const Control&) = delete;
			Control& operator=(const Control&) = delete;

			explicit operator bool() const { return m_owned; }
			std::unique_lock<std::mutex>& lock() { return m_lock; }

		private:
			SeekableStream& m_stream;
			std::unique_lock<std::mutex> m_lock;
			bool m_owned = false;
		};

		/// Which stream's play thread the calling thread is, and of which start; the lock it
		/// holds while it emits data.
		struct PlayThread
		{
			const SeekableStream* stream = nullptr;
			std::uint64_t generation = 0;
			std::unique_lock<std::mutex>* emitting = nullptr;
		};
		static PlayThread& currentPlayThread()
		{
			static thread_local PlayThread current;
			return current;
		}
		bool onOwnPlayThread() const { return currentPlayThread().stream == this; }
		/// Pause and resume apply from the moment a start begins: an unpaced play thread emits
		/// its first items before the start is reported.
		bool startedOrStarting() const
		{
			const Stream::State state = this->currentState();
			return state == Stream::Starting || state == Stream::Running;
		}
		/// On a play thread: false once a slot destroyed `stream`. Static, and given the
		/// address only: no member of a destroyed stream may be called (not even to check).
		static bool alive(const SeekableStream* stream) { return currentPlayThread().stream == stream; }
		/// Detaches the play thread `id` from the stream: nobody joins it, and it ends alone.
		/// Under the state lock.
		void releaseThread(std::thread::id id)
		{
			if (m_thread.joinable() && m_thread.get_id() == id)
				m_thread.detach();
			for (auto it = m_retired.begin(); it != m_retired.end(); ++it)
				if (it->get_id() == id)
				{
					it->detach();
					m_retired.erase(it);
					break;
				}
		}
		/// Under the state lock.
		bool isStoppedPlayThread() const { return onOwnPlayThread() && currentPlayThread().generation != m_generation; }

		static std::uint64_t wallClockMs()
		{
			return static_cast<std::uint64_t>(
			    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
		}

		void startPlaying(Control& control)
		{
			stopPlaying(control);
			m_paused = false;
			const std::uint64_t generation = m_generation;
			m_thread = std::thread([this, generation] { run(generation); });
		}
		/// Every play thread started so far stops before it emits again. Called on a play thread
		/// (from a slot), that thread cannot be joined: it ends when the call returns to it, and
		/// a later stop joins it. Any other caller returns when every play thread has ended.
		void stopPlaying(Control& control)
		{
			++m_generation;
			m_changed.notify_all();
			if (m_thread.joinable())
				m_retired.push_back(std::move(m_thread));
			std::vector<std::thread> ending;
			const bool onPlayThread = onOwnPlayThread();
			for (auto it = m_retired.begin(); it != m_retired.end();)
			{
				const bool finished = std::find(m_finished.begin(), m_finished.end(), it->get_id()) != m_finished.end();
				if (onPlayThread && !finished)
					++it;
				else
				{
					ending.push_back(std::move(*it));
					it = m_retired.erase(it);
				}
			}
			if (ending.empty())
				return;
			std::vector<std::thread::id> ended;
			control.lock().unlock();
			for (std::thread& thread : ending)
			{
				ended.push_back(thread.get_id());
				thread.join();
			}
			control.lock().lock();
			// Ids are reused once their threads are joined.
			for (const std::thread::id& id : ended)
				m_finished.erase(std::remove(m_finished.begin(), m_finished.end(), id), m_finished.end());
		}

		/// Waits until `due`; false when the play thread was stopped first.
		bool waitUntil(Clock::time_point due, std::uint64_t generation)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return !m_changed.wait_until(lock, due, [&] { return m_generation != generation; });
		}
		bool stopped(std::uint64_t generation) const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_generation != generation;
		}

		void run(std::uint64_t generation)
		{
			currentPlayThread() = {this, generation};
			try
			{
				play(generation);
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "Stream.SeekableStream", std::string("Playing ended: ") + e.what());
			}
			catch (...)
			{
				Log::log(Log::Error, "Stream.SeekableStream", "Playing ended by an unknown error");
			}
			if (!alive(this))
				return;
			std::lock_guard<std::mutex> lock(m_mutex);
			m_finished.push_back(std::this_thread::get_id());
		}

		void play(std::uint64_t generation)
		{
			for (;;)
			{
				if (!playOnce(generation))
					return;
				std::lock_guard<std::mutex> lock(m_mutex);
				if (m_generation != generation)
					return;
				if (!m_loop)
					break;
				m_position = 0;
			}
			endReached.emitSignal();
			// A slot may have started playing again (reset), stopped it or destroyed the stream.
			if (!alive(this) || stopped(generation))
				return;
			// Queued on the stream's worker, which joins this thread (already finished then).
			this->stopAsync();
		}

		enum class StampLookup
		{
			Found,
			None,
			Failed
		};
		/// A lookup that throws loses its item: it is logged here, once.
		StampLookup timeStamp(int index, double& seconds) const
		{
			try
			{
				return m_source->getTimeStampInSeconds(index, seconds) ? StampLookup::Found : StampLookup::None;
			}
			catch (const std::exception& e)
			{
				logLost(index, e.what());
			}
			catch (...)
			{
				logLost(index, "unknown error");
			}
			return StampLookup::Failed;
		}
		static void logLost(int index, const std::string& reason)
		{
			Log::log(Log::Error, "Stream.SeekableStream", "Could not play item " + std::to_string(index) + ": " + reason);
		}

		/// Plays from the current position to the end; false when stopped before it or when
		/// nothing can be paced.
		bool playOnce(std::uint64_t generation)
		{
			const int n = static_cast<int>(m_source->size());
			bool custom;
			bool unpaced;
			double fps;
			int first;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				unpaced = m_unpaced;
				custom = m_customRate;
				fps = m_fps;
				first = m_position;
			}
			const bool byStamps = !custom && m_source->hasTimeStamps();
			double firstStamp = 0.0;
			if (byStamps && !unpaced)
			{
				StampLookup lookup = StampLookup::Found;
				while (first < n && (lookup = timeStamp(first, firstStamp)) == StampLookup::Failed)
					++first;
				if (first < n && lookup == StampLookup::None)
				{
					Log::log(Log::Info, "Stream.SeekableStream",
					         "Cannot get the initial time stamp of the Seekable. Consider setting a custom fps.");
					return false;
				}
			}
			const double rate = custom ? fps : DefaultFrameRate;
			const Clock::time_point start = Clock::now();
			// Empty when the item's time stamp could not be looked up: the item is lost.
			auto dueOf = [&](int i) -> std::optional<Clock::time_point>
			{
				double offset = (i - first) / rate;
				double stamp = 0.0;
				if (byStamps)
				{
					const StampLookup lookup = timeStamp(i, stamp);
					if (lookup == StampLookup::Failed)
						return std::nullopt;
					if (lookup == StampLookup::Found)
						offset = stamp - firstStamp;
				}
				return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(offset < 0 ? 0 : offset));
			};
			std::optional<Clock::time_point> due = start;
			for (int i = first; i < n; ++i)
			{
				if (stopped(generation))
					return false;
				std::optional<Clock::time_point> next;
				if (!unpaced && i + 1 < n)
					next = dueOf(i + 1);
				if (due)
				{
					if (!unpaced && i > first && !waitUntil(*due, generation))
						return false;
					if (stopped(generation))
						return false;
					// Late when its successor is already due.
					if (unpaced || !next || *next > Clock::now())
					{
						emitItem(i, byStamps, generation);
						if (!alive(this))
							return false;
					}
				}
				due = unpaced ? std::optional<Clock::time_point>(start) : next;
			}
			return true;
		}

		void emitItem(int index, bool byStamps, std::uint64_t generation)
		{
			try
			{
				const std::unique_ptr<T> item = m_source->get(index);
				if (!item)
					return;
				std::unique_ptr<StreamData> data = convertData(*item);
				if (!data)
					return;
				double stamp = 0.0;
				data->setTimestampDevice(byStamps && m_source->getTimeStampInSeconds(index, stamp)
				                             ? static_cast<std::uint64_t>(stamp * 1000.0 + 0.5)
				                             : wallClockMs());
				data->setTimestampArrival(wallClockMs());
				// A stop between the check and the emission would let a stopped thread emit.
				std::unique_lock<std::mutex> emitting(m_emitMutex);
				{
					std::lock_guard<std::mutex> lock(m_mutex);
					if (m_generation != generation)
						return;
					m_position = index + 1;
				}
				// A slot that destroys the stream lets go of the lock first (see the destructor).
				struct Emitting
				{
					explicit Emitting(std::unique_lock<std::mutex>& lock) { currentPlayThread().emitting = &lock; }
					~Emitting() { currentPlayThread().emitting = nullptr; }
				} marked(emitting);
				this->dataSignal.emitSignal(std::shared_ptr<const StreamData>(std::move(data)));
			}
			catch (const std::exception& e)
			{
				logLost(index, e.what());
			}
			catch (...)
			{
				logLost(index, "unknown error");
			}
		}

		std::unique_ptr<Seekable<T>> m_source;
		const bool m_loop;
		mutable std::mutex m_mutex; ///< guards the state below
		std::condition_variable m_changed;
		std::mutex m_emitMutex; ///< held by a play thread from its last stop check to the end of its emission
		bool m_controlBusy = false;
		std::uint64_t m_generation = 0; ///< counts stops: a play thread of an older one is stopped
		std::thread m_thread; ///< the playing thread
		std::vector<std::thread> m_retired; ///< stopped on themselves, not yet joined
		std::vector<std::thread::id> m_finished; ///< retired threads that have ended
		bool m_paused = false;
		bool m_customRate = false;
		bool m_unpaced = false;
		double m_fps = DefaultFrameRate;
		int m_position = 0;
	};
} // namespace Tessaryn
