/*
 * Implements MoveGroupInterface through a pimpl. Impl loads the robot model and makes a private
 * node holding the action clients for move_group's move_action and execute_trajectory, plus a
 * publisher for trajectory execution events; a Spinner thread spins that node. plan and
 * async_execute both go through send_goal, which does not send while the server is not ready or
 * several servers answer, and which waits GOAL_RESPONSE_WAIT for acceptance. Goals that go
 * unanswered in time, and executions canceled by cancel_executions, are entered in the
 * AbandonedGoals registry under this interface's owner_ and settled by callbacks on the spinner
 * thread. If Impl dies while goals are open, its node and clients are handed to the registry.
 */
#include "moveit/move_group_interface/move_group_interface.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>
#include <stdexcept>
#include <thread>

#include <moveit_msgs/action/execute_trajectory.hpp>
#include <moveit_msgs/action/move_group.hpp>
#include <std_msgs/msg/string.hpp>
#include <urdf_parser/urdf_parser.h>

#include "rclcpp/executors.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/parameter_client.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

#include "abandoned_goals.hpp"

namespace moveit
{
	namespace planning_interface
	{
		const std::string MoveGroupInterface::ROBOT_DESCRIPTION = "robot_description";
		constexpr std::chrono::seconds MoveGroupInterface::DEFAULT_SERVER_WAIT;
		constexpr std::chrono::seconds MoveGroupInterface::GOAL_RESPONSE_WAIT;
		// Namespace-scope definitions of the static constexpr members, needed for odr-use before
		// C++17.
		constexpr std::chrono::seconds MoveGroupInterface::PLAN_RESULT_MARGIN;

		namespace
		{
			using MoveGroupAction = moveit_msgs::action::MoveGroup;
			using ExecuteAction = moveit_msgs::action::ExecuteTrajectory;
			using Clock = std::chrono::steady_clock;

			rclcpp::Logger logger()
			{
				return rclcpp::get_logger("moveit.ros_planning_interface.move_group_interface");
			}

			/// "/", "arm", "/arm/" -> "", "/arm", "/arm": joined with "/name" it gives absolute names.
			std::string normalise_namespace(std::string ns)
			{
				// Trailing slashes are removed first, so "/" becomes empty and then gets no
				// leading slash added.
				while (!ns.empty() && ns.back() == '/')
					ns.pop_back();
				if (!ns.empty() && ns.front() != '/')
					ns.insert(ns.begin(), '/');
				return ns;
			}

			/// A move_group that stops offering its action for this long has gone.
			constexpr std::chrono::seconds SERVER_LOSS_GRACE{1};

			// Suffix for private node names, so that several interfaces on one node get distinct
			// names.
			std::atomic<unsigned> private_node_count{0};
			// Pre-incremented in Impl, so owner ids start at 1.
			std::atomic<uint64_t> interface_count{0};

			/// How long an idle spinner waits for work before it looks again whether it should end;
			/// work, a stop and ROS shutdown wake it earlier.
			constexpr std::chrono::seconds SPIN_WAIT{1};

			/// Spins an executor on a thread of its own, waiting for work in between. An exception
			/// out of a callback is logged and spinning goes on, so that the interface never goes
			/// deaf or takes the process down.
			class Spinner
			{
			public:
				// The State is shared with the thread, so the executor and flags live as long as
				// the loop uses them.
				explicit Spinner(rclcpp::Node::SharedPtr node) : state_(std::make_shared<State>())
				{
					state_->executor.add_node(std::move(node));
					thread_ = std::thread([state = state_] { state->run(); });
				}
				/// The node leaves the executor with it, so that another may spin it.
				~Spinner()
				{
					// stop is set before cancelling, so the loop ends on its next check and does
					// not spin again.
					state_->stop = true;
					state_->end_spin();
					// end_spin has already seen ended set, so this join does not block on a spin.
					thread_.join();
				}
				Spinner(const Spinner&) = delete;
				Spinner& operator=(const Spinner&) = delete;

			private:
				struct State
				{
					rclcpp::executors::SingleThreadedExecutor executor;
					std::atomic<bool> stop{false};
					std::atomic<bool> ended{false};

					/// A cancel that comes while the thread is between two waits is lost, so it is
					/// repeated until the thread has ended.
					void end_spin()
					{
						while (!ended.load())
						{
							executor.cancel();
							std::this_thread::sleep_for(std::chrono::milliseconds(2));
						}
					}

