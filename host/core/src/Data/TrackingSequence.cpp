/*
 * Stores tracking samples in insertion order, each one a matrix with a timestamp and a quality
 * value.
 */
#include <Tessaryn/Data/TrackingSequence.h>

namespace Tessaryn
{
	void TrackingSequence::add(const Eigen::Matrix4d& matrix, double timestampSeconds, double quality)
	{
		m_samples.push_back({matrix, timestampSeconds, quality});
	}

	bool TrackingSequence::hasTimestamps() const
	{
		for (const auto& s : m_samples)
			if (s.timestamp != 0.0)
				return true;
		return false;
	}
}
