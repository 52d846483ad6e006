#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tf2
{
	/// Error codes of the walk through the tree; each maps onto one exception below.
	enum class TF2Error : std::uint8_t
	{
		NO_ERROR = 0,
		LOOKUP_ERROR = 1,
		CONNECTIVITY_ERROR = 2,
		EXTRAPOLATION_ERROR = 3,
		INVALID_ARGUMENT_ERROR = 4,
		TIMEOUT_ERROR = 5,
		TRANSFORM_ERROR = 6
	};

	/// Base of every tf2 error; callers usually catch this one.
	class TransformException : public std::runtime_error
	{
	public:
		explicit TransformException(const std::string& errorDescription) : std::runtime_error(errorDescription) {}
	};

	/// The two frames are in the buffer but not in one tree.
	class ConnectivityException : public TransformException
	{
	public:
		explicit ConnectivityException(const std::string& errorDescription) : TransformException(errorDescription) {}
	};

	/// A frame is unknown, or the tree is invalid (a loop).
	class LookupException : public TransformException
	{
	public:
		explicit LookupException(const std::string& errorDescription) : TransformException(errorDescription) {}
	};

	/// The requested time lies outside the data held for a link of the chain.
	class ExtrapolationException : public TransformException
	{
	public:
		explicit ExtrapolationException(const std::string& errorDescription) : TransformException(errorDescription) {}
	};

	/// A malformed argument, such as an empty frame id.
	class InvalidArgumentException : public TransformException
	{
	public:
		explicit InvalidArgumentException(const std::string& errorDescription) : TransformException(errorDescription) {}
	};

	/// Waiting for a transform ended without it becoming available.
	class TimeoutException : public TransformException
	{
	public:
		explicit TimeoutException(const std::string& errorDescription) : TransformException(errorDescription) {}
	};
} // namespace tf2