					void run()
					{
						while (!stop)
						{
							try
							{
								// Returns after one piece of work, after SPIN_WAIT, or when
								// cancel() is called, so stop is checked at least once a second.
								executor.spin_once(SPIN_WAIT);
							}
							catch (const std::exception& e)
							{
								RCLCPP_ERROR(logger(), "A callback of the move group interface failed: %s", e.what());
							}
							catch (...)
							{
								RCLCPP_ERROR(logger(), "A callback of the move group interface failed");
							}
							// After shutdown the executor no longer waits.
							if (!rclcpp::ok() && !stop)
								std::this_thread::sleep_for(std::chrono::milliseconds(10));
						}
						ended.store(true);
					}
				};
				std::shared_ptr<State> state_;
				std::thread thread_;
			};

			/// Settles a goal given up on once move_group answered its cancel: canceled, or ended anyway.
			template <typename ResponseT>
			void settle_on_cancel_answer(const ResponseT& response, uint64_t entry, const std::string& name, bool early)
			{
				// Without an answer the entry stays open; the registry keeps it until a later
				// answer or the end of the process.
				if (!response)
					return;
				using Answer = std::decay_t<decltype(*response)>;
				auto& registry = detail::AbandonedGoals::instance();
				// The answer to the second of two cancels of a goal settled by the first.
				if (!registry.open(entry))
					return;
				// Canceling counts only when move_group lists the goal among those canceling; an
				// empty list with ERROR_NONE falls through to the cases below.
				if (response->return_code == Answer::ERROR_NONE && !response->goals_canceling.empty())
				{
					RCLCPP_INFO(logger(), "move_group is canceling %s", name.c_str());
					registry.settle(entry);
				}
				else if (response->return_code == Answer::ERROR_GOAL_TERMINATED)
				{
					RCLCPP_WARN(logger(), "%s had already ended when its cancel arrived", name.c_str());
					registry.settle(entry);
				}
				else if (!early)
				{
					// move_group knows the goal and will not cancel it: nothing more can be done.
					RCLCPP_ERROR(logger(), "move_group did not cancel %s (answer %d)", name.c_str(), int(response->return_code));
					registry.settle(entry);
				}
				// An early cancel that move_group did not know the goal for: its answer is still due.
			}
		} // namespace

		class MoveGroupInterface::Impl
		{
		public:
			// Uses one deadline for loading the model and for both server waits. For example, with
			// 10 s given and 3 s spent reading parameters, the two action servers share the
			// remaining 7 s.
			Impl(const rclcpp::Node::SharedPtr& node, const Options& opt, const rclcpp::Duration& wait_for_servers) : node_(node), opt_(opt)
			{
				// A zero or negative wait means DEFAULT_SERVER_WAIT.
				auto wait = wait_for_servers.nanoseconds() > 0 ? std::chrono::nanoseconds(wait_for_servers.nanoseconds())
				                                               : std::chrono::duration_cast<std::chrono::nanoseconds>(DEFAULT_SERVER_WAIT);
				const auto deadline = Clock::now() + wait;
				namespace_ =
				    normalise_namespace(opt.move_group_namespace_.empty() ? std::string(node->get_namespace()) : opt.move_group_namespace_);

				// A node of our own, spun by our own thread, carries the action clients: the caller
				// need not spin its node, and may call from the thread that does.
				rclcpp::NodeOptions options;
				// The private node has no parameter services or parameter event publisher.
				options.start_parameter_services(false).start_parameter_event_publisher(false);
				pnode_ = std::make_shared<rclcpp::Node>(std::string(node->get_name()) + "_move_group_interface_" +
				                                            std::to_string(private_node_count++),
				                                        node->get_namespace(), options);
				// Made now, while ROS runs, so that its exit wait comes before ROS's teardown.
				detail::AbandonedGoals::instance();
				// Started before the model is loaded, because the remote parameter answers and
				// action responses arrive through pnode_'s callbacks.
				spinner_ = std::make_unique<Spinner>(pnode_);

				// A model given in the options skips loading completely.
				robot_model_ = opt.robot_model_ ? opt.robot_model_ : load_robot_model(deadline);
				if (!robot_model_ || robot_model_->getJointModels().empty())
					throw std::runtime_error(
					    "Unable to construct robot model. Please make sure all needed information is on the parameter server.");
				if (!robot_model_->hasJointModelGroup(opt.group_name_))
					throw std::runtime_error("Group '" + opt.group_name_ + "' was not found.");
				group_ = robot_model_->getJointModelGroup(opt.group_name_);
				target_ = std::make_unique<moveit::core::RobotState>(robot_model_);

				move_client_ = rclcpp_action::create_client<MoveGroupAction>(pnode_, namespace_ + "/move_action");
				execute_client_ = rclcpp_action::create_client<ExecuteAction>(pnode_, namespace_ + "/execute_trajectory");
				event_publisher_ =
				    pnode_->create_publisher<std_msgs::msg::String>(namespace_ + "/trajectory_execution_event", rclcpp::QoS(1));
				// Throws if a server does not show up in time. The message reports the whole
				// allotted wait, not what was left of it.
				wait_for_server(*move_client_, "move_action", deadline, wait);
				wait_for_server(*execute_client_, "execute_trajectory", deadline, wait);
			}

