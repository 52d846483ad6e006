// Parameter clients against the standard services of a node in another process, and their
// time limits against a node that does not exist.

#include <gtest/gtest.h>

#include <cstdlib>

#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using rclcpp::Parameter;
using test_support::ChildProcess;

namespace
{
	class ParameterClients : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The path of the parameter node program comes from the environment, and a failed
			// assertion here stops each test before it launches anything.
			program_ = std::getenv("RCLCPP_TEST_PARAMETER_NODE");
			ASSERT_NE(program_, nullptr);
			// Initialising with no signal handlers leaves signal handling in this test process as
			// it was; SIGINT is only sent to the child.
			rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
			node_ = std::make_shared<rclcpp::Node>("param_reader");
		}
		void TearDown() override
		{
			// The node is dropped before shutdown so it is destroyed while its context is still
			// valid.
			node_.reset();
			rclcpp::shutdown();
		}

		const char* program_ = nullptr;
		rclcpp::Node::SharedPtr node_;
	};
}

TEST_F(ParameterClients, ReadAndWriteParametersOfANodeInAnotherProcess)
{
	// The child is named remote_holder and given a 60 second limit, so it exits on its own if the
	// SIGINT at the end never arrives.
	ChildProcess remote({program_, "remote_holder", "60"});
	ASSERT_TRUE(remote.started());
	auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
	rclcpp::SyncParametersClient client(executor, node_, "/remote_holder", rmw_qos_profile_parameters);
	// Up to 30 s covers the child starting and its parameter services being discovered from this
	// process.
	ASSERT_TRUE(client.wait_for_service(30s));
	EXPECT_TRUE(client.service_is_ready());

	// The result has one entry per requested name, in order: "missing" was never declared, yet it
	// still comes back as a NOT_SET entry rather than being left out.
	auto values = client.get_parameters({"robot_description", "rate", "missing"});
	ASSERT_EQ(values.size(), 3u);
	EXPECT_EQ(values[0].get_name(), "robot_description");
	EXPECT_EQ(values[0].value_to_string(), "<robot name=\"r\"/>");
	EXPECT_EQ(values[1].as_int(), 30);
	EXPECT_EQ(values[2].get_type(), rclcpp::PARAMETER_NOT_SET);
	EXPECT_EQ(client.get_parameter<int64_t>("rate", 0), 30);
	EXPECT_EQ(client.get_parameter<std::string>("missing", "default"), "default");
	EXPECT_THROW(client.get_parameter<int64_t>("missing"), std::runtime_error);
	// Only full names match, so "kinematics" is false even though two names start with that
	// prefix.
	EXPECT_TRUE(client.has_parameter("kinematics.solver"));
	EXPECT_FALSE(client.has_parameter("kinematics"));

	// The prefix "kinematics" with depth 10 lists both dotted names the child declared under it.
	auto listed = client.list_parameters({"kinematics"}, 10, 5s);
	EXPECT_EQ(listed.names, (std::vector<std::string>{"kinematics.solver", "kinematics.timeout"}));
	EXPECT_EQ(client.get_parameter_types({"rate", "kinematics.timeout"}),
		(std::vector<rclcpp::ParameterType>{rclcpp::PARAMETER_INTEGER, rclcpp::PARAMETER_DOUBLE}));
	auto descriptors = client.describe_parameters({"rate"});
	ASSERT_EQ(descriptors.size(), 1u);
	EXPECT_EQ(descriptors[0].name, "rate");
	EXPECT_EQ(descriptors[0].type, rclcpp::PARAMETER_INTEGER);

	// Results follow the request order: "rate" is declared as an integer, so the string is
	// refused, while "new_one" is accepted because the child allows undeclared parameters; rate
	// ends at 15, not "fast".
	auto results = client.set_parameters({Parameter("rate", 15), Parameter("rate", "fast"), Parameter("new_one", true)});
	ASSERT_EQ(results.size(), 3u);
	EXPECT_TRUE(results[0].successful);
	EXPECT_FALSE(results[1].successful);
	EXPECT_TRUE(results[2].successful);
	EXPECT_EQ(client.get_parameter<int64_t>("rate", 0), 15);
	EXPECT_TRUE(client.get_parameter<bool>("new_one", false));
	EXPECT_FALSE(client.set_parameters_atomically({Parameter("rate", 20), Parameter("kinematics.timeout", "x")}).successful);
	EXPECT_TRUE(client.set_parameters_atomically({Parameter("rate", 20)}).successful);
	EXPECT_EQ(client.get_parameter<int64_t>("rate", 0), 20);

	// SIGINT ends the child's spin loop, and it then shuts down and returns 0.
	remote.send_signal(SIGINT);
	EXPECT_EQ(remote.wait(20s), 0);
	// Only the two accepted rate changes appear; the refused string and the refused atomic set
	// print nothing.
	EXPECT_EQ(remote.output(), "ready\nrate 15\nrate 20\n");
}

