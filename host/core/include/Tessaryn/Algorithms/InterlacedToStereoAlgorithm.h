#pragma once
#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Config/Parameter.h>

namespace Tessaryn
{
	class SharedImageSet;

	/// Splits row-interlaced stereo frames into a left and a right image set: rows 0, 2, 4, ...
	/// give one eye, rows 1, 3, 5, ... the other (the left eye on the even rows unless
	/// "leftOnOddRows" is set). Each image of the input gives one image of half the height
	/// (an odd last row is dropped) in each output set, with the input's time stamps. The
	/// output lists the left set, then the right set. An input without images, or with an
	/// image less than two rows high, gives no output and status 1.
	class InterlacedToStereoAlgorithm : public Algorithm
	{
	public:
		/// `input` stays the caller's and must outlive `compute`.
		explicit InterlacedToStereoAlgorithm(const SharedImageSet* input);
		void compute() override;
		OwningDataList takeOutput() override;
		static bool createCompatible(const DataList& data, Algorithm** out);

		Parameter<bool> leftOnOddRows{"leftOnOddRows", false, this};

	private:
		const SharedImageSet* m_input;
		OwningDataList m_output;
	};
} // namespace Tessaryn
