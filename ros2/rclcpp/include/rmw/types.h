/*
 * Plain C value types that pass between the client API and the middleware: return codes, the QoS
 * policy enums, the profile struct that groups them, the QoS incompatibility status, and
 * identities for publishers, messages and service requests. The SYSTEM_DEFAULT member of each
 * policy enum is zero, and the default durations and depth are zero too, so a zero-initialised
 * profile asks for defaults throughout.
 */
#pragma once

// rmw value types that appear in the client API: QoS profiles, message info, gids.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "rcutils/types/uint8_array.h"

#ifdef __cplusplus
extern "C" {
#endif

// The codes are not contiguous, so compare against the named macros rather than testing ranges.
typedef int32_t rmw_ret_t;
#define RMW_RET_OK 0
#define RMW_RET_ERROR 1
#define RMW_RET_TIMEOUT 2
#define RMW_RET_UNSUPPORTED 3
#define RMW_RET_BAD_ALLOC 10
#define RMW_RET_INVALID_ARGUMENT 11

typedef enum rmw_qos_history_policy_e
{
	RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT,
	RMW_QOS_POLICY_HISTORY_KEEP_LAST,
	RMW_QOS_POLICY_HISTORY_KEEP_ALL,
	RMW_QOS_POLICY_HISTORY_UNKNOWN
} rmw_qos_history_policy_t;

typedef enum rmw_qos_reliability_policy_e
{
	RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT,
	RMW_QOS_POLICY_RELIABILITY_RELIABLE,
	RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT,
	RMW_QOS_POLICY_RELIABILITY_UNKNOWN
} rmw_qos_reliability_policy_t;

typedef enum rmw_qos_durability_policy_e
{
	RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT,
	RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL,
	RMW_QOS_POLICY_DURABILITY_VOLATILE,
	RMW_QOS_POLICY_DURABILITY_UNKNOWN
} rmw_qos_durability_policy_t;

typedef enum rmw_qos_liveliness_policy_e
{
	// The values are explicit and skip 2, so this enum cannot be walked by incrementing.
	RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT = 0,
	RMW_QOS_POLICY_LIVELINESS_AUTOMATIC = 1,
	RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC = 3,
	RMW_QOS_POLICY_LIVELINESS_UNKNOWN = 4
} rmw_qos_liveliness_policy_t;

typedef struct rmw_time_s
{
	uint64_t sec;
	uint64_t nsec;
} rmw_time_t;

typedef int64_t rmw_time_point_value_t;

#define RMW_DURATION_INFINITE {9223372036LL, 854775807LL}
#define RMW_DURATION_UNSPECIFIED {0LL, 0LL}
// Zero depth together with KEEP_LAST means the system's default depth, not a queue of zero.
#define RMW_QOS_POLICY_DEPTH_SYSTEM_DEFAULT 0
#define RMW_QOS_DEADLINE_DEFAULT RMW_DURATION_UNSPECIFIED
#define RMW_QOS_LIFESPAN_DEFAULT RMW_DURATION_UNSPECIFIED
#define RMW_QOS_LIVELINESS_LEASE_DURATION_DEFAULT RMW_DURATION_UNSPECIFIED

typedef struct rmw_qos_profile_s
{
	rmw_qos_history_policy_t history;
	// Only meaningful with the KEEP_LAST history policy.
	size_t depth;
	rmw_qos_reliability_policy_t reliability;
	rmw_qos_durability_policy_t durability;
	rmw_time_t deadline;
	rmw_time_t lifespan;
	rmw_qos_liveliness_policy_t liveliness;
	rmw_time_t liveliness_lease_duration;
	bool avoid_ros_namespace_conventions;
} rmw_qos_profile_t;

/// The QoS policies, as an incompatibility event names the last one that kept two endpoints apart.
typedef enum rmw_qos_policy_kind_e
{
	// Each kind is a distinct bit, so kinds can be ORed together into a mask.
	RMW_QOS_POLICY_INVALID = 1 << 0,
	RMW_QOS_POLICY_DURABILITY = 1 << 1,
	RMW_QOS_POLICY_DEADLINE = 1 << 2,
	RMW_QOS_POLICY_LIVELINESS = 1 << 3,
	RMW_QOS_POLICY_RELIABILITY = 1 << 4,
	RMW_QOS_POLICY_HISTORY = 1 << 5,
	RMW_QOS_POLICY_LIFESPAN = 1 << 6,
	RMW_QOS_POLICY_DEPTH = 1 << 7,
	RMW_QOS_POLICY_LIVELINESS_LEASE_DURATION = 1 << 8,
	RMW_QOS_POLICY_AVOID_ROS_NAMESPACE_CONVENTIONS = 1 << 9
} rmw_qos_policy_kind_t;

typedef struct rmw_qos_incompatible_event_status_s
{
	int32_t total_count;
	int32_t total_count_change;
	rmw_qos_policy_kind_t last_policy_kind;
} rmw_qos_incompatible_event_status_t;

// Only a new name for the same struct, so code written for one also handles the other.
typedef rmw_qos_incompatible_event_status_t rmw_requested_qos_incompatible_event_status_t;

#define RMW_GID_STORAGE_SIZE 24u

typedef struct rmw_gid_s
{
	const char* implementation_identifier;
	uint8_t data[RMW_GID_STORAGE_SIZE];
} rmw_gid_t;

typedef struct rmw_message_info_s
{
	rmw_time_point_value_t source_timestamp;
	rmw_time_point_value_t received_timestamp;
	uint64_t publication_sequence_number;
	uint64_t reception_sequence_number;
	rmw_gid_t publisher_gid;
	bool from_intra_process;
} rmw_message_info_t;

typedef rcutils_uint8_array_t rmw_serialized_message_t;

/// Names one service request: the client's id (a GUID) and the request's sequence number.
typedef struct rmw_request_id_s
{
	// Sixteen bytes, the size of a DDS GUID. The client's take_replies fills it from the GUID that
	// a reply names.
	int8_t writer_guid[16];
	// Signed, unlike the DDS sequence number, which the client converts with to_int64.
	int64_t sequence_number;
} rmw_request_id_t;

typedef struct rmw_service_info_s
{
	rmw_time_point_value_t source_timestamp;
	rmw_time_point_value_t received_timestamp;
	// The same identity a client receives with the reply to this request.
	rmw_request_id_t request_id;
} rmw_service_info_t;

#ifdef __cplusplus
}
#endif