			/// Goals given up on and not settled yet keep the action clients and their node alive,
			/// spun by the registry's watcher, until move_group answered them (and an accepted one
			/// is canceled).
			~Impl()
			{
				auto& registry = detail::AbandonedGoals::instance();
				// Counted before the spinner stops, while this interface's callbacks can still
				// settle goals.
				const size_t open = registry.open_of(owner_);
				// The spinner takes pnode_ out of its executor, so the registry's executor can add
				// it.
				spinner_.reset();
				if (open == 0)
					return;
				RCLCPP_WARN(logger(), "Keeping the connection to move_group until it settles %zu goal(s) given up on", open);
				// The tuple is handed over as keep, so both action clients outlive this Impl while
				// the registry spins their node.
				auto clients = std::make_shared<std::tuple<decltype(move_client_), decltype(execute_client_)>>(move_client_, execute_client_);
				registry.adopt(owner_, pnode_, clients);
			}

			/// Asks whether a move_group that serves `client`'s action now is still on the graph:
			/// made when a goal is given up on, as any of those may hold it. A move_group started
			/// anew has other endpoints, so it does not count.
			template <typename ClientT>
			detail::AbandonedGoals::ServerPresent server_present(const ClientT& client) const
			{
				// Called when a goal is given up on. It takes a snapshot of the endpoint ids
				// serving the goal service now, as holders.
				const auto names = rclcpp_action::detail::action_names(client.get_action_name());
				// Its goal service's request readers and reply writers, as DDS names them.
				auto endpoints = [requests = "rq" + names.send_goal + "Request",
				                  replies = "rr" + names.send_goal + "Reply"](const rclcpp::Node& node)
				{
					std::set<std::array<uint8_t, RMW_GID_STORAGE_SIZE>> gids;
					for (const auto& reader : node.get_subscriptions_info_by_topic(requests, true))
						gids.insert(reader.endpoint_gid());
					for (const auto& writer : node.get_publishers_info_by_topic(replies, true))
						gids.insert(writer.endpoint_gid());
					return gids;
				};
				std::weak_ptr<rclcpp::Node> weak = pnode_;
				// Later calls re-read the graph and return true only while one of the snapshot
				// endpoints is still there. A restarted move_group has new ids and gives false,
				// and so does a private node that has been destroyed.
				return [weak, endpoints, holders = endpoints(*pnode_)]
				{
					auto node = weak.lock();
					if (!node)
						return false;
					for (const auto& gid : endpoints(*node))
						if (holders.count(gid))
							return true;
					return false;
				};
			}

			/// How many servers answer `action` now, as the graph shows them: each has one reader of
			/// its goal requests. Told apart by endpoint, not by node name: two move_groups started
			/// under one name are two servers, and a goal sent reaches each of them.
			size_t servers_of(const std::string& action) const
			{
				const auto names = rclcpp_action::detail::action_names(action);
				std::set<std::array<uint8_t, RMW_GID_STORAGE_SIZE>> readers;
				// Counts distinct endpoint ids, not node names: two move_groups under the same
				// name give 2.
				for (const auto& reader : pnode_->get_subscriptions_info_by_topic("rq" + names.send_goal + "Request", true))
					readers.insert(reader.endpoint_gid());
				return readers.size();
			}

			/// Why a goal sent now could reach more than one move_group; empty while no action of this
			/// interface has more than one server.
			std::string why_several_servers() const
			{
				// Checks move_action first, then execute_trajectory; the first one with more than
				// one server gives the message.
				for (const auto& action : {move_client_->get_action_name(), execute_client_->get_action_name()})
				{
					const size_t servers = servers_of(action);
					if (servers > 1)
						return std::to_string(servers) + " servers answer " + action +
						       " and a goal would reach each of them (several move_groups of that name, or one that is frozen or "
						       "has ended and not left the graph yet)";
				}
				return {};
			}

			template <typename ClientT>
			void wait_for_server(ClientT& client, const std::string& name, Clock::time_point deadline, std::chrono::nanoseconds allotted)
			{
				auto left = deadline - Clock::now();
				// A deadline already past gives a wait of zero, which is a single check.
				if (!client.wait_for_action_server(std::max(left, Clock::duration(0))))
					throw std::runtime_error("Unable to connect to move_group action server '" + name + "' within allotted time (" +
					                         std::to_string(std::chrono::duration<double>(allotted).count()) + " seconds)");
			}

