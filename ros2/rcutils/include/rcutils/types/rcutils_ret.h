/*
 * Integer status codes returned by the rcutils C functions: zero means success, and each other
 * value names one kind of failure.
 */
#pragma once

// Return codes of the rcutils C functions.

#ifdef __cplusplus
extern "C" {
#endif

typedef int rcutils_ret_t;

#define RCUTILS_RET_OK 0
#define RCUTILS_RET_WARN 1
#define RCUTILS_RET_ERROR 2
#define RCUTILS_RET_BAD_ALLOC 10
#define RCUTILS_RET_INVALID_ARGUMENT 11
#define RCUTILS_RET_NOT_ENOUGH_SPACE 12
#define RCUTILS_RET_NOT_INITIALIZED 13
#define RCUTILS_RET_NOT_FOUND 14

#ifdef __cplusplus
}
#endif
