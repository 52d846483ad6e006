// A simulated MoveIt move_group for the tests and the demo, on our ROS 2 layer, for one robot
// (by default the fixture arm). It offers what a real move_group offers our MoveIt client:
//   node "<ns>/move_group" (undeclared parameters allowed) with robot_description,
//   robot_description_semantic and robot_description_kinematics.<group>.*;
//   actions <ns>/move_action (plans by joint interpolation within the limits; with plan_only
//   false it also executes) and <ns>/execute_trajectory (moves the simulated joints along the
//   trajectory in real time, publishing them on <ns>/joint_states, and halts on "stop" on
//   <ns>/trajectory_execution_event); services <ns>/plan_kinematic_path and
//   <ns>/apply_planning_scene; topic <ns>/move_group/display_planned_path.
//
// Options:
//   --namespace NS            where it runs (default "/")
//   --move ok|fail|reject|silent|vanish|absent     move_action: plan, answer PLANNING_FAILED,
//                             refuse goals, accept and never answer, accept and then quit, none
//   --execute ok|reject|silent|late|absent         execute_trajectory likewise; late: accepts each
//                             goal only after --late-by seconds (default 6)
//   --scene ok|fail|silent    apply_planning_scene answers success, failure, or never
//   --description ok|missing|invalid|empty, --semantic ok|missing|invalid|empty   the two parameters
//   --parameters ok|absent    whether the node serves its parameters at all
//   --urdf PATH --srdf PATH   the robot (default: the fixture arm)
//   --lifetime SECONDS        ends after this long (default 120; 0: until interrupted)
//   --late-by SECONDS         how long --execute late holds each goal before accepting it
//   --unpublished J1,J2,...   joints left out of <ns>/joint_states (a driver publishes only the joints it drives)
//   --initial J1=V1,J2=V2,... where the robot starts (default: the model's default positions)
//   --lease SECONDS           how long the others keep it on the graph without hearing from it (default:
//                             the profile's): a test that freezes it (SIGSTOP) keeps it there as long as it needs
// Mimic joints follow their leaders, as a real robot's do.
// Commands while it runs, std_msgs/String on <ns>/move_group_peer/control, each "TAG COMMAND" and
// carried out once per TAG (the sender repeats it until the answer "control TAG COMMAND" is printed):
//   "joint_states all|silent|drop J1,J2|rename PREFIX"  what <ns>/joint_states carries from now on, as a
//                             driver that goes silent, drops joints or renames them (PREFIX before each name)
//   "plans ok|twice|inf|beyond"  what move_action plans from now on: sound paths, or paths spoiled as a
//                             faulty planner's (see `spoil`)
//   "reset"                   ends any execution, puts the robot back where it started, publishes all
//                             joints and plans sound paths again: tests that share one move_group start from the same robot
//   "start J1=V1,J2=V2,..."   a reset, then puts the robot there (as --initial does) and makes it where
//                             "reset" puts it back
// Prints "ready" once everything is up, and one line per request it handled:
//   "move_action <group> <error code>" ("held" for a goal it never answers), "execute <points> <error code>", "event <text>",
//   "plan_kinematic_path <error code>", "apply_planning_scene <objects> <answer>", "control <tag> <command>".

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <moveit/robot_model/robot_model.h>
#include <moveit_msgs/action/execute_trajectory.hpp>
#include <moveit_msgs/action/move_group.hpp>
#include <moveit_msgs/msg/display_trajectory.hpp>
#include <moveit_msgs/srv/apply_planning_scene.hpp>
#include <moveit_msgs/srv/get_motion_plan.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/string.hpp>
#include <urdf_parser/urdf_parser.h>

#include "joint_planner.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using namespace std::chrono_literals;
using MoveGroupAction = moveit_msgs::action::MoveGroup;
using ExecuteAction = moveit_msgs::action::ExecuteTrajectory;
using Codes = moveit_msgs::msg::MoveItErrorCodes;

namespace
{
	struct Settings
	{
		std::string ns = "/";
		std::string move = "ok";
		std::string execute = "ok";
		std::string scene = "ok";
		std::string description = "ok";
		std::string semantic = "ok";
		std::string parameters = "ok";
		std::string unpublished;
		std::string initial;
		std::string urdf = TESSARYN_ROBOT_FIXTURES "/tessaryn_arm.urdf";
		std::string srdf = TESSARYN_ROBOT_FIXTURES "/tessaryn_arm.srdf";
		int lifetime = 120;
		int late_by = 6;
		int lease = 0;
	};