			/// The URDF and SRDF texts from the caller's node, else from move_group's parameters.
			moveit::core::RobotModelConstPtr load_robot_model(Clock::time_point deadline)
			{
				const std::string urdf_name = opt_.robot_description_;
				const std::string srdf_name = opt_.robot_description_ + "_semantic";
				// The caller's own parameters come first. move_group is asked only when either
				// text is missing, and its values fill only the missing texts.
				std::string urdf_text = own_parameter(urdf_name);
				std::string srdf_text = own_parameter(srdf_name);
				if (urdf_text.empty() || srdf_text.empty())
				{
					const std::string remote = namespace_ + "/move_group";
					auto client = std::make_shared<rclcpp::AsyncParametersClient>(pnode_, remote);
					// The remaining time is clamped at zero, like the server waits.
					if (!client->wait_for_service(std::max(deadline - Clock::now(), Clock::duration(0))))
					{
						RCLCPP_ERROR(logger(), "The parameters of %s could not be reached", remote.c_str());
						return nullptr;
					}
					// Asked again every second: a move_group that just restarted may still be
					// matched in its former life, which never answers.
					std::shared_future<std::vector<rclcpp::Parameter>> future;
					for (;;)
					{
						future = client->get_parameters({urdf_name, srdf_name});
						// Each round waits one second at most, but at least 500 ms even past the
						// deadline. With 3.2 s left it waits 1 s; past the deadline it tries once
						// for 500 ms and then gives up.
						auto until = std::min(Clock::now() + std::chrono::seconds(1),
						                      std::max(deadline, Clock::now() + std::chrono::milliseconds(500)));
						if (future.wait_until(until) == std::future_status::ready)
							break;
						if (Clock::now() >= deadline)
						{
							RCLCPP_ERROR(logger(), "No answer from %s about its robot description", remote.c_str());
							return nullptr;
						}
					}
					for (const auto& parameter : future.get())
					{
						// Parameters that are unset or not strings are skipped, so their text
						// stays empty and fails the check below.
						if (parameter.get_type() != rclcpp::ParameterType::PARAMETER_STRING)
							continue;
						if (parameter.get_name() == urdf_name && urdf_text.empty())
							urdf_text = parameter.as_string();
						else if (parameter.get_name() == srdf_name && srdf_text.empty())
							srdf_text = parameter.as_string();
					}
				}
				if (urdf_text.empty() || srdf_text.empty())
				{
					RCLCPP_ERROR(logger(), "Parameter %s or %s is missing or empty", urdf_name.c_str(), srdf_name.c_str());
					return nullptr;
				}
				auto urdf = urdf::parseURDF(urdf_text);
				if (!urdf)
				{
					RCLCPP_ERROR(logger(), "The robot description in %s is not a valid URDF", urdf_name.c_str());
					return nullptr;
				}
				auto srdf = std::make_shared<srdf::Model>();
				if (!srdf->initString(*urdf, srdf_text))
				{
					RCLCPP_ERROR(logger(), "The semantic robot description in %s is not a valid SRDF", srdf_name.c_str());
					return nullptr;
				}
				return std::make_shared<moveit::core::RobotModel>(urdf, srdf);
			}

			std::string own_parameter(const std::string& name) const
			{
				rclcpp::Parameter parameter;
				// Empty when the caller's node has no such parameter or it is not a string.
				if (node_->get_parameter(name, parameter) && parameter.get_type() == rclcpp::ParameterType::PARAMETER_STRING)
					return parameter.as_string();
				return {};
			}

			bool set_target(const std::vector<double>& values)
			{
				// Values must match the group's variable count exactly, in the group's variable
				// order.
				if (values.size() != group_->getVariableCount())
				{
					RCLCPP_ERROR(logger(), "setJointValueTarget() given %zu values, but group '%s' has %u variables", values.size(),
					             group_->getName().c_str(), group_->getVariableCount());
					return false;
				}
				// The target is written even if it then fails the bounds check; the false result
				// only reports it.
				target_->setJointGroupPositions(group_, values);
				// Bounds are checked with the goal joint tolerance as margin.
				return target_->satisfiesBounds(group_, goal_joint_tolerance_);
			}

