#include "plugin/ROSAlgorithmFactory.h"

#include "bagimport/ROSBagIoAlgorithm.h"
#include "runtime/ROSMasterAlgorithm.h"
#include "streams/CreateROSStreamAlgorithm.h"

namespace Tessaryn::ROS
{
	// Registrations in menu order: "Robotics;Connect to MoveIt!", "ROS;Manage MoveIt! Control
	// Stream", "ROS;ROS Master", "IO;ROS Output Stream", "IO;ROS Bag", "IO;ROS Input Stream".
	ROSAlgorithmFactory::ROSAlgorithmFactory() : AlgorithmFactory("ROS")
	{
		registerAlgorithm<ROSMasterAlgorithm>("ROSMaster", "ROS;ROS Master");
		registerAlgorithm<CreateOutputROSStreamAlgorithm>("ROSOutputStream", "IO;ROS Output Stream");
		registerAlgorithm<ROSBagIoAlgorithm>("ROSBag", "IO;ROS Bag");
		registerAlgorithm<CreateInputROSStreamAlgorithm>("InputStream", "IO;ROS Input Stream");
	}

	ROSAlgorithmFactory::~ROSAlgorithmFactory() = default;
}
