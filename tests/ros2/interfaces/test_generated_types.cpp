// The generated structs: upstream names, header paths, defaults, constants, container types,
// pointer aliases, equality, service and action shapes, traits.

#include <action_msgs/srv/cancel_goal.hpp>
#include <geometry_msgs/msg/pose2_d.hpp>
#include <geometry_msgs/msg/quaternion.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <rcl_interfaces/msg/log.hpp>
#include <rcl_interfaces/msg/parameter_descriptor.hpp>
#include <rcl_interfaces/msg/parameter_type.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>
#include <rmw_dds_common/msg/participant_entities_info.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/nav_sat_status.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <sensor_msgs/msg/point_field.hpp>
#include <statistics_msgs/msg/statistic_data_type.hpp>
#include <std_msgs/msg/u_int16.hpp>
#include <std_srvs/srv/empty.hpp>
#include <std_srvs/srv/trigger.hpp>
#include <test_interface_msgs/action/count.hpp>
#include <test_interface_msgs/msg/all_kinds.hpp>
#include <test_interface_msgs/msg/defaults.hpp>
#include <test_interface_msgs/msg/nothing.hpp>
#include <test_interface_msgs/srv/compute.hpp>
#include <tf2_msgs/action/lookup_transform.hpp>
#include <tf2_msgs/msg/tf_message.hpp>
#include <trajectory_msgs/msg/multi_dof_joint_trajectory.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

using rosidl_runtime_cpp::get_message_type_support;

// Checks at compile time and at run time that the generated message, service and action types have
// upstream ROS 2's C++ shape. The tests cover default values from the definitions, constant values
// and their declared integer types, and the container types chosen for fixed arrays, bounded and
// unbounded sequences and wide strings. They also cover smart-pointer aliases and equality
// operators, the nested types a service or action exposes, and the names and traits reported by
// type support. Most type checks are static_asserts, so a mismatch stops the build rather than
// failing a test; the tests share no state and can run in any order.
TEST(GeneratedTypes, UpstreamDefaultValues)
{
	geometry_msgs::msg::Quaternion q;
	EXPECT_EQ(q.x, 0.0);
	// x defaults to 0 but w to 1, so a default quaternion is the identity rotation.
	EXPECT_EQ(q.w, 1.0);
	geometry_msgs::msg::TransformStamped t;
	// The nested default reaches through the transform to its rotation.
	EXPECT_EQ(t.transform.rotation.w, 1.0);
	EXPECT_TRUE(t.child_frame_id.empty());

	rcl_interfaces::msg::ParameterDescriptor d;
	EXPECT_FALSE(d.read_only);
	EXPECT_FALSE(d.dynamic_typing);

	sensor_msgs::msg::CameraInfo info;
	// Fixed arrays without a default in the definition are zero-filled.
	for (double v : info.k)
		EXPECT_EQ(v, 0.0);
	EXPECT_EQ(info.roi.do_rectify, false);

	test_interface_msgs::msg::Defaults m;
	EXPECT_TRUE(m.b);
	EXPECT_EQ(m.i8, -8);
	EXPECT_EQ(m.u16, 1600);
	// -9000000000 is outside the int32 range, so it only holds if the default is kept as a 64-bit
	// value.
	EXPECT_EQ(m.i64, -9000000000LL);
	// The largest uint64 value only survives if the default is never passed through a signed type.
	EXPECT_EQ(m.u64, std::numeric_limits<uint64_t>::max());
	// 1.5 is exactly representable in float, so an exact comparison is fine here.
	EXPECT_EQ(m.f32, 1.5f);
	// -2.5e-3 has no exact binary form, so a comparison within a few ULPs allows a last-bit
	// difference in how the literal is rounded.
	EXPECT_DOUBLE_EQ(m.f64, -2.5e-3);
	// The expected text keeps its comma and '#', so neither may cut the default value short.
	EXPECT_EQ(m.s, "quoted, with # inside");
	EXPECT_EQ(m.single, "single");
	EXPECT_EQ(m.bare, "plain");
	EXPECT_EQ(m.fixed_i32, (std::array<int32_t, 3>{1, 2, 3}));
	EXPECT_EQ(m.seq_f64, (std::vector<double>{0.5, -1.0}));
	// The element "b,c" must stay a single element, so its comma must not be read as a list
	// separator.
	EXPECT_EQ(m.seq_s, (std::vector<std::string>{"a", "b,c"}));
	EXPECT_EQ(m.fixed_bool, (std::array<bool, 2>{true, false}));
	EXPECT_EQ(m.q.w, 1.0);
}