			MoveGroupAction::Goal make_plan_goal() const
			{
				MoveGroupAction::Goal goal;
				auto& request = goal.request;
				request.group_name = group_->getName();
				request.num_planning_attempts = static_cast<int32_t>(num_planning_attempts_);
				request.allowed_planning_time = allowed_planning_time_;
				request.max_velocity_scaling_factor = max_velocity_scaling_factor_;
				request.max_acceleration_scaling_factor = max_acceleration_scaling_factor_;
				request.planner_id = planner_id_;
				request.pipeline_id = pipeline_id_;
				// The workspace is a 2 x 2 x 2 box centered on the origin of the model frame.
				request.workspace_parameters.header.frame_id = robot_model_->getModelFrame();
				request.workspace_parameters.min_corner.x = request.workspace_parameters.min_corner.y =
				    request.workspace_parameters.min_corner.z = -1.0;
				request.workspace_parameters.max_corner.x = request.workspace_parameters.max_corner.y =
				    request.workspace_parameters.max_corner.z = 1.0;
				// An empty diff start state means planning starts from move_group's current state.
				request.start_state.is_diff = true;
				moveit_msgs::msg::Constraints constraints;
				std::vector<double> values;
				target_->copyJointGroupPositions(group_, values);
				const auto& names = group_->getVariableNames();
				// One joint constraint per group variable, with the same tolerance above and below
				// the target value.
				for (size_t i = 0; i < names.size(); ++i)
				{
					moveit_msgs::msg::JointConstraint joint;
					joint.joint_name = names[i];
					joint.position = values[i];
					joint.tolerance_above = goal_joint_tolerance_;
					joint.tolerance_below = goal_joint_tolerance_;
					joint.weight = 1.0;
					constraints.joint_constraints.push_back(joint);
				}
				request.goal_constraints.push_back(constraints);
				goal.planning_options.plan_only = true;
				goal.planning_options.look_around = false;
				goal.planning_options.replan = false;
				goal.planning_options.planning_scene_diff.is_diff = true;
				goal.planning_options.planning_scene_diff.robot_state.is_diff = true;
				return goal;
			}

			/// Waits for the server's answer to a goal; its handle, or null with the error code. A
			/// goal given up on (TIMED_OUT) never runs if move_group can be stopped from running it:
			/// its cancel is asked for at once (a server that has accepted it by then cancels it),
			/// and again as soon as move_group accepts it; the registry keeps it until settled.
			template <typename ActionT>
			typename rclcpp_action::ClientGoalHandle<ActionT>::SharedPtr
			send_goal(const std::shared_ptr<rclcpp_action::Client<ActionT>>& client, const typename ActionT::Goal& goal, const char* what,
			          MoveItErrorCode& error)
			{
				if (!client->action_server_is_ready())
				{
					RCLCPP_ERROR(logger(), "%s: the move_group action server is not ready", what);
					error = MoveItErrorCode::FAILURE;
					return nullptr;
				}
				// One goal is run by one move_group: none is sent where more than one would take it.
				const std::string several = why_several_servers();
				if (!several.empty())
				{
					RCLCPP_ERROR(logger(), "%s: not sent: %s", what, several.c_str());
					error = MoveItErrorCode::FAILURE;
					return nullptr;
				}
				enum
				{
					WAITING,
					ANSWERED,
					ABANDONED
				};
				// Shared by the response callback and this thread. phase decides which one handles
				// a late answer; entry and name are written before the compare-exchange that
				// publishes them.
				struct Watch
				{
					std::atomic<int> phase{WAITING};
					// 0 is never a registry id, so it means "not registered".
					std::atomic<uint64_t> entry{0};
					std::string name;
				};
				auto watch = std::make_shared<Watch>();
				typename rclcpp_action::Client<ActionT>::SendGoalOptions options;
				std::weak_ptr<rclcpp_action::Client<ActionT>> weak = client;
				options.goal_response_callback = [watch, weak](auto handle)
				{
					int expected = WAITING;
					// If the answer came in time, the waiting thread takes it from the future and
					// nothing else happens here.
					if (watch->phase.compare_exchange_strong(expected, ANSWERED))
						return;
					auto& registry = detail::AbandonedGoals::instance();
					const uint64_t entry = watch->entry.load();
					if (!handle)
					{
						RCLCPP_INFO(logger(), "move_group refused %s", watch->name.c_str());
						// A refused goal never runs, so its fate is known.
						registry.settle(entry);
						return;
					}
					auto owner = weak.lock();
					// A goal settled by the early cancel, or a client already destroyed, leaves
					// nothing to cancel.
					if (!registry.open(entry) || !owner)
						return;
					RCLCPP_WARN(logger(), "move_group accepted %s; canceling it", watch->name.c_str());
					try
					{
						owner->async_cancel_goal(handle, [watch, entry](auto response)
						                         { settle_on_cancel_answer(response, entry, watch->name, false); });
					}
					catch (const std::exception& e)
					{
						RCLCPP_ERROR(logger(), "%s could not be canceled: %s", watch->name.c_str(), e.what());
					}
				};
				// Filled with the goal's UUID, so the goal can be cancelled by id before a handle
				// exists.
				rclcpp_action::GoalUUID goal_id{};
				auto future = client->async_send_goal(goal, options, goal_id);
				if (future.wait_for(GOAL_RESPONSE_WAIT) != std::future_status::ready)
				{
					auto& registry = detail::AbandonedGoals::instance();
					watch->name = std::string(what) + " goal " + rclcpp_action::to_string(goal_id);
					const bool motion = std::is_same<ActionT, ExecuteAction>::value;
					// Registered before the compare-exchange, so a callback that sees ABANDONED
					// always finds the entry.
					watch->entry = registry.add(owner_, watch->name, motion, server_present(*client));
					int expected = WAITING;
					// Success means the callback has not run yet; from now on, it handles the late
					// answer.
					if (watch->phase.compare_exchange_strong(expected, ABANDONED))
					{
						RCLCPP_ERROR(logger(), "%s: move_group did not answer the goal request; the goal is canceled", what);
						try
						{
							// Marked early: if move_group does not know the goal yet, the entry
							// stays open, and the later acceptance triggers a second cancel from
							// the response callback.
							client->async_cancel_goal_id(goal_id, [watch, entry = watch->entry.load()](auto response)
							                             { settle_on_cancel_answer(response, entry, watch->name, true); });
						}
						catch (const std::exception& e)
						{
							RCLCPP_ERROR(logger(), "%s: the cancel could not be sent yet: %s", what, e.what());
						}
						error = MoveItErrorCode::TIMED_OUT;
						return nullptr;
					}
					// The answer arrived between the timeout and the compare-exchange, so the
					// entry just added is dropped and the answer is used normally.
					registry.settle(watch->entry);
				}
				// Null when move_group refused the goal.
				auto handle = future.get();
				if (!handle)
				{
					RCLCPP_ERROR(logger(), "%s: move_group refused the goal", what);
					error = MoveItErrorCode::FAILURE;
				}
				return handle;
			}

