#pragma once

#include <Tessaryn/Core/Flags.h>
#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Streams/Stream.h>

#include <Eigen/Core>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Tessaryn
{
	/// What changed in a tracking stream's instrument table.
	enum class InstrumentModification : unsigned
	{
		None = 0,
		PoseUpdated = 1,
		StatusChanged = 2,
		InstrumentsAdded = 4,
		InstrumentsRemoved = 8
	};

	/// A stream of instrument poses; its data are `TrackingStreamData`. It keeps a table of
	/// the instruments it tracks, safe to use from any thread: producers add and update
	/// entries and then announce the change with `emitSignals`.
	class TrackingStream : public Stream
	{
	public:
		explicit TrackingStream(const std::string& name = {}) : Stream(name) {}

		Kind kind() const override { return TrackingStreamKind; }

		/// Adds an instrument with an identity pose, or, when one with the same id is listed,
		/// updates its identity and active flag.
		void addInstrument(const TrackerID& id, bool active = true);
		/// Sets pose, time stamp (ms), status and quality of the instrument whose name (else
		/// id) is `name`; false when there is none.
		bool updateInstrument(const std::string& name, const Eigen::Matrix4d& matrix, std::uint64_t timestampMs, int status,
			double quality);
		/// Removes the instrument of that name (else id); false when there is none.
		bool removeInstrument(const std::string& name);

		/// Emits `instrumentsChanged` with the flags; with `PoseUpdated` also emits the active
		/// instruments as one `TrackingStreamData` on the data signal (device time: the newest
		/// instrument time stamp; arrival: now).
		void emitSignals(Flags<InstrumentModification> modifications);

		/// The instrument table (a copy).
		virtual std::vector<TrackingInstrument> devices() const;

		Signal<Flags<InstrumentModification>> instrumentsChanged;

	private:
		TrackingInstrument* find(const std::string& name);

		mutable std::mutex m_instrumentsMutex;
		std::vector<TrackingInstrument> m_instruments;
	};
}
