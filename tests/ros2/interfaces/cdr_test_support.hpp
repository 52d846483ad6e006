/*
 * Round-trip helpers: to_cdr encodes a message through its type support, and from_cdr decodes
 * bytes into a default-constructed T.
 */
#pragma once

#include <rosidl_runtime_cpp/type_support.hpp>

#include <cstdint>
#include <vector>

template <typename T>
std::vector<uint8_t> to_cdr(const T& msg)
{
	return rosidl_runtime_cpp::serialize(rosidl_runtime_cpp::get_message_type_support<T>(), &msg);
}

template <typename T>
T from_cdr(const std::vector<uint8_t>& bytes)
{
	T msg;
	rosidl_runtime_cpp::get_message_type_support<T>().deserialize(bytes.data(), bytes.size(), &msg);
	return msg;
}
