/*
 * Lets the host build the manage algorithm only for a data list holding exactly one MoveIt control
 * stream.
 */
#include "moveit/ManageMoveItControlStreamAlgorithm.h"

#include "moveit/MoveItControlStream.h"

#include <Tessaryn/Data/DataList.h>

namespace Tessaryn::ROS
{
	ManageMoveItControlStreamAlgorithm::~ManageMoveItControlStreamAlgorithm() = default;

	bool ManageMoveItControlStreamAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 1)
			return false;
		auto* stream = dynamic_cast<MoveItControlStream*>(data.getItem(0));
		if (!stream)
			return false;
		// With a null `out`, only compatibility is reported.
		if (out)
			*out = new ManageMoveItControlStreamAlgorithm(stream);
		return true;
	}
}
