/*
 * Keeps the held replies in one deque per client, in the order they were held, with running totals
 * of replies and bytes that every insertion and removal updates. hold appends a reply and then
 * trims the client's deque first and the whole store after, oldest reply first. release, forget
 * and expire take replies out. take_front is the path that drops a single reply and erases a
 * client once its deque is empty, so every stored deque is non-empty and front() is always valid.
 */
#include "detail/held_replies.hpp"

#include <algorithm>
#include <cstring>

namespace rclcpp::detail
{
	namespace
	{
		bool older(const HeldReply& a, const HeldReply& b)
		{
			// Replies held at the same time get equal deadlines, so the order of holding decides
			// between them.
			return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
		}
	}

	HeldReplies::ClientId HeldReplies::client_of(const rmw_request_id_t& request_id)
	{
		ClientId id;
		std::memcpy(id.data(), request_id.writer_guid, id.size());
		return id;
	}

	std::vector<HeldReply> HeldReplies::hold(const rmw_request_id_t& request_id, std::vector<uint8_t> cdr,
		Clock::time_point now)
	{
		HeldReply reply;
		reply.request_id = request_id;
		reply.cdr = std::move(cdr);
		reply.deadline = now + limits_.hold_for;
		reply.order = next_order_++;
		const uint64_t newest = reply.order;
		bytes_ += reply.cdr.size();
		++count_;
		auto client = by_client_.try_emplace(client_of(request_id)).first;
		client->second.push_back(std::move(reply));

		std::vector<HeldReply> pushed_out;
		// A limit of 0 counts as 1. The new reply sits at the back and is never pushed out here,
		// and this client's entry is never erased.
		while (client->second.size() > std::max<size_t>(limits_.per_client, 1))
			pushed_out.push_back(take_front(client));
		// Example with total 2 and three replies held: the reply with the earliest deadline goes.
		// The byte limit never empties the store, and the break keeps the reply just held even
		// when it alone is over the limit.
		while (count_ > std::max<size_t>(limits_.total, 1) || (bytes_ > limits_.total_bytes && count_ > 1))
		{
			auto oldest = oldest_client();
			if (oldest->second.front().order == newest)
				break;
			pushed_out.push_back(take_front(oldest));
		}
		return pushed_out;
	}

	std::vector<HeldReply> HeldReplies::release(const ClientId& client)
	{
		std::vector<HeldReply> out;
		auto it = by_client_.find(client);
		if (it == by_client_.end())
			return out;
		for (auto& reply : it->second)
		{
			bytes_ -= reply.cdr.size();
			--count_;
			out.push_back(std::move(reply));
		}
		by_client_.erase(it);
		return out;
	}

	size_t HeldReplies::forget(const ClientId& client)
	{
		auto it = by_client_.find(client);
		if (it == by_client_.end())
			return 0;
		size_t dropped = it->second.size();
		for (const auto& reply : it->second)
			bytes_ -= reply.cdr.size();
		count_ -= dropped;
		by_client_.erase(it);
		return dropped;
	}

	std::vector<HeldReply> HeldReplies::expire(Clock::time_point now)
	{
		std::vector<HeldReply> out;
		for (auto it = by_client_.begin(); it != by_client_.end();)
		{
			// This is taken before the loop because take_front may erase the current entry.
			auto next = std::next(it);
			// Each client's replies are in deadline order; take_front erases the client with its last.
			bool more = true;
			while (more && it->second.front().deadline <= now)
			{
				more = it->second.size() > 1;
				out.push_back(take_front(it));
			}
			it = next;
		}
		// Each client's replies are already in order, but those of different clients come out
		// interleaved.
		std::sort(out.begin(), out.end(), older);
		return out;
	}

	std::optional<HeldReplies::Clock::time_point> HeldReplies::next_deadline() const
	{
		std::optional<Clock::time_point> next;
		for (const auto& [client, replies] : by_client_)
			if (!next || replies.front().deadline < *next)
				next = replies.front().deadline;
		return next;
	}

	HeldReply HeldReplies::take_front(std::map<ClientId, std::deque<HeldReply>>::iterator client)
	{
		HeldReply reply = std::move(client->second.front());
		client->second.pop_front();
		if (client->second.empty())
			by_client_.erase(client);
		bytes_ -= reply.cdr.size();
		--count_;
		return reply;
	}

	std::map<HeldReplies::ClientId, std::deque<HeldReply>>::iterator HeldReplies::oldest_client()
	{
		auto oldest = by_client_.begin();
		for (auto it = by_client_.begin(); it != by_client_.end(); ++it)
			if (older(it->second.front(), oldest->second.front()))
				oldest = it;
		return oldest;
	}
}
