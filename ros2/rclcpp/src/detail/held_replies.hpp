#pragma once

// Service replies waiting for their client's reply reader to be discovered. Discovery runs
// in each direction on its own: a request can reach the server well before the server has
// seen the reader its reply must go to, most of all on a busy machine, and a reply written
// before that reader is matched reaches nobody. A reply waits here, in the serialised form,
// until the reader matches, the client goes, or its time is up; the number of replies and
// bytes held is bounded, so a client that never shows up costs little. Not thread-safe: the
// owner locks.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "rmw/types.h"

namespace rclcpp::detail
{
	struct HeldReply
	{
		rmw_request_id_t request_id{};
		/// The CDR encoding of the reply, encapsulation header included.
		std::vector<uint8_t> cdr;
		std::chrono::steady_clock::time_point deadline;
		/// Order of holding, which settles ties between equal deadlines.
		uint64_t order = 0;
	};

	struct HeldReplyLimits
	{
		/// How long a reply waits for its reader.
		std::chrono::steady_clock::duration hold_for = std::chrono::seconds(10);
		/// Replies held for one client; the oldest goes first, as with a keep-last history.
		size_t per_client = 10;
		/// Replies and bytes held for all clients together; the oldest goes first. The reply
		/// just held always stays, so the bytes may exceed the limit by that one reply.
		size_t total = 1000;
		size_t total_bytes = size_t{64} << 20;
	};

	class HeldReplies
	{
	public:
		using Clock = std::chrono::steady_clock;
		/// A client is named by the reader in its requests' id.
		using ClientId = std::array<int8_t, 16>;

		explicit HeldReplies(const HeldReplyLimits& limits) : limits_(limits) {}

		static ClientId client_of(const rmw_request_id_t& request_id);

		/// Keeps a reply until its client's reader matches; returns the replies the limits
		/// pushed out to make room, oldest first.
		std::vector<HeldReply> hold(const rmw_request_id_t& request_id, std::vector<uint8_t> cdr, Clock::time_point now);
		bool holds(const ClientId& client) const { return by_client_.count(client) != 0; }
		/// The client's reader has matched: its replies, in the order they were held.
		std::vector<HeldReply> release(const ClientId& client);
		/// The client has gone: its replies are dropped; returns how many.
		size_t forget(const ClientId& client);
		/// Replies whose time is up at `now`, oldest first.
		std::vector<HeldReply> expire(Clock::time_point now);
		/// When the next reply's time is up; nothing when none is held.
		std::optional<Clock::time_point> next_deadline() const;

		bool empty() const { return count_ == 0; }
		size_t size() const { return count_; }
		size_t bytes() const { return bytes_; }

	private:
		HeldReply take_front(std::map<ClientId, std::deque<HeldReply>>::iterator client);
		/// The client whose oldest reply is the oldest of all.
		std::map<ClientId, std::deque<HeldReply>>::iterator oldest_client();

		HeldReplyLimits limits_;
		std::map<ClientId, std::deque<HeldReply>> by_client_;
		size_t count_ = 0;
		size_t bytes_ = 0;
		uint64_t next_order_ = 0;
	};
}
