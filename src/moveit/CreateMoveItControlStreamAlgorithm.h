#pragma once

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Config/Parameter.h>

#include <memory>
#include <string>

namespace Tessaryn::ROS
{
	class MoveItControlStream;

	/// "Robotics;Connect to MoveIt!": builds a MoveIt control stream from the robot
	/// descriptions of one MoveIt namespace and, by default, starts it.
	class CreateMoveItControlStreamAlgorithm : public Algorithm
	{
	public:
		/// Status when no usable stream came out: no robot could be read from the move group,
		/// or the stream could not be started. There is no output then.
		static constexpr int StartFailed = 2;

		CreateMoveItControlStreamAlgorithm();
		~CreateMoveItControlStreamAlgorithm() override;

		static bool createCompatible(const DataList& input, Algorithm** out);

		/// Status 1 while working, 0 on success. A description that does not parse leaves 1
		/// and no stream; a robot that cannot be read or a stream that cannot be started
		/// leaves `StartFailed` and no stream, and so does a planning group in which a goal could
		/// move no joint (each follows another or is held). `lastError()` then says why.
		void compute() override;
		OwningDataList takeOutput() override;
		const std::string& lastError() const { return m_lastError; }

		Parameter<std::string> moveItNamespace{"moveItNamespace", "/", this};
		Parameter<std::string> robotDescriptionParam{"robotDescriptionParam", "robot_description", this};
		Parameter<std::string> robotDescriptionSemanticParam{"robotDescriptionSemanticParam", "robot_description_semantic", this};
		Parameter<std::string> planningGroupName{"planningGroupName", "", this};
		Parameter<bool> start{"start", true, this};

	private:
		/// Drops the stream and sets `StartFailed`.
		void failed();

		std::unique_ptr<MoveItControlStream> m_stream;
		std::string m_lastError;
	};
}
