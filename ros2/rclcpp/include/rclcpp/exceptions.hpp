/*
 * Declares the exceptions rclcpp throws: name validation errors that point at the offending
 * character, middleware errors that keep the return code, and parameter errors. Each derives from
 * a standard exception, so callers can also catch std::invalid_argument or std::runtime_error. The
 * middleware errors also derive from RCLErrorBase, which keeps the code and message.
 */
#pragma once

// The exception types of rclcpp that callers catch by name.

#include <stdexcept>
#include <string>

namespace rclcpp
{
	namespace exceptions
	{
		/// A node, namespace, topic or service name that the ROS naming rules reject.
		class NameValidationError : public std::invalid_argument
		{
		public:
			// The message is built before the fields are set, from the same raw arguments. The
			// fields keep copies so handlers can read the parts apart from what().
			NameValidationError(const char* name_type, const char* name, const char* error_msg, size_t invalid_index)
			: std::invalid_argument(format_error(name_type, name, error_msg, invalid_index)),
			  name_type(name_type), name(name), error_msg(error_msg), invalid_index(invalid_index)
			{
			}

			static std::string format_error(const char* name_type, const char* name, const char* error_msg,
				size_t invalid_index)
			{
				// For name_type "node name", name "my-node" and index 2, the second line is two
				// spaces, a quote and the name, so the name starts three columns in. The third
				// line pads three spaces plus invalid_index (2) more, which puts the caret under
				// '-'.
				std::string msg = std::string("Invalid ") + name_type + ": " + error_msg + ":\n  '" + name + "'\n   ";
				msg += std::string(invalid_index, ' ') + "^\n";
				return msg;
			}

			const std::string name_type;
			const std::string name;
			const std::string error_msg;
			const size_t invalid_index;
		};

		// The four subclasses below only fix the name_type word in the message; catching
		// NameValidationError handles them all.
		class InvalidNodeNameError : public NameValidationError
		{
		public:
			InvalidNodeNameError(const char* node_name, const char* error_msg, size_t invalid_index)
			: NameValidationError("node name", node_name, error_msg, invalid_index)
			{
			}
		};

		class InvalidNamespaceError : public NameValidationError
		{
		public:
			InvalidNamespaceError(const char* namespace_, const char* error_msg, size_t invalid_index)
			: NameValidationError("namespace", namespace_, error_msg, invalid_index)
			{
			}
		};

		class InvalidTopicNameError : public NameValidationError
		{
		public:
			InvalidTopicNameError(const char* topic_name, const char* error_msg, size_t invalid_index)
			: NameValidationError("topic name", topic_name, error_msg, invalid_index)
			{
			}
		};

		class InvalidServiceNameError : public NameValidationError
		{
		public:
			InvalidServiceNameError(const char* service_name, const char* error_msg, size_t invalid_index)
			: NameValidationError("service name", service_name, error_msg, invalid_index)
			{
			}
		};

		/// Carries the return code and message of a failed middleware call.
		class RCLErrorBase
		{
		public:
			RCLErrorBase(int ret, std::string message) : ret(ret), message(std::move(message)) {}
			virtual ~RCLErrorBase() = default;

			// ret and message come from the constructor; file, line and formatted_message stay
			// empty and zero unless set afterwards.
			int ret;
			std::string message;
			std::string file;
			size_t line = 0;
			std::string formatted_message;
		};

		// what() is the message alone when prefix is empty, otherwise "prefix: message"; for
		// example, prefix "failed to init" and message "bad domain" give "failed to init: bad
		// domain".
		class RCLError : public RCLErrorBase, public std::runtime_error
		{
		public:
			RCLError(int ret, const std::string& message, const std::string& prefix = "")
			: RCLErrorBase(ret, message), std::runtime_error(prefix.empty() ? message : prefix + ": " + message)
			{
			}
		};

		// Same message rule as RCLError, but catchable as std::invalid_argument instead of
		// std::runtime_error.
		class RCLInvalidArgument : public RCLErrorBase, public std::invalid_argument
		{
		public:
			RCLInvalidArgument(int ret, const std::string& message, const std::string& prefix = "")
			: RCLErrorBase(ret, message), std::invalid_argument(prefix.empty() ? message : prefix + ": " + message)
			{
			}
		};

		/// Parameters that cannot be used (a parameter file without a value, null pointers).
		class InvalidParametersException : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		class InvalidParameterValueException : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		/// A parameter read or set as another type than it has.
		class InvalidParameterTypeException : public std::runtime_error
		{
		public:
			// For name "rate" and message "expected double", what() reads: parameter 'rate' has
			// invalid type: expected double.
			InvalidParameterTypeException(const std::string& name, const std::string& message)
			: std::runtime_error("parameter '" + name + "' has invalid type: " + message)
			{
			}
		};

		class UninitializedStaticallyTypedParameterException : public std::runtime_error
		{
		public:
			explicit UninitializedStaticallyTypedParameterException(const std::string& name)
			: std::runtime_error("Statically typed parameter '" + name + "' must be initialized.")
			{
			}
		};

		class ParameterAlreadyDeclaredException : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		class ParameterNotDeclaredException : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		class ParameterImmutableException : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		class ParameterModifiedInCallbackException : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		class ParameterUninitializedException : public std::runtime_error
		{
		public:
			explicit ParameterUninitializedException(const std::string& name)
			: std::runtime_error("parameter '" + name + "' is not initialized")
			{
			}
		};
	}
}
