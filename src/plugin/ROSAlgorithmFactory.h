#pragma once

#include <Tessaryn/Algorithms/AlgorithmFactory.h>

namespace Tessaryn::ROS
{
	/// The plug-in's algorithms under the group "ROS" (ids "ROS.<id>"), in menu order.
	class ROSAlgorithmFactory : public AlgorithmFactory
	{
	public:
		ROSAlgorithmFactory();
		~ROSAlgorithmFactory() override;
	};
}