			MoveItErrorCode plan(Plan& plan)
			{
				MoveItErrorCode error;
				auto handle = send_goal(move_client_, make_plan_goal(), "Planning", error);
				if (!handle)
					return error;
				auto result = move_client_->async_get_result(handle);
				// The budget is the planning time plus PLAN_RESULT_MARGIN; with the default 5.0 s,
				// that is 5 s plus the margin.
				const auto deadline = Clock::now() +
				                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(allowed_planning_time_)) +
				                      PLAN_RESULT_MARGIN;
				// The epoch value means the server was seen ready at the last poll.
				Clock::time_point unseen_since{};
				while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
				{
					auto now = Clock::now();
					if (now >= deadline)
					{
						RCLCPP_ERROR(logger(), "Planning: no result from move_group in time; the goal is canceled");
						// Sent without waiting for move_group's answer.
						move_client_->async_cancel_goal(handle);
						return MoveItErrorCode::TIMED_OUT;
					}
					if (move_client_->action_server_is_ready())
						unseen_since = Clock::time_point{};
					else if (unseen_since == Clock::time_point{})
						unseen_since = now;
					else if (now - unseen_since >= SERVER_LOSS_GRACE)
					{
						RCLCPP_ERROR(logger(), "Planning: move_group went away");
						return MoveItErrorCode::COMMUNICATION_FAILURE;
					}
				}
				auto wrapped = result.get();
				if (wrapped.code != rclcpp_action::ResultCode::SUCCEEDED)
				{
					RCLCPP_ERROR(logger(), "MoveGroupInterface::plan() failed: %s",
					             moveit::core::error_code_to_string(wrapped.result->error_code).c_str());
					// A failed action whose error_code still says SUCCESS is reported as FAILURE,
					// so a failed plan never returns success.
					return wrapped.result->error_code.val == MoveItErrorCode::SUCCESS ? MoveItErrorCode(MoveItErrorCode::FAILURE)
					                                                                  : MoveItErrorCode(wrapped.result->error_code);
				}
				plan.trajectory_ = wrapped.result->planned_trajectory;
				plan.start_state_ = wrapped.result->trajectory_start;
				plan.planning_time_ = wrapped.result->planning_time;
				return wrapped.result->error_code;
			}

			MoveItErrorCode async_execute(const moveit_msgs::msg::RobotTrajectory& trajectory)
			{
				ExecuteAction::Goal goal;
				goal.trajectory = trajectory;
				MoveItErrorCode error;
				auto handle = send_goal(execute_client_, goal, "Execution", error);
				if (!handle)
					return error;
				std::lock_guard<std::mutex> lock(executions_mutex_);
				// Ended handles are removed while the new one is added, so the list holds only
				// executions that may still run.
				executions_.erase(std::remove_if(executions_.begin(), executions_.end(), [](const auto& h) { return ended(*h); }),
				                  executions_.end());
				executions_.push_back(handle);
				// Success means move_group accepted the goal, not that the motion has finished.
				return MoveItErrorCode::SUCCESS;
			}

			static bool ended(rclcpp_action::ClientGoalHandle<ExecuteAction>& handle)
			{
				const auto status = handle.get_status();
				// The terminal statuses; any other status counts as still running.
				return status == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED ||
				       status == action_msgs::msg::GoalStatus::STATUS_CANCELED || status == action_msgs::msg::GoalStatus::STATUS_ABORTED;
			}

