// The MoveIt panels as tessaryn-host shows them, in a process of their own: how they end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "support/child_process.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;

// Ctrl-C ends "show ROS.ConnectToMoveIt" at once while the panel's check of the descriptions
// still waits for a move group that is not there: closing the panel stops the check. The check
// is given a minute here, which a check that cannot be stopped would hold the end for.
TEST(MoveItHostCommand, CtrlCEndsTheConnectPanelWhileItsCheckWaits)
{
	const char* host = std::getenv("TESSARYN_HOST");
	ASSERT_NE(host, nullptr);
	constexpr auto checkWait = 60s;
	setenv("TESSARYN_MOVEIT_CHECK_WAIT_MS", std::to_string(std::chrono::milliseconds(checkWait).count()).c_str(), 1);
	rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
	auto observer = std::make_shared<rclcpp::Node>("connect_panel_observer");

	test_support::ChildProcess shown({host, "show", "ROS.ConnectToMoveIt"});
	ASSERT_TRUE(test_support::wait_until([&] { return shown.read_some(50ms).find("showing ROS.ConnectToMoveIt") != std::string::npos; }, 60s))
		<< shown.output();
	// The check is under way while its node, made for it alone, is on the graph.
	ASSERT_TRUE(test_support::wait_until(
		[&] {
			const auto names = observer->get_node_names();
			return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("/TessarynParamNode", 0) == 0; });
		},
		30s));
	const auto interrupted = std::chrono::steady_clock::now();
	shown.send_signal(SIGINT);
	EXPECT_EQ(shown.wait(checkWait + 30s), 0) << shown.output();
	const double ending = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
	// Well before the check's own wait would have ended, also when a loaded machine takes
	// seconds to tear the window and ROS down.
	EXPECT_LT(ending, std::chrono::duration<double>(checkWait / 2).count()) << shown.output();
	EXPECT_NE(shown.output().find("interrupted: closing the window"), std::string::npos) << shown.output();
	observer.reset();
	rclcpp::shutdown();
}
