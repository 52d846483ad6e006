#pragma once

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/detail/stamp.h"
#include "tf2/time.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{
	/// Applies a transform to a value; message packages provide explicit specialisations
	/// (tf2_geometry_msgs for geometry_msgs). data_in is in the transform's child frame, data_out in its header frame.
	template <class T> void doTransform(const T& data_in, T& data_out, const geometry_msgs::msg::TransformStamped& transform);

	/// The stamp of a stamped message (its header's).
	template <class T> TimePoint getTimestamp(const T& t)
	{
		return detail::stampToTimePoint(t.header.stamp);
	}

	/// The frame of a stamped message (its header's).
	template <class T> std::string getFrameId(const T& t)
	{
		return t.header.frame_id;
	}

	namespace impl
	{
		// Converters are found by argument-dependent lookup: each message package's tf2 header adds its overloads
		// of toMsg(tf2 type) -> message and fromMsg(message, tf2 type&).
		template <typename A, typename B, typename = void> struct HasFromMsg : std::false_type
		{
		};
		template <typename A, typename B>
		struct HasFromMsg<A, B, std::void_t<decltype(fromMsg(std::declval<const A&>(), std::declval<B&>()))>> : std::true_type
		{
		};

		template <typename A, typename B, typename = void> struct HasToMsgInto : std::false_type
		{
		};
		template <typename A, typename B>
		struct HasToMsgInto<A, B, std::void_t<decltype(std::declval<B&>() = toMsg(std::declval<const A&>()))>> : std::true_type
		{
		};
	} // namespace impl

	/// Message to tf2 type, tf2 type to message, or between two tf2 types through their message.
	template <typename A, typename B> void convert(const A& a, B& b)
	{
		if constexpr (impl::HasFromMsg<A, B>::value)
		{
			fromMsg(a, b);
		}
		else if constexpr (impl::HasToMsgInto<A, B>::value)
		{
			b = toMsg(a);
		}
		else
		{
			fromMsg(toMsg(a), b);
		}
	}

	template <typename A> void convert(const A& a1, A& a2)
	{
		if (&a1 != &a2)
		{
			a2 = a1;
		}
	}
} // namespace tf2
