#include "detail/graph_cache.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace rclcpp::detail
{
	namespace
	{
		bool same_participant(const Gid& a, const Gid& b)
		{
			return std::equal(a.begin(), a.begin() + 12, b.begin());
		}

		bool ends_with(const std::string& s, const std::string& suffix)
		{
			return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
		}

		void add_unique(std::vector<std::string>& types, const std::string& type)
		{
			if (std::find(types.begin(), types.end(), type) == types.end())
				types.push_back(type);
		}

		std::array<uint8_t, 12> prefix_of(const Gid& gid)
		{
			std::array<uint8_t, 12> prefix{};
			std::copy(gid.begin(), gid.begin() + 12, prefix.begin());
			return prefix;
		}

		/// A participant hands out entity keys (the GUID's bytes 12 to 14) in creation order.
		uint32_t entity_key(const Gid& gid)
		{
			return static_cast<uint32_t>(gid[12]) << 16 | static_cast<uint32_t>(gid[13]) << 8 | gid[14];
		}

		/// Whether discovery tells us when an endpoint of this participant is deleted: Fast-DDS
		/// reads the disposals of Fast-DDS participants (their GUIDs start with eProsima's vendor
		/// id), not those of CycloneDDS, which come without a key hash.
		bool disposals_read(const Gid& gid)
		{
			return gid[0] == 0x01 && gid[1] == 0x0f;
		}

		/// Topics that only a ROS node's endpoints use.
		bool ros_named(const std::string& dds_topic)
		{
			return dds_topic.compare(0, 3, "rt/") == 0 || dds_topic.compare(0, 3, "rq/") == 0 ||
				dds_topic.compare(0, 3, "rr/") == 0;
		}

		bool shares_an_endpoint(const NodeEntities& a, const NodeEntities& b)
		{
			for (const auto* list : {&a.reader_gids, &a.writer_gids})
				for (const auto& gid : *list)
					if (std::find(b.reader_gids.begin(), b.reader_gids.end(), gid) != b.reader_gids.end() ||
						std::find(b.writer_gids.begin(), b.writer_gids.end(), gid) != b.writer_gids.end())
						return true;
			return false;
		}

		bool same_node(const NodeEntities& a, const NodeEntities& b)
		{
			return a.node_name == b.node_name && a.node_namespace == b.node_namespace;
		}
	}

	std::string demangle_topic(const std::string& dds_topic, const char* prefix)
	{
		size_t length = std::strlen(prefix);
		if (dds_topic.size() <= length || dds_topic.compare(0, length, prefix) != 0 || dds_topic[length] != '/')
			return {};
		return dds_topic.substr(length);
	}

	std::string demangle_type(const std::string& dds_type)
	{
		// "pkg::msg::dds_::T_" -> "pkg/msg/T"; anything else is not a ROS type and stays as it is.
		const std::string marker = "::dds_::";
		auto at = dds_type.find(marker);
		if (at == std::string::npos || !ends_with(dds_type, "_"))
			return dds_type;
		std::string prefix = dds_type.substr(0, at);
		std::string name = dds_type.substr(at + marker.size());
		name.pop_back();
		std::string out;
		for (size_t i = 0; i < prefix.size(); ++i)
		{
			if (prefix.compare(i, 2, "::") == 0)
			{
				out += '/';
				++i;
			}
			else
			{
				out += prefix[i];
			}
		}
		return out + "/" + name;
	}

	std::string demangle_service(const std::string& dds_topic)
	{
		std::string name = demangle_topic(dds_topic, "rq");
		if (!name.empty() && ends_with(name, "Request"))
			return name.substr(0, name.size() - 7);
		name = demangle_topic(dds_topic, "rr");
		if (!name.empty() && ends_with(name, "Reply"))
			return name.substr(0, name.size() - 5);
		return {};
	}

	std::string demangle_service_type(const std::string& dds_type)
	{
		std::string type = demangle_type(dds_type);
		if (ends_with(type, "_Request"))
			return type.substr(0, type.size() - 8);
		if (ends_with(type, "_Response"))
			return type.substr(0, type.size() - 9);
		return {};
	}

	void GraphCache::add_endpoint(const Gid& gid, const std::string& topic, const std::string& type, bool is_writer,
		const EndpointQos& qos)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		auto announced = announced_.find(prefix_of(gid));
		if (announced != announced_.end())
		{
			Announced& a = announced->second;
			if (a.gone.count(gid))
				return;
			if (auto aside = a.unannounced.find(gid); aside != a.unannounced.end())
			{
				aside->second = Endpoint{topic, type, is_writer, qos};
				return;
			}
			// Never announced, and older than an endpoint announced since: that announcement came
			// after this endpoint was made, and no longer had it.
			if (!disposals_read(gid) && ros_named(topic) && !a.listed.count(gid) && entity_key(gid) < a.newest)
			{
				a.gone.insert(gid);
				return;
			}
		}
		endpoints_[gid] = Endpoint{topic, type, is_writer, qos};
	}

	void GraphCache::forget_locked(Announced& announced, const Gid& gid)
	{
		announced.gone.insert(gid);
		announced.unannounced.erase(gid);
		endpoints_.erase(gid);
	}

	void GraphCache::remove_endpoint(const Gid& gid)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		endpoints_.erase(gid);
		if (auto announced = announced_.find(prefix_of(gid)); announced != announced_.end())
			announced->second.unannounced.erase(gid);
	}

	void GraphCache::remove_participant(const Gid& participant_gid)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		for (auto it = endpoints_.begin(); it != endpoints_.end();)
			it = same_participant(it->first, participant_gid) ? endpoints_.erase(it) : std::next(it);
		for (auto it = participants_.begin(); it != participants_.end();)
			it = same_participant(it->first, participant_gid) ? participants_.erase(it) : std::next(it);
		announced_.erase(prefix_of(participant_gid));
	}

	void GraphCache::set_participant_entities(const ParticipantEntities& entities)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// A ROS participant announces anew as soon as one of its endpoints is destroyed, its node
		// still listed without it; the DDS disposal of that endpoint may be read only when the
		// participant's lease ends (Fast-DDS does not take CycloneDDS's), so an endpoint that a
		// node still announced no longer lists leaves the graph now, and stays out should its
		// discovery come later. A node that is gone may have left endpoints behind (ours outlive
		// their node): those wait for their disposal where discovery gives it.
		Announced& announced = announced_[prefix_of(entities.gid)];
		const bool reads_disposals = disposals_read(entities.gid);
		std::set<Gid> now;
		uint32_t newest = 0;
		for (const auto& node : entities.nodes)
			for (const auto* gids : {&node.reader_gids, &node.writer_gids})
				for (const auto& gid : *gids)
				{
					now.insert(gid);
					newest = std::max(newest, entity_key(gid));
				}
		auto previous = participants_.find(entities.gid);
		if (previous != participants_.end())
		{
			// Nodes are told apart by name only, and two may share one: each node announced before
			// is paired with one announced now, one that still lists an endpoint of it first.
			const auto& before = previous->second.nodes;
			std::vector<bool> paired_before(before.size()), paired_now(entities.nodes.size());
			for (bool by_endpoint : {true, false})
				for (size_t b = 0; b < before.size(); ++b)
					for (size_t n = 0; n < entities.nodes.size() && !paired_before[b]; ++n)
						if (!paired_now[n] && same_node(before[b], entities.nodes[n]) &&
							(!by_endpoint || shares_an_endpoint(before[b], entities.nodes[n])))
							paired_before[b] = paired_now[n] = true;
			for (size_t b = 0; b < before.size(); ++b)
				if (paired_before[b] || !reads_disposals)
					for (const auto* gids : {&before[b].reader_gids, &before[b].writer_gids})
						for (const auto& gid : *gids)
							if (!now.count(gid))
								forget_locked(announced, gid);
		}
		if (!reads_disposals)
		{
			// Endpoints made and destroyed between two announcements that reached us were never
			// listed; one older than an endpoint listed now is gone. A newer one may be on its way
			// into the next announcement, or the announcements that listed and withdrew it may
			// have been replaced before they reached us (a participant keeps only its latest):
			// it is set aside until an announcement lists it.
			for (auto it = announced.unannounced.begin(); it != announced.unannounced.end();)
			{
				if (now.count(it->first))
				{
					endpoints_[it->first] = it->second;
					it = announced.unannounced.erase(it);
				}
				else
					++it;
			}
			std::vector<Gid> unlisted;
			for (const auto& [gid, endpoint] : endpoints_)
				if (same_participant(gid, entities.gid) && ros_named(endpoint.topic) && !now.count(gid) &&
					!announced.listed.count(gid))
					unlisted.push_back(gid);
			for (const auto& [gid, endpoint] : announced.unannounced)
				unlisted.push_back(gid);
			for (const auto& gid : unlisted)
			{
				if (entity_key(gid) < newest)
					forget_locked(announced, gid);
				else if (auto known = endpoints_.find(gid); known != endpoints_.end())
				{
					announced.unannounced[gid] = known->second;
					endpoints_.erase(known);
				}
			}
		}
		announced.listed.insert(now.begin(), now.end());
		announced.newest = std::max(announced.newest, newest);
		participants_[entities.gid] = entities;
	}

	std::map<std::string, std::vector<std::string>> GraphCache::topic_names_and_types() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		std::map<std::string, std::vector<std::string>> out;
		for (const auto& [gid, endpoint] : endpoints_)
		{
			std::string name = demangle_topic(endpoint.topic, "rt");
			if (!name.empty())
				add_unique(out[name], demangle_type(endpoint.type));
		}
		for (auto& entry : out)
			std::sort(entry.second.begin(), entry.second.end());
		return out;
	}

	std::map<std::string, std::vector<std::string>> GraphCache::service_names_and_types() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		std::map<std::string, std::vector<std::string>> out;
		for (const auto& [gid, endpoint] : endpoints_)
		{
			std::string name = demangle_service(endpoint.topic);
			std::string type = demangle_service_type(endpoint.type);
			if (!name.empty() && !type.empty())
				add_unique(out[name], type);
		}
		for (auto& entry : out)
			std::sort(entry.second.begin(), entry.second.end());
		return out;
	}

	std::map<std::string, std::vector<std::string>> GraphCache::service_names_and_types_by_node(
		const std::string& node_name, const std::string& node_namespace) const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// A server reads requests: the node's readers on "rq/...Request" name its services.
		std::set<Gid> readers;
		for (const auto& [gid, participant] : participants_)
			for (const auto& node : participant.nodes)
				if (node.node_name == node_name && node.node_namespace == node_namespace)
					readers.insert(node.reader_gids.begin(), node.reader_gids.end());
		std::map<std::string, std::vector<std::string>> out;
		for (const auto& gid : readers)
		{
			auto it = endpoints_.find(gid);
			if (it == endpoints_.end() || it->second.is_writer)
				continue;
			std::string name = demangle_topic(it->second.topic, "rq");
			if (name.empty() || !ends_with(name, "Request"))
				continue;
			std::string type = demangle_service_type(it->second.type);
			if (!type.empty())
				add_unique(out[name.substr(0, name.size() - 7)], type);
		}
		return out;
	}

	std::vector<std::string> GraphCache::node_names() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		std::vector<std::string> out;
		for (const auto& [gid, participant] : participants_)
			for (const auto& node : participant.nodes)
			{
				std::string ns = node.node_namespace;
				out.push_back(ns == "/" ? "/" + node.node_name : ns + "/" + node.node_name);
			}
		return out;
	}

	size_t GraphCache::count(const std::string& dds_topic, bool writers) const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return static_cast<size_t>(std::count_if(endpoints_.begin(), endpoints_.end(),
			[&](const auto& entry) { return entry.second.is_writer == writers && entry.second.topic == dds_topic; }));
	}

	std::vector<EndpointInfo> GraphCache::endpoints(const std::string& dds_topic, bool writers) const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		std::vector<EndpointInfo> out;
		for (const auto& [gid, endpoint] : endpoints_)
		{
			if (endpoint.is_writer != writers || endpoint.topic != dds_topic)
				continue;
			EndpointInfo info;
			info.gid = gid;
			info.type = demangle_type(endpoint.type);
			info.qos = endpoint.qos;
			// The node that announced this endpoint, once its participant's announcement is here.
			for (const auto& [participant_gid, participant] : participants_)
				for (const auto& node : participant.nodes)
				{
					const auto& gids = writers ? node.writer_gids : node.reader_gids;
					if (std::find(gids.begin(), gids.end(), gid) != gids.end())
					{
						info.node_name = node.node_name;
						info.node_namespace = node.node_namespace;
					}
				}
			out.push_back(std::move(info));
		}
		return out;
	}
}