			void cancel_executions()
			{
				std::vector<rclcpp_action::ClientGoalHandle<ExecuteAction>::SharedPtr> running;
				{
					std::lock_guard<std::mutex> lock(executions_mutex_);
					// The list is swapped out, so it is empty afterwards, and executions started
					// during the loop are kept for the next call.
					running.swap(executions_);
				}
				auto& registry = detail::AbandonedGoals::instance();
				for (const auto& handle : running)
				{
					if (ended(*handle))
						continue;
					// Held by a shared_ptr so the cancel callback can keep the name past this
					// loop.
					auto name = std::make_shared<const std::string>("Execution goal " + rclcpp_action::to_string(handle->get_goal_id()));
					// Registered before the cancel is sent, so its answer always finds the entry
					// open.
					const uint64_t entry = registry.add(owner_, *name, true, server_present(*execute_client_));
					RCLCPP_INFO(logger(), "Canceling %s", name->c_str());
					try
					{
						execute_client_->async_cancel_goal(handle, [entry, name](auto response)
						                                   { settle_on_cancel_answer(response, entry, *name, false); });
					}
					catch (const std::exception& e)
					{
						RCLCPP_ERROR(logger(), "%s could not be canceled: %s", name->c_str(), e.what());
					}
				}
			}

			void stop()
			{
				std_msgs::msg::String event;
				event.data = "stop";
				// Sends only the "stop" event; unlike cancel_executions, it adds nothing to the
				// registry.
				event_publisher_->publish(event);
			}

			rclcpp::Node::SharedPtr node_;
			Options opt_;
			std::string namespace_;
			rclcpp::Node::SharedPtr pnode_;
			/// Groups this interface's goals in the registry of goals given up on.
			const uint64_t owner_ = ++interface_count;
			/// Executions this interface started that may still run.
			std::mutex executions_mutex_;
			std::vector<rclcpp_action::ClientGoalHandle<ExecuteAction>::SharedPtr> executions_;
			moveit::core::RobotModelConstPtr robot_model_;
			const moveit::core::JointModelGroup* group_ = nullptr;
			std::unique_ptr<moveit::core::RobotState> target_;
			double allowed_planning_time_ = 5.0;
			unsigned int num_planning_attempts_ = 1;
			double max_velocity_scaling_factor_ = 0.1;
			double max_acceleration_scaling_factor_ = 0.1;
			double goal_joint_tolerance_ = 1e-4;
			std::string planner_id_;
			std::string pipeline_id_;
			rclcpp_action::Client<MoveGroupAction>::SharedPtr move_client_;
			rclcpp_action::Client<ExecuteAction>::SharedPtr execute_client_;
			rclcpp::Publisher<std_msgs::msg::String>::SharedPtr event_publisher_;
			/// Declared last, so it stops first.
			std::unique_ptr<Spinner> spinner_;
		};

		MoveGroupInterface::MoveGroupInterface(const rclcpp::Node::SharedPtr& node, const Options& opt,
		                                       const std::shared_ptr<tf2_ros::Buffer>& /*tf_buffer*/,
		                                       const rclcpp::Duration& wait_for_servers)
		    : impl_(std::make_unique<Impl>(node, opt, wait_for_servers))
		{
		}

		MoveGroupInterface::MoveGroupInterface(const rclcpp::Node::SharedPtr& node, const std::string& group,
		                                       const std::shared_ptr<tf2_ros::Buffer>& tf_buffer, const rclcpp::Duration& wait_for_servers)
		    : MoveGroupInterface(node, Options(group), tf_buffer, wait_for_servers)
		{
		}

		// Defined here, where Impl is complete, so the unique_ptr can destroy it.
		MoveGroupInterface::~MoveGroupInterface() = default;

		const std::string& MoveGroupInterface::getName() const
		{
			return impl_->group_->getName();
		}
		moveit::core::RobotModelConstPtr MoveGroupInterface::getRobotModel() const
		{
			return impl_->robot_model_;
		}
		const std::vector<std::string>& MoveGroupInterface::getJointModelGroupNames() const
		{
			return impl_->robot_model_->getJointModelGroupNames();
		}
		const std::vector<std::string>& MoveGroupInterface::getJointNames() const
		{
			return impl_->group_->getJointModelNames();
		}
		const std::vector<std::string>& MoveGroupInterface::getActiveJoints() const
		{
			return impl_->group_->getActiveJointModelNames();
		}
		const std::vector<std::string>& MoveGroupInterface::getVariableNames() const
		{
			return impl_->group_->getVariableNames();
		}
		unsigned int MoveGroupInterface::getVariableCount() const
		{
			return impl_->group_->getVariableCount();
		}
		const std::string& MoveGroupInterface::getPlanningFrame() const
		{
			return impl_->robot_model_->getModelFrame();
		}
		const std::string& MoveGroupInterface::getMoveGroupNamespace() const
		{
			return impl_->namespace_;
		}

