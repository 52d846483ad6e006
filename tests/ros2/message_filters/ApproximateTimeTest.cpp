// The approximate-time policy, fed by hand: which groups come out, and when.
// Every expected group below was worked out by hand from the policy's rules.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <message_filters/synchronizer.h>
#include <message_filters/sync_policies/approximate_time.h>
#include <std_msgs/msg/header.hpp>

namespace
{
	struct Stamped
	{
		std_msgs::msg::Header header;
	};

	std::shared_ptr<const Stamped> at(int64_t ms)
	{
		auto message = std::make_shared<Stamped>();
		message->header.stamp.sec = static_cast<int32_t>(ms / 1000);
		message->header.stamp.nanosec = static_cast<uint32_t>((ms % 1000) * 1000000);
		return message;
	}

	int64_t ms(const std::shared_ptr<const Stamped>& message)
	{
		return static_cast<int64_t>(message->header.stamp.sec) * 1000 + message->header.stamp.nanosec / 1000000;
	}

	using Policy2 = message_filters::sync_policies::ApproximateTime<Stamped, Stamped>;

	struct Arrival
	{
		int topic;  // 0 = A, 1 = B
		int64_t stamp_ms;
	};

	/// A pair emitted while the arrival with index `after` was handled.
	struct Emitted
	{
		size_t after;
		int64_t a;
		int64_t b;
		bool operator==(const Emitted& o) const { return after == o.after && a == o.a && b == o.b; }
	};

	std::ostream& operator<<(std::ostream& out, const Emitted& e)
	{
		return out << "{after " << e.after << ": A" << e.a << " B" << e.b << "}";
	}

	struct Case
	{
		std::string name;
		uint32_t queue_size;
		double age_penalty;
		std::vector<Arrival> arrivals;
		std::vector<Emitted> expected;
	};

	std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

	class ApproximateTimeTable : public ::testing::TestWithParam<Case>
	{
	};

	TEST_P(ApproximateTimeTable, EmitsTheHandWorkedGroups)
	{
		const Case& c = GetParam();
		Policy2 policy(c.queue_size);
		policy.setAgePenalty(c.age_penalty);
		message_filters::Synchronizer<Policy2> sync(policy);
		std::vector<Emitted> emitted;
		size_t current = 0;
		sync.registerCallback([&](const std::shared_ptr<const Stamped>& a, const std::shared_ptr<const Stamped>& b) {
			emitted.push_back({current, ms(a), ms(b)});
		});
		for (current = 0; current < c.arrivals.size(); ++current)
		{
			const Arrival& arrival = c.arrivals[current];
			if (arrival.topic == 0)
				sync.add<0>(at(arrival.stamp_ms));
			else
				sync.add<1>(at(arrival.stamp_ms));
		}
		EXPECT_EQ(emitted, c.expected);
	}

