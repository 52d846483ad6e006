/*
 * Holds a sequence of shared images with a parallel timestamp and component list per image. add
 * and remove update all three vectors together, so one index addresses an image, its time and its
 * components. Bad indices are handled differently by each accessor: mem and get clamp negatives to
 * 0, timestamp returns 0, setTimestamp does nothing, and elementComponents throws
 * std::out_of_range. TrackedSharedImageSet adds a list of non-null tracking sequences.
 */
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <stdexcept>

namespace Tessaryn
{
	SharedImageSet::~SharedImageSet() = default;

	void SharedImageSet::add(std::shared_ptr<MemImage> image)
	{
		if (!image)
			return;
		m_images.push_back(std::move(image));
		// A new image starts with timestamp 0 and an empty component list.
		m_timestamps.push_back(0.0);
		m_elementComponents.emplace_back();
	}

	int SharedImageSet::resolve(int index) const
	{
		// A negative index means the first image: resolve(-1) gives 0 with three images, and -1 on
		// an empty set.
		if (index < 0)
			index = 0;
		return index < size() ? index : -1;
	}

	MemImage* SharedImageSet::mem(int index) const
	{
		const int i = resolve(index);
		return i < 0 ? nullptr : m_images[static_cast<size_t>(i)].get();
	}

	std::shared_ptr<MemImage> SharedImageSet::get(int index) const
	{
		const int i = resolve(index);
		return i < 0 ? nullptr : m_images[static_cast<size_t>(i)];
	}

	void SharedImageSet::remove(int index)
	{
		if (index < 0 || index >= size())
			return;
		m_images.erase(m_images.begin() + index);
		m_timestamps.erase(m_timestamps.begin() + index);
		m_elementComponents.erase(m_elementComponents.begin() + index);
	}

	double SharedImageSet::timestamp(int index) const
	{
		return index >= 0 && index < size() ? m_timestamps[static_cast<size_t>(index)] : 0.0;
	}

	void SharedImageSet::setTimestamp(int index, double seconds)
	{
		if (index >= 0 && index < size())
			m_timestamps[static_cast<size_t>(index)] = seconds;
	}

	DataComponentList& SharedImageSet::elementComponents(int index)
	{
		if (index < 0 || index >= size())
			throw std::out_of_range("SharedImageSet: no image " + std::to_string(index));
		return m_elementComponents[static_cast<size_t>(index)];
	}

	const DataComponentList& SharedImageSet::elementComponents(int index) const
	{
		if (index < 0 || index >= size())
			throw std::out_of_range("SharedImageSet: no image " + std::to_string(index));
		return m_elementComponents[static_cast<size_t>(index)];
	}

	void SharedImageSet::setElementComponents(int index, DataComponentList components)
	{
		// Going through the checked accessor makes a bad index throw instead of writing out of
		// range.
		elementComponents(index) = std::move(components);
	}

	std::shared_ptr<TrackingSequence> TrackedSharedImageSet::tracking(int index) const
	{
		return index >= 0 && index < numTracking() ? m_tracking[static_cast<size_t>(index)] : nullptr;
	}

	void TrackedSharedImageSet::addTracking(std::shared_ptr<TrackingSequence> sequence)
	{
		if (sequence)
			m_tracking.push_back(std::move(sequence));
	}
}
