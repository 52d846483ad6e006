// Service endpoints on a manager that has no main node, as after a failed ROS start: they must
// refuse with a log line instead of reaching for the missing node.

#include "communication/ROSCommunication.h"

#include "CommunicationTestSupport.h"

#include <gtest/gtest.h>

namespace Tessaryn::ROS
{
	namespace
	{
		TEST(ServicesWithoutROS, ConnectRefusesWithALogLine)
		{
			ASSERT_TRUE(TessarynROSManager::init(nullptr, nullptr));
			ASSERT_FALSE(TessarynROSManager::instance()->mainNode());

			Log::CapturingSink log;
			SimpleROSServiceCaller<std_srvs::srv::SetBool> caller("/nros/caller", "std_srvs/SetBool");
			SimpleROSServiceServer<std_srvs::srv::SetBool> server("/nros/server", "std_srvs/SetBool",
				[](const std_srvs::srv::SetBool::Request&) { return std_srvs::srv::SetBool::Response(); });
			SimpleROSTriggerServiceCaller trigger("/nros/trigger");
			SimpleROSEmptyServiceServer empty("/nros/empty", [] { return true; });

			EXPECT_FALSE(caller.connect());
			EXPECT_FALSE(server.connect());
			EXPECT_FALSE(trigger.connect());
			EXPECT_FALSE(empty.connect());
			EXPECT_FALSE(caller.isConnected());
			EXPECT_FALSE(server.isConnected());
			EXPECT_FALSE(trigger.call().get());
			EXPECT_EQ(test::errorTexts(log), (std::vector<std::string>{
												 "Cannot connect to the service /nros/caller: ROS is not running",
												 "Cannot offer the service /nros/server: ROS is not running",
												 "Cannot connect to the service /nros/trigger: ROS is not running",
												 "Cannot offer the service /nros/empty: ROS is not running",
												 "The service /nros/trigger was not connected, can't call",
											 }));
		}
	}
}
