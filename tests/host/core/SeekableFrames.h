/*
 * Test doubles for seekable image streams. FrameSource is handed to a SeekableImageStream, which
 * pulls frames through get and their times through getTimeStampInSeconds. Recorder subscribes to
 * the stream's data and end signals in its constructor, so it sees only what is emitted after it
 * is built. Both slots write to one vector and one flag under m_mutex and wake one condition
 * variable, which the bounded waits sleep on.
 */
#pragma once
// One-pixel frame recordings and a recorder of what a seekable image stream emits.

#include <Tessaryn/Streams/SeekableImageStream.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace SeekableFrames
{
	using namespace Tessaryn;

	/// `count` one-pixel frames whose value is their index; stamps `period` apart from
	/// `first` when `period` > 0, else no stamps. Frame `throwAt` throws, and so does the
	/// time-stamp lookup of frame `stampThrowAt`.
	class FrameSource : public Seekable<SharedImageSet>
	{
	public:
		FrameSource(int count, double first, double period, int throwAt = -1, int stampThrowAt = -1)
		    : m_count(count), m_first(first), m_period(period), m_throwAt(throwAt), m_stampThrowAt(stampThrowAt)
		{
		}
		std::unique_ptr<SharedImageSet> get(int index) const override
		{
			if (index == m_throwAt)
				throw std::runtime_error("broken frame");
			// An index outside the recording yields nullptr rather than an exception.
			if (index < 0 || index >= m_count)
				return nullptr;
			auto set = std::make_unique<SharedImageSet>();
			// The pixel holds only the low 8 bits of the index, so frame 300 reads back as 44.
			auto image = MemImage::create(ImageDescriptor(PixelType::UByte, 1, 1));
			*static_cast<std::uint8_t*>(image->data()) = static_cast<std::uint8_t>(index);
			set->add(std::move(image));
			return set;
		}
		// The requested time is ignored: every lookup by time gets frame 0.
		std::unique_ptr<SharedImageSet> getByTime(double) const override { return get(0); }
		bool getTimeStampInSeconds(int index, double& seconds) const override
		{
			if (index == m_stampThrowAt)
				throw std::runtime_error("broken index");
			// A stamp exists only for a positive period; with first 1000 and period 0.25, frame 3
			// gets 1000.75 s.
			if (m_period <= 0 || index < 0 || index >= m_count)
				return false;
			seconds = m_first + index * m_period;
			return true;
		}
		std::uint64_t size() const override { return static_cast<std::uint64_t>(m_count); }
		// Uses the same test as the stamp lookup, so the two always agree.
		bool hasTimeStamps() const override { return m_period > 0; }

	private:
		int m_count;
		double m_first, m_period;
		int m_throwAt;
		int m_stampThrowAt;
	};

	// One emitted sample: the first pixel's byte, or -1 when the data carries no image, plus its
	// device and arrival stamps.
	struct Received
	{
		int value;
		std::uint64_t device;
		std::uint64_t arrival;
	};

	/// Records what a stream emits and waits, bounded, for its end.
	class Recorder
	{
	public:
		explicit Recorder(SeekableImageStream& stream)
		{
			stream.dataSignal.connect(
			    [this](std::shared_ptr<const StreamData> data)
			    {
				    // Data that is not image data still gets recorded, with value -1.
				    auto* images = dynamic_cast<const ImageStreamData*>(data.get());
				    std::lock_guard<std::mutex> lock(m_mutex);
				    m_received.push_back(
				        {images && !images->images().empty() ? *static_cast<const std::uint8_t*>(images->images()[0]->mem()->data()) : -1,
				         data->timestampDevice(), data->timestampArrival()});
				    // One notify serves both waits; each one re-checks its own predicate.
				    m_cv.notify_all();
			    });
			stream.endReached.connect(
			    [this]
			    {
				    std::lock_guard<std::mutex> lock(m_mutex);
				    m_ended = true;
				    m_cv.notify_all();
			    });
		}
		bool waitForEnd(std::chrono::seconds limit = std::chrono::seconds(10))
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			// False only on timeout; an end signalled before the call is seen at once through the
			// predicate.
			return m_cv.wait_for(lock, limit, [this] { return m_ended; });
		}
		bool waitForCount(size_t n, std::chrono::seconds limit = std::chrono::seconds(10))
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			return m_cv.wait_for(lock, limit, [&] { return m_received.size() >= n; });
		}
		std::vector<Received> received()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Returns a copy, so callers can read it while the play thread keeps appending.
			return m_received;
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_cv;
		std::vector<Received> m_received;
		bool m_ended = false;
	};

	inline std::vector<int> values(const std::vector<Received>& r)
	{
		std::vector<int> v;
		for (const auto& x : r)
			v.push_back(x.value);
		return v;
	}

	inline bool waitForState(const Stream& stream, Stream::State state)
	{
		// Polls at most 1000 times, 5 ms apart (about 5 s), then reports whether the state was
		// reached.
		for (int i = 0; i < 1000 && stream.currentState() != state; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		return stream.currentState() == state;
	}
} // namespace SeekableFrames