TEST_F(ParameterClients, AsyncClientCompletesOnTheSpinningThread)
{
	ChildProcess remote({program_, "async_holder", "60"});
	// The name is given without a leading "/" and is reported back exactly as given.
	rclcpp::AsyncParametersClient client(node_, "async_holder");
	EXPECT_EQ(client.get_remote_node_name(), "async_holder");
	ASSERT_TRUE(client.wait_for_service(30s));
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node_);
	int callbacks = 0;
	// The callback runs when the response is handled on the executor that spins node_, and the
	// counter checks that it runs exactly once.
	auto future = client.get_parameters({"rate"}, [&](std::shared_future<std::vector<Parameter>> done) {
		EXPECT_EQ(done.get().at(0).as_int(), 30);
		++callbacks;
	});
	// Spinning here is what delivers the response; without the executor the future would never
	// complete.
	ASSERT_EQ(executor.spin_until_future_complete(future, 10s), rclcpp::FutureReturnCode::SUCCESS);
	EXPECT_EQ(future.get().at(0).get_name(), "rate");
	EXPECT_EQ(callbacks, 1);
	remote.send_signal(SIGINT);
	EXPECT_EQ(remote.wait(20s), 0);
}

TEST_F(ParameterClients, TimeLimitsAgainstAnAbsentNode)
{
	// No executor is passed, so the client spins node_ on one of its own.
	rclcpp::SyncParametersClient client(node_, "/nobody_here");
	auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(client.wait_for_service(100ms));
	// A false result comes only after the whole 100 ms has passed.
	EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
	EXPECT_FALSE(client.service_is_ready());
	// As upstream: empty results for these, exceptions for the others.
	EXPECT_TRUE(client.get_parameters({"a"}, 100ms).empty());
	EXPECT_TRUE(client.set_parameters({Parameter("a", 1)}, 100ms).empty());
	EXPECT_TRUE(client.describe_parameters({"a"}, 100ms).empty());
	EXPECT_TRUE(client.get_parameter_types({"a"}, 100ms).empty());
	EXPECT_THROW(client.list_parameters({}, 10, 100ms), std::runtime_error);
	EXPECT_THROW(client.set_parameters_atomically({Parameter("a", 1)}, 100ms), std::runtime_error);
	// The node can be spun by the next client's executor afterwards.
	rclcpp::SyncParametersClient again(node_, "/nobody_here");
	EXPECT_TRUE(again.get_parameters({"a"}, 10ms).empty());
}

TEST_F(ParameterClients, LocalNodeThroughItsOwnServices)
{
	// A client built from the node alone talks to that node's own parameter services.
	node_->declare_parameter("own", 3);
	rclcpp::SyncParametersClient client(node_);
	ASSERT_TRUE(client.wait_for_service(10s));
	EXPECT_EQ(client.get_parameter<int64_t>("own", 0), 3);
	EXPECT_THROW(client.get_parameter<int64_t>("own_missing"), std::runtime_error);
}
