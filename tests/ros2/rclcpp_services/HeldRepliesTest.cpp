// The store of replies waiting for their client's reply reader: what leaves it when, and
// what the limits push out. Time is passed in, so nothing here waits.

#include <gtest/gtest.h>

#include "detail/held_replies.hpp"

using namespace std::chrono_literals;
using rclcpp::detail::HeldReplies;
using rclcpp::detail::HeldReply;
using rclcpp::detail::HeldReplyLimits;

namespace
{
	// A default time point used only as the origin: every test passes offsets from it as "now", so
	// no real clock is read.
	const HeldReplies::Clock::time_point t0{};

	// Builds a request id where byte 0 of the writer GUID tells clients apart and the sequence
	// number tells a client's requests apart; names() reads those same two fields back.
	rmw_request_id_t request(int8_t client, int64_t sequence_number)
	{
		rmw_request_id_t id{};
		id.writer_guid[0] = client;
		id.writer_guid[15] = 0x07;  // a reader's entity kind
		id.sequence_number = sequence_number;
		return id;
	}

	// The tests expect holds(), release() and forget() with this id to cover all of a client's
	// requests, whatever their sequence numbers, because it is derived from a request with
	// sequence number 0.
	HeldReplies::ClientId client(int8_t number)
	{
		return HeldReplies::client_of(request(number, 0));
	}

	// Only the size matters: bytes() sums payload sizes, so three 8-byte payloads make 24.
	std::vector<uint8_t> payload(size_t size)
	{
		return std::vector<uint8_t>(size, 0xab);
	}

	/// "client:sequence" of each reply, in order.
	std::vector<std::string> names(const std::vector<HeldReply>& replies)
	{
		std::vector<std::string> out;
		for (const auto& r : replies)
			out.push_back(std::to_string(r.request_id.writer_guid[0]) + ":" + std::to_string(r.request_id.sequence_number));
		return out;
	}

	// hold_for is fixed at 10 s, so each reply's deadline is its hold time plus 10 s; the deadline
	// test depends on this.
	HeldReplyLimits limits(size_t per_client, size_t total, size_t total_bytes)
	{
		HeldReplyLimits l;
		l.hold_for = 10s;
		l.per_client = per_client;
		l.total = total;
		l.total_bytes = total_bytes;
		return l;
	}
}

TEST(HeldReplies, MatchedClientGetsItsRepliesInOrderAndOnlyItsOwn)
{
	// Limits of 10, 100 and 1 MiB are far above what this test holds, so hold() pushes nothing out
	// and returns empty every time.
	HeldReplies held(limits(10, 100, 1 << 20));
	EXPECT_TRUE(held.hold(request(1, 1), payload(8), t0).empty());
	EXPECT_TRUE(held.hold(request(2, 1), payload(8), t0 + 1ms).empty());
	EXPECT_TRUE(held.hold(request(1, 2), payload(8), t0 + 2ms).empty());
	EXPECT_TRUE(held.holds(client(1)));
	EXPECT_EQ(held.size(), 3u);
	EXPECT_EQ(held.bytes(), 24u);

	// Only client 1's replies leave, in the order they were held; client 2's reply stays, so size
	// and bytes fall to 1 and 8.
	auto released = held.release(client(1));
	EXPECT_EQ(names(released), (std::vector<std::string>{"1:1", "1:2"}));
	EXPECT_EQ(released[0].cdr, payload(8));
	EXPECT_FALSE(held.holds(client(1)));
	EXPECT_TRUE(held.release(client(1)).empty());
	EXPECT_EQ(held.size(), 1u);
	EXPECT_EQ(held.bytes(), 8u);
	EXPECT_EQ(names(held.release(client(2))), (std::vector<std::string>{"2:1"}));
	EXPECT_TRUE(held.empty());
	EXPECT_FALSE(held.next_deadline().has_value());
}

