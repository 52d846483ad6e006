#pragma once

// The part of a node executors work with: its names, its context and the entities it owns.
// Entities are held weakly: dropping a subscription or timer removes it from its node.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/waitable.hpp"

namespace rclcpp
{
	namespace node_interfaces
	{
		class NodeBaseInterface
		{
		public:
			RCLCPP_SMART_PTR_ALIASES_ONLY(NodeBaseInterface)

			/// Validates the names (throwing the rclcpp::exceptions name errors) and announces
			/// the node on the context's participant.
			NodeBaseInterface(const std::string& node_name, const std::string& namespace_, Context::SharedPtr context);
			virtual ~NodeBaseInterface();
			NodeBaseInterface(const NodeBaseInterface&) = delete;
			NodeBaseInterface& operator=(const NodeBaseInterface&) = delete;

			const char* get_name() const { return name_.c_str(); }
			const char* get_namespace() const { return namespace_.c_str(); }
			const char* get_fully_qualified_name() const { return fully_qualified_name_.c_str(); }
			Context::SharedPtr get_context() { return context_; }
			const std::shared_ptr<detail::DdsParticipant>& get_participant() const { return participant_; }
			/// The id under which the participant announces this node's endpoints.
			uint64_t get_node_id() const { return node_id_; }

			CallbackGroup::SharedPtr get_default_callback_group() { return default_callback_group_; }
			CallbackGroup::SharedPtr create_callback_group(CallbackGroupType group_type,
				bool automatically_add_to_executor_with_node = true);

			void add_waitable(const Waitable::SharedPtr& waitable, CallbackGroup::SharedPtr group = nullptr);

			struct Entity
			{
				Waitable::SharedPtr waitable;
				CallbackGroup::SharedPtr group;
			};
			/// The entities that still exist and spin with this node, with their groups.
			std::vector<Entity> get_entities();
			/// The same, without their groups.
			std::vector<Waitable::SharedPtr> get_waitables();

			std::atomic_bool& get_associated_with_executor_atomic() { return associated_with_executor_; }
			/// Reaches the executor this node is in; its entities wake it through this.
			const std::shared_ptr<detail::NodeWake>& get_wake() const { return wake_; }

			/// Expands a topic or service name against this node's name and namespace
			/// (relative names, "~", substitutions); throws InvalidTopicNameError or
			/// InvalidServiceNameError.
			std::string resolve_topic_or_service_name(const std::string& name, bool is_service,
				bool only_expand = false) const;

		private:
			struct Entry
			{
				std::weak_ptr<Waitable> waitable;
				CallbackGroup::SharedPtr group;
			};

			std::string name_;
			std::string namespace_;
			std::string fully_qualified_name_;
			Context::SharedPtr context_;
			std::shared_ptr<detail::DdsParticipant> participant_;
			uint64_t node_id_ = 0;
			CallbackGroup::SharedPtr default_callback_group_;
			std::mutex mutex_;
			std::vector<Entry> entries_;
			std::atomic_bool associated_with_executor_{false};
			const std::shared_ptr<detail::NodeWake> wake_ = std::make_shared<detail::NodeWake>();
		};
	}
}
