/*
 * Builds a node's identity and tracks the waitables attached to it. The constructor validates the
 * name, makes the namespace absolute, derives the fully qualified name and registers the node with
 * the context's participant; the destructor removes it again. Waitables are held weakly, each with
 * its callback group, under a mutex. get_entities drops entries whose waitable has expired and
 * returns the rest whose group is set to join an executor with the node, and get_waitables is
 * built on it.
 */
#include "rclcpp/node_interfaces/node_base_interface.hpp"

#include <algorithm>

#include "detail/dds_participant.hpp"
#include "detail/names.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp::node_interfaces
{
	NodeBaseInterface::NodeBaseInterface(const std::string& node_name, const std::string& node_namespace,
		Context::SharedPtr context)
	: name_(node_name), context_(std::move(context))
	{
		// Each validator fills this with the position of the offending character, which is
		// reported with the reason.
		size_t index = 0;
		if (const char* reason = detail::validate_node_name(name_, index))
			throw exceptions::InvalidNodeNameError(name_.c_str(), reason, index);
		// As rclcpp does: an empty namespace is "/", a relative one is made absolute.
		namespace_ = node_namespace.empty() || node_namespace[0] != '/' ? "/" + node_namespace : node_namespace;
		if (const char* reason = detail::validate_namespace(namespace_, index))
			throw exceptions::InvalidNamespaceError(namespace_.c_str(), reason, index);
		// Example: name "talker" in "/" gives "/talker", and in "/ns" gives "/ns/talker"; the
		// check avoids a double slash.
		fully_qualified_name_ = namespace_ == "/" ? "/" + name_ : namespace_ + "/" + name_;

		participant_ = context_->get_participant();
		node_id_ = participant_->add_node(name_, namespace_);
		default_callback_group_ = std::make_shared<CallbackGroup>(CallbackGroupType::MutuallyExclusive);
	}

	NodeBaseInterface::~NodeBaseInterface()
	{
		participant_->remove_node(node_id_);
	}

	CallbackGroup::SharedPtr NodeBaseInterface::create_callback_group(CallbackGroupType group_type,
		bool automatically_add_to_executor_with_node)
	{
		return std::make_shared<CallbackGroup>(group_type, automatically_add_to_executor_with_node);
	}

	void NodeBaseInterface::add_waitable(const Waitable::SharedPtr& waitable, CallbackGroup::SharedPtr group)
	{
		waitable->set_node_wake(wake_);
		{
			std::lock_guard<std::mutex> lock(mutex_);
			// A null group falls back to the node's mutually exclusive default group.
			entries_.push_back(Entry{waitable, group ? std::move(group) : default_callback_group_});
		}
		// A spinning executor picks the new entity up on its next pass.
		wake_->notify();
	}

	std::vector<NodeBaseInterface::Entity> NodeBaseInterface::get_entities()
	{
		std::vector<Entity> out;
		std::lock_guard<std::mutex> lock(mutex_);
		for (auto it = entries_.begin(); it != entries_.end();)
		{
			// Expired waitables are erased here while the lock is held, so entries_ shrinks only
			// when entities are listed.
			if (auto waitable = it->waitable.lock())
			{
				if (it->group->automatically_add_to_executor_with_node())
					out.push_back(Entity{std::move(waitable), it->group});
				++it;
			}
			else
			{
				it = entries_.erase(it);
			}
		}
		return out;
	}

	std::vector<Waitable::SharedPtr> NodeBaseInterface::get_waitables()
	{
		std::vector<Waitable::SharedPtr> out;
		for (auto& entity : get_entities())
			out.push_back(std::move(entity.waitable));
		return out;
	}

	std::string NodeBaseInterface::resolve_topic_or_service_name(const std::string& name, bool is_service,
		bool only_expand) const
	{
		(void)only_expand;
		return detail::expand_topic_name(name, name_, namespace_, is_service);
	}
}