	void say(const std::string& line)
	{
		static std::mutex mutex;
		std::lock_guard<std::mutex> lock(mutex);
		std::printf("%s\n", line.c_str());
		std::fflush(stdout);
	}

	std::string read_file(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		std::ostringstream text;
		text << file.rdbuf();
		return text.str();
	}

	/// The items of a comma-separated list.
	std::vector<std::string> items_of(const std::string& list)
	{
		std::vector<std::string> items;
		std::istringstream stream(list);
		for (std::string item; std::getline(stream, item, ',');)
			if (!item.empty())
				items.push_back(item);
		return items;
	}

	/// The simulated robot: its joints' positions, moved by one execution at a time; mimic
	/// joints follow their leaders.
	class Robot
	{
	public:
		explicit Robot(const moveit::core::RobotModel& model) : model_(model)
		{
			std::vector<double> defaults;
			model.getVariableDefaultPositions(defaults);
			for (size_t i = 0; i < defaults.size(); ++i)
				positions_[model.getVariableNames()[i]] = defaults[i];
			follow_leaders();
		}

		std::map<std::string, double> positions()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return positions_;
		}

		void set(const std::vector<std::string>& names, const std::vector<double>& values)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			for (size_t i = 0; i < names.size() && i < values.size(); ++i)
				positions_[names[i]] = values[i];
			follow_leaders();
		}

		/// Where it stands now is where `reset` puts it back.
		void keep_as_start()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			start_ = positions_;
		}
		/// Ends the running execution and puts the robot back at its start.
		void reset()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			++generation_;
			positions_ = start_;
		}

		/// Moves the joints of the execution `generation`, while it is still the running one.
		bool advance(uint64_t generation, const std::vector<std::string>& names, const std::vector<double>& values)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (generation_ != generation)
				return false;
			for (size_t i = 0; i < names.size() && i < values.size(); ++i)
				positions_[names[i]] = values[i];
			follow_leaders();
			return true;
		}

		/// A new execution or a stop ends the running one.
		uint64_t begin_execution() { return ++generation_; }
		void halt() { ++generation_; }

	private:
		/// The caller holds mutex_. A chain of mimic joints is followed to its root, whatever the
		/// order of the joints (a pass per link of the longest chain).
		void follow_leaders()
		{
			for (size_t pass = 0; pass < model_.getJointModels().size(); ++pass)
			{
				bool moved = false;
				for (const auto* joint : model_.getJointModels())
					if (const auto* leader = joint->getMimic())
					{
						const double position = joint->getMimicFactor() * positions_[leader->getName()] + joint->getMimicOffset();
						moved = moved || position != positions_[joint->getName()];
						positions_[joint->getName()] = position;
					}
				if (!moved)
					break;
			}
		}

		const moveit::core::RobotModel& model_;
		std::mutex mutex_;
		std::map<std::string, double> positions_;
		std::map<std::string, double> start_;
		std::atomic<uint64_t> generation_{0};
	};

	/// Moves the robot along the trajectory in real time; SUCCESS, PREEMPTED when halted, or
	/// INVALID_MOTION_PLAN for joints the robot does not have.
	int32_t execute(Robot& robot, const moveit_msgs::msg::RobotTrajectory& trajectory, const std::function<bool()>& canceled)
	{
		const auto& joint_trajectory = trajectory.joint_trajectory;
		auto known = robot.positions();
		if (joint_trajectory.points.empty())
			return Codes::INVALID_MOTION_PLAN;
		for (const auto& name : joint_trajectory.joint_names)
			if (!known.count(name))
				return Codes::INVALID_MOTION_PLAN;
		for (const auto& point : joint_trajectory.points)
			if (point.positions.size() != joint_trajectory.joint_names.size())
				return Codes::INVALID_MOTION_PLAN;
		uint64_t generation = robot.begin_execution();
		const double total = move_group_peer::duration_of(joint_trajectory);
		const auto start = std::chrono::steady_clock::now();
		for (;;)
		{
			if (canceled())
				return Codes::PREEMPTED;
			double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			if (!robot.advance(generation, joint_trajectory.joint_names, move_group_peer::sample(joint_trajectory, elapsed)))
				return Codes::PREEMPTED;
			if (elapsed >= total)
				return Codes::SUCCESS;
			std::this_thread::sleep_for(10ms);
		}
	}

	bool parse(int argc, char** argv, Settings& settings)
	{
		const std::map<std::string, std::string*> texts = {{"--namespace", &settings.ns},
		                                                   {"--move", &settings.move},
		                                                   {"--execute", &settings.execute},
		                                                   {"--scene", &settings.scene},
		                                                   {"--description", &settings.description},
		                                                   {"--semantic", &settings.semantic},
		                                                   {"--parameters", &settings.parameters},
		                                                   {"--urdf", &settings.urdf},
		                                                   {"--srdf", &settings.srdf},
		                                                   {"--unpublished", &settings.unpublished},
		                                                   {"--initial", &settings.initial}};
		for (int i = 1; i + 1 < argc; i += 2)
		{
			std::string key = argv[i], value = argv[i + 1];
			if (key == "--lifetime")
				settings.lifetime = std::atoi(value.c_str());
			else if (key == "--late-by")
				settings.late_by = std::atoi(value.c_str());
			else if (key == "--lease")
				settings.lease = std::atoi(value.c_str());
			else if (texts.count(key))
				*texts.at(key) = value;
			else
				return false;
		}
		return argc % 2 == 1;
	}

	/// Spoils a planned path as a faulty planner might: "twice" names its first joint a second time,
	/// the first column standing and the second moving by 0.5 rad; "inf" ends its first joint at +inf;
	/// "beyond" ends it at 100 rad. Anything else leaves it as it is.
	void spoil(moveit_msgs::msg::RobotTrajectory& trajectory, const std::string& fault)
	{
		auto& path = trajectory.joint_trajectory;
		if (path.joint_names.empty() || path.points.empty())
			return;
		if (fault == "inf" || fault == "beyond")
			path.points.back().positions[0] = fault == "inf" ? std::numeric_limits<double>::infinity() : 100.0;
		if (fault != "twice")
			return;
		path.joint_names.push_back(path.joint_names.front());
		const double start = path.points.front().positions[0];
		for (size_t k = 0; k < path.points.size(); ++k)
		{
			auto& point = path.points[k];
			point.positions[0] = start;
			point.positions.push_back(start + 0.5 * static_cast<double>(k) / static_cast<double>(std::max<size_t>(1, path.points.size() - 1)));
			if (!point.velocities.empty())
				point.velocities.push_back(0.0);
		}
	}

	/// Ends a goal as move_group does: succeeded, canceled when asked to, else aborted.
	template <typename HandleT, typename ResultT> void finish(HandleT& handle, const ResultT& result)
	{
		if (result->error_code.val == Codes::SUCCESS)
			handle.succeed(result);
		else if (handle.is_canceling())
			handle.canceled(result);
		else
			handle.abort(result);
	}
} // namespace

