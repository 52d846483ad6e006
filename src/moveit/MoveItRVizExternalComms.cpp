/*
 * Publishes robot states from the host's robot-state stream as a MoveIt `RobotState` message on
 * RViz's custom-goal-state topic. `startImpl` builds and starts a publisher, `stopImpl` takes it
 * away, and `sendStreamData` converts one sample and hands it to whichever publisher is current.
 * Every access to the publisher goes through one mutex, because senders can run on other threads
 * while the host starts or stops the stream. The base stream is given a connection that reports
 * success for every call, since all real output goes through the publisher.
 */
#include "moveit/MoveItRVizExternalComms.h"

#include "communication/SimpleROSPublisher.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Robotics/RobotStateStream.h>

#include <moveit_msgs/msg/robot_state.hpp>

#include <mutex>

namespace Tessaryn
{
	// Every method of this connection returns true, so the base stream's connection handling
	// always succeeds and leaves publishing to the stream.
	ROSOutputConnection dummyROSOutputConnection;
}

namespace Tessaryn::ROS
{
	namespace
	{
		// Log category used for every message this stream writes.
		const char* const kRVizCommsLog = "ROS.MoveItRVizExternalComms";
		using Publisher = SimpleROSPublisher<moveit_msgs::msg::RobotState>;
	}

	// Holds the publisher and its lock behind the pointer, so the header does not need the ROS or
	// mutex headers.
	struct MoveItRVizExternalComms::Impl
	{
		// Sends may come from the user-interface thread and the ROS thread while the host
		// starts or stops the stream on its worker.
		mutable std::mutex mutex;
		// Null while the stream is stopped; a new one is installed at each start.
		std::unique_ptr<SimpleROSPublisherInterface> publisher;
	};

	MoveItRVizExternalComms::MoveItRVizExternalComms(const std::string& name)
		: OutStream(dummyROSOutputConnection, name), m_impl(std::make_unique<Impl>())
	{
	}

	MoveItRVizExternalComms::~MoveItRVizExternalComms()
	{
		// A destructor must not throw, so a failure while closing is logged and then swallowed.
		try
		{
			// Waits for the asynchronous close to finish, so no publisher outlives the object.
			closeAsync().get();
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, kRVizCommsLog, std::string("Closing failed: ") + e.what());
		}
		// After this, `isRunning` takes its null check and reports false.
		m_impl.reset();
	}

	bool MoveItRVizExternalComms::startImpl()
	{
		// The publisher checks the graph against the type this stream publishes: a topic
		// that carries anything else is refused rather than adopted.
		auto publisher = std::make_unique<Publisher>(Topic, "moveit_msgs/RobotState", 10);
		// The publisher is started before the lock is taken, so senders are not blocked while it
		// starts. Any earlier publisher is destroyed by the assignment below, while the lock is
		// held.
		publisher->start();
		{
			std::lock_guard<std::mutex> lock(m_impl->mutex);
			m_impl->publisher = std::move(publisher);
		}
		// The result reports whether the new publisher actually came up.
		return isRunning();
	}

	bool MoveItRVizExternalComms::stopImpl()
	{
		// The publisher is moved out under the lock and destroyed after the lock is released, so a
		// sender waiting on the lock is not held up by the shutdown.
		std::unique_ptr<SimpleROSPublisherInterface> old;
		{
			std::lock_guard<std::mutex> lock(m_impl->mutex);
			old = std::move(m_impl->publisher);
		}
		old.reset();
		return !isRunning();
	}

	bool MoveItRVizExternalComms::isRunning() const
	{
		// Guards calls made after the destructor has reset `m_impl`.
		if (!m_impl)
			return false;
		std::lock_guard<std::mutex> lock(m_impl->mutex);
		return m_impl->publisher && m_impl->publisher->isRunning();
	}

	void MoveItRVizExternalComms::sendStreamData(const std::shared_ptr<const StreamData>& data) const
	{
		if (!isRunning())
		{
			Log::log(Log::Warning, kRVizCommsLog, "The stream is not running; dropping data");
			return;
		}
		auto sample = std::dynamic_pointer_cast<const Robotics::RobotStateStreamData>(data);
		// The sample must carry a state, a robot instance and a model, because the joint layout
		// comes from the model.
		if (!sample || !sample->state() || !sample->state()->robotInstance() || !sample->state()->robotInstance()->robotModel())
		{
			Log::log(Log::Error, kRVizCommsLog, "Dropping data of unexpected type. Expected RobotStateStreamData");
			return;
		}
		const auto& state = *sample->state();
		const auto& model = *state.robotInstance()->robotModel();
		const auto joints = model.mainGroup().segments().joints(true);
		const auto names = model.jointNames(true);
		const Eigen::VectorXd& positions = state.jointPositions();
		// Names and positions are both read by joint index. For example, 6 joints with only 5
		// positions drops the sample rather than reading past the end.
		if (static_cast<size_t>(positions.size()) < joints.size() || names.size() < joints.size())
		{
			Log::log(Log::Error, kRVizCommsLog,
				"Dropping a robot state with " + std::to_string(positions.size()) + " joint positions for " +
					std::to_string(joints.size()) + " joints");
			return;
		}
		moveit_msgs::msg::RobotState message;
		for (size_t i = 0; i < joints.size(); ++i)
		{
			message.joint_state.name.push_back(names[i]);
			const double value = positions[static_cast<Eigen::Index>(i)];
			// Prismatic values are divided by 1000 because ROS lengths are in metres; for example,
			// 250 is sent as 0.25. Every other joint value is sent as it is.
			message.joint_state.position.push_back(joints[i].type() == Robotics::PrismaticJoint ? value / 1000.0 : value);
		}
		// Marks the message as a full state, not a change against an earlier one.
		message.is_diff = false;
		std::lock_guard<std::mutex> lock(m_impl->mutex);
		// The publisher is stored through its interface, so the typed `publish` needs a cast. If
		// the stream stopped after the running check above, the pointer is null, the cast yields
		// null, and the sample is dropped with this log line.
		auto* publisher = dynamic_cast<Publisher*>(m_impl->publisher.get());
		if (!publisher)
		{
			Log::log(Log::Error, kRVizCommsLog, "Unexpected publisher type");
			return;
		}
		publisher->publish(message);
	}
}
