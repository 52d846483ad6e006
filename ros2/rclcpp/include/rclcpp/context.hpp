#pragma once

// The ROS context: one DDS domain participant shared by all nodes created in it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcl/allocator.h"
#include "rclcpp/macros.hpp"

namespace rclcpp
{
	namespace detail
	{
		class DdsParticipant;
	}

	class InitOptions
	{
	public:
		/// Memory is always taken from the standard allocator; the argument exists for upstream callers.
		explicit InitOptions(rcl_allocator_t allocator = rcl_get_default_allocator()) { (void)allocator; }
		virtual ~InitOptions() = default;

		bool shutdown_on_signal = true;

		bool auto_initialize_logging() const { return initialize_logging_; }
		InitOptions& auto_initialize_logging(bool initialize_logging)
		{
			initialize_logging_ = initialize_logging;
			return *this;
		}
		/// Overrides ROS_DOMAIN_ID.
		void set_domain_id(size_t domain_id)
		{
			domain_id_ = domain_id;
			domain_id_set_ = true;
		}
		/// The domain set here, else ROS_DOMAIN_ID, else 0.
		size_t get_domain_id() const;
		bool use_default_domain_id() const { return !domain_id_set_; }

	private:
		bool initialize_logging_ = true;
		bool domain_id_set_ = false;
		size_t domain_id_ = 0;
	};

	class Context : public std::enable_shared_from_this<Context>
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Context)
		using OnShutdownCallback = std::function<void()>;

		Context();
		virtual ~Context();
		Context(const Context&) = delete;
		Context& operator=(const Context&) = delete;

		/// Creates the DDS participant. Throws std::runtime_error("context is already initialized")
		/// while still valid, and rclcpp::exceptions::RCLError when the participant cannot be created.
		virtual void init(int argc, char const* const* argv, const InitOptions& init_options = InitOptions());
		bool is_valid() const;
		const InitOptions& get_init_options() const { return init_options_; }
		size_t get_domain_id() const;
		const std::vector<std::string>& get_arguments() const { return arguments_; }
		std::string shutdown_reason() const;

		/// Invalidates the context, runs the on-shutdown callbacks and wakes every executor and
		/// sleeper. Nodes that still exist keep the participant until they are destroyed.
		/// Returns false when the context was not valid.
		virtual bool shutdown(const std::string& reason);

		OnShutdownCallback on_shutdown(OnShutdownCallback callback);
		const std::vector<OnShutdownCallback>& get_on_shutdown_callbacks() const { return on_shutdown_callbacks_; }

		/// Sleeps unless interrupted by shutdown; false when interrupted.
		bool sleep_for(const std::chrono::nanoseconds& nanoseconds);
		void interrupt_all_sleep_for();

		/// The participant of this context; throws rclcpp::exceptions::RCLError when the context
		/// is not initialised or already shut down.
		std::shared_ptr<detail::DdsParticipant> get_participant() const;

	private:
		mutable std::mutex mutex_;
		InitOptions init_options_;
		std::vector<std::string> arguments_;
		std::shared_ptr<detail::DdsParticipant> participant_;
		bool valid_ = false;
		std::string shutdown_reason_;
		std::vector<OnShutdownCallback> on_shutdown_callbacks_;
		std::condition_variable sleep_cv_;
		bool interrupt_sleep_ = false;
	};

	namespace contexts
	{
		Context::SharedPtr get_global_default_context();
	}
}
