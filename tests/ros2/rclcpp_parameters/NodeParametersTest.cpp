// A node's parameters: declaring, reading, setting, listing, callbacks, overrides, events
// and the standard parameter services.

#include <gtest/gtest.h>

#include <rcl_interfaces/msg/parameter_event.hpp>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rcl_interfaces/srv/list_parameters.hpp>

#include "rclcpp/rclcpp.hpp"
#include "support/spin_until.hpp"

using namespace std::chrono_literals;
using rclcpp::Parameter;
using rclcpp::ParameterValue;
using test_support::spin_until;

namespace
{
	class NodeParameters : public testing::Test
	{
	protected:
		// rclcpp::init runs again for every test and shutdown in TearDown ends it, so each test
		// starts from a fresh default context; SignalHandlerOptions::None keeps rclcpp from
		// installing signal handlers in the test process.
		void SetUp() override { rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None); }
		void TearDown() override { rclcpp::shutdown(); }

		// Builds nodes with neither the parameter services nor the parameter event publisher, so
		// tests that only use the node's own parameter API create no extra services or topics.
		static rclcpp::NodeOptions quiet()
		{
			return rclcpp::NodeOptions().start_parameter_services(false).start_parameter_event_publisher(false);
		}
	};
}

TEST_F(NodeParameters, DeclareGetAndSetWithStaticTyping)
{
	auto node = std::make_shared<rclcpp::Node>("declaring", quiet());
	EXPECT_EQ(node->declare_parameter("rate", 30), 30);
	EXPECT_EQ(node->declare_parameter<std::string>("frame", "base"), "base");
	EXPECT_TRUE(node->has_parameter("rate"));
	// Reported as present although this test never declares it.
	EXPECT_TRUE(node->has_parameter("use_sim_time"));
	EXPECT_THROW(node->declare_parameter("rate", 5), rclcpp::exceptions::ParameterAlreadyDeclaredException);
	EXPECT_THROW(node->declare_parameter("", 5), rclcpp::exceptions::InvalidParametersException);
	// A default-constructed ParameterValue has the "not set" type, which a statically typed
	// declaration cannot take, so this throws a type error rather than declaring an empty
	// parameter.
	EXPECT_THROW(node->declare_parameter("nothing", ParameterValue()), rclcpp::exceptions::InvalidParameterTypeException);

	EXPECT_EQ(node->get_parameter("rate").as_int(), 30);
	int64_t rate = 0;
	EXPECT_TRUE(node->get_parameter("rate", rate));
	EXPECT_EQ(rate, 30);
	std::string frame;
	// The output overload throws on a type mismatch instead of returning false; false is kept for
	// names that are not declared.
	EXPECT_THROW(node->get_parameter("rate", frame), rclcpp::exceptions::InvalidParameterTypeException);
	EXPECT_EQ(node->get_parameter_or<std::string>("absent", "fallback"), "fallback");

	EXPECT_TRUE(node->set_parameter(Parameter("rate", 60)).successful);
	EXPECT_EQ(node->get_parameter("rate").as_int(), 60);
	// A value of another type is refused with a reason string, and the stored 60 is kept, as the
	// next check confirms.
	auto refused = node->set_parameter(Parameter("rate", "fast"));
	EXPECT_FALSE(refused.successful);
	EXPECT_EQ(refused.reason,
		"Wrong parameter type, parameter {rate} is of type {integer}, setting it to {string} is not allowed.");
	EXPECT_EQ(node->get_parameter("rate").as_int(), 60);

	// Undeclared names without allow_undeclared_parameters.
	EXPECT_THROW(node->get_parameter("absent"), rclcpp::exceptions::ParameterNotDeclaredException);
	EXPECT_THROW(node->get_parameters({"rate", "absent"}), rclcpp::exceptions::ParameterNotDeclaredException);
	EXPECT_THROW(node->set_parameter(Parameter("absent", 1)), rclcpp::exceptions::ParameterNotDeclaredException);
	EXPECT_THROW(node->undeclare_parameter("absent"), rclcpp::exceptions::ParameterNotDeclaredException);
	// Statically typed parameters stay.
	EXPECT_THROW(node->undeclare_parameter("rate"), rclcpp::exceptions::InvalidParameterTypeException);
}

