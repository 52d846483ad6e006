#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"

namespace
{
	/// One ROS context for the whole suite, as a process using tf2_ros has.
	class RosEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override { rclcpp::init(0, nullptr); }
		void TearDown() override { rclcpp::shutdown(); }
	};

	const ::testing::Environment* const rosEnvironment = ::testing::AddGlobalTestEnvironment(new RosEnvironment);
} // namespace
