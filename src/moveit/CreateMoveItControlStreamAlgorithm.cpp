#include "moveit/CreateMoveItControlStreamAlgorithm.h"

#include "moveit/MoveItControlStream.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Robotics/RobotModel.h>

namespace Tessaryn::ROS
{
	namespace
	{
		/// Why a goal of the planning group could move nothing: each of its joints follows another
		/// or is held where the robot is. Empty when a goal can set one of them.
		std::string nothingToPlan(const Robotics::RobotModel& model)
		{
			std::string reasons;
			for (const auto& j : model.mainGroup().segments().joints(true))
			{
				if (j.settable())
					return {};
				reasons += reasons.empty() ? ": " : "; ";
				if (j.mimic())
					reasons += j.name() + " follows " + j.mimic()->leader +
						(model.jointIndex(j.mimic()->leader) < 0 ? ", which is not in the group" : "");
				else
					reasons += j.name() + " mimics " + (j.heldMimic() ? j.heldMimic()->leader : std::string()) +
						", which cannot be followed";
			}
			return "The planning group " + model.mainGroup().name() + " has no joint a goal can move" + reasons +
				". Choose a group that holds the joints they follow";
		}
	}

	CreateMoveItControlStreamAlgorithm::CreateMoveItControlStreamAlgorithm()
	{
		moveItNamespace.setLabel("Namespace");
		robotDescriptionParam.setLabel("URDF Parameter");
		robotDescriptionSemanticParam.setLabel("SRDF Parameter");
		planningGroupName.setLabel("Planning group");
		start.setLabel("Start");
	}

	CreateMoveItControlStreamAlgorithm::~CreateMoveItControlStreamAlgorithm() { m_stream.reset(); }

	bool CreateMoveItControlStreamAlgorithm::createCompatible(const DataList& input, Algorithm** out)
	{
		if (input.size() != 0)
			return false;
		if (out)
			*out = new CreateMoveItControlStreamAlgorithm();
		return true;
	}

	void CreateMoveItControlStreamAlgorithm::compute()
	{
		setStatus(1);
		m_lastError.clear();
		m_stream.reset();
		std::string whyWithoutRobot;
		try
		{
			m_stream = MoveItControlStream::loadFromParameterServer(moveItNamespace.value(), robotDescriptionParam.value(),
				robotDescriptionSemanticParam.value(), planningGroupName.value(), "MoveIt! Control Stream", &whyWithoutRobot);
		}
		catch (const std::exception& e)
		{
			// A remote description that does not parse is the user's to fix, not a crash.
			m_lastError = e.what();
			Log::log(Log::Error, "ROS.MoveItControlStream", m_lastError);
			return;
		}
		// A stream without a robot can never open, whether it is started now or later: it is
		// a failed connect, and nothing is handed out.
		if (!m_stream->robotModelRef())
		{
			m_lastError = whyWithoutRobot.empty() ? "Could not read a usable robot from the move group" : whyWithoutRobot;
			failed();
			return;
		}
		// A group whose goals could move nothing would offer Plan and always fail: it is refused here, with the reason.
		m_lastError = nothingToPlan(*m_stream->robotModelRef());
		if (!m_lastError.empty())
		{
			Log::log(Log::Error, "ROS.MoveItControlStream", m_lastError);
			failed();
			return;
		}
		if (start.value())
		{
			bool started = false;
			try
			{
				started = m_stream->startAsync().get();
				if (!started)
					m_lastError = "Could not start the MoveIt control stream (see the log)";
			}
			catch (const std::exception& e)
			{
				m_lastError = std::string("Could not start the MoveIt control stream: ") + e.what();
				Log::log(Log::Error, "ROS.MoveItControlStream", m_lastError);
			}
			if (!started)
			{
				failed();
				return;
			}
		}
		setStatus(0);
	}

	void CreateMoveItControlStreamAlgorithm::failed()
	{
		m_stream.reset();
		setStatus(StartFailed);
	}

	OwningDataList CreateMoveItControlStreamAlgorithm::takeOutput()
	{
		OwningDataList list;
		list.add(std::move(m_stream));
		return list;
	}
}
