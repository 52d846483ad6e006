#include "moveit/MoveItControlStream.h"
#include "moveit/MoveGroupParameters.h"

#include "communication/SimpleROSListener.h"
#include "plugin/ROSPlugin.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Robotics/RobotModel.h>
#include <Tessaryn/Threading/StoppableThread.h>

#include <moveit/move_group_interface/move_group_interface.h>
#include <moveit_msgs/msg/display_trajectory.hpp>
#include <urdf_parser/urdf_parser.h>
#include <sensor_msgs/msg/joint_state.hpp>

#include "rclcpp/rclcpp.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		const char* const kCategory = "ROS.MoveItControlStream";
		const char* const kInfoCategory = "MoveItControlStream";
		using moveit::planning_interface::MoveGroupInterface;

		/// How long the move-group interface waits for move_group when it is made.
		constexpr std::chrono::seconds kServerWait{5};
		/// How long an idle spin pass waits for work; a stop wakes it through the executor's cancel.
		constexpr std::chrono::seconds kSpinWait{1};
		/// How far (radians or metres) a joint may be from a motion's first waypoint for the
		/// motion to start, and how old the joint state that shows it may be.
		constexpr double kStartTolerance = 0.01;
		constexpr std::chrono::seconds kJointStateAge{1};
		/// How many executed or dropped paths are remembered, so that a late display of one of
		/// them is not taken for a new path.
		constexpr size_t kRetiredPaths = 16;

		std::string trim(const std::string& text, char c)
		{
			const auto begin = text.find_first_not_of(c);
			if (begin == std::string::npos)
				return {};
			return text.substr(begin, text.find_last_not_of(c) - begin + 1);
		}

		/// What `call` answers, or FAILURE (logged with `what`) when it throws.
		template <typename Call> moveit::core::MoveItErrorCode failureOnException(const char* what, Call call)
		{
			try
			{
				return call();
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, kCategory, what + std::string(e.what()));
				return moveit::core::MoveItErrorCode::FAILURE;
			}
		}

		double secondsOf(const builtin_interfaces::msg::Duration& d) { return d.sec + d.nanosec / 1e9; }

		/// Host units per ROS unit of a joint: millimetres per metre for sliding joints.
		double hostScale(const Robotics::RobotModel& model, const std::string& joint)
		{
			const auto* j = model.joint(joint);
			return j ? j->hostScale() : 1.0;
		}

		/// Why the target's value of a mimic joint is not the one its leader's value gives it; empty
		/// when every mimic joint of the target agrees with its leader (or has no leader in it). The
		/// two are compared in the joint's own units, within ten steps of what the goal panel shows
		/// (0.001 degrees or millimetres), so that a value typed there agrees.
		std::string mimicMismatch(const Robotics::RobotModel& model, const Eigen::VectorXd& target)
		{
			const auto names = model.jointNames(true);
			for (size_t i = 0; i < names.size() && static_cast<Eigen::Index>(i) < target.size(); ++i)
			{
				const auto* joint = model.joint(names[i]);
				const int leader = joint && joint->mimic() ? model.jointIndex(joint->mimic()->leader) : -1;
				if (leader < 0 || leader >= target.size())
					continue;
				const double tolerance = joint->type() == Robotics::PrismaticJoint ? 1e-5 : 0.01 * M_PI / 180.0;
				const double follows = model.followerPosition(*joint, target[leader]) / joint->hostScale();
				const double given = target[static_cast<Eigen::Index>(i)] / joint->hostScale();
				if (!(std::abs(given - follows) <= tolerance))
					return names[i] + " follows " + joint->mimic()->leader + " and is no target (it goes to " + std::to_string(follows) +
						", not " + std::to_string(given) + ")";
			}
			return {};
		}
	}

	struct MoveItControlStream::Impl
	{
		explicit Impl(MoveItControlStream* owner) : m_owner(owner) {}

		MoveItControlStream* m_owner;
		std::unique_ptr<SimpleROSListener<sensor_msgs::msg::JointState>> m_jointStateListener;
		std::unique_ptr<SimpleROSListener<moveit_msgs::msg::DisplayTrajectory>> m_displayTrajectoryListener;
		// Replaced by a restart on the stream's worker while a request may be using it on the
		// caller's thread: each request holds the interface it started with.
		mutable std::mutex m_moveGroupMutex;
		std::shared_ptr<MoveGroupInterface> m_moveGroup;
		// Plan, displayed path and planned trajectory are written by the caller's thread and by
		// the spin thread that delivers displayed paths.
		mutable std::mutex m_planMutex;
		std::optional<MoveGroupInterface::Plan> m_plan;
		std::optional<moveit_msgs::msg::RobotTrajectory> m_trajectory;
		std::shared_ptr<TrackingSequence> m_plannedTrajectory;
		std::deque<trajectory_msgs::msg::JointTrajectory> m_retired;
		// Each joint's last known position as ROS gave it and when it was heard: several nodes may
		// publish joint states, each for some of the joints.
		struct KnownJoint
		{
			double position = 0.0;
			std::chrono::steady_clock::time_point heard;
		};
		mutable std::mutex m_stateMutex;
		std::map<std::string, KnownJoint> m_known;
		std::set<std::string> m_reportedUnknown;
		// A motion is being handed to MoveIt: one path, one goal.
		bool m_moveInFlight = false;
		// The interface that gave up on a motion, until that motion's fate is known or its move_group is gone.
		std::shared_ptr<MoveGroupInterface> m_unsettled;
		// The interface that started the last motion: removing the stream cancels that motion.
		std::shared_ptr<MoveGroupInterface> m_mover;
		std::string m_urdf;
		std::string m_srdf;
		bool m_parametersCopied = false;
		std::shared_ptr<rclcpp::Node> m_node;
		std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> m_executor;
		std::unique_ptr<Threading::StoppableThread> m_spinThread;

		const Robotics::RobotModel* model() const { return m_owner->robotModelRef(); }

		std::shared_ptr<MoveGroupInterface> moveGroup() const
		{
			std::lock_guard<std::mutex> lock(m_moveGroupMutex);
			return m_moveGroup;
		}

		/// The interface, or null with the "not initialized" line.
		std::shared_ptr<MoveGroupInterface> moveGroupOrWarn() const
		{
			auto moveGroup = this->moveGroup();
			if (!moveGroup)
				Log::log(Log::Warning, kCategory, "Move group not initialized");
			return moveGroup;
		}

		/// Model-order host positions from named ROS positions; joints the names lack keep
		/// `fallback`'s value (or 0, with `missing` called).
		Eigen::VectorXd toHost(const std::vector<std::string>& names, const std::vector<double>& positions,
			const Eigen::VectorXd& fallback, const std::function<void(const std::string&)>& missing = {}) const
		{
			const auto* m = model();
			const auto jointNames = m->jointNames(true);
			Eigen::VectorXd values = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(jointNames.size()));
			for (size_t i = 0; i < jointNames.size(); ++i)
			{
				const auto index = static_cast<Eigen::Index>(i);
				if (index < fallback.size())
					values[index] = fallback[index];
				const auto* joint = m->joint(jointNames[i]);
				if (!joint || joint->type() == Robotics::FixedJoint)
					continue;
				size_t k = 0;
				while (k < names.size() && names[k] != jointNames[i])
					++k;
				if (k < names.size() && k < positions.size())
					values[index] = positions[k] * hostScale(*m, jointNames[i]);
				else if (missing)
					missing(jointNames[i]);
			}
			m->followLeaders(values);
			return values;
		}

		/// The path as host tracking data; joints it leaves out keep the robot's current position.
		/// Null while a joint's current position is unknown.
		std::shared_ptr<TrackingSequence> toTrackingData(const trajectory_msgs::msg::JointTrajectory& path,
			Eigen::VectorXd* last = nullptr)
		{
			const auto known = knownHostPositions();
			if (!known)
				return nullptr;
			const Eigen::VectorXd& current = *known;
			std::vector<Eigen::VectorXd> positions;
			std::vector<double> times;
			for (const auto& point : path.points)
			{
				positions.push_back(toHost(path.joint_names, point.positions, current));
				times.push_back(secondsOf(point.time_from_start));
			}
			if (last && !positions.empty())
				*last = positions.back();
			return m_owner->robotInstance()->createTrajectory(positions, times);
		}

		/// What is known of a joint (ROS units; the caller holds m_stateMutex). A mimic joint
		/// follows its leader and never needs to be heard: it is where its leader's last known
		/// position puts it, heard when the leader was (its own report only while the leader was
		/// never heard).
		std::optional<KnownJoint> knownJoint(const std::string& name, int depth = 0) const
		{
			const auto* joint = model()->joint(name);
			if (joint && joint->mimic() && depth < 8)
				if (const auto leader = knownJoint(joint->mimic()->leader, depth + 1))
					return KnownJoint{joint->mimic()->multiplier * leader->position + joint->mimic()->offset, leader->heard};
			auto known = m_known.find(name);
			if (known == m_known.end())
				return std::nullopt;
			return known->second;
		}

		/// The model's joints whose position is not known (the caller holds m_stateMutex).
		std::vector<std::string> unknownJoints() const
		{
			std::vector<std::string> unknown;
			for (const auto& name : model()->jointNames(true))
				if (!knownJoint(name))
					unknown.push_back(name);
			return unknown;
		}

		/// Why there is no current robot state; empty once every joint of the model is known.
		std::string whyNoRobotState() const
		{
			if (!model())
				return "the stream has no robot";
			std::vector<std::string> unknown;
			{
				std::lock_guard<std::mutex> lock(m_stateMutex);
				unknown = unknownJoints();
			}
			if (unknown.empty())
				return {};
			std::string names;
			for (const auto& name : unknown)
				names += (names.empty() ? "" : ", ") + name;
			return "the robot's current state is not known (nothing heard of " + names + ")";
		}

		/// The robot's model-order host positions from every joint's last known position; empty
		/// while a joint with a variable was never heard of (it is unknown, never taken as 0).
		std::optional<Eigen::VectorXd> knownHostPositions()
		{
			const auto* m = model();
			const auto jointNames = m->jointNames(true);
			Eigen::VectorXd values = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(jointNames.size()));
			bool complete = true;
			std::vector<std::string> newlyUnknown;
			{
				std::lock_guard<std::mutex> lock(m_stateMutex);
				for (size_t i = 0; i < jointNames.size(); ++i)
				{
					if (const auto known = knownJoint(jointNames[i]))
						values[static_cast<Eigen::Index>(i)] = known->position * hostScale(*m, jointNames[i]);
					else
					{
						complete = false;
						if (m_reportedUnknown.insert(jointNames[i]).second)
							newlyUnknown.push_back(jointNames[i]);
					}
				}
			}
			for (const auto& name : newlyUnknown)
				Log::log(Log::Error, kCategory, "Could not find joint " + name + " in the joint states; no robot state until it is heard of");
			if (!complete)
				return std::nullopt;
			return values;
		}

		void newJointStateAvailableCallback(const sensor_msgs::msg::JointState& msg)
		{
			{
				const auto now = std::chrono::steady_clock::now();
				std::lock_guard<std::mutex> lock(m_stateMutex);
				for (size_t i = 0; i < msg.name.size() && i < msg.position.size(); ++i)
					m_known[msg.name[i]] = KnownJoint{msg.position[i], now};
			}
			if (!model() || m_owner->currentState() != Stream::Running)
				return;
			// A joint the message leaves out keeps its last known position.
			const auto known = knownHostPositions();
			if (!known)
				return;
			const Eigen::VectorXd& values = *known;
			const std::uint64_t device =
				static_cast<std::uint64_t>(static_cast<std::int64_t>(msg.header.stamp.sec) * 1000 + msg.header.stamp.nanosec / 1000000);
			const std::uint64_t system = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
				std::chrono::system_clock::now().time_since_epoch()).count());
			m_owner->publishNewData(std::make_shared<const Robotics::RobotState>(
				m_owner->robotInstance(), Robotics::JointState(values), std::nullopt, device, system));
		}

		void displayedPathCallback(const moveit_msgs::msg::DisplayTrajectory& msg)
		{
			if (msg.trajectory.empty())
				return;
			const auto& path = msg.trajectory.front();
			// The display of a path that was executed or dropped may come late; it is old news.
			auto retired = [&] { return std::find(m_retired.begin(), m_retired.end(), path.joint_trajectory) != m_retired.end(); };
			if (path.joint_trajectory.points.empty())
			{
				std::lock_guard<std::mutex> lock(m_planMutex);
				if (!retired())
					m_trajectory = path;
				return;
			}
			// A path is held for moving only once it is shown: the robot moves along what the
			// operator saw, which needs the robot's current state.
			Eigen::VectorXd last;
			auto tracking = model() ? toTrackingData(path.joint_trajectory, &last) : nullptr;
			if (!tracking)
				return;
			{
				std::lock_guard<std::mutex> lock(m_planMutex);
				if (retired())
					return;
				m_trajectory = path;
				m_plannedTrajectory = tracking;
			}
			m_owner->newJointGoal.emitSignal(last);
			m_owner->newPlannedTrajectory.emitSignal(tracking);
		}

		/// Holds the plan with the path that shows it; false (nothing held) when it cannot be shown.
		bool setPlan(const MoveGroupInterface::Plan& plan)
		{
			auto tracking = toTrackingData(plan.trajectory_.joint_trajectory);
			if (!tracking)
				return false;
			std::lock_guard<std::mutex> lock(m_planMutex);
			m_plan = plan;
			m_plannedTrajectory = tracking;
			return true;
		}

		/// Forgets plan and displayed path for good; the caller holds m_planMutex.
		void retirePlanAndPath()
		{
			if (m_plan)
				retire(m_plan->trajectory_.joint_trajectory);
			if (m_trajectory)
				retire(m_trajectory->joint_trajectory);
			m_plan.reset();
			m_trajectory.reset();
		}

		void retire(const trajectory_msgs::msg::JointTrajectory& path)
		{
			if (std::find(m_retired.begin(), m_retired.end(), path) != m_retired.end())
				return;
			m_retired.push_back(path);
			if (m_retired.size() > kRetiredPaths)
				m_retired.pop_front();
		}

		/// The joints of `path` whose position was not heard of lately (each joint on its own:
		/// another node may keep publishing some joints while the robot's driver is silent).
		std::string staleJoints(const trajectory_msgs::msg::JointTrajectory& path) const
		{
			const auto now = std::chrono::steady_clock::now();
			std::string stale;
			std::lock_guard<std::mutex> lock(m_stateMutex);
			for (const auto& name : path.joint_names)
			{
				const auto known = knownJoint(name);
				if (!known || now - known->heard > kJointStateAge)
					stale += (stale.empty() ? "" : ", ") + name;
			}
			return stale;
		}

		/// Why `path` cannot start from the robot's current state; empty when it can.
		std::string startMismatch(const trajectory_msgs::msg::JointTrajectory& path) const
		{
			if (path.points.empty())
				return "it has no waypoints";
			const auto& first = path.points.front().positions;
			std::lock_guard<std::mutex> lock(m_stateMutex);
			for (size_t i = 0; i < path.joint_names.size(); ++i)
			{
				const auto& name = path.joint_names[i];
				const auto now = knownJoint(name);
				if (!now || i >= first.size())
					return "no current position of " + name;
				if (!(std::abs(now->position - first[i]) <= kStartTolerance))
					return name + " is at " + std::to_string(now->position) + ", the motion starts at " + std::to_string(first[i]);
			}
			return {};
		}

		/// Why no motion can be handed over now (the caller holds m_planMutex); empty when one can.
		std::string moveBlocker() const
		{
			if (m_moveInFlight)
				return "a motion is being handed to MoveIt";
			// A goal sent now would wait behind the one given up on at that move_group, which may
			// still run it: only its answer, or that move_group leaving, lets motions go again.
			if (m_unsettled && m_unsettled->motionGivenUpOnPending())
				return "MoveIt has not answered the motion given up on yet: Move is available again once it does or once its "
					   "move_group has gone (restart move_group), or press Stop and plan again";
			return {};
		}

		/// Ends the spin thread: the executor's cancel wakes its wait. A cancel that comes between
		/// two waits is lost, so it is repeated until the thread has ended.
		void stopSpinning()
		{
			if (!m_spinThread)
				return;
			m_spinThread->requestStop();
			while (m_spinThread->isRunning())
			{
				m_executor->cancel();
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
			m_spinThread.reset();
		}

		/// Makes the node, its executor and spin thread once, then copies the descriptions and
		/// the kinematics parameters onto the node until a copy succeeded.
		bool prepareNode(const std::string& base)
		{
			if (!m_node)
			{
				rclcpp::NodeOptions options;
				options.automatically_declare_parameters_from_overrides(true);
				m_node = std::make_shared<rclcpp::Node>("TessarynMoveGroupInterfaceNode", options);
				m_executor = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
				m_executor->add_node(m_node);
				auto* executor = m_executor.get();
				// A failing callback is logged and spinning goes on: a thread that ended here
				// would leave a stream that looks alive but no longer hears MoveIt.
				m_spinThread = std::make_unique<Threading::StoppableThread>([executor] {
					while (!Threading::StoppableThread::isStopRequested())
					{
						try
						{
							executor->spin_once(kSpinWait);
						}
						catch (const std::exception& e)
						{
							Log::log(Log::Error, kCategory, std::string("A callback of the MoveIt node failed: ") + e.what());
						}
						catch (...)
						{
							Log::log(Log::Error, kCategory, "A callback of the MoveIt node failed");
						}
					}
				});
			}
			if (m_parametersCopied)
				return true;
			try
			{
				for (const char* name : {"robot_description", "robot_description_semantic"})
					if (!m_node->has_parameter(name))
						m_node->declare_parameter(name, rclcpp::ParameterValue(std::string()));
				std::vector<rclcpp::Parameter> parameters{rclcpp::Parameter("robot_description", m_urdf),
					rclcpp::Parameter("robot_description_semantic", m_srdf)};
				if (auto listed = MoveGroupParameters::list(base, "robot_description_kinematics"))
					for (const auto& name : *listed)
					{
						if (!m_node->has_parameter(name))
							m_node->declare_parameter(name, rclcpp::ParameterValue(std::string()));
						if (auto value = MoveGroupParameters::read(base, name))
							parameters.emplace_back(name, *value);
					}
				for (const auto& result : m_node->set_parameters(parameters))
					if (!result.successful)
						throw std::runtime_error(result.reason);
				m_parametersCopied = true;
				return true;
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, kCategory, std::string("couldn't set parameters: ") + e.what());
				return false;
			}
		}
	};

	std::string MoveItControlStream::namespaceBase(const std::string& ns)
	{
		std::string base = ns;
		while (!base.empty() && base.back() == '/')
			base.pop_back();
		if (!base.empty() && base.front() != '/')
			base.insert(base.begin(), '/');
		return base;
	}

	std::string MoveItControlStream::jointStatesTopic(const std::string& ns)
	{
		return namespaceBase(ns) + "/joint_states";
	}

	std::string MoveItControlStream::displayedPathTopic(const std::string& ns)
	{
		return namespaceBase(ns) + "/move_group/display_planned_path";
	}

	std::string MoveItControlStream::moveGroupParameterPath(const std::string& ns, const std::string& param)
	{
		return namespaceBase(ns) + "/move_group/" + trim(param, '/');
	}

	std::optional<std::string> MoveItControlStream::readRobotDescription(const std::string& ns, const std::string& param)
	{
		return MoveGroupParameters::read(ns, trim(param, '/'));
	}

	std::optional<std::string> MoveItControlStream::readRobotDescriptionSemantic(const std::string& ns, const std::string& param)
	{
		return readRobotDescription(ns, param);
	}

	bool MoveItControlStream::checkParameters(const std::string& ns, const std::string& urdfParam, const std::string& srdfParam)
	{
		return readRobotDescription(ns, urdfParam).has_value() && readRobotDescriptionSemantic(ns, srdfParam).has_value();
	}

	std::unique_ptr<MoveItControlStream> MoveItControlStream::loadFromParameterServer(const std::string& ns,
		const std::string& urdfParam, const std::string& srdfParam, const std::string& planningGroup, const std::string& name,
		std::string* whyWithoutRobot)
	{
		auto withoutRobot = [&](const std::string& why) {
			Log::log(Log::Error, kCategory, why);
			if (whyWithoutRobot)
				*whyWithoutRobot = why;
			return std::make_unique<MoveItControlStream>(nullptr, ns, urdfParam, srdfParam, planningGroup, name);
		};
		// Each description is read once per connect.
		const auto urdf = readRobotDescription(ns, urdfParam);
		const auto srdf = urdf ? readRobotDescriptionSemantic(ns, srdfParam) : std::nullopt;
		if (!urdf || !srdf)
			return withoutRobot("Cannot open stream: cannot find the parameters on the ROS network (no " +
				moveGroupParameterPath(ns, urdf ? srdfParam : urdfParam) + ")");
		bool urdfParses = false;
		try
		{
			urdfParses = urdf::parseURDF(*urdf) != nullptr;
		}
		catch (const std::exception&)
		{
		}
		if (!urdfParses)
			throw std::runtime_error("Could not parse URDF");
		std::vector<Robotics::SemanticGroup> groups;
		std::string srdfError;
		if (!Robotics::parseSemanticGroups(*srdf, groups, &srdfError))
			throw std::runtime_error("Could not parse SRDF");

		// An empty group stands for the robot's only planning group.
		std::string group = planningGroup;
		if (group.empty())
		{
			if (groups.size() != 1)
			{
				std::string names;
				for (const auto& g : groups)
					names += (names.empty() ? "" : ", ") + g.name;
				return withoutRobot("No planning group given and the robot has " + std::to_string(groups.size()) +
					" planning groups; choose one of: " + (names.empty() ? "(none)" : names));
			}
			group = groups.front().name;
		}
		if (std::none_of(groups.begin(), groups.end(), [&](const Robotics::SemanticGroup& g) { return g.name == group; }))
		{
			std::string names;
			for (const auto& g : groups)
				names += (names.empty() ? "" : ", ") + g.name;
			return withoutRobot("Cannot use the planning group " + group + ": it is not in the semantic description, whose groups are: " +
				(names.empty() ? "(none)" : names));
		}
		std::vector<std::string> frames;
		for (const auto& g : groups)
			if (g.name == group && !g.chains.empty())
				frames = {g.chains.front().first, g.chains.front().second, g.chains.front().second};
		std::string error;
		std::shared_ptr<const Robotics::RobotModel> model =
			Robotics::RobotModel::loadFromBuffers({}, *urdf, *srdf, group, frames, &error);
		if (!model)
			return withoutRobot("Cannot use the planning group " + group + ": " + error);
		auto stream = std::make_unique<MoveItControlStream>(
			std::make_shared<Robotics::RobotInstance>(model), ns, urdfParam, srdfParam, group, name);
		stream->m_impl->m_urdf = *urdf;
		stream->m_impl->m_srdf = *srdf;
		return stream;
	}

	MoveItControlStream::MoveItControlStream(std::shared_ptr<Robotics::RobotInstance> instance, const std::string& ns,
		const std::string& urdfParam, const std::string& srdfParam, const std::string& planningGroup, const std::string& name)
		: Robotics::RobotStateStream("MoveIt", 2, name), m_planningGroup(planningGroup), m_jointStatesTopic("joint_states"),
		  m_namespace(ns), m_urdfParameter(urdfParam), m_srdfParameter(srdfParam), m_impl(std::make_unique<Impl>(this))
	{
		init(std::move(instance));
	}

	MoveItControlStream::~MoveItControlStream()
	{
		try
		{
			closeAsync().get();
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, kCategory, std::string("Closing the stream failed: ") + e.what());
		}
		// A motion this stream started stops with it; the cancel is confirmed by move_group on
		// the interface's own connection, which outlives the stream until then.
		if (m_impl)
		{
			std::shared_ptr<MoveGroupInterface> mover;
			{
				std::lock_guard<std::mutex> lock(m_impl->m_planMutex);
				mover = std::move(m_impl->m_mover);
				m_impl->m_unsettled.reset();
			}
			if (mover)
				mover->cancelAsyncExecutions();
		}
		// The listeners stop delivering before the signals and members they use go.
		if (m_impl)
		{
			m_impl->stopSpinning();
			m_impl->m_jointStateListener.reset();
			m_impl->m_displayTrajectoryListener.reset();
		}
		m_impl.reset();
		newJointGoal.disconnectAll();
		newPlannedTrajectory.disconnectAll();
	}

	std::string MoveItControlStream::planningGroup() const
	{
		std::lock_guard<std::mutex> lock(m_planningGroupMutex);
		return m_planningGroup;
	}

	std::string MoveItControlStream::uuid() const
	{
		return std::to_string(reinterpret_cast<std::intptr_t>(this));
	}

	bool MoveItControlStream::openImpl()
	{
		if (!robotModelRef())
		{
			Log::log(Log::Error, kCategory, "Could not load model from parameter server");
			return false;
		}
		if (m_impl->moveGroup())
			return true;
		// The environment for ROS is set before ROS threads exist; once ROS runs it is left
		// alone, since those threads read it.
		if (!TessarynROSManager::isAlreadyInitialized())
			ROSPlugin::applySettings();
		TessarynROSManager::instance();
		Log::log(Log::Debug, kCategory, "Creating MoveGroupInterface node and reading parameters...");
		if (!m_impl->prepareNode(namespaceBase(m_namespace)))
			return false;
		Log::log(Log::Info, kInfoCategory, "MoveGroupInterface created successfully");

		const std::string jointTopic = namespaceBase(m_namespace) + "/" + trim(m_jointStatesTopic, '/');
		Log::log(Log::Info, kInfoCategory, "Subscribing to " + jointTopic);
		Impl* impl = m_impl.get();
		m_impl->m_jointStateListener = std::make_unique<SimpleROSListener<sensor_msgs::msg::JointState>>(jointTopic,
			"sensor_msgs/JointState", [impl](const sensor_msgs::msg::JointState& m) { impl->newJointStateAvailableCallback(m); }, 10);
		const std::string pathTopic = displayedPathTopic(m_namespace);
		Log::log(Log::Info, kInfoCategory, "Subscribing to " + pathTopic);
		m_impl->m_displayTrajectoryListener = std::make_unique<SimpleROSListener<moveit_msgs::msg::DisplayTrajectory>>(pathTopic,
			"moveit_msgs/DisplayTrajectory", [impl](const moveit_msgs::msg::DisplayTrajectory& m) { impl->displayedPathCallback(m); }, 10);
		return true;
	}

	bool MoveItControlStream::closeImpl() { return true; }

	bool MoveItControlStream::startImpl()
	{
		if (!m_impl->m_jointStateListener || !m_impl->m_jointStateListener->start())
		{
			Log::log(Log::Error, kCategory, "Could not subscribe to /joint_states topic");
			return false;
		}
		if (!m_impl->m_displayTrajectoryListener || !m_impl->m_displayTrajectoryListener->start())
		{
			Log::log(Log::Error, kCategory, "Could not subscribe to /move_group/display_planned_path topic");
			return false;
		}
		std::string group = planningGroup();
		if (group.empty())
		{
			const auto& names = robotModelRef()->planningGroupNames();
			if (names.empty())
			{
				Log::log(Log::Error, kCategory, "The robot has no planning group to activate");
				return false;
			}
			group = robotModelRef()->mainGroup().name().empty() ? names.front() : robotModelRef()->mainGroup().name();
			Log::log(Log::Warning, kInfoCategory, "No planning group specified; activating " + group);
		}
		return activatePlanningGroup(group);
	}

	bool MoveItControlStream::stopImpl()
	{
		if (m_impl->m_jointStateListener && !m_impl->m_jointStateListener->stop())
			return false;
		return !m_impl->m_displayTrajectoryListener || m_impl->m_displayTrajectoryListener->stop();
	}

	bool MoveItControlStream::activatePlanningGroup(const std::string& group)
	{
		Log::log(Log::Info, kInfoCategory, "Activating planning group " + group);
		Log::log(Log::Info, kInfoCategory, "Creating MoveGroupInterface...");
		if (!m_impl->m_node)
		{
			Log::log(Log::Error, kCategory, "MoveGroupInterface could not be created: the stream is not open");
			return false;
		}
		try
		{
			MoveGroupInterface::Options options(group, MoveGroupInterface::ROBOT_DESCRIPTION, namespaceBase(m_namespace));
			std::shared_ptr<MoveGroupInterface> moveGroup = std::make_shared<MoveGroupInterface>(
				m_impl->m_node, options, std::shared_ptr<tf2_ros::Buffer>(), rclcpp::Duration(kServerWait));
			{
				std::lock_guard<std::mutex> lock(m_impl->m_moveGroupMutex);
				std::swap(m_impl->m_moveGroup, moveGroup);
			}
			// The former interface goes here, or with the last request still using it.
			moveGroup.reset();
			{
				std::lock_guard<std::mutex> lock(m_planningGroupMutex);
				m_planningGroup = group;
			}
			Log::log(Log::Info, kInfoCategory, "MoveGroupInterface created");
			return true;
		}
		catch (const std::runtime_error& e)
		{
			Log::log(Log::Error, kCategory, std::string("MoveGroupInterface could not be created: ") + e.what());
			return false;
		}
	}

	MoveItControlStream::PlanResult MoveItControlStream::requestPlan(const Eigen::VectorXd& target)
	{
		PlanResult result;
		auto moveGroup = m_impl->moveGroupOrWarn();
		if (!moveGroup)
		{
			result.status = PlanStatus::MoveGroupNotInitialized;
			return result;
		}
		{
			std::lock_guard<std::mutex> lock(m_impl->m_planMutex);
			m_impl->m_plan.reset();
		}
		// MoveIt plans from the robot's state as it knows it; a path is only offered once it can be
		// shown from the state the operator sees.
		const std::string unknown = m_impl->whyNoRobotState();
		if (!unknown.empty())
		{
			Log::log(Log::Error, kCategory, "Not planning: " + unknown);
			result.status = PlanStatus::RobotStateUnknown;
			return result;
		}
		const auto* model = robotModelRef();
		// Every variable of the group takes the target's value of the model joint of its name.
		// A variable the target does not cover refuses the target: nobody asked for its value.
		std::vector<double> values;
		moveGroup->getJointValueTarget(values);
		const auto& variables = moveGroup->getVariableNames();
		std::string uncovered;
		for (size_t i = 0; i < variables.size(); ++i)
		{
			const int index = model->jointIndex(variables[i]);
			if (i < values.size() && index >= 0 && index < target.size())
				values[i] = target[index] / hostScale(*model, variables[i]);
			else
				uncovered += (uncovered.empty() ? "" : ", ") + variables[i];
		}
		if (!uncovered.empty() || values.size() != variables.size())
		{
			Log::log(Log::Error, kCategory, "Could not set joint position target: no target for " + uncovered);
			result.status = PlanStatus::TargetRejected;
			return result;
		}
		// A mimic joint follows its leader and is no target: a value for it that its leader's
		// does not give would be dropped without a word, so such a target is refused.
		const std::string follower = mimicMismatch(*model, target);
		if (!follower.empty())
		{
			Log::log(Log::Error, kCategory, "Could not set joint position target: " + follower);
			result.status = PlanStatus::TargetRejected;
			return result;
		}
		if (!moveGroup->setJointValueTarget(values))
		{
			Log::log(Log::Error, kCategory, "Could not set joint position target");
			result.status = PlanStatus::TargetRejected;
			return result;
		}
		MoveGroupInterface::Plan plan;
		const auto code = failureOnException("Planning failed: ", [&] { return moveGroup->plan(plan); });
		if (code.val != moveit_msgs::msg::MoveItErrorCodes::SUCCESS)
		{
			Log::log(Log::Error, kCategory, "Planning failed with code " + moveit::core::error_code_to_string(code));
			result.status = PlanStatus::PlanningFailed;
			result.errorCode = code;
			return result;
		}
		if (!m_impl->setPlan(plan))
		{
			Log::log(Log::Error, kCategory, "Not offering the plan: it cannot be shown (" + m_impl->whyNoRobotState() + ")");
			result.status = PlanStatus::RobotStateUnknown;
			return result;
		}
		std::lock_guard<std::mutex> lock(m_impl->m_planMutex);
		result.trajectory = m_impl->m_plannedTrajectory;
		result.status = PlanStatus::Success;
		return result;
	}

	bool MoveItControlStream::requestMove(std::string* why)
	{
		auto refuse = [why](const std::string& reason) {
			if (why)
				*why = reason;
			return false;
		};
		auto moveGroup = m_impl->moveGroupOrWarn();
		if (!moveGroup)
			return refuse("the move group is not initialized");
		// A path runs at most once, and only from where it starts: it is retired before it is
		// handed over, so that a late display of it cannot bring it back. One path is one goal:
		// while a goal is being handed over, or one given up on has no known fate, none is sent.
		moveit_msgs::msg::RobotTrajectory path;
		{
			std::lock_guard<std::mutex> lock(m_impl->m_planMutex);
			if (!m_impl->m_plan && !m_impl->m_trajectory)
				return false;
			if (m_impl->m_unsettled && !m_impl->m_unsettled->motionGivenUpOnPending())
				m_impl->m_unsettled.reset();
			const std::string blocker = m_impl->moveBlocker();
			if (!blocker.empty())
			{
				Log::log(Log::Error, kCategory, "Not moving: " + blocker);
				return false;
			}
			path = m_impl->m_plan ? m_impl->m_plan->trajectory_ : *m_impl->m_trajectory;
			const std::string stale = m_impl->staleJoints(path.joint_trajectory);
			if (!stale.empty())
			{
				const std::string reason = "the robot's current joint state is not known (no recent state of " + stale + ")";
				Log::log(Log::Error, kCategory, "Not moving: " + reason);
				return refuse(reason);
			}
			const std::string mismatch = m_impl->startMismatch(path.joint_trajectory);
			if (!mismatch.empty())
			{
				const std::string reason = "the motion does not start at the robot's current state (" + mismatch + "); plan again";
				Log::log(Log::Error, kCategory, "Not moving: " + reason);
				m_impl->retirePlanAndPath();
				return refuse(reason);
			}
			m_impl->retire(path.joint_trajectory);
			m_impl->m_moveInFlight = true;
		}
		const auto code =
			failureOnException("Could not hand the motion to MoveIt: ", [&] { return moveGroup->asyncExecute(path); });
		std::lock_guard<std::mutex> lock(m_impl->m_planMutex);
		m_impl->m_moveInFlight = false;
		if (code.val != moveit_msgs::msg::MoveItErrorCodes::SUCCESS)
		{
			// Given up on without an answer: move_group may still take it (it is then canceled);
			// the path waits until that is settled.
			if (code.val == moveit_msgs::msg::MoveItErrorCodes::TIMED_OUT)
				m_impl->m_unsettled = moveGroup;
			Log::log(Log::Error, kCategory, "MoveIt did not take the motion: " + moveit::core::error_code_to_string(code));
			return false;
		}
		m_impl->m_mover = moveGroup;
		m_impl->retirePlanAndPath();
		return true;
	}

	bool MoveItControlStream::requestStop()
	{
		auto moveGroup = m_impl->moveGroupOrWarn();
		if (!moveGroup)
			return false;
		Log::log(Log::Info, kInfoCategory, "Stopping current motion");
		try
		{
			moveGroup->stop();
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, kCategory, std::string("Could not ask MoveIt to stop: ") + e.what());
			return false;
		}
		std::lock_guard<std::mutex> lock(m_impl->m_planMutex);
		m_impl->retirePlanAndPath();
		m_impl->m_unsettled.reset();
		return true;
	}

	bool MoveItControlStream::canMove() const
	{
		std::lock_guard<std::mutex> lock(m_impl->m_planMutex);
		return (m_impl->m_plan.has_value() || m_impl->m_trajectory.has_value()) && m_impl->moveBlocker().empty() &&
			m_impl->whyNoRobotState().empty();
	}

	std::string MoveItControlStream::whyMoveUnavailable() const
	{
		std::lock_guard<std::mutex> lock(m_impl->m_planMutex);
		const std::string blocker = m_impl->moveBlocker();
		return blocker.empty() ? m_impl->whyNoRobotState() : blocker;
	}

	std::string MoveItControlStream::whyNoRobotState() const
	{
		return m_impl->whyNoRobotState();
	}
}