TEST(GeneratedTypes, Constants)
{
	using sensor_msgs::msg::PointField;
	EXPECT_EQ(PointField::INT8, 1);
	EXPECT_EQ(PointField::UINT8, 2);
	EXPECT_EQ(PointField::INT16, 3);
	EXPECT_EQ(PointField::UINT16, 4);
	EXPECT_EQ(PointField::INT32, 5);
	EXPECT_EQ(PointField::UINT32, 6);
	EXPECT_EQ(PointField::FLOAT32, 7);
	EXPECT_EQ(PointField::FLOAT64, 8);
	// decltype of the constant must give const uint8_t, not a wider integer type.
	static_assert(std::is_same<decltype(PointField::FLOAT64), const uint8_t>::value, "uint8 constant");

	using rcl_interfaces::msg::Log;
	EXPECT_EQ(Log::DEBUG, 10);
	EXPECT_EQ(Log::INFO, 20);
	EXPECT_EQ(Log::WARN, 30);
	EXPECT_EQ(Log::ERROR, 40);
	EXPECT_EQ(Log::FATAL, 50);

	using rcl_interfaces::msg::ParameterType;
	EXPECT_EQ(ParameterType::PARAMETER_NOT_SET, 0);
	EXPECT_EQ(ParameterType::PARAMETER_DOUBLE, 3);
	EXPECT_EQ(ParameterType::PARAMETER_STRING_ARRAY, 9);
	// This constant is compared as unsigned, matching its unsigned declaration.
	EXPECT_EQ(rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE, 0u);

	EXPECT_EQ(sensor_msgs::msg::NavSatStatus::STATUS_NO_FIX, -1);
	// A negative constant must keep a signed 8-bit type so that -1 is not read as 255.
	static_assert(std::is_same<decltype(sensor_msgs::msg::NavSatStatus::STATUS_NO_FIX), const int8_t>::value, "int8");
	EXPECT_EQ(statistics_msgs::msg::StatisticDataType::STATISTICS_DATA_TYPE_SAMPLE_COUNT, 5);
	EXPECT_EQ(action_msgs::srv::CancelGoal::Response::ERROR_GOAL_TERMINATED, 3);

	using test_interface_msgs::msg::AllKinds;
	// The most negative int64 value must survive as a constant.
	EXPECT_EQ(AllKinds::BIG_NEGATIVE, std::numeric_limits<int64_t>::min());
	EXPECT_EQ(AllKinds::RATIO, 0.25);
	// The escaped quotes must come through as literal quote characters in the string.
	EXPECT_EQ(AllKinds::GREETING, "hello \"world\"");
	EXPECT_TRUE(AllKinds::FLAG);
}

TEST(GeneratedTypes, ContainerTypesFollowTheDefinitions)
{
	using sensor_msgs::msg::CameraInfo;
	// The generated member type aliases show each field's C++ container: a fixed-size array
	// becomes std::array of that size, and an unbounded sequence becomes std::vector.
	static_assert(std::is_same<CameraInfo::_k_type, std::array<double, 9>>::value, "fixed array");
	static_assert(std::is_same<CameraInfo::_p_type, std::array<double, 12>>::value, "fixed array");
	static_assert(std::is_same<CameraInfo::_d_type, std::vector<double>>::value, "sequence");
	static_assert(std::is_same<sensor_msgs::msg::Image::_data_type, std::vector<uint8_t>>::value, "bytes");
	using test_interface_msgs::msg::AllKinds;
	// A wide string maps to std::u16string.
	static_assert(std::is_same<AllKinds::_ws_type, std::u16string>::value, "wstring");
	// A bounded sequence still maps to a plain std::vector, with no bounded container type.
	static_assert(std::is_same<AllKinds::_bounded_i16_type, std::vector<int16_t>>::value, "bounded");
	static_assert(std::is_same<AllKinds::_fixed_points_type, std::array<geometry_msgs::msg::Point, 2>>::value, "");
	// The gid field here is a 24-byte fixed array.
	static_assert(std::is_same<rmw_dds_common::msg::Gid::_data_type, std::array<uint8_t, 24>>::value, "Humble gid");
	// An empty definition still has the one placeholder member upstream gives it.
	test_interface_msgs::msg::Nothing nothing;
	// The placeholder member starts at zero.
	EXPECT_EQ(nothing.structure_needs_at_least_one_member, 0);
}

