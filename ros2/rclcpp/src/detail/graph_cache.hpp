#pragma once

// What discovery knows about the domain: every endpoint (ours and other processes') by
// GUID, and the nodes each participant announces on ros_discovery_info.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "rmw/types.h"

namespace rclcpp::detail
{
	using Gid = std::array<uint8_t, 24>;

	/// The policies of an endpoint that decide whom it matches.
	struct EndpointQos
	{
		rmw_qos_reliability_policy_t reliability = RMW_QOS_POLICY_RELIABILITY_UNKNOWN;
		rmw_qos_durability_policy_t durability = RMW_QOS_POLICY_DURABILITY_UNKNOWN;
	};

	struct EndpointInfo
	{
		Gid gid{};
		std::string type; ///< "pkg/msg/Type"
		std::string node_name;
		std::string node_namespace;
		EndpointQos qos;
	};

	struct NodeEntities
	{
		std::string node_namespace;
		std::string node_name;
		std::vector<Gid> reader_gids;
		std::vector<Gid> writer_gids;
	};

	struct ParticipantEntities
	{
		Gid gid{};
		std::vector<NodeEntities> nodes;
	};

	/// Topic names and types by DDS topic name, as ROS names them ("rt/x" -> "/x",
	/// "pkg::msg::dds_::T_" -> "pkg/msg/T"); empty for non-ROS topics.
	std::string demangle_topic(const std::string& dds_topic, const char* prefix);
	std::string demangle_type(const std::string& dds_type);
	/// "rq/xRequest" or "rr/xReply" -> "/x"; empty otherwise.
	std::string demangle_service(const std::string& dds_topic);
	std::string demangle_service_type(const std::string& dds_type);

	class GraphCache
	{
	public:
		/// Ignored for an endpoint its participant's announcements have shown to be gone already:
		/// its discovery may come after the announcement that withdrew it.
		void add_endpoint(const Gid& gid, const std::string& topic, const std::string& type, bool is_writer,
			const EndpointQos& qos = {});
		void remove_endpoint(const Gid& gid);
		/// Forgets the endpoints and nodes of a participant that left (first 12 gid bytes).
		void remove_participant(const Gid& participant_gid);
		/// Also forgets the endpoints this announcement shows to be gone: those a node still
		/// announced no longer lists (a ROS participant withdraws an endpoint from its node when it
		/// destroys it); and for a participant whose endpoint disposals discovery does not give us
		/// (one not on Fast-DDS), also those of nodes that left and those never announced that are
		/// older than an endpoint announced now. Such a participant's other endpoints that were
		/// discovered and are not announced now are set aside until an announcement lists them.
		void set_participant_entities(const ParticipantEntities& entities);

		std::map<std::string, std::vector<std::string>> topic_names_and_types() const;
		std::map<std::string, std::vector<std::string>> service_names_and_types() const;
		std::map<std::string, std::vector<std::string>> service_names_and_types_by_node(
			const std::string& node_name, const std::string& node_namespace) const;
		std::vector<std::string> node_names() const;
		size_t count(const std::string& dds_topic, bool writers) const;
		/// The writers (or readers) of a DDS topic, in GUID order.
		std::vector<EndpointInfo> endpoints(const std::string& dds_topic, bool writers) const;

	private:
		struct Endpoint
		{
			std::string topic;
			std::string type;
			bool is_writer;
			EndpointQos qos;
		};

		using Prefix = std::array<uint8_t, 12>;

		/// What a participant's announcements told so far, until it leaves.
		struct Announced
		{
			std::set<Gid> listed; ///< every endpoint an announcement listed
			std::set<Gid> gone;   ///< endpoints shown to be gone: GUIDs are never reused
			uint32_t newest = 0;  ///< the highest entity key the latest announcement lists
			/// Discovered, then left out of an announcement that came after: withdrawn in
			/// announcements that never reached us, or listed in one still on its way.
			std::map<Gid, Endpoint> unannounced;
		};

		void forget_locked(Announced& announced, const Gid& gid);

		mutable std::mutex mutex_;
		std::map<Gid, Endpoint> endpoints_;
		std::map<Gid, ParticipantEntities> participants_;
		std::map<Prefix, Announced> announced_;
	};
}
