#pragma once

#include "streams/ROSStreamFactory.h"

#include <vector>

namespace Tessaryn::ROS
{
	// The blueprints of the live stream kinds that `ROSPlugin::registerRosStreamBlueprints`
	// registers, in this order.

	/// "ROS Image Stream": topic image stream in, image output stream out.
	std::vector<ROSStreamBlueprint> ROSTopicImageStreamBlueprint();
	/// "ROS Tracking Stream/Pose Stamped", then "ROS Tracking Stream/Transform Stamped".
	std::vector<ROSStreamBlueprint> ROSTopicTrackingStreamBlueprint();
	/// "ROS Tf Tracking Stream", input only.
	std::vector<ROSStreamBlueprint> ROSTfTrackingStreamBlueprint();
	/// "ROS RGBD Image Stream", input only.
	std::vector<ROSStreamBlueprint> ROSTopicRGBDBlueprint();
}
