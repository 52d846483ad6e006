#pragma once

#include <Tessaryn/Data/Data.h>
#include <Tessaryn/Data/Image.h>

#include <memory>
#include <vector>

namespace Tessaryn
{
	class TrackingSequence;

	/// Image modalities; 0 also means "any modality" in queries.
	enum class Modality : int
	{
		NA = 0,
		Photographic = 1,
		Depth = 2,
		Ultrasound = 3,
		CT = 4,
		MRI = 5
	};

	/// An ordered set of images (e.g. the frames of a recording), with a time stamp in
	/// seconds and a data component list per image.
	class SharedImageSet : public Data
	{
	public:
		SharedImageSet() = default;
		~SharedImageSet() override;

		Kind kind() const override { return ImageSet; }

		Modality modality() const { return m_modality; }
		void setModality(Modality m) { m_modality = m; }

		void add(std::shared_ptr<MemImage> image);
		void add(std::unique_ptr<MemImage> image) { add(std::shared_ptr<MemImage>(std::move(image))); }
		int size() const { return static_cast<int>(m_images.size()); }
		bool empty() const { return m_images.empty(); }

		/// Image `index`; -1 is the focused image (the first). Null when there is none.
		MemImage* mem(int index = -1) const;
		std::shared_ptr<MemImage> get(int index = -1) const;
		void remove(int index);

		/// Time stamp of image `index` in seconds; 0 when out of range.
		double timestamp(int index) const;
		void setTimestamp(int index, double seconds);

		/// Components of image `index` (created empty with the image).
		DataComponentList& elementComponents(int index);
		const DataComponentList& elementComponents(int index) const;
		void setElementComponents(int index, DataComponentList components);

	private:
		int resolve(int index) const;

		Modality m_modality = Modality::NA;
		std::vector<std::shared_ptr<MemImage>> m_images;
		std::vector<double> m_timestamps;
		std::vector<DataComponentList> m_elementComponents;
	};

	/// An image set with tracking sequences that locate its images.
	class TrackedSharedImageSet : public SharedImageSet
	{
	public:
		int numTracking() const { return static_cast<int>(m_tracking.size()); }
		std::shared_ptr<TrackingSequence> tracking(int index = 0) const;
		void addTracking(std::shared_ptr<TrackingSequence> sequence);

	private:
		std::vector<std::shared_ptr<TrackingSequence>> m_tracking;
	};
}
