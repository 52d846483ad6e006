#include "moveit/MoveItControlStream.h"
#include "moveit/HeldPath.h"
#include "moveit/JointStateRecord.h"
#include "moveit/MoveGroupParameters.h"

#include "communication/SimpleROSListener.h"
#include "plugin/ROSPlugin.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Robotics/RobotModel.h>
#include <Tessaryn/Threading/StoppableThread.h>
#include <Tessaryn/Util/String.h>

#include <moveit/move_group_interface/move_group_interface.h>
#include <moveit_msgs/msg/display_trajectory.hpp>
#include <urdf_parser/urdf_parser.h>
#include <sensor_msgs/msg/joint_state.hpp>

#include "rclcpp/rclcpp.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		const char* const kControlStreamLog = "ROS.MoveItControlStream";
		const char* const kInfoCategory = "MoveItControlStream";
		using moveit::planning_interface::MoveGroupInterface;

		/// How long the move-group interface waits for move_group when it is made.
		constexpr std::chrono::seconds kServerWait{5};
		/// How long the kinematics parameters of move_group may take to be read.
		constexpr std::chrono::seconds kKinematicsWait{6};
		/// How long an idle spin pass waits for work; a stop wakes it through the executor's cancel.
		constexpr std::chrono::seconds kSpinWait{1};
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
				Log::log(Log::Error, kControlStreamLog, what + std::string(e.what()));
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
		// What the joint states told of each joint, and the path a Move runs with its checks; both
		// are shared by the caller's thread and the spin thread, and guard themselves.
		std::unique_ptr<JointStateRecord> m_joints;
		std::unique_ptr<HeldPath> m_held;
		// The last displayed path not taken, said once however often it is displayed again.
		std::mutex m_refusedMutex;
		std::vector<moveit_msgs::msg::RobotTrajectory> m_lastRefused;
		// Joints already reported as never heard of, or as no longer heard.
		std::mutex m_reportMutex;
		std::set<std::string> m_reportedUnknown;
		std::set<std::string> m_reportedSilent;
		// The interface that started the last motion: removing the stream cancels that motion.
		std::mutex m_moverMutex;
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
				Log::log(Log::Warning, kControlStreamLog, "Move group not initialized");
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

		/// The robot's model-order host positions from every joint's last known position; empty
		/// while a joint with a variable was never heard of (it is unknown, never taken as 0).
		std::optional<Eigen::VectorXd> knownHostPositions()
		{
			std::vector<std::string> unknown;
			auto values = m_joints->hostPositions(&unknown);
			std::vector<std::string> newlyUnknown;
			{
				std::lock_guard<std::mutex> lock(m_reportMutex);
				for (const auto& name : unknown)
					if (m_reportedUnknown.insert(name).second)
						newlyUnknown.push_back(name);
			}
			for (const auto& name : newlyUnknown)
				Log::log(Log::Error, kControlStreamLog, "Could not find joint " + name + " in the joint states; no robot state until it is heard of");
			return values;
		}

		/// Joint states keep coming without joints of the model (a driver that went silent beside
		/// another publisher, or one that renamed its joints): said once until they are heard again.
		void reportSilentJoints(JointStateRecord::Clock::time_point now)
		{
			const auto silent = m_joints->silentModelJoints(now);
			std::vector<std::string> newlySilent;
			{
				std::lock_guard<std::mutex> lock(m_reportMutex);
				for (auto it = m_reportedSilent.begin(); it != m_reportedSilent.end();)
					it = std::find(silent.begin(), silent.end(), *it) == silent.end() ? m_reportedSilent.erase(it) : std::next(it);
				for (const auto& name : silent)
					if (m_reportedSilent.insert(name).second)
						newlySilent.push_back(name);
			}
			if (newlySilent.empty())
				return;
			const auto strangers = m_joints->strangers(now);
			Log::log(Log::Error, kControlStreamLog, "The joint states no longer carry " + String::join(newlySilent, ", ") +
				", which the robot model expects" +
				(strangers.empty() ? std::string() : " (they name " + String::join(strangers, ", ") + ", which the robot description does not have)") +
				"; nothing is planned or moved until they are heard again");
		}

		void newJointStateAvailableCallback(const sensor_msgs::msg::JointState& msg)
		{
			const auto now = JointStateRecord::Clock::now();
			m_joints->hear(msg.name, msg.position, now);
			if (!model() || m_owner->currentState() != Stream::Running)
				return;
			reportSilentJoints(now);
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
			// Several trajectories are one path in turns: a Move runs one trajectory, so such a
			// display is refused whole, never taken in part.
			if (msg.trajectory.size() > 1)
			{
				reportRefused(
					msg.trajectory, "is made of " + std::to_string(msg.trajectory.size()) + " trajectories, which a Move does not run as one path");
				return;
			}
			const auto& path = msg.trajectory.front();
			// A path without waypoints or joints shows nothing and cannot run; the display of a path
			// that was executed or dropped may come late: it is old news.
			if (path.joint_trajectory.points.empty() || path.joint_trajectory.joint_names.empty() || m_held->retired(path))
				return;
			// A path is held for moving only once it is shown: the robot moves along what the
			// operator saw, which needs the robot's current state. Whoever planned it (also another
			// MoveIt client), it is the path shown from now on, so it is the one a Move runs, unless
			// a Move could not run it: then the path held stays, and nothing of it is shown.
			Eigen::VectorXd last;
			auto tracking = model() ? toTrackingData(path.joint_trajectory, &last) : nullptr;
			if (!tracking)
				return;
			std::string why;
			const auto display = m_held->holdDisplayed(path, tracking, *m_joints, &why);
			if (display == HeldPath::Display::Refused)
				reportRefused(msg.trajectory, why);
			if (display != HeldPath::Display::New && display != HeldPath::Display::Same)
				return;
			if (display == HeldPath::Display::New)
			{
				std::lock_guard<std::mutex> lock(m_refusedMutex);
				m_lastRefused.clear();
			}
			m_owner->newJointGoal.emitSignal(last);
			m_owner->newPlannedTrajectory.emitSignal(tracking);
		}

		/// One line for a displayed path not taken; the same path displayed again right after is not said again.
		void reportRefused(const std::vector<moveit_msgs::msg::RobotTrajectory>& paths, const std::string& why)
		{
			{
				std::lock_guard<std::mutex> lock(m_refusedMutex);
				if (m_lastRefused.size() == paths.size() && std::equal(paths.begin(), paths.end(), m_lastRefused.begin(), HeldPath::same))
					return;
				m_lastRefused = paths;
			}
			std::string what;
			for (const auto& path : paths)
			{
				const auto& joints = path.joint_trajectory;
				what += (what.empty() ? "" : "; ") + std::to_string(joints.points.size()) +
					(joints.points.size() == 1 ? " waypoint of " : " waypoints of ") + String::join(joints.joint_names, ", ");
			}
			if (paths.size() > 1)
				what = std::to_string(paths.size()) + " trajectories: " + what;
			const bool held = m_held->holds();
			Log::log(Log::Warning, kControlStreamLog, "Not taking the path MoveIt displayed (" + what + "): it " + why +
				(held ? "; Move still runs the path held before" : "; no path is held"));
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
							Log::log(Log::Error, kControlStreamLog, std::string("A callback of the MoveIt node failed: ") + e.what());
						}
						catch (...)
						{
							Log::log(Log::Error, kControlStreamLog, "A callback of the MoveIt node failed");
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
				// Read in one request: each request finds the move_group's parameter service anew.
				const auto listed = MoveGroupParameters::list(base, "robot_description_kinematics");
				if (listed && !listed->empty())
				{
					const auto values = MoveGroupParameters::readAll(base, *listed, kKinematicsWait, [] { return false; });
					for (size_t i = 0; i < listed->size(); ++i)
					{
						const auto& name = (*listed)[i];
						if (!m_node->has_parameter(name))
							m_node->declare_parameter(name, rclcpp::ParameterValue(std::string()));
						if (values && i < values->size() && (*values)[i])
							parameters.emplace_back(name, *(*values)[i]);
					}
				}
				for (const auto& result : m_node->set_parameters(parameters))
					if (!result.successful)
						throw std::runtime_error(result.reason);
				m_parametersCopied = true;
				return true;
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, kControlStreamLog, std::string("couldn't set parameters: ") + e.what());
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
			Log::log(Log::Error, kControlStreamLog, why);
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
		m_impl->m_joints = std::make_unique<JointStateRecord>(robotModel());
		m_impl->m_held = std::make_unique<HeldPath>(robotModel());
	}

	MoveItControlStream::~MoveItControlStream()
	{
		try
		{
			closeAsync().get();
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, kControlStreamLog, std::string("Closing the stream failed: ") + e.what());
		}
		// A motion this stream started stops with it; the cancel is confirmed by move_group on
		// the interface's own connection, which outlives the stream until then.
		if (m_impl)
		{
			std::shared_ptr<MoveGroupInterface> mover;
			{
				std::lock_guard<std::mutex> lock(m_impl->m_moverMutex);
				mover = std::move(m_impl->m_mover);
			}
			m_impl->m_held->releaseHoldBack();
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
			Log::log(Log::Error, kControlStreamLog, "Could not load model from parameter server");
			return false;
		}
		if (m_impl->moveGroup())
			return true;
		// The environment for ROS is set before ROS threads exist; once ROS runs it is left
		// alone, since those threads read it.
		if (!TessarynROSManager::isAlreadyInitialized())
			ROSPlugin::applySettings();
		TessarynROSManager::instance();
		Log::log(Log::Debug, kControlStreamLog, "Creating MoveGroupInterface node and reading parameters...");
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
			Log::log(Log::Error, kControlStreamLog, "Could not subscribe to /joint_states topic");
			return false;
		}
		if (!m_impl->m_displayTrajectoryListener || !m_impl->m_displayTrajectoryListener->start())
		{
			Log::log(Log::Error, kControlStreamLog, "Could not subscribe to /move_group/display_planned_path topic");
			return false;
		}
		std::string group = planningGroup();
		if (group.empty())
		{
			const auto& names = robotModelRef()->planningGroupNames();
			if (names.empty())
			{
				Log::log(Log::Error, kControlStreamLog, "The robot has no planning group to activate");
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
			Log::log(Log::Error, kControlStreamLog, "MoveGroupInterface could not be created: the stream is not open");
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
			Log::log(Log::Error, kControlStreamLog, std::string("MoveGroupInterface could not be created: ") + e.what());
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
		// A goal reaches every server of its action: with two move_groups of one name, both would
		// plan (and display what they planned).
		const std::string several = whySeveralMoveGroups();
		if (!several.empty())
		{
			Log::log(Log::Error, kControlStreamLog, "Not planning: " + several);
			result.status = PlanStatus::SeveralMoveGroups;
			return result;
		}
		// MoveIt plans from the robot's state as it knows it; a path is only offered once it can be
		// shown from the state the operator sees, as it is now.
		const std::string notCurrent = whyNoRobotState();
		if (!notCurrent.empty())
		{
			Log::log(Log::Error, kControlStreamLog, "Not planning: " + notCurrent);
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
			Log::log(Log::Error, kControlStreamLog, "Could not set joint position target: no target for " + uncovered);
			result.status = PlanStatus::TargetRejected;
			return result;
		}
		// A mimic joint follows its leader and is no target: a value for it that its leader's
		// does not give would be dropped without a word, so such a target is refused.
		const std::string follower = mimicMismatch(*model, target);
		if (!follower.empty())
		{
			Log::log(Log::Error, kControlStreamLog, "Could not set joint position target: " + follower);
			result.status = PlanStatus::TargetRejected;
			return result;
		}
		if (!moveGroup->setJointValueTarget(values))
		{
			Log::log(Log::Error, kControlStreamLog, "Could not set joint position target");
			result.status = PlanStatus::TargetRejected;
			return result;
		}
		MoveGroupInterface::Plan plan;
		const auto code = failureOnException("Planning failed: ", [&] { return moveGroup->plan(plan); });
		if (code.val != moveit_msgs::msg::MoveItErrorCodes::SUCCESS)
		{
			Log::log(Log::Error, kControlStreamLog, "Planning failed with code " + moveit::core::error_code_to_string(code));
			result.status = PlanStatus::PlanningFailed;
			result.errorCode = code;
			return result;
		}
		// A plan that describes no single motion the robot could make is never offered.
		const std::string malformed = m_impl->m_held->whyMalformed(plan.trajectory_);
		if (!malformed.empty())
		{
			Log::log(Log::Error, kControlStreamLog, "Not offering the plan: it " + malformed);
			result.status = PlanStatus::PlanningFailed;
			return result;
		}
		// Held only with the path that shows it: the robot moves along what was shown.
		auto tracking = m_impl->toTrackingData(plan.trajectory_.joint_trajectory);
		if (!tracking)
		{
			Log::log(Log::Error, kControlStreamLog, "Not offering the plan: it cannot be shown (" + whyNoRobotState() + ")");
			result.status = PlanStatus::RobotStateUnknown;
			return result;
		}
		m_impl->m_held->holdPlan(plan.trajectory_, tracking);
		result.trajectory = tracking;
		result.status = PlanStatus::Success;
		return result;
	}

	bool MoveItControlStream::requestMove(std::string* why, std::uint64_t shownPath)
	{
		auto refuse = [why](const std::string& reason) {
			if (why)
				*why = reason;
			return false;
		};
		auto moveGroup = m_impl->moveGroupOrWarn();
		if (!moveGroup)
			return refuse("the move group is not initialized");
		// Both move_groups of one name would run the path: it stays held until one answers.
		const std::string several = whySeveralMoveGroups();
		if (!several.empty() && m_impl->m_held->holds())
		{
			Log::log(Log::Error, kControlStreamLog, "Not moving: " + several);
			return refuse(several);
		}
		// Which path goes, and whether it may go now, is the held path's rule.
		moveit_msgs::msg::RobotTrajectory path;
		const auto decision = m_impl->m_held->beginMove(*m_impl->m_joints, JointStateRecord::Clock::now(), shownPath, path);
		if (decision.verdict == HeldPath::Verdict::Nothing)
			return false;
		if (decision.verdict != HeldPath::Verdict::Go)
		{
			Log::log(Log::Error, kControlStreamLog, "Not moving: " + decision.why);
			return refuse(decision.why);
		}
		const auto code =
			failureOnException("Could not hand the motion to MoveIt: ", [&] { return moveGroup->asyncExecute(path); });
		const bool taken = code.val == moveit_msgs::msg::MoveItErrorCodes::SUCCESS;
		// Given up on without an answer: move_group may still take it (it is then canceled); no
		// path goes until that is settled. Held back before the hand-over ends, so no other caller
		// slips in between.
		if (code.val == moveit_msgs::msg::MoveItErrorCodes::TIMED_OUT)
			m_impl->m_held->holdBackWhile([moveGroup] { return moveGroup->motionGivenUpOnPending(); });
		m_impl->m_held->endMove(taken);
		if (!taken)
		{
			Log::log(Log::Error, kControlStreamLog, "MoveIt did not take the motion: " + moveit::core::error_code_to_string(code));
			return false;
		}
		std::lock_guard<std::mutex> lock(m_impl->m_moverMutex);
		m_impl->m_mover = moveGroup;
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
			Log::log(Log::Error, kControlStreamLog, std::string("Could not ask MoveIt to stop: ") + e.what());
			return false;
		}
		m_impl->m_held->drop();
		m_impl->m_held->releaseHoldBack();
		return true;
	}

	bool MoveItControlStream::canMove() const
	{
		return m_impl->m_held->check(*m_impl->m_joints, JointStateRecord::Clock::now()).verdict == HeldPath::Verdict::Go &&
			whySeveralMoveGroups().empty();
	}

	std::string MoveItControlStream::whyMoveUnavailable() const
	{
		const auto decision = m_impl->m_held->check(*m_impl->m_joints, JointStateRecord::Clock::now());
		if (decision.verdict == HeldPath::Verdict::Nothing)
			return {};
		const std::string several = whySeveralMoveGroups();
		return several.empty() ? decision.why : several;
	}

	std::string MoveItControlStream::whySeveralMoveGroups() const
	{
		const auto moveGroup = m_impl->moveGroup();
		if (!moveGroup)
			return {};
		std::string why;
		try
		{
			why = moveGroup->whySeveralServers();
		}
		catch (const std::exception& e)
		{
			// The graph could not be read: no goal goes blind.
			why = std::string("the move_group servers could not be counted: ") + e.what();
		}
		return why.empty() ? why : why + "; nothing is planned or moved until one answers";
	}

	std::string MoveItControlStream::whyNoRobotState() const
	{
		return m_impl->m_joints->whyNotCurrent(JointStateRecord::Clock::now());
	}

	MoveItControlStream::ShownPath MoveItControlStream::heldPath() const
	{
		const auto held = m_impl->m_held->shown();
		return ShownPath{held.id, held.trajectory};
	}
}
