// New subscriptions in the process of a reliable publisher that keeps sending: every one of
// them gets messages, whenever in the publisher's stream it matches. Without the topic gate
// about one round in 2000 stayed silent for good, so a run of the default rounds shows
// the fault only now and then: 3 silent rounds in 8000, all past a run's 1800th round;
// NEW_SUBSCRIPTION_ROUNDS=2000 runs long enough to see it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <std_msgs/msg/int32.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using std_msgs::msg::Int32;
using test_support::wait_until;

namespace
{
	constexpr char topic[] = "new_subscription_counts";

	/// A reliable publisher sending about every millisecond on a thread of its own until this
	/// goes: often enough that samples are written while a subscription is being matched, and
	/// seldom enough that a stale sample stays in its history for seconds.
	class Talker
	{
	public:
		Talker()
		: node_(std::make_shared<rclcpp::Node>("new_subscription_talker")),
		  publisher_(node_->create_publisher<Int32>(topic, rclcpp::QoS(10).reliable()))
		{
			thread_ = std::thread([this] {
				Int32 message;
				while (!stop_.load())
				{
					message.data = ++sent_;
					publisher_->publish(message);
					std::this_thread::sleep_for(1ms);
				}
			});
		}
		~Talker()
		{
			stop_ = true;
			thread_.join();
		}
		size_t subscriptions() const { return publisher_->get_subscription_count(); }

	private:
		rclcpp::Node::SharedPtr node_;
		rclcpp::Publisher<Int32>::SharedPtr publisher_;
		std::atomic_bool stop_{false};
		std::atomic_int sent_{0};
		std::thread thread_;
	};

	/// Who lets go of a round's node once its first message came.
	enum class Dropper
	{
		MainThread,
		OwnCallback,
	};

	/// One round: a new node with one reliable subscription, in a spinning executor.
	struct Round
	{
		std::mutex mutex;
		std::condition_variable changed;
		int received = 0;
		rclcpp::Node::SharedPtr node;
		rclcpp::SubscriptionBase::SharedPtr subscription;
	};

	/// Rounds whose subscription got nothing from the talker within the deadline, each
	/// described in `silent`.
	void runRounds(Dropper dropper, int rounds, std::vector<std::string>& silent)
	{
		Talker talker;
		rclcpp::executors::SingleThreadedExecutor executor;
		std::thread spinner([&] { executor.spin(); });
		wait_until([&] { return executor.is_spinning(); });

		for (int round = 0; round < rounds; ++round)
		{
			auto state = std::make_shared<Round>();
			auto node = std::make_shared<rclcpp::Node>("new_subscription_listener_" + std::to_string(round));
			auto subscription = node->create_subscription<Int32>(topic, rclcpp::QoS(10).reliable(),
				[state, dropper, &executor](const Int32&) {
					rclcpp::Node::SharedPtr mine;
					rclcpp::SubscriptionBase::SharedPtr itself;
					{
						std::lock_guard<std::mutex> lock(state->mutex);
						++state->received;
						if (dropper == Dropper::OwnCallback)
						{
							mine = std::move(state->node);
							itself = std::move(state->subscription);
						}
					}
					// The node and its subscription go here, from the callback of that subscription.
					if (mine)
						executor.remove_node(mine);
					state->changed.notify_all();
				});
			{
				std::lock_guard<std::mutex> lock(state->mutex);
				state->node = node;
				state->subscription = subscription;
			}
			executor.add_node(node);
			if (dropper == Dropper::OwnCallback)
			{
				subscription.reset();
				node.reset();
			}

			std::unique_lock<std::mutex> lock(state->mutex);
			if (!state->changed.wait_for(lock, 5s, [&] { return state->received > 0; }))
				silent.push_back("round " + std::to_string(round) + ": nothing within 5 s; publishers matched " +
					std::to_string(state->subscription->get_publisher_count()) + ", subscriptions the publisher counts " +
					std::to_string(talker.subscriptions()));
			// Whatever the callback has not let go of yet goes now, from this thread.
			rclcpp::Node::SharedPtr left = std::move(state->node);
			state->subscription.reset();
			lock.unlock();
			if (left)
				executor.remove_node(left);
		}
		executor.cancel();
		spinner.join();
	}

	class NewSubscriptionDelivery : public testing::TestWithParam<Dropper>
	{
	protected:
		void SetUp() override { rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None); }
		void TearDown() override { rclcpp::shutdown(); }
	};

	int rounds()
	{
		const char* value = std::getenv("NEW_SUBSCRIPTION_ROUNDS");
		return value ? std::atoi(value) : 150;
	}
}

/// Each round a new node with one reliable subscription joins a spinning executor and goes
/// once its first message came: none of them may stay silent.
TEST_P(NewSubscriptionDelivery, EveryNewSubscriptionGetsMessagesFromAPublisherInTheProcess)
{
	std::vector<std::string> silent;
	runRounds(GetParam(), rounds(), silent);
	EXPECT_TRUE(silent.empty()) << silent.size() << " of " << rounds() << " rounds silent, the first " << silent.front();
}

INSTANTIATE_TEST_SUITE_P(Droppers, NewSubscriptionDelivery, testing::Values(Dropper::MainThread, Dropper::OwnCallback),
	[](const testing::TestParamInfo<Dropper>& info) {
		return info.param == Dropper::MainThread ? "NodeDroppedByTheMainThread" : "NodeDroppedFromItsOwnCallback";
	});