	// A = 0, B = 1; stamps in ms.
	INSTANTIATE_TEST_SUITE_P(Sequences, ApproximateTimeTable,
		::testing::Values(
			// Equal stamps: a pair is provably best as soon as its second message arrives.
			Case{"EqualStampsPairAtOnce", 10, 0.1, {{0, 10}, {1, 10}, {0, 20}, {1, 20}}, {{1, 10, 10}, {3, 20, 20}}},
			// Nothing before every input has data.
			Case{"NothingWithOneInputSilent", 10, 0.1, {{0, 0}, {0, 10}, {0, 20}}, {}},
			// A leads: the tightest partner of B11 is A10; A0 is dropped. (A20, B19) waits
			// until B31 proves that no B message can come closer to A20; (A30, B31) still waits.
			Case{"SmallestSpreadWinsOlderDropped", 10, 0.1,
				{{0, 0}, {0, 10}, {0, 20}, {1, 11}, {1, 19}, {0, 30}, {1, 31}}, {{3, 10, 11}, {6, 20, 19}}},
			// B10 is used once; A11 could pair with B30 but the later A31 is tighter, so A11 is dropped.
			Case{"EachMessageUsedOnce", 10, 0.1, {{0, 10}, {1, 10}, {0, 11}, {1, 30}, {0, 31}},
				{{1, 10, 10}, {4, 31, 30}}},
			// Queue size 1: A10 pushes A0 out; B0 then cannot pair with A10 (A dropped a message
			// that might have matched better), so B0 is dropped and only (A10, B10) comes out.
			Case{"QueueBoundDropsOldest", 1, 0.1, {{0, 0}, {0, 10}, {1, 0}, {1, 10}}, {{3, 10, 10}}},
			Case{"SameSequenceWithRoom", 10, 0.1, {{0, 0}, {0, 10}, {1, 0}, {1, 10}}, {{2, 0, 0}, {3, 10, 10}}},
			// Spread 100 now, 95 later: the later group is tighter, but not by the 10 % age penalty.
			Case{"AgePenaltyKeepsEarlierGroup", 10, 0.1, {{0, 0}, {1, 100}, {0, 195}}, {{2, 0, 100}}},
			Case{"WithoutPenaltyTighterGroupWins", 10, 0.0, {{0, 0}, {1, 100}, {0, 195}}, {{2, 195, 100}}}),
		[](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

	TEST(ApproximateTime, ThreeInputsWaitForTheTightestGroup)
	{
		using Policy3 = message_filters::sync_policies::ApproximateTime<Stamped, Stamped, Stamped>;
		message_filters::Synchronizer<Policy3> sync(Policy3(10));
		std::vector<std::tuple<size_t, int64_t, int64_t, int64_t>> emitted;
		size_t step = 0;
		sync.registerCallback([&](const std::shared_ptr<const Stamped>& a, const std::shared_ptr<const Stamped>& b,
								  const std::shared_ptr<const Stamped>& c) {
			emitted.emplace_back(step, ms(a), ms(b), ms(c));
		});
		sync.add<0>(at(0));
		step = 1;
		sync.add<1>(at(1));
		step = 2;
		sync.add<2>(at(2));
		step = 3;
		sync.add<0>(at(2));
		step = 4;
		sync.add<1>(at(2));
		// A0 and B1 were dropped for the exact group that B2 completed.
		ASSERT_EQ(emitted.size(), 1u);
		EXPECT_EQ(emitted[0], std::make_tuple(size_t{4}, int64_t{2}, int64_t{2}, int64_t{2}));
	}

	TEST(ApproximateTime, MaxIntervalRefusesWideGroups)
	{
		Policy2 policy(10);
		policy.setMaxIntervalDuration(rclcpp::Duration::from_nanoseconds(5000000));
		message_filters::Synchronizer<Policy2> sync(policy);
		std::vector<std::pair<int64_t, int64_t>> emitted;
		sync.registerCallback([&](const std::shared_ptr<const Stamped>& a, const std::shared_ptr<const Stamped>& b) {
			emitted.emplace_back(ms(a), ms(b));
		});
		sync.add<0>(at(0));
		sync.add<1>(at(10));  // spread 10 > 5: A0 dropped
		sync.add<0>(at(12));  // (A12, B10) waits: a B message at 12 would be better
		EXPECT_TRUE(emitted.empty());
		sync.add<1>(at(20));
		ASSERT_EQ(emitted.size(), 1u);
		EXPECT_EQ(emitted[0], std::make_pair(int64_t{12}, int64_t{10}));
	}

	TEST(ApproximateTime, AMessageWithANegativeStampIsDroppedWithoutThrowing)
	{
		message_filters::Synchronizer<Policy2> sync(Policy2(10));
		std::vector<std::pair<int64_t, int64_t>> emitted;
		sync.registerCallback([&](const std::shared_ptr<const Stamped>& a, const std::shared_ptr<const Stamped>& b) {
			emitted.emplace_back(ms(a), ms(b));
		});
		auto bad = std::make_shared<Stamped>();
		bad->header.stamp.sec = -5;
		EXPECT_NO_THROW(sync.add<0>(bad));
		sync.add<1>(at(10));
		sync.add<0>(at(10));
		ASSERT_EQ(emitted.size(), 1u);
		EXPECT_EQ(emitted[0], std::make_pair(int64_t{10}, int64_t{10}));
	}

	TEST(ApproximateTime, RejectsAZeroQueue) { EXPECT_THROW(Policy2 policy(0), std::invalid_argument); }

	TEST(ApproximateTime, EventsAndMemberCallbacksSeeTheGroup)
	{
		message_filters::Synchronizer<Policy2> sync(Policy2(5));
		struct Receiver
		{
			int calls = 0;
			void onPair(const std::shared_ptr<const Stamped>&, const std::shared_ptr<const Stamped>&) { ++calls; }
		} receiver;
		sync.registerCallback(&Receiver::onPair, &receiver);
		int64_t event_a = -1;
		auto connection = sync.registerCallback(
			[&](const message_filters::MessageEvent<const Stamped>& a, const message_filters::MessageEvent<const Stamped>&) {
				event_a = ms(a.getMessage());
			});
		sync.add<0>(at(7));
		sync.add<1>(at(7));
		EXPECT_EQ(receiver.calls, 1);
		EXPECT_EQ(event_a, 7);
		connection.disconnect();
		sync.add<0>(at(8));
		sync.add<1>(at(8));
		EXPECT_EQ(receiver.calls, 2);
		EXPECT_EQ(event_a, 7);
	}
}
