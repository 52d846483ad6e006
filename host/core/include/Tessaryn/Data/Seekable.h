#pragma once

#include <cstdint>
#include <memory>

namespace Tessaryn
{
	/// Random access to the elements of a recording (frames of a video, poses of a tracking
	/// log), by index and by time. Elements are made on demand; each call returns a new one.
	template <typename T>
	class Seekable
	{
	public:
		/// Element `index`; null when there is no such element.
		virtual std::unique_ptr<T> get(int index) const = 0;
		/// The element nearest to `seconds`; null when there is none.
		virtual std::unique_ptr<T> getByTime(double seconds) const = 0;
		/// Time stamp of element `index`; false (and `seconds` unchanged) when there is none.
		virtual bool getTimeStampInSeconds(int index, double& seconds) const = 0;
		virtual std::uint64_t size() const = 0;
		virtual bool hasTimeStamps() const = 0;
		virtual ~Seekable() = default;

		/// Time from the first to the last element; false without time stamps or elements.
		bool sizeInSeconds(double& seconds) const
		{
			if (!hasTimeStamps() || size() == 0)
				return false;
			double first = 0.0, last = 0.0;
			if (!getTimeStampInSeconds(0, first) || !getTimeStampInSeconds(static_cast<int>(size() - 1), last))
				return false;
			seconds = last - first;
			return true;
		}
	};
}