TEST_F(NodeParameters, ReadOnlyDynamicAndAtomicSets)
{
	auto node = std::make_shared<rclcpp::Node>("atomic", quiet());
	rcl_interfaces::msg::ParameterDescriptor read_only;
	read_only.read_only = true;
	// read_only is fixed at declaration, so every later set is refused with the reason checked
	// below.
	node->declare_parameter("fixed", 1, read_only);
	rcl_interfaces::msg::ParameterDescriptor dynamic;
	dynamic.dynamic_typing = true;
	// dynamic_typing lets this parameter change from integer to string on a later set.
	node->declare_parameter("any", ParameterValue(1), dynamic);
	node->declare_parameter("count", 0);

	auto result = node->set_parameter(Parameter("fixed", 2));
	EXPECT_FALSE(result.successful);
	EXPECT_EQ(result.reason, "parameter 'fixed' cannot be set because it is read-only");
	EXPECT_TRUE(node->set_parameter(Parameter("any", "now text")).successful);
	EXPECT_EQ(node->get_parameter("any").as_string(), "now text");

	// One bad member refuses the whole atomic set.
	EXPECT_FALSE(node->set_parameters_atomically({Parameter("count", 5), Parameter("count", 1.5)}).successful);
	EXPECT_EQ(node->get_parameter("count").as_int(), 0);
	// Unlike the atomic call, each member is applied on its own and in order: 5 is accepted, then
	// 1.5 is refused for its type, so count ends at 5 instead of staying 0.
	auto results = node->set_parameters({Parameter("count", 5), Parameter("count", 1.5)});
	ASSERT_EQ(results.size(), 2u);
	EXPECT_TRUE(results[0].successful);
	EXPECT_FALSE(results[1].successful);
	EXPECT_EQ(node->get_parameter("count").as_int(), 5);

	// Setting a dynamic parameter to "not set" undeclares it.
	EXPECT_TRUE(node->set_parameter(Parameter("any")).successful);
	EXPECT_FALSE(node->has_parameter("any"));
}

