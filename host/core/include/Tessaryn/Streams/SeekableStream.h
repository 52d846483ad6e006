#pragma once
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/Seekable.h>
#include <Tessaryn/Signals/SignalImpl.h>
#include <Tessaryn/Streams/Stream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
	/// starts over). A source or conversion that throws loses that item only: the failure is
	/// logged (category "Stream.SeekableStream") and playing goes on.
	///
	/// `pause` keeps the position and `resume` plays on from it; stop and `reset` go back to
	/// the first item. Subclasses close the stream in their destructor.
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
			stopPlaying();
			this->closeAsync().get();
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
		/// Stops playing at the current item; false when the stream does not run.
		bool pause()
		{
			if (this->currentState() != Stream::Running)
				return false;
			stopPlaying();
			std::lock_guard<std::mutex> lock(m_mutex);
			m_paused = true;
			return true;
		}
		/// Plays on from the current item with fresh pacing.
		bool resume()
		{
			if (this->currentState() != Stream::Running || !isPaused())
				return false;
			startPlaying();
			return true;
		}
		bool reset() override
		{
			const bool wasPlaying = m_thread.joinable();
			stopPlaying();
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_position = 0;
			}
			if (wasPlaying && this->currentState() == Stream::Running)
				startPlaying();
			return true;
		}

		std::string describe() const { return "Seekable stream with " + std::to_string(m_source ? m_source->size() : 0) + " items"; }

		/// After the last item was played (or at once for a source without items).
		Signal<> endReached;

	protected:
		virtual std::unique_ptr<StreamData> convertData(const T& item) = 0;

		bool openImpl() override { return m_source != nullptr; }
		bool startImpl() override
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_paused = false;
			}
			startPlaying();
			return true;
		}
		bool stopImpl() override
		{
			stopPlaying();
			std::lock_guard<std::mutex> lock(m_mutex);
			m_position = 0;
			m_paused = false;
			return true;
		}
		bool closeImpl() override
		{
			stopPlaying();
			return true;
		}

	private:
		using Clock = std::chrono::steady_clock;

		static std::uint64_t wallClockMs()
		{
			return static_cast<std::uint64_t>(
			    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
		}

		void startPlaying()
		{
			std::lock_guard<std::mutex> control(m_controlMutex);
			stopPlayingLocked();
			std::lock_guard<std::mutex> lock(m_mutex);
			m_stop = false;
			m_paused = false;
			m_thread = std::thread([this] { play(); });
		}
		void stopPlaying()
		{
			std::lock_guard<std::mutex> control(m_controlMutex);
			stopPlayingLocked();
		}
		void stopPlayingLocked()
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_stop = true;
			}
			m_wake.notify_all();
			if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
				m_thread.join();
			else if (m_thread.joinable())
				m_thread.detach();
		}

		/// Waits until `due`; false when a stop came first.
		bool waitUntil(Clock::time_point due)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return !m_wake.wait_until(lock, due, [this] { return m_stop; });
		}
		bool stopRequested()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_stop;
		}

		void play()
		{
			for (;;)
			{
				if (!playOnce())
					return;
				if (!m_loop || stopRequested())
					break;
				std::lock_guard<std::mutex> lock(m_mutex);
				m_position = 0;
			}
			endReached.emitSignal();
			// Queued on the stream's worker, which joins this thread (already finished then).
			this->stopAsync();
		}

		/// Plays from the current position to the end; false when stopped before it or when
		/// nothing can be paced.
		bool playOnce()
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
			if (byStamps && !unpaced && first < n && !m_source->getTimeStampInSeconds(first, firstStamp))
			{
				Log::log(Log::Info, "Stream.SeekableStream",
				         "Cannot get the initial time stamp of the Seekable. Consider setting a custom fps.");
				return false;
			}
			const double rate = custom ? fps : DefaultFrameRate;
			const Clock::time_point start = Clock::now();
			auto dueOf = [&](int i)
			{
				double offset = (i - first) / rate;
				double stamp = 0.0;
				if (byStamps && m_source->getTimeStampInSeconds(i, stamp))
					offset = stamp - firstStamp;
				return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(offset < 0 ? 0 : offset));
			};
			for (int i = first; i < n; ++i)
			{
				if (!unpaced && i > first && !waitUntil(dueOf(i)))
					return false;
				if (stopRequested())
					return false;
				if (!unpaced && i + 1 < n && dueOf(i + 1) <= Clock::now())
					continue; // late: its successor is already due
				emitItem(i, byStamps);
				std::lock_guard<std::mutex> lock(m_mutex);
				m_position = i + 1;
			}
			return true;
		}

		void emitItem(int index, bool byStamps)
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
				this->dataSignal.emitSignal(std::shared_ptr<const StreamData>(std::move(data)));
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "Stream.SeekableStream", "Could not play item " + std::to_string(index) + ": " + e.what());
			}
		}

		std::unique_ptr<Seekable<T>> m_source;
		const bool m_loop;
		std::mutex m_controlMutex; ///< serialises starting and stopping the play thread
		mutable std::mutex m_mutex;
		std::condition_variable m_wake;
		std::thread m_thread;
		bool m_stop = false;
		bool m_paused = false;
		bool m_customRate = false;
		bool m_unpaced = false;
		double m_fps = DefaultFrameRate;
		int m_position = 0;
	};
} // namespace Tessaryn
