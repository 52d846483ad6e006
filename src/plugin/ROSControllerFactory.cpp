#include "plugin/ROSControllerFactory.h"

// Controllers join as their subsystems become part of the build (see ROSAlgorithmFactory.cpp).
#if __has_include("streams/CreateROSStreamController.h")
#include "streams/CreateROSStreamAlgorithm.h"
#include "streams/CreateROSStreamController.h"
#define TESSARYN_ROS_HAS_STREAM_CONTROLLER 1
#endif
#if __has_include("bagimport/ROSBagIoController.h")
#include "bagimport/ROSBagIoAlgorithm.h"
#include "bagimport/ROSBagIoController.h"
#define TESSARYN_ROS_HAS_BAG_CONTROLLER 1
#endif
#if __has_include("runtime/ROSMasterController.h")
#include "runtime/ROSMasterAlgorithm.h"
#include "runtime/ROSMasterController.h"
#define TESSARYN_ROS_HAS_MASTER_CONTROLLER 1
#endif
#if __has_include("moveit/CreateMoveItControlStreamController.h")
#include "moveit/CreateMoveItControlStreamAlgorithm.h"
#include "moveit/CreateMoveItControlStreamController.h"
#define TESSARYN_ROS_HAS_CONNECT_TO_MOVEIT_CONTROLLER 1
#endif
#if __has_include("moveit/ManageMoveItControlStreamController.h")
#include "moveit/ManageMoveItControlStreamAlgorithm.h"
#include "moveit/ManageMoveItControlStreamController.h"
#define TESSARYN_ROS_HAS_MANAGE_MOVEIT_CONTROLLER 1
#endif

namespace Tessaryn::ROS
{
	ROSControllerFactory::ROSControllerFactory() : AlgorithmControllerFactory("ROS") {}

	ROSControllerFactory::~ROSControllerFactory() = default;

	AlgorithmController* ROSControllerFactory::create(Algorithm* algorithm) const
	{
		if (!algorithm)
			return nullptr;
		// The first matching class decides; subclasses (the bag replay algorithms) get the
		// panel of their base.
#ifdef TESSARYN_ROS_HAS_STREAM_CONTROLLER
		if (auto* a = dynamic_cast<CreateROSStreamAlgorithm*>(algorithm))
			return new CreateROSStreamController(a);
#endif
#ifdef TESSARYN_ROS_HAS_BAG_CONTROLLER
		if (auto* a = dynamic_cast<ROSBagIoAlgorithm*>(algorithm))
			return new ROSBagIoController(a, false);
#endif
#ifdef TESSARYN_ROS_HAS_MASTER_CONTROLLER
		if (auto* a = dynamic_cast<ROSMasterAlgorithm*>(algorithm))
			return new ROSMasterController(a);
#endif
#ifdef TESSARYN_ROS_HAS_CONNECT_TO_MOVEIT_CONTROLLER
		if (auto* a = dynamic_cast<CreateMoveItControlStreamAlgorithm*>(algorithm))
			return new CreateMoveItControlStreamController(a);
#endif
#ifdef TESSARYN_ROS_HAS_MANAGE_MOVEIT_CONTROLLER
		if (auto* a = dynamic_cast<ManageMoveItControlStreamAlgorithm*>(algorithm))
			return new ManageMoveItControlStreamController(a);
#endif
		return nullptr;
	}
}
