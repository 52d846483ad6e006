#pragma once
// A seekable source that hands out the items of another, each passed through a function.
#include <Tessaryn/Data/Seekable.h>

#include <cmath>
#include <functional>
#include <memory>

namespace Tessaryn::ROS
{
	template <typename In, typename Out> class TransformedSeekable : public Seekable<Out>
	{
	public:
		/// Gets the wrapping source, the item's index and the inner item.
		using Transformation = std::function<std::unique_ptr<Out>(const Seekable<Out>*, int, std::unique_ptr<In>)>;

		TransformedSeekable(std::unique_ptr<Seekable<In>> inner, Transformation transformation)
		    : m_inner(std::move(inner)), m_transformation(std::move(transformation))
		{
		}

		std::unique_ptr<Out> get(int index) const override { return m_transformation(this, index, m_inner->get(index)); }

		/// The item nearest in time, with the index of that item: the transformation can look
		/// up its own time stamp.
		std::unique_ptr<Out> getByTime(double seconds) const override
		{
			return m_transformation(this, indexNearest(seconds), m_inner->getByTime(seconds));
		}
		bool getTimeStampInSeconds(int index, double& seconds) const override { return m_inner->getTimeStampInSeconds(index, seconds); }
		std::uint64_t size() const override { return m_inner->size(); }
		bool hasTimeStamps() const override { return m_inner->hasTimeStamps(); }

		/// Index of the item nearest to `seconds` (the earlier on a tie, the first for a time
		/// before it); -1 without items or time stamps.
		int indexNearest(double seconds) const
		{
			const int n = static_cast<int>(m_inner->size());
			if (n == 0 || !m_inner->hasTimeStamps())
				return -1;
			int lo = 0, hi = n - 1;
			double t = 0.0;
			while (lo < hi)
			{
				const int mid = lo + (hi - lo + 1) / 2;
				if (m_inner->getTimeStampInSeconds(mid, t) && t <= seconds)
					lo = mid;
				else
					hi = mid - 1;
			}
			double a = 0.0, b = 0.0;
			if (lo + 1 < n && m_inner->getTimeStampInSeconds(lo, a) && m_inner->getTimeStampInSeconds(lo + 1, b) &&
			    std::abs(seconds - b) < std::abs(seconds - a))
				return lo + 1;
			return lo;
		}

	private:
		std::unique_ptr<Seekable<In>> m_inner;
		Transformation m_transformation;
	};
} // namespace Tessaryn::ROS
