/*
 * Converts between the in-memory ParticipantEntities and the ros_discovery_info message, node by
 * node. Each node's namespace, name and reader and writer gid lists are copied in order. The two
 * directions mirror each other, so a round trip keeps every node and gid in its place.
 */
#include "detail/discovery_info.hpp"

namespace rclcpp::detail
{
	namespace
	{
		// Sized up front, then each gid's bytes are assigned into the matching element.
		std::vector<rmw_dds_common::msg::Gid> to_message(const std::vector<Gid>& gids)
		{
			std::vector<rmw_dds_common::msg::Gid> out(gids.size());
			for (size_t i = 0; i < gids.size(); ++i)
				out[i].data = gids[i];
			return out;
		}

		std::vector<Gid> from_message(const std::vector<rmw_dds_common::msg::Gid>& gids)
		{
			std::vector<Gid> out;
			out.reserve(gids.size());
			for (const auto& gid : gids)
				out.push_back(gid.data);
			return out;
		}
	}

	ParticipantEntitiesInfo to_message(const ParticipantEntities& entities)
	{
		ParticipantEntitiesInfo message;
		message.gid.data = entities.gid;
		for (const auto& node : entities.nodes)
		{
			rmw_dds_common::msg::NodeEntitiesInfo info;
			info.node_namespace = node.node_namespace;
			info.node_name = node.node_name;
			info.reader_gid_seq = to_message(node.reader_gids);
			info.writer_gid_seq = to_message(node.writer_gids);
			message.node_entities_info_seq.push_back(std::move(info));
		}
		return message;
	}

	ParticipantEntities from_message(const ParticipantEntitiesInfo& message)
	{
		ParticipantEntities entities;
		entities.gid = message.gid.data;
		for (const auto& info : message.node_entities_info_seq)
			entities.nodes.push_back(NodeEntities{info.node_namespace, info.node_name,
				from_message(info.reader_gid_seq), from_message(info.writer_gid_seq)});
		return entities;
	}
}
