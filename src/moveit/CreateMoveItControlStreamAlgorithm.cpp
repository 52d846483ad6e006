#include "moveit/CreateMoveItControlStreamAlgorithm.h"

#include "moveit/MoveItControlStream.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/DataList.h>

namespace Tessaryn::ROS
{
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
