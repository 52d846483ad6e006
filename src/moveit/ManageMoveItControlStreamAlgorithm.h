#pragma once

#include <Tessaryn/Algorithms/Algorithm.h>

namespace Tessaryn::ROS
{
	class MoveItControlStream;

	/// "ROS;Manage MoveIt! Control Stream": names the stream its panel drives.
	class ManageMoveItControlStreamAlgorithm : public Algorithm
	{
	public:
		explicit ManageMoveItControlStreamAlgorithm(MoveItControlStream* stream) : m_stream(stream) {}
		~ManageMoveItControlStreamAlgorithm() override;

		MoveItControlStream* stream() const { return m_stream; }
		void compute() override {}

		/// True for exactly one MoveIt control stream.
		static bool createCompatible(const DataList& data, Algorithm** out);

	private:
		MoveItControlStream* m_stream;
	};
}
