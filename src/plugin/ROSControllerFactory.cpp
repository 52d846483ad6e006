/*
 * Chooses which controller panel to build for an algorithm, by testing its dynamic type against
 * each of the plug-in's algorithm classes in turn. The first class that matches decides.
 */
#include "plugin/ROSControllerFactory.h"
#include "bagimport/ROSBagIoAlgorithm.h"
#include "bagimport/ROSBagIoController.h"

#include "moveit/CreateMoveItControlStreamAlgorithm.h"
#include "moveit/CreateMoveItControlStreamController.h"
#include "moveit/ManageMoveItControlStreamAlgorithm.h"
#include "moveit/ManageMoveItControlStreamController.h"
#include "runtime/ROSMasterAlgorithm.h"
#include "runtime/ROSMasterController.h"
#include "streams/CreateROSStreamAlgorithm.h"
#include "streams/CreateROSStreamController.h"

namespace Tessaryn::ROS
{
	// Registers under the same "ROS" group name as the algorithm factory.
	ROSControllerFactory::ROSControllerFactory() : AlgorithmControllerFactory("ROS") {}

	ROSControllerFactory::~ROSControllerFactory() = default;

	// Each test is a `dynamic_cast`, so the order of the tests decides which panel an algorithm
	// that matches more than one class receives.
	AlgorithmController* ROSControllerFactory::create(Algorithm* algorithm) const
	{
		if (!algorithm)
			return nullptr;
		// The first matching class decides, so subclasses get the panel of their base.
		if (auto* a = dynamic_cast<CreateROSStreamAlgorithm*>(algorithm))
			return new CreateROSStreamController(a);
		if (auto* a = dynamic_cast<ROSBagIoAlgorithm*>(algorithm))
			return new ROSBagIoController(a, false);
		if (auto* a = dynamic_cast<ROSMasterAlgorithm*>(algorithm))
			return new ROSMasterController(a);
		if (auto* a = dynamic_cast<CreateMoveItControlStreamAlgorithm*>(algorithm))
			return new CreateMoveItControlStreamController(a);
		if (auto* a = dynamic_cast<ManageMoveItControlStreamAlgorithm*>(algorithm))
			return new ManageMoveItControlStreamController(a);
		// An algorithm of any other class gets no panel.
		return nullptr;
	}
}
