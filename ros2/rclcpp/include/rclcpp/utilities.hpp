#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "rclcpp/context.hpp"

namespace rclcpp
{
	enum class SignalHandlerOptions
	{
		All,
		SigInt,
		SigTerm,
		None,
	};

	/// Initialises the global default context; a second call before shutdown throws
	/// std::runtime_error as upstream does.
	void init(int argc, char const* const* argv, const InitOptions& init_options = InitOptions(),
		SignalHandlerOptions signal_handler_options = SignalHandlerOptions::All);

	/// The arguments that are not ROS arguments (everything outside --ros-args ... --).
	std::vector<std::string> remove_ros_arguments(int argc, char const* const* argv);

	bool ok(Context::SharedPtr context = nullptr);
	bool shutdown(Context::SharedPtr context = nullptr, const std::string& reason = "user called rclcpp::shutdown()");
	void on_shutdown(std::function<void()> callback, Context::SharedPtr context = nullptr);
	bool sleep_for(const std::chrono::nanoseconds& nanoseconds, Context::SharedPtr context = nullptr);

	bool signal_handlers_installed();
	bool uninstall_signal_handlers();
}
