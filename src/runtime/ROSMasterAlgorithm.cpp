/*
 * Holds the ROS master handle as an algorithm: compute() brings the ROS runtime up through
 * ROSMaster::start() and succeeds with no output data.
 */
#include "runtime/ROSMasterAlgorithm.h"

#include "runtime/ROSMaster.h"

namespace Tessaryn::ROS
{
	ROSMasterAlgorithm::ROSMasterAlgorithm() = default;

	ROSMasterAlgorithm::~ROSMasterAlgorithm()
	{
		stop();
		m_master.reset();
	}

	bool ROSMasterAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (!data.empty())
			return false;
		// A null out only asks whether the data fits; nothing is created.
		if (out)
			*out = new ROSMasterAlgorithm();
		return true;
	}

	void ROSMasterAlgorithm::compute()
	{
		start();
		setStatus(Success);
	}

	OwningDataList ROSMasterAlgorithm::takeOutput() { return {}; }

	bool ROSMasterAlgorithm::start()
	{
		m_master = ROSMaster::start();
		return ROSMaster::isRunningAsSubProcess();
	}

	bool ROSMasterAlgorithm::stop()
	{
		const bool wasSubProcess = ROSMaster::isRunningAsSubProcess();
		ROSMaster::stop();
		return wasSubProcess;
	}
}