TEST(HeldReplies, RepliesLeaveWhenTheirTimeIsUp)
{
	HeldReplies held(limits(10, 100, 1 << 20));
	held.hold(request(1, 1), payload(4), t0);
	held.hold(request(2, 1), payload(4), t0 + 3s);
	held.hold(request(1, 2), payload(4), t0 + 5s);
	ASSERT_TRUE(held.next_deadline().has_value());
	// The earliest deadline is the first hold at t0 plus hold_for, which is 10 s.
	EXPECT_EQ(*held.next_deadline(), t0 + 10s);

	// One nanosecond before that deadline nothing leaves. At 13 s, 1:1 (due at 10 s) and 2:1 (due
	// exactly at 13 s) both leave, so a deadline equal to now counts as up; 1:2, held at 5 s, is
	// next and due at 15 s.
	EXPECT_TRUE(held.expire(t0 + 10s - 1ns).empty());
	EXPECT_EQ(names(held.expire(t0 + 13s)), (std::vector<std::string>{"1:1", "2:1"}));
	EXPECT_EQ(*held.next_deadline(), t0 + 15s);
	EXPECT_TRUE(held.holds(client(1)));
	EXPECT_FALSE(held.holds(client(2)));
	EXPECT_EQ(names(held.expire(t0 + 60s)), (std::vector<std::string>{"1:2"}));
	EXPECT_TRUE(held.empty());
	EXPECT_EQ(held.bytes(), 0u);
}

TEST(HeldReplies, ClientThatWentLeavesNothingBehind)
{
	HeldReplies held(limits(10, 100, 1 << 20));
	held.hold(request(1, 1), payload(100), t0);
	held.hold(request(1, 2), payload(100), t0);
	held.hold(request(2, 1), payload(10), t0);
	// forget() returns how many replies it dropped: 2 for client 1, then 0 because nothing of it
	// is left.
	EXPECT_EQ(held.forget(client(1)), 2u);
	EXPECT_EQ(held.forget(client(1)), 0u);
	EXPECT_EQ(held.size(), 1u);
	EXPECT_EQ(held.bytes(), 10u);
	EXPECT_EQ(names(held.expire(t0 + 1h)), (std::vector<std::string>{"2:1"}));
}

TEST(HeldReplies, LimitsPushOutTheOldestAndKeepTheNewest)
{
	struct Case
	{
		const char* what;
		HeldReplyLimits limits;
		// Holds, in order: client and payload size; each one 1 ms after the one before.
		std::vector<std::pair<int8_t, size_t>> holds;
		std::vector<std::string> pushed_out;
		std::vector<std::string> kept;
	};
	// Traces with sequence numbers 1 to 5. Per client 2: 1:4 makes client 1 hold three, so 1:1
	// goes, and 1:5 pushes out 1:3. Total 3: the fourth hold pushes out the oldest, 1:1. Bytes
	// 100: 40+40+40=120, so dropping 1:1 leaves 80. A 500-byte reply pushes out 1:1 and is still
	// held. Zero limits keep only the newest.
	const std::vector<Case> cases = {
		{"per client: only that client's oldest goes", limits(2, 100, 1 << 20),
			{{1, 1}, {2, 1}, {1, 1}, {1, 1}, {1, 1}}, {"1:1", "1:3"}, {"2:2", "1:4", "1:5"}},
		{"in total: the oldest of any client goes", limits(10, 3, 1 << 20),
			{{1, 1}, {2, 1}, {3, 1}, {3, 1}}, {"1:1"}, {"2:2", "3:3", "3:4"}},
		{"bytes: the oldest go until the rest fit", limits(10, 100, 100),
			{{1, 40}, {2, 40}, {3, 40}}, {"1:1"}, {"2:2", "3:3"}},
		{"bytes: a reply larger than the limit still waits, alone", limits(10, 100, 100),
			{{1, 40}, {2, 500}}, {"1:1"}, {"2:2"}},
		{"zero limits still hold one reply", limits(0, 0, 0),
			{{1, 8}, {1, 8}}, {"1:1"}, {"1:2"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		HeldReplies held(c.limits);
		std::vector<std::string> pushed_out;
		// The sequence number also sets the hold time in milliseconds, so the order of holds is
		// also the order of age.
		int64_t sequence_number = 0;
		for (const auto& [number, size] : c.holds)
		{
			++sequence_number;
			auto out = held.hold(request(number, sequence_number), payload(size),
				t0 + std::chrono::milliseconds(sequence_number));
			for (const auto& name : names(out))
				pushed_out.push_back(name);
		}
		EXPECT_EQ(pushed_out, c.pushed_out);
		// What is left, oldest first.
		EXPECT_EQ(names(held.expire(t0 + 1h)), c.kept);
		EXPECT_TRUE(held.empty());
		EXPECT_EQ(held.bytes(), 0u);
	}
}
