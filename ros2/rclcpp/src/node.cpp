#include "rclcpp/node.hpp"

#include <algorithm>

#include "detail/dds_participant.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{
	namespace
	{
		// ROS names a node's logger after its fully qualified name, with dots: "/ns/talker" -> "ns.talker".
		std::string logger_name(const std::string& fully_qualified_name)
		{
			std::string name = fully_qualified_name.substr(1);
			std::replace(name.begin(), name.end(), '/', '.');
			return name;
		}
	}

	Context::SharedPtr NodeOptions::context() const
	{
		return context_ ? context_ : contexts::get_global_default_context();
	}

	Node::Node(const std::string& node_name, const NodeOptions& options) : Node(node_name, "", options) {}

	Node::Node(const std::string& node_name, const std::string& namespace_, const NodeOptions& options)
	: options_(options),
	  node_base_(std::make_shared<node_interfaces::NodeBaseInterface>(node_name, namespace_, options.context())),
	  logger_(rclcpp::get_logger(logger_name(node_base_->get_fully_qualified_name()))),
	  clock_(std::make_shared<Clock>(RCL_ROS_TIME))
	{
	}

	Node::~Node() = default;

	std::string Node::resolve_topic(const std::string& topic_name, const rclcpp::QoS& qos) const
	{
		// Names that bypass ROS conventions go to DDS as they are.
		if (qos.avoid_ros_namespace_conventions())
			return topic_name;
		return node_base_->resolve_topic_or_service_name(topic_name, false);
	}

	std::map<std::string, std::vector<std::string>> Node::get_topic_names_and_types() const
	{
		return node_base_->get_participant()->graph().topic_names_and_types();
	}

	std::map<std::string, std::vector<std::string>> Node::get_service_names_and_types() const
	{
		return node_base_->get_participant()->graph().service_names_and_types();
	}

	std::map<std::string, std::vector<std::string>> Node::get_service_names_and_types_by_node(
		const std::string& node_name, const std::string& namespace_) const
	{
		return node_base_->get_participant()->graph().service_names_and_types_by_node(node_name, namespace_);
	}

	std::vector<std::string> Node::get_node_names() const
	{
		return node_base_->get_participant()->graph().node_names();
	}

	size_t Node::count_publishers(const std::string& topic_name) const
	{
		return node_base_->get_participant()->graph().count(
			"rt" + node_base_->resolve_topic_or_service_name(topic_name, false), true);
	}

	size_t Node::count_subscribers(const std::string& topic_name) const
	{
		return node_base_->get_participant()->graph().count(
			"rt" + node_base_->resolve_topic_or_service_name(topic_name, false), false);
	}
}
