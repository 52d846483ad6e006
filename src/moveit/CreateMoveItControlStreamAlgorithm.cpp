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
		try
		{
			m_stream = MoveItControlStream::loadFromParameterServer(moveItNamespace.value(), robotDescriptionParam.value(),
				robotDescriptionSemanticParam.value(), planningGroupName.value(), "MoveIt! Control Stream");
		}
		catch (const std::exception& e)
		{
			// A remote description that does not parse is the user's to fix, not a crash.
			m_lastError = e.what();
			Log::log(Log::Error, "ROS.MoveItControlStream", m_lastError);
			return;
		}
		if (start.value())
		{
			bool started = false;
			try
			{
				started = m_stream->startAsync().get();
			}
			catch (const std::exception& e)
			{
				m_lastError = std::string("Could not start the MoveIt control stream: ") + e.what();
				Log::log(Log::Error, "ROS.MoveItControlStream", m_lastError);
				setStatus(StartFailed);
				return;
			}
			if (!started)
			{
				m_lastError = m_stream->robotModelRef() ? "Could not start the MoveIt control stream (see the log)"
														: "Could not read a usable robot from the move group (see the log)";
				setStatus(StartFailed);
				return;
			}
		}
		setStatus(0);
	}

	OwningDataList CreateMoveItControlStreamAlgorithm::takeOutput()
	{
		OwningDataList list;
		list.add(std::move(m_stream));
		return list;
	}
}
