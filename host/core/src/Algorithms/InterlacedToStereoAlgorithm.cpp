/*
 * Splits each frame of an interlaced image set into two half-height images, one per eye, by
 * copying alternate rows, and returns two image sets, left then right, that keep the input's
 * modality and per-frame timestamps. Status stays Error and the output empty unless every frame
 * splits.
 */
#include <Tessaryn/Algorithms/InterlacedToStereoAlgorithm.h>
#include <Tessaryn/Data/SharedImageSet.h>

#include <array>
#include <cstring>

namespace Tessaryn
{
	InterlacedToStereoAlgorithm::InterlacedToStereoAlgorithm(const SharedImageSet* input) : m_input(input) {}

	bool InterlacedToStereoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		// Compatible only when the list holds exactly one item and it is an image set.
		const auto sets = data.getImages(Data::ImageSet);
		if (data.size() != 1 || sets.size() != 1)
			return false;
		if (out)
			*out = new InterlacedToStereoAlgorithm(sets.front());
		return true;
	}

	void InterlacedToStereoAlgorithm::compute()
	{
		setStatus(Error);
		m_output = OwningDataList();
		if (!m_input || m_input->empty())
			return;
		auto left = std::make_unique<SharedImageSet>();
		auto right = std::make_unique<SharedImageSet>();
		left->setModality(m_input->modality());
		right->setModality(m_input->modality());
		const int leftRow = leftOnOddRows ? 1 : 0;
		for (int i = 0; i < m_input->size(); ++i)
		{
			const MemImage* frame = m_input->mem(i);
			if (!frame || frame->height() < 2)
				return;
			const ImageDescriptor& d = frame->descriptor();
			// Odd heights drop the last row: a height of 5 gives two halves of 2 rows.
			const ImageDescriptor half(d.pixelType, d.width, d.height / 2, d.slices, d.channels);
			auto eyes = std::array<std::unique_ptr<MemImage>, 2>{MemImage::create(half), MemImage::create(half)};
			if (!eyes[0] || !eyes[1])
				return;
			// Row size is the same in source and halves; slices are stored one after another,
			// hence the slice offsets in the copy.
			const size_t rowBytes = static_cast<size_t>(d.width) * d.channels * d.typeSize();
			const auto* src = static_cast<const std::uint8_t*>(frame->data());
			for (int s = 0; s < d.slices; ++s)
				for (int r = 0; r < half.height; ++r)
					for (int eye = 0; eye < 2; ++eye)
					{
						// With leftRow 0, half-row r takes source row 2r for the left eye and 2r+1
						// for the right; leftOnOddRows swaps them.
						const int srcRow = 2 * r + (eye == 0 ? leftRow : 1 - leftRow);
						std::memcpy(static_cast<std::uint8_t*>(eyes[eye]->data()) + (static_cast<size_t>(s) * half.height + r) * rowBytes,
						            src + (static_cast<size_t>(s) * d.height + srcRow) * rowBytes, rowBytes);
					}
			left->add(std::move(eyes[0]));
			right->add(std::move(eyes[1]));
			left->setTimestamp(i, m_input->timestamp(i));
			right->setTimestamp(i, m_input->timestamp(i));
		}
		m_output.add(std::move(left));
		m_output.add(std::move(right));
		setStatus(Success);
	}

	OwningDataList InterlacedToStereoAlgorithm::takeOutput()
	{
		return std::move(m_output);
	}
} // namespace Tessaryn
