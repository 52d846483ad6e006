/*
 * Keeps a mutex-guarded list of tracking instruments that can be added, updated or removed by name
 * or id, and turns the active ones into stream samples. emitSignals always reports the
 * modification flags. Only for pose updates does it copy the active instruments into one
 * TrackingStreamData, stamped with the newest instrument timestamp and the arrival time.
 */
#include <Tessaryn/Streams/StreamData.h>
#include <Tessaryn/Streams/TrackingStream.h>
#include <Tessaryn/Util/DateTime.h>

#include <algorithm>

namespace Tessaryn
{
	// Looks up by tracker name first and falls back to id, so a name equal to another instrument's
	// id finds the named one. Callers hold m_instrumentsMutex.
	TrackingInstrument* TrackingStream::find(const std::string& name)
	{
		auto byName = std::find_if(m_instruments.begin(), m_instruments.end(), [&](const TrackingInstrument& i) { return i.tracker.name == name; });
		if (byName != m_instruments.end())
			return &*byName;
		auto byId = std::find_if(m_instruments.begin(), m_instruments.end(), [&](const TrackingInstrument& i) { return i.tracker.id == name; });
		return byId != m_instruments.end() ? &*byId : nullptr;
	}

	void TrackingStream::addInstrument(const TrackerID& id, bool active)
	{
		std::lock_guard<std::mutex> lock(m_instrumentsMutex);
		// Entries are keyed by id only: adding a known id replaces its tracker data and active
		// flag instead of adding a second entry.
		auto it = std::find_if(m_instruments.begin(), m_instruments.end(), [&](const TrackingInstrument& i) { return i.tracker.id == id.id; });
		if (it != m_instruments.end())
		{
			it->tracker = id;
			it->active = active;
			return;
		}
		TrackingInstrument instrument;
		instrument.tracker = id;
		instrument.active = active;
		m_instruments.push_back(std::move(instrument));
	}

	bool TrackingStream::updateInstrument(const std::string& name, const Eigen::Matrix4d& matrix, std::uint64_t timestampMs, int status,
		double quality)
	{
		std::lock_guard<std::mutex> lock(m_instrumentsMutex);
		TrackingInstrument* instrument = find(name);
		if (!instrument)
			return false;
		instrument->matrix = matrix;
		instrument->timestamp = timestampMs;
		instrument->status = status;
		instrument->quality = quality;
		return true;
	}

	bool TrackingStream::removeInstrument(const std::string& name)
	{
		std::lock_guard<std::mutex> lock(m_instrumentsMutex);
		TrackingInstrument* instrument = find(name);
		if (!instrument)
			return false;
		// Turns the found pointer back into an index; this holds because find returns a pointer
		// into this vector and the lock is still held.
		m_instruments.erase(m_instruments.begin() + (instrument - m_instruments.data()));
		return true;
	}

	void TrackingStream::emitSignals(Flags<InstrumentModification> modifications)
	{
		instrumentsChanged.emitSignal(modifications);
		if (!modifications.test(InstrumentModification::PoseUpdated))
			return;
		// The copies are taken under the lock, and the signals are emitted after it is released,
		// so slots can call back into the instrument methods.
		std::vector<TrackingInstrument> active;
		std::uint64_t newest = 0;
		{
			std::lock_guard<std::mutex> lock(m_instrumentsMutex);
			for (const auto& i : m_instruments)
				if (i.active)
				{
					active.push_back(i);
					// The device timestamp is the newest among active instruments: 1200 and 1500
					// give 1500, and with none active it stays 0.
					newest = std::max(newest, i.timestamp);
				}
		}
		auto data = std::make_shared<TrackingStreamData>(this, std::move(active));
		data->setTimestampDevice(newest);
		data->setTimestampArrival(DateTime::currentMillisecondsSinceEpochUtc());
		dataSignal.emitSignal(std::move(data));
	}

	std::vector<TrackingInstrument> TrackingStream::devices() const
	{
		std::lock_guard<std::mutex> lock(m_instrumentsMutex);
		return m_instruments;
	}
}
