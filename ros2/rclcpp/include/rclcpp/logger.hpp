#pragma once

// Named loggers. A logger is only a name; levels live in rcutils so that they can be set
// before any node exists.

#include <memory>
#include <string>

#include "rcutils/logging.h"

namespace rclcpp
{
	class Logger
	{
	public:
		enum class Level
		{
			Unset = RCUTILS_LOG_SEVERITY_UNSET,
			Debug = RCUTILS_LOG_SEVERITY_DEBUG,
			Info = RCUTILS_LOG_SEVERITY_INFO,
			Warn = RCUTILS_LOG_SEVERITY_WARN,
			Error = RCUTILS_LOG_SEVERITY_ERROR,
			Fatal = RCUTILS_LOG_SEVERITY_FATAL,
		};

		/// The name, or null for a dummy logger that outputs nothing.
		const char* get_name() const { return name_ ? name_->c_str() : nullptr; }

		/// "parent.child", as ROS 2 names the loggers of sub-components.
		Logger get_child(const std::string& suffix) const
		{
			if (!name_)
				return *this;
			return Logger(*name_ + "." + suffix);
		}

		/// Throws rclcpp::exceptions::RCLInvalidArgument for a level rcutils does not know.
		void set_level(Level level);

		bool operator==(const Logger& other) const
		{
			if (!name_ || !other.name_)
				return name_ == other.name_;
			return *name_ == *other.name_;
		}

	private:
		friend Logger get_logger(const std::string& name);
		Logger() = default;
		explicit Logger(const std::string& name) : name_(std::make_shared<const std::string>(name)) {}

		std::shared_ptr<const std::string> name_;
	};

	Logger get_logger(const std::string& name);
}
