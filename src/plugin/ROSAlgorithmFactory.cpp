#include "plugin/ROSAlgorithmFactory.h"

// Each algorithm class is registered once its subsystem is part of the build; the list below
// holds all six in menu order, so a subsystem that lands takes its place without reordering.
#if __has_include("moveit/CreateMoveItControlStreamAlgorithm.h")
#include "moveit/CreateMoveItControlStreamAlgorithm.h"
#define TESSARYN_ROS_HAS_CONNECT_TO_MOVEIT 1
#endif
#if __has_include("moveit/ManageMoveItControlStreamAlgorithm.h")
#include "moveit/ManageMoveItControlStreamAlgorithm.h"
#define TESSARYN_ROS_HAS_MANAGE_MOVEIT 1
#endif
#if __has_include("runtime/ROSMasterAlgorithm.h")
#include "runtime/ROSMasterAlgorithm.h"
#define TESSARYN_ROS_HAS_ROS_MASTER 1
#endif
#if __has_include("streams/CreateROSStreamAlgorithm.h")
#include "streams/CreateROSStreamAlgorithm.h"
#define TESSARYN_ROS_HAS_ROS_STREAMS 1
#endif
#if __has_include("bagimport/ROSBagIoAlgorithm.h")
#include "bagimport/ROSBagIoAlgorithm.h"
#define TESSARYN_ROS_HAS_ROS_BAG 1
#endif

namespace Tessaryn::ROS
{
	ROSAlgorithmFactory::ROSAlgorithmFactory() : AlgorithmFactory("ROS")
	{
#ifdef TESSARYN_ROS_HAS_CONNECT_TO_MOVEIT
		registerAlgorithm<CreateMoveItControlStreamAlgorithm>("ConnectToMoveIt", "Robotics;Connect to MoveIt!");
#endif
#ifdef TESSARYN_ROS_HAS_MANAGE_MOVEIT
		// The MoveIt part asks the factory registry for "ROS.ManageMoveItControlStream".
		registerAlgorithm<ManageMoveItControlStreamAlgorithm>("ManageMoveItControlStream", "ROS;Manage MoveIt! Control Stream");
#endif
#ifdef TESSARYN_ROS_HAS_ROS_MASTER
		registerAlgorithm<ROSMasterAlgorithm>("ROSMaster", "ROS;ROS Master");
#endif
#ifdef TESSARYN_ROS_HAS_ROS_STREAMS
		registerAlgorithm<CreateOutputROSStreamAlgorithm>("ROSOutputStream", "IO;ROS Output Stream");
#endif
#ifdef TESSARYN_ROS_HAS_ROS_BAG
		registerAlgorithm<ROSBagIoAlgorithm>("ROSBag", "IO;ROS Bag");
#endif
#ifdef TESSARYN_ROS_HAS_ROS_STREAMS
		registerAlgorithm<CreateInputROSStreamAlgorithm>("InputStream", "IO;ROS Input Stream");
#endif
	}

	ROSAlgorithmFactory::~ROSAlgorithmFactory() = default;
}
