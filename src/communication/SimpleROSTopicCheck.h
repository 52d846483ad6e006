#pragma once

#include <string>

namespace Tessaryn::ROS
{
	/// Shared by the generic listener and publisher before they subscribe or advertise: false
	/// after one error line when the graph announces the topic with a type other than `expected`
	/// (both in the short form); a topic not on the graph passes.
	bool topicTypeMatchesGraph(const std::string& topic, const std::string& expected);

	/// The endpoint node name: the prefix followed by the endpoint's address in decimal.
	std::string endpointNodeName(const char* prefix, const void* endpoint);
}
