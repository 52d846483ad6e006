/*
 * Gives rcl names to rmw's serialized message and return code types.
 */
#pragma once

#include "rmw/types.h"

typedef rmw_serialized_message_t rcl_serialized_message_t;
typedef rmw_ret_t rcl_ret_t;