		void MoveGroupInterface::setPlanningTime(double seconds)
		{
			// Zero or negative values leave the planning time unchanged.
			if (seconds > 0.0)
				impl_->allowed_planning_time_ = seconds;
		}
		double MoveGroupInterface::getPlanningTime() const
		{
			return impl_->allowed_planning_time_;
		}
		void MoveGroupInterface::setNumPlanningAttempts(unsigned int num_planning_attempts)
		{
			impl_->num_planning_attempts_ = num_planning_attempts;
		}
		void MoveGroupInterface::setMaxVelocityScalingFactor(double factor)
		{
			// Values outside (0, 1] give 1.0; for example, 0 or 1.5 both become 1.0.
			impl_->max_velocity_scaling_factor_ = factor > 0.0 && factor <= 1.0 ? factor : 1.0;
		}
		void MoveGroupInterface::setMaxAccelerationScalingFactor(double factor)
		{
			impl_->max_acceleration_scaling_factor_ = factor > 0.0 && factor <= 1.0 ? factor : 1.0;
		}
		void MoveGroupInterface::setPlannerId(const std::string& planner_id)
		{
			impl_->planner_id_ = planner_id;
		}
		void MoveGroupInterface::setPlanningPipelineId(const std::string& pipeline_id)
		{
			impl_->pipeline_id_ = pipeline_id;
		}
		void MoveGroupInterface::setGoalJointTolerance(double tolerance)
		{
			impl_->goal_joint_tolerance_ = tolerance;
		}
		double MoveGroupInterface::getGoalJointTolerance() const
		{
			return impl_->goal_joint_tolerance_;
		}

		void MoveGroupInterface::getJointValueTarget(std::vector<double>& group_variable_values) const
		{
			impl_->target_->copyJointGroupPositions(impl_->group_, group_variable_values);
		}
		const moveit::core::RobotState& MoveGroupInterface::getJointValueTarget() const
		{
			return *impl_->target_;
		}

		bool MoveGroupInterface::setJointValueTarget(const std::vector<double>& group_variable_values)
		{
			return impl_->set_target(group_variable_values);
		}

		bool MoveGroupInterface::setJointValueTarget(const std::map<std::string, double>& variable_values)
		{
			const auto& names = impl_->group_->getVariableNames();
			std::vector<double> values;
			// Starts from the current target, so variables that are not named keep their values.
			getJointValueTarget(values);
			for (const auto& [name, value] : variable_values)
			{
				auto it = std::find(names.begin(), names.end(), name);
				// Any unknown name returns false before anything is written, so the target stays
				// as it was.
				if (it == names.end())
				{
					RCLCPP_ERROR(logger(), "Joint '%s' is not in group '%s'", name.c_str(), getName().c_str());
					return false;
				}
				values[static_cast<size_t>(it - names.begin())] = value;
			}
			return impl_->set_target(values);
		}

		bool MoveGroupInterface::setJointValueTarget(const std::string& joint_name, double value)
		{
			return setJointValueTarget(std::map<std::string, double>{{joint_name, value}});
		}

		bool MoveGroupInterface::setNamedTarget(const std::string& name)
		{
			std::map<std::string, double> values;
			// Looks up the group's default positions by name, then sets them like any other joint
			// map.
			if (!impl_->group_->getVariableDefaultPositions(name, values))
			{
				RCLCPP_ERROR(logger(), "The requested named target '%s' does not exist", name.c_str());
				return false;
			}
			return setJointValueTarget(values);
		}

		MoveItErrorCode MoveGroupInterface::plan(Plan& plan)
		{
			return impl_->plan(plan);
		}
		MoveItErrorCode MoveGroupInterface::asyncExecute(const Plan& plan)
		{
			return impl_->async_execute(plan.trajectory_);
		}
		MoveItErrorCode MoveGroupInterface::asyncExecute(const moveit_msgs::msg::RobotTrajectory& trajectory)
		{
			return impl_->async_execute(trajectory);
		}
		void MoveGroupInterface::stop()
		{
			impl_->stop();
		}
		void MoveGroupInterface::cancelAsyncExecutions()
		{
			impl_->cancel_executions();
		}
		bool MoveGroupInterface::goalsGivenUpOnSettled() const
		{
			// True once every goal this interface gave up on has settled, including goals whose
			// move_group has left.
			return detail::AbandonedGoals::instance().open_of(impl_->owner_) == 0;
		}
		bool MoveGroupInterface::motionGivenUpOnPending() const
		{
			// Counts only motions whose move_group is still on the graph.
			return detail::AbandonedGoals::instance().pending_motions_of(impl_->owner_) > 0;
		}
		std::string MoveGroupInterface::whySeveralServers() const
		{
			return impl_->why_several_servers();
		}
	} // namespace planning_interface
} // namespace moveit