TEST(GeneratedTypes, PointerAliasesAndEquality)
{
	sensor_msgs::msg::Image::SharedPtr image = std::make_shared<sensor_msgs::msg::Image>();
	// view shares ownership of the same Image, so later changes made through image are seen
	// through view.
	sensor_msgs::msg::Image::ConstSharedPtr view = image;
	sensor_msgs::msg::Image::UniquePtr owned = std::make_unique<sensor_msgs::msg::Image>();
	// Two default-built messages compare equal; adding a byte to one makes them unequal.
	EXPECT_TRUE(*view == *owned);
	image->data.push_back(1);
	EXPECT_TRUE(*view != *owned);
	owned->data.push_back(1);
	owned->header.frame_id = "cam";
	// The data now match but the frame_id differs, so equality must also compare the nested
	// header.
	EXPECT_FALSE(*view == *owned);
	// set__header copies the header across, so both messages are equal again.
	image->set__header(owned->header);
	EXPECT_TRUE(*view == *owned);

	tf2_msgs::msg::TFMessage a, b;
	a.transforms.resize(1);
	b.transforms.resize(1);
	EXPECT_EQ(a, b);
	// The default w is 1.0, so setting 0.5 on one side must make the sequences differ.
	b.transforms[0].transform.rotation.w = 0.5;
	EXPECT_NE(a, b);
}

TEST(GeneratedTypes, ServicesAndActionsHaveUpstreamShapes)
{
	// The nested Request alias names the same type as the flat Trigger_Request name.
	static_assert(std::is_same<std_srvs::srv::Trigger::Request, std_srvs::srv::Trigger_Request>::value, "");
	static_assert(std::is_same<std_srvs::srv::Trigger::Response::SharedPtr,
	                           std::shared_ptr<std_srvs::srv::Trigger_Response>>::value, "");
	std_srvs::srv::Trigger::Response response;
	EXPECT_FALSE(response.success);
	// An Empty request must still be constructible; the void cast only silences the
	// unused-variable warning.
	std_srvs::srv::Empty::Request empty;
	(void)empty;

	using Count = test_interface_msgs::action::Count;
	Count::Goal goal;
	goal.target = 5;
	// The send-goal request wraps the user's Goal together with a goal_id.
	Count::Impl::SendGoalService::Request send;
	send.goal = goal;
	send.goal_id.uuid[15] = 1;
	static_assert(std::is_same<decltype(send.goal_id), unique_identifier_msgs::msg::UUID>::value, "");
	Count::Impl::SendGoalService::Response accepted;
	static_assert(std::is_same<decltype(accepted.stamp), builtin_interfaces::msg::Time>::value, "");
	Count::Impl::GetResultService::Response result;
	// The status field of the get-result response is a signed 8-bit value.
	static_assert(std::is_same<decltype(result.status), int8_t>::value, "");
	static_assert(std::is_same<decltype(result.result), Count::Result>::value, "");
	Count::Impl::FeedbackMessage feedback;
	static_assert(std::is_same<decltype(feedback.feedback), Count::Feedback>::value, "");
	// Cancel and status use the shared action_msgs types rather than types generated for each
	// action.
	static_assert(std::is_same<Count::Impl::CancelGoalService, action_msgs::srv::CancelGoal>::value, "");
	static_assert(std::is_same<Count::Impl::GoalStatusMessage, action_msgs::msg::GoalStatusArray>::value, "");
	static_assert(std::is_same<tf2_msgs::action::LookupTransform::Result::_error_type, tf2_msgs::msg::TF2Error>::value, "");
}