TEST_F(NodeParameters, DescriptorRangesLimitValues)
{
	auto node = std::make_shared<rclcpp::Node>("ranged", quiet());
	rcl_interfaces::msg::ParameterDescriptor integer;
	integer.integer_range.resize(1);
	integer.integer_range[0].from_value = 0;
	integer.integer_range[0].to_value = 10;
	integer.integer_range[0].step = 4;
	// With from 0, to 10 and step 4, the admitted values are 0, 4 and 8 plus the end 10; the
	// default 4 lies on a step.
	node->declare_parameter("level", 4, integer);
	rcl_interfaces::msg::ParameterDescriptor floating;
	floating.floating_point_range.resize(1);
	floating.floating_point_range[0].from_value = 0.0;
	floating.floating_point_range[0].to_value = 1.0;
	floating.floating_point_range[0].step = 0.1;
	node->declare_parameter("ratio", 0.5, floating);
	struct Case
	{
		Parameter parameter;
		bool accepted;
	};
	// Level 6 is between steps, -4 is below from_value and 11 is above to_value. Ratio 0.35 falls
	// between the 0.1 steps, and 1.5 is above the range.
	const Case cases[] = {
		{Parameter("level", 8), true},
		{Parameter("level", 10), true},  // the end, though off the steps
		{Parameter("level", 6), false},
		{Parameter("level", -4), false},
		{Parameter("level", 11), false},
		{Parameter("ratio", 0.3), true},  // 0.1 * 3 is not exactly 0.3
		{Parameter("ratio", 1.0), true},
		{Parameter("ratio", 0.35), false},
		{Parameter("ratio", 1.5), false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(node->set_parameter(c.parameter).successful, c.accepted) << c.parameter;
	EXPECT_EQ(node->set_parameter(Parameter("level", 6)).reason, "Parameter {level} doesn't comply with integer range.");
	// The range is also checked against the default at declaration: 3 is not on the 0, 4, 8 steps,
	// so nothing is declared and the call throws.
	EXPECT_THROW(node->declare_parameter("bad", 3, integer), rclcpp::exceptions::InvalidParameterValueException);
}

TEST_F(NodeParameters, UndeclaredAllowedAndOverrides)
{
	// With automatic declaration, both overrides are declared when the node is built, so they can
	// be read without declare_parameter.
	auto options = quiet()
					   .allow_undeclared_parameters(true)
					   .automatically_declare_parameters_from_overrides(true)
					   .append_parameter_override("robot_description", "<robot/>")
					   .append_parameter_override("rate", 10);
	auto node = std::make_shared<rclcpp::Node>("loose", options);
	EXPECT_EQ(node->get_parameter("robot_description").as_string(), "<robot/>");
	// Unknown names read as "not set" instead of throwing.
	auto unknown = node->get_parameter("unknown");
	EXPECT_EQ(unknown.get_type(), rclcpp::PARAMETER_NOT_SET);
	EXPECT_EQ(unknown.value_to_string(), "not set");
	EXPECT_EQ(node->get_parameters({"unknown"}).at(0).get_type(), rclcpp::PARAMETER_NOT_SET);
	// One type is returned per requested name, in request order, with PARAMETER_NOT_SET for names
	// that are not declared.
	EXPECT_EQ(node->get_parameter_types({"rate", "unknown"}),
		(std::vector<uint8_t>{rclcpp::PARAMETER_INTEGER, rclcpp::PARAMETER_NOT_SET}));
	// Setting an unknown name declares it.
	EXPECT_TRUE(node->set_parameter(Parameter("new.value", 2.5)).successful);
	EXPECT_DOUBLE_EQ(node->get_parameter("new.value").as_double(), 2.5);
	// A parameter that comes into being through a set is declared with dynamic typing.
	EXPECT_TRUE(node->describe_parameter("new.value").dynamic_typing);

	// An override wins over the default of a later declaration, unless ignored.
	auto strict = std::make_shared<rclcpp::Node>("strict",
		quiet().append_parameter_override("gain", 2.0).append_parameter_override("mode", 3));
	EXPECT_FALSE(strict->has_parameter("gain"));
	EXPECT_DOUBLE_EQ(strict->declare_parameter("gain", 1.0), 2.0);
	// The override is an integer, so a string default makes the declaration fail; declaring by
	// type alone takes the integer 3, while a name with no override has no value and throws.
	EXPECT_THROW(strict->declare_parameter("mode", "auto"), rclcpp::exceptions::InvalidParameterTypeException);
	EXPECT_EQ(strict->declare_parameter<int64_t>("mode"), 3);
	EXPECT_THROW(strict->declare_parameter<int64_t>("no_override"), rclcpp::exceptions::InvalidParameterTypeException);
}

TEST_F(NodeParameters, ListByPrefixAndDepth)
{
	auto node = std::make_shared<rclcpp::Node>("lister", quiet().allow_undeclared_parameters(true));
	// Five parameters plus the node's own use_sim_time give six names in all.
	node->set_parameters({Parameter("a", 1), Parameter("a.b", 1), Parameter("a.b.c", 1), Parameter("ab", 1),
		Parameter("x.y", 1)});
	struct Case
	{
		std::vector<std::string> prefixes;
		uint64_t depth;
		std::vector<std::string> names;
		std::vector<std::string> prefixes_out;
	};
	// Depth 0 means no limit. prefixes_out holds the part of each listed name before its last dot,
	// e.g. a.b.c gives a.b and x.y gives x. A prefix matches only itself or names followed by a
	// dot, so prefix a never lists ab, and z lists nothing.
	const Case cases[] = {
		{{}, 0, {"a", "a.b", "a.b.c", "ab", "use_sim_time", "x.y"}, {"a", "a.b", "x"}},
		{{}, 1, {"a", "ab", "use_sim_time"}, {}},
		{{}, 2, {"a", "a.b", "ab", "use_sim_time", "x.y"}, {"a", "x"}},
		{{"a"}, 0, {"a", "a.b", "a.b.c"}, {"a", "a.b"}},
		// Depth counts the separators after the prefix, the one right after it included.
		{{"a"}, 1, {"a"}, {}},
		{{"a"}, 2, {"a", "a.b"}, {"a"}},
		{{"a.b"}, 0, {"a.b", "a.b.c"}, {"a", "a.b"}},
		{{"x", "ab"}, 0, {"ab", "x.y"}, {"x"}},
		{{"z"}, 0, {}, {}},
	};
	for (const auto& c : cases)
	{
		auto result = node->list_parameters(c.prefixes, c.depth);
		EXPECT_EQ(result.names, c.names) << testing::PrintToString(c.prefixes) << " depth " << c.depth;
		EXPECT_EQ(result.prefixes, c.prefixes_out) << testing::PrintToString(c.prefixes) << " depth " << c.depth;
	}
}

TEST_F(NodeParameters, OnSetCallbacksDecide)
{
	auto node = std::make_shared<rclcpp::Node>("guarded", quiet());
	node->declare_parameter("speed", 1.0);
	std::vector<std::string> seen;
	// The callback is called with the proposed parameters before they are stored, and its result
	// decides whether they are stored; it stays registered only while handle is held.
	auto handle = node->add_on_set_parameters_callback([&](const std::vector<Parameter>& parameters) {
		rcl_interfaces::msg::SetParametersResult result;
		result.successful = parameters.at(0).as_double() <= 10.0;
		if (!result.successful)
			result.reason = "too fast";
		seen.push_back(parameters.at(0).value_to_string());
		// Changing parameters from inside the callback is refused.
		EXPECT_THROW(node->set_parameter(Parameter("speed", 2.0)),
			rclcpp::exceptions::ParameterModifiedInCallbackException);
		return result;
	});
	EXPECT_TRUE(node->set_parameter(Parameter("speed", 5.0)).successful);
	auto refused = node->set_parameter(Parameter("speed", 50.0));
	EXPECT_FALSE(refused.successful);
	EXPECT_EQ(refused.reason, "too fast");
	EXPECT_DOUBLE_EQ(node->get_parameter("speed").as_double(), 5.0);
	// Declarations go through the same callback: 100.0 is above 10, so the declaration throws and
	// limit is never created, although the callback recorded the value.
	EXPECT_THROW(node->declare_parameter("limit", 100.0), rclcpp::exceptions::InvalidParameterValueException);
	EXPECT_FALSE(node->has_parameter("limit"));
	// Releasing the handle removes the callback, so 50.0 is now accepted and no longer added to
	// seen.
	handle.reset();
	EXPECT_TRUE(node->set_parameter(Parameter("speed", 50.0)).successful);
	// Entries appear in call order: the accepted 5, the refused 50 and the refused declaration of
	// 100. The set made after the reset adds none.
	EXPECT_EQ(seen, (std::vector<std::string>{"5.000000", "50.000000", "100.000000"}));
}

TEST_F(NodeParameters, ChangesArePublishedAsParameterEvents)
{
	auto watcher = std::make_shared<rclcpp::Node>("watcher", quiet());
	std::vector<rcl_interfaces::msg::ParameterEvent> events;
	// KeepLast(1000) and reliable delivery keep events queued while the executor is not yet
	// spinning, so none of the four is lost.
	auto subscription = watcher->create_subscription<rcl_interfaces::msg::ParameterEvent>("/parameter_events",
		rclcpp::QoS(rclcpp::KeepLast(1000)).reliable(),
		[&](const rcl_interfaces::msg::ParameterEvent& event) {
			// The declaration of use_sim_time may or may not arrive: the node makes it at once.
			bool sim_time = !event.new_parameters.empty() && event.new_parameters[0].name == "use_sim_time";
			if (event.node == "/ns/eventful" && !sim_time)
				events.push_back(event);
		});
	// Unlike the quiet nodes, this one publishes parameter events. Allowing undeclared parameters
	// lets setting extra create it and setting it to "not set" delete it.
	auto node = std::make_shared<rclcpp::Node>("eventful", "/ns",
		rclcpp::NodeOptions().start_parameter_services(false).allow_undeclared_parameters(true));
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(watcher);
	// Changes are made only after the event publisher has matched the subscription; events sent
	// earlier could go unseen and the test would wait for four that never come.
	ASSERT_TRUE(test_support::wait_until([&] { return subscription->get_publisher_count() >= 1; }));
	node->declare_parameter("level", 1);
	node->set_parameter(Parameter("level", 2));
	node->set_parameter(Parameter("extra", "x"));
	node->set_parameter(Parameter("extra"));
	// Expected order: declaring level gives new_parameters, the set gives changed_parameters, the
	// first set of extra gives new_parameters, and unsetting it gives deleted_parameters.
	ASSERT_TRUE(spin_until(executor, [&] { return events.size() >= 4; }));
	ASSERT_EQ(events[0].new_parameters.size(), 1u);
	EXPECT_EQ(events[0].new_parameters[0].name, "level");
	ASSERT_EQ(events[1].changed_parameters.size(), 1u);
	EXPECT_EQ(events[1].changed_parameters[0].value.integer_value, 2);
	ASSERT_EQ(events[2].new_parameters.size(), 1u);
	EXPECT_EQ(events[2].new_parameters[0].name, "extra");
	ASSERT_EQ(events[3].deleted_parameters.size(), 1u);
	EXPECT_EQ(events[3].deleted_parameters[0].name, "extra");
	EXPECT_GT(rclcpp::Time(events[3].stamp).nanoseconds(), 0);
}

TEST_F(NodeParameters, StandardServicesAreOffered)
{
	auto node = std::make_shared<rclcpp::Node>("served", "/ns");
	auto plain = std::make_shared<rclcpp::Node>("plain", "/ns", rclcpp::NodeOptions().start_parameter_services(false));
	auto names = node->get_service_names_and_types_by_node("served", "/ns");
	const std::map<std::string, std::string> expected{
		{"/ns/served/describe_parameters", "rcl_interfaces/srv/DescribeParameters"},
		{"/ns/served/get_parameter_types", "rcl_interfaces/srv/GetParameterTypes"},
		{"/ns/served/get_parameters", "rcl_interfaces/srv/GetParameters"},
		{"/ns/served/list_parameters", "rcl_interfaces/srv/ListParameters"},
		{"/ns/served/set_parameters", "rcl_interfaces/srv/SetParameters"},
		{"/ns/served/set_parameters_atomically", "rcl_interfaces/srv/SetParametersAtomically"},
	};
	// The node offers exactly these six services; the size check rules out any extra service under
	// the node's name.
	ASSERT_EQ(names.size(), expected.size());
	for (const auto& [name, type] : expected)
		EXPECT_EQ(names[name], std::vector<std::string>{type}) << name;
	EXPECT_TRUE(node->get_service_names_and_types_by_node("plain", "/ns").empty());
	EXPECT_EQ(node->get_topic_names_and_types().count("/parameter_events"), 1u);

	// Unknown names through the service without allow_undeclared_parameters: an empty answer.
	node->declare_parameter("known", 4);
	auto client = plain->create_client<rcl_interfaces::srv::GetParameters>("/ns/served/get_parameters");
	ASSERT_TRUE(client->wait_for_service(10s));
	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node);
	executor.add_node(plain);
	auto request = std::make_shared<rcl_interfaces::srv::GetParameters::Request>();
	request->names = {"known"};
	auto known = client->async_send_request(request);
	// The executor has to spin both nodes: served, so that it answers, and plain, so that its
	// client takes the response.
	ASSERT_EQ(executor.spin_until_future_complete(known, 10s), rclcpp::FutureReturnCode::SUCCESS);
	auto known_response = known.get();
	ASSERT_EQ(known_response->values.size(), 1u);
	EXPECT_EQ(known_response->values[0].integer_value, 4);
	request->names = {"known", "unknown"};
	auto unknown = client->async_send_request(request);
	ASSERT_EQ(executor.spin_until_future_complete(unknown, 10s), rclcpp::FutureReturnCode::SUCCESS);
	// If any requested name is unknown the reply is empty as a whole, with no partial list holding
	// just the known value.
	EXPECT_TRUE(unknown.get()->values.empty());
}
