#pragma once

#include <Tessaryn/Algorithms/Algorithm.h>

#include <memory>

namespace Tessaryn::ROS
{
	class ROSMaster;

	/// "ROS Master": holds on to the (ROS 2: always external) master and succeeds without
	/// output. Its panel shows whether the ROS runtime is connected.
	class ROSMasterAlgorithm : public Algorithm
	{
	public:
		ROSMasterAlgorithm();
		~ROSMasterAlgorithm() override;

		/// Accepts only an empty data list.
		static bool createCompatible(const DataList& data, Algorithm** out);

		void compute() override;
		OwningDataList takeOutput() override;

		/// Takes the master handle; returns whether the master runs as our sub-process (never).
		bool start();
		/// Returns whether the master ran as our sub-process (never).
		bool stop();

	private:
		std::shared_ptr<ROSMaster> m_master;
	};
}