TEST(GeneratedTypes, NamesOfTypes)
{
	struct Case
	{
		// Each Case stores a reference, so the object returned by get_message_type_support must
		// outlive the cases array.
		const rosidl_runtime_cpp::MessageTypeSupport& support;
		const char* ros_name;
		const char* dds_name;
	};
	// ros_name has the form package/subfolder/Type, while dds_name uses a dds_ namespace and a
	// trailing underscore. Service parts gain _Request or _Response, and action parts gain an
	// infix, as in Count_SendGoal_Request.
	const Case cases[] = {
	    {get_message_type_support<sensor_msgs::msg::Image>(), "sensor_msgs/msg/Image", "sensor_msgs::msg::dds_::Image_"},
	    {get_message_type_support<std_msgs::msg::UInt16>(), "std_msgs/msg/UInt16", "std_msgs::msg::dds_::UInt16_"},
	    {get_message_type_support<std_srvs::srv::Trigger::Request>(), "std_srvs/srv/Trigger_Request",
	     "std_srvs::srv::dds_::Trigger_Request_"},
	    {get_message_type_support<std_srvs::srv::Trigger::Response>(), "std_srvs/srv/Trigger_Response",
	     "std_srvs::srv::dds_::Trigger_Response_"},
	    {get_message_type_support<test_interface_msgs::action::Count::Impl::SendGoalService::Request>(),
	     "test_interface_msgs/action/Count_SendGoal_Request", "test_interface_msgs::action::dds_::Count_SendGoal_Request_"},
	    {get_message_type_support<test_interface_msgs::action::Count::Impl::FeedbackMessage>(),
	     "test_interface_msgs/action/Count_FeedbackMessage", "test_interface_msgs::action::dds_::Count_FeedbackMessage_"},
	    {get_message_type_support<trajectory_msgs::msg::MultiDOFJointTrajectory>(),
	     "trajectory_msgs/msg/MultiDOFJointTrajectory", "trajectory_msgs::msg::dds_::MultiDOFJointTrajectory_"},
	};
	for (const Case& c : cases)
	{
		EXPECT_STREQ(c.support.ros_name, c.ros_name);
		EXPECT_STREQ(c.support.dds_name, c.dds_name);
	}
	const auto& trigger = rosidl_runtime_cpp::get_service_type_support<std_srvs::srv::Trigger>();
	EXPECT_STREQ(trigger.ros_name, "std_srvs/srv/Trigger");
	// The addresses are compared, so the service's request and response supports must be the same
	// objects that the message lookup returns.
	EXPECT_EQ(trigger.request, &get_message_type_support<std_srvs::srv::Trigger::Request>());
	EXPECT_EQ(trigger.response, &get_message_type_support<std_srvs::srv::Trigger::Response>());

	EXPECT_STREQ(rosidl_generator_traits::name<sensor_msgs::msg::PointCloud2>(), "sensor_msgs/msg/PointCloud2");
	// data_type gives the C++ qualified name, while name gives the slash form.
	EXPECT_STREQ(rosidl_generator_traits::data_type<sensor_msgs::msg::PointCloud2>(), "sensor_msgs::msg::PointCloud2");
	EXPECT_STREQ(rosidl_generator_traits::name<std_srvs::srv::Trigger>(), "std_srvs/srv/Trigger");
	static_assert(rosidl_generator_traits::is_message<geometry_msgs::msg::Pose2D>::value, "");
	// Pose2D holds only three doubles, so it has a fixed size; Image holds strings and sequences,
	// so it does not.
	static_assert(rosidl_generator_traits::has_fixed_size<geometry_msgs::msg::Pose2D>::value, "");
	static_assert(!rosidl_generator_traits::has_fixed_size<sensor_msgs::msg::Image>::value, "");
	static_assert(rosidl_generator_traits::is_service<std_srvs::srv::Trigger>::value, "");
	static_assert(!rosidl_generator_traits::is_message<std_srvs::srv::Trigger>::value, "");
}

TEST(GeneratedTypes, CreateMakesDefaultMessages)
{
	const auto& support = get_message_type_support<geometry_msgs::msg::Quaternion>();
	// create returns a type-erased shared_ptr; w being 1.0 shows that the default constructor ran
	// rather than memory just being zeroed.
	std::shared_ptr<void> made = support.create();
	EXPECT_EQ(static_cast<geometry_msgs::msg::Quaternion*>(made.get())->w, 1.0);
}