int main(int argc, char** argv)
{
	Settings settings;
	if (!parse(argc, argv, settings))
	{
		std::fprintf(stderr,
		             "usage: %s [--namespace NS] [--move MODE] [--execute MODE] [--scene MODE] "
		             "[--description MODE] [--semantic MODE] [--parameters MODE] [--urdf PATH] [--srdf PATH] [--lifetime S] [--late-by S] "
		             "[--unpublished J1,J2] [--initial J1=V1,J2=V2] [--lease S]\n",
		             argv[0]);
		return 2;
	}
	const std::string urdf_text = read_file(settings.urdf);
	const std::string srdf_text = read_file(settings.srdf);
	auto urdf = urdf::parseURDF(urdf_text);
	auto srdf = std::make_shared<srdf::Model>();
	if (!urdf || !srdf->initString(*urdf, srdf_text))
	{
		std::fprintf(stderr, "cannot read the robot from %s and %s\n", settings.urdf.c_str(), settings.srdf.c_str());
		return 2;
	}
	moveit::core::RobotModel model(urdf, srdf);
	Robot robot(model);
	// Puts the robot at "J1=V1,J2=V2,..." and keeps that as where a reset puts it back; the first
	// item that is not JOINT=VALUE for a joint of the robot is returned and nothing moves.
	auto start_at = [&](const std::string& list) -> std::string
	{
		std::vector<std::string> names;
		std::vector<double> values;
		for (const auto& item : items_of(list))
		{
			const auto equals = item.find('=');
			if (equals == std::string::npos || !model.getJointModel(item.substr(0, equals)))
				return item;
			names.push_back(item.substr(0, equals));
			values.push_back(std::atof(item.c_str() + equals + 1));
		}
		robot.set(names, values);
		robot.keep_as_start();
		return {};
	};
	if (const std::string wrong = start_at(settings.initial); !wrong.empty())
	{
		std::fprintf(stderr, "--initial: %s is not JOINT=VALUE for a joint of the robot\n", wrong.c_str());
		return 2;
	}

	// The lease goes into a copy of the DDS profile this process loads, before any DDS thread runs.
	std::string lease_profile;
	if (settings.lease > 0)
	{
		const char* profiles = std::getenv("FASTRTPS_DEFAULT_PROFILES_FILE");
		std::string xml = profiles ? read_file(profiles) : std::string();
		const auto builtin = xml.find("<builtin>");
		if (builtin == std::string::npos)
		{
			std::fprintf(stderr, "--lease: no <builtin> in the profile of FASTRTPS_DEFAULT_PROFILES_FILE\n");
			return 2;
		}
		xml.insert(builtin + 9, "<discovery_config><leaseDuration><sec>" + std::to_string(settings.lease) +
		                            "</sec></leaseDuration></discovery_config>");
		const char* folder = std::getenv("TMPDIR");
		lease_profile = std::string(folder ? folder : "/tmp") + "/move_group_peer-" + std::to_string(::getpid()) + ".xml";
		std::ofstream(lease_profile) << xml;
		::setenv("FASTRTPS_DEFAULT_PROFILES_FILE", lease_profile.c_str(), 1);
	}
	rclcpp::init(argc, argv);
	rclcpp::NodeOptions options;
	options.allow_undeclared_parameters(true).automatically_declare_parameters_from_overrides(true);
	options.start_parameter_services(settings.parameters != "absent");
	std::string ns = settings.ns;
	while (ns.size() > 1 && ns.back() == '/')
		ns.pop_back();
	auto node = std::make_shared<rclcpp::Node>("move_group", ns, options);
	const std::string base = ns == "/" ? "" : ns;
	auto description = [](const std::string& mode, const std::string& text)
	{
		if (mode == "empty")
			return std::string("<?xml version=\"1.0\"?><!-- nothing here -->");
		return mode == "invalid" ? std::string("<robot name=\"broken\"><link></robot") : text;
	};
	if (settings.description != "missing")
		node->declare_parameter("robot_description", description(settings.description, urdf_text));
	if (settings.semantic != "missing")
		node->declare_parameter("robot_description_semantic", description(settings.semantic, srdf_text));
	node->declare_parameter("robot_description_kinematics.arm.kinematics_solver", std::string("kdl_kinematics_plugin/KDLKinematicsPlugin"));
	node->declare_parameter("robot_description_kinematics.arm.kinematics_solver_search_resolution", 0.005);
	node->declare_parameter("robot_description_kinematics.arm.kinematics_solver_timeout", 0.05);

	auto joint_states = node->create_publisher<sensor_msgs::msg::JointState>(base + "/joint_states", 10);
	auto display = node->create_publisher<moveit_msgs::msg::DisplayTrajectory>(base + "/move_group/display_planned_path", 10);
	auto events = node->create_subscription<std_msgs::msg::String>(base + "/trajectory_execution_event", 100,
	                                                               [&](std::shared_ptr<std_msgs::msg::String> event)
	                                                               {
		                                                               say("event " + event->data);
		                                                               if (event->data == "stop")
			                                                               robot.halt();
	                                                               });

	std::mutex workers_mutex;
	std::vector<std::thread> workers;
	auto run = [&](std::function<void()> work)
	{
		std::lock_guard<std::mutex> lock(workers_mutex);
		workers.emplace_back(std::move(work));
	};
	std::atomic<bool> vanish{false};
	// Goals of the silent modes: held, never finished.
	std::vector<std::shared_ptr<void>> held;

	// How move_action spoils what it plans ("plans" command).
	std::mutex fault_mutex;
	std::string plan_fault = "ok";

	auto trajectory_start = [&]
	{
		moveit_msgs::msg::RobotState state;
		for (const auto& [name, value] : robot.positions())
		{
			state.joint_state.name.push_back(name);
			state.joint_state.position.push_back(value);
		}
		return state;
	};

	using MoveHandle = rclcpp_action::ServerGoalHandle<MoveGroupAction>;
	rclcpp_action::Server<MoveGroupAction>::SharedPtr move_server;
	if (settings.move != "absent")
		move_server = rclcpp_action::create_server<MoveGroupAction>(
		    node, base + "/move_action",
		    [&](const rclcpp_action::GoalUUID&, std::shared_ptr<const MoveGroupAction::Goal>)
		    { return settings.move == "reject" ? rclcpp_action::GoalResponse::REJECT : rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE; },
		    [](std::shared_ptr<MoveHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
		    [&](std::shared_ptr<MoveHandle> handle)
		    {
			    if (settings.move == "silent" || settings.move == "vanish")
			    {
				    say("move_action " + handle->get_goal()->request.group_name + " held");
				    held.push_back(handle);
				    vanish = settings.move == "vanish";
				    return;
			    }
			    run(
			        [&, handle]
			        {
				        auto feedback = std::make_shared<MoveGroupAction::Feedback>();
				        feedback->state = "PLANNING";
				        handle->publish_feedback(feedback);
				        const auto& goal = *handle->get_goal();
				        auto result = std::make_shared<MoveGroupAction::Result>();
				        result->trajectory_start = trajectory_start();
				        auto outcome = move_group_peer::plan_joint_motion(model, goal.request, robot.positions());
				        if (settings.move == "fail" && outcome.error_code == Codes::SUCCESS)
					        outcome.error_code = Codes::PLANNING_FAILED;
				        result->error_code.val = outcome.error_code;
				        result->planning_time = 0.01;
				        if (outcome.error_code == Codes::SUCCESS)
				        {
					        {
						        std::lock_guard<std::mutex> lock(fault_mutex);
						        spoil(outcome.trajectory, plan_fault);
					        }
					        result->planned_trajectory = outcome.trajectory;
					        moveit_msgs::msg::DisplayTrajectory shown;
					        shown.model_id = model.getName();
					        shown.trajectory_start = result->trajectory_start;
					        shown.trajectory.push_back(outcome.trajectory);
					        display->publish(shown);
					        if (!goal.planning_options.plan_only)
					        {
						        feedback->state = "MONITOR";
						        handle->publish_feedback(feedback);
						        result->error_code.val = execute(robot, outcome.trajectory, [&] { return handle->is_canceling(); });
						        result->executed_trajectory = outcome.trajectory;
					        }
				        }
				        say("move_action " + goal.request.group_name + " " + std::to_string(result->error_code.val));
				        finish(*handle, result);
			        });
		    });

	using ExecuteHandle = rclcpp_action::ServerGoalHandle<ExecuteAction>;
	rclcpp_action::Server<ExecuteAction>::SharedPtr execute_server;
	if (settings.execute != "absent")
		execute_server = rclcpp_action::create_server<ExecuteAction>(
		    node, base + "/execute_trajectory",
		    [&](const rclcpp_action::GoalUUID&, std::shared_ptr<const ExecuteAction::Goal>)
		    {
			    if (settings.execute == "late")
				    std::this_thread::sleep_for(std::chrono::seconds(settings.late_by));
			    return settings.execute == "reject" ? rclcpp_action::GoalResponse::REJECT : rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
		    },
		    [](std::shared_ptr<ExecuteHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
		    [&](std::shared_ptr<ExecuteHandle> handle)
		    {
			    if (settings.execute == "silent")
			    {
				    held.push_back(handle);
				    return;
			    }
			    run(
			        [&, handle]
			        {
				        auto feedback = std::make_shared<ExecuteAction::Feedback>();
				        feedback->state = "MONITOR";
				        handle->publish_feedback(feedback);
				        auto result = std::make_shared<ExecuteAction::Result>();
				        const auto& trajectory = handle->get_goal()->trajectory;
				        result->error_code.val = execute(robot, trajectory, [&] { return handle->is_canceling(); });
				        say("execute " + std::to_string(trajectory.joint_trajectory.points.size()) + " " +
				            std::to_string(result->error_code.val));
				        finish(*handle, result);
			        });
		    });

	auto plan_service = node->create_service<moveit_msgs::srv::GetMotionPlan>(
	    base + "/plan_kinematic_path",
	    [&](const std::shared_ptr<moveit_msgs::srv::GetMotionPlan::Request> request,
	        std::shared_ptr<moveit_msgs::srv::GetMotionPlan::Response> response)
	    {
		    auto& answer = response->motion_plan_response;
		    answer.trajectory_start = trajectory_start();
		    answer.group_name = request->motion_plan_request.group_name;
		    auto outcome = move_group_peer::plan_joint_motion(model, request->motion_plan_request, robot.positions());
		    if (settings.move == "fail" && outcome.error_code == Codes::SUCCESS)
			    outcome.error_code = Codes::PLANNING_FAILED;
		    answer.error_code.val = outcome.error_code;
		    if (outcome.error_code == Codes::SUCCESS)
			    answer.trajectory = outcome.trajectory;
		    answer.planning_time = 0.01;
		    say("plan_kinematic_path " + std::to_string(outcome.error_code));
	    });

	using ApplyScene = moveit_msgs::srv::ApplyPlanningScene;
	std::vector<std::shared_ptr<rmw_request_id_t>> unanswered;
	auto scene_service =
	    node->create_service<ApplyScene>(base + "/apply_planning_scene",
	                                     [&](std::shared_ptr<rclcpp::Service<ApplyScene>> service, std::shared_ptr<rmw_request_id_t> header,
	                                         std::shared_ptr<ApplyScene::Request> request)
	                                     {
		                                     const auto& objects = request->scene.world.collision_objects;
		                                     say("apply_planning_scene " + std::to_string(objects.size()) + " " +
		                                         (objects.empty() ? std::string("-") : objects[0].id) + " " + settings.scene);
		                                     if (settings.scene == "silent")
		                                     {
			                                     unanswered.push_back(header);
			                                     return;
		                                     }
		                                     ApplyScene::Response response;
		                                     response.success = settings.scene == "ok";
		                                     service->send_response(*header, response);
	                                     });

	rclcpp::executors::SingleThreadedExecutor executor;
	executor.add_node(node);
	std::mutex mode_mutex;
	std::string mode = "all";
	std::string last_tag;
	auto control = node->create_subscription<std_msgs::msg::String>(
	    base + "/move_group_peer/control", 10,
	    [&](std::shared_ptr<std_msgs::msg::String> message)
	    {
		    const auto space = message->data.find(' ');
		    const std::string tag = message->data.substr(0, space);
		    const std::string command = space == std::string::npos ? std::string() : message->data.substr(space + 1);
		    {
			    std::lock_guard<std::mutex> lock(mode_mutex);
			    if (tag == last_tag)
				    return;
			    last_tag = tag;
			    if (command.rfind("joint_states ", 0) == 0)
				    mode = command.substr(13);
			    else if (command == "reset" || command.rfind("start ", 0) == 0)
				    mode = "all";
		    }
		    if (command == "reset" || command.rfind("start ", 0) == 0)
			    robot.reset();
		    if (command == "reset" || command.rfind("plans ", 0) == 0)
		    {
			    std::lock_guard<std::mutex> lock(fault_mutex);
			    plan_fault = command == "reset" ? "ok" : command.substr(6);
		    }
		    if (command.rfind("start ", 0) == 0 && !start_at(command.substr(6)).empty())
			    say("control " + tag + " refused: " + command);
		    say("control " + message->data);
	    });
	std::atomic<bool> publishing{true};
	std::thread publisher(
	    [&]
	    {
		    std::vector<std::string> names;
		    const auto unpublished = items_of(settings.unpublished);
		    for (const auto& name : model.getVariableNames())
			    if (std::find(unpublished.begin(), unpublished.end(), name) == unpublished.end())
				    names.push_back(name);
		    while (publishing)
		    {
			    std::string now_mode;
			    {
				    std::lock_guard<std::mutex> lock(mode_mutex);
				    now_mode = mode;
			    }
			    const auto dropped = now_mode.rfind("drop ", 0) == 0 ? items_of(now_mode.substr(5)) : std::vector<std::string>{};
			    const std::string prefix = now_mode.rfind("rename ", 0) == 0 ? now_mode.substr(7) : std::string();
			    sensor_msgs::msg::JointState message;
			    message.header.stamp = node->now();
			    auto positions = robot.positions();
			    for (const auto& name : names)
			    {
				    if (std::find(dropped.begin(), dropped.end(), name) != dropped.end())
					    continue;
				    message.name.push_back(prefix + name);
				    message.position.push_back(positions[name]);
			    }
			    if (now_mode != "silent")
				    joint_states->publish(message);
			    std::this_thread::sleep_for(20ms);
		    }
	    });
	say("ready");
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings.lifetime);
	while (rclcpp::ok() && !vanish && (settings.lifetime <= 0 || std::chrono::steady_clock::now() < deadline))
		executor.spin_once(50ms);
	robot.halt();
	publishing = false;
	publisher.join();
	{
		std::lock_guard<std::mutex> lock(workers_mutex);
		for (auto& worker : workers)
			worker.join();
	}
	// Servers go before the goals they still hold, so those end unanswered.
	move_server.reset();
	execute_server.reset();
	held.clear();
	say(vanish ? "gone" : "done");
	rclcpp::shutdown();
	if (!lease_profile.empty())
		std::remove(lease_profile.c_str());
	return 0;
}
