#pragma once

#include <Tessaryn/Streams/OutStream.h>

#include <memory>
#include <string>

namespace Tessaryn
{
	/// A connection that does nothing, for output streams that publish by themselves.
	class ROSOutputConnection : public OutputConnection
	{
	public:
		bool openConnection() override { return true; }
		bool closeConnection() override { return true; }
		bool isConnected() const override { return true; }
		bool isCompatible(Data::Kind) const override { return true; }
	};
	extern ROSOutputConnection dummyROSOutputConnection;
}

namespace Tessaryn::ROS
{
	/// Publishes robot states as RViz's custom MoveIt goal state
	/// ("/rviz/moveit/update_custom_goal_state", moveit_msgs/RobotState).
	class MoveItRVizExternalComms : public OutStream
	{
	public:
		static constexpr const char* Topic = "/rviz/moveit/update_custom_goal_state";

		explicit MoveItRVizExternalComms(const std::string& name);
		~MoveItRVizExternalComms() override;

		Kind kind() const override { return Unknown; }
		bool isRunning() const override;
		/// Converts one robot-state sample (host units) and publishes it (ROS units).
		void sendStreamData(const std::shared_ptr<const StreamData>& data) const override;

	protected:
		bool startImpl() override;
		bool stopImpl() override;

	private:
		struct Impl;
		std::unique_ptr<Impl> m_impl;
	};
}
