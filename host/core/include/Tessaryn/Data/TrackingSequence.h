#pragma once

#include <Tessaryn/Data/Data.h>

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace Tessaryn
{
	/// Identity of a tracked instrument: a unique id, a serial number (may be empty) and the
	/// name shown to the user.
	struct TrackerID
	{
		std::string id;
		std::string serialNumber;
		std::string name;

		TrackerID() = default;
		TrackerID(std::string id, std::string serialNumber, std::string name)
			: id(std::move(id)), serialNumber(std::move(serialNumber)), name(std::move(name))
		{
		}
		bool operator==(const TrackerID& o) const { return id == o.id && serialNumber == o.serialNumber && name == o.name; }
	};

	/// One pose of a tracked instrument (millimetres), with quality and time stamp (ms).
	/// `active`: whether the instrument is in use (tracking streams keep inactive ones listed);
	/// `status`: a device-specific status code, 0 when the pose is valid.
	struct TrackingInstrument
	{
		TrackerID tracker;
		Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
		double quality = 0.0;
		std::uint64_t timestamp = 0;
		bool active = true;
		int status = 0;

		TrackingInstrument() = default;
		TrackingInstrument(TrackerID id, const Eigen::Matrix4d& m, double quality, std::uint64_t timestampMs)
			: tracker(std::move(id)), matrix(m), quality(quality), timestamp(timestampMs)
		{
		}
	};

	/// A recorded series of poses of one instrument, time stamps in seconds.
	class TrackingSequence : public Data
	{
	public:
		struct Sample
		{
			Eigen::Matrix4d matrix;
			double timestamp;
			double quality;
		};

		TrackingSequence() = default;
		explicit TrackingSequence(const std::string& name) { setName(name); }
		Kind kind() const override { return TrackingSequenceKind; }

		void add(const Eigen::Matrix4d& matrix, double timestampSeconds = 0.0, double quality = 1.0);
		int size() const { return static_cast<int>(m_samples.size()); }
		bool empty() const { return m_samples.empty(); }
		const Sample& sample(int index) const { return m_samples.at(static_cast<size_t>(index)); }
		Eigen::Matrix4d matrix(int index) const { return sample(index).matrix; }
		double timestamp(int index) const { return sample(index).timestamp; }
		double quality(int index) const { return sample(index).quality; }
		/// Whether any sample carries a non-zero time stamp.
		bool hasTimestamps() const;
		void clear() { m_samples.clear(); }

		/// Moves the sequence's reference frame (applied before each pose).
		const Eigen::Matrix4d& registration() const { return m_registration; }
		void setRegistration(const Eigen::Matrix4d& m) { m_registration = m; }

		const TrackerID& tracker() const { return m_tracker; }
		void setTracker(const TrackerID& id) { m_tracker = id; }

	private:
		std::vector<Sample> m_samples;
		Eigen::Matrix4d m_registration = Eigen::Matrix4d::Identity();
		TrackerID m_tracker;
	};
}
