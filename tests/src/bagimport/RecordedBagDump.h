#pragma once
// What the independent bag readers of the recording tests print (dump_recorded_mcap.mjs,
// dump_recorded_db3.py): one line per message, "topic type time name=value ...".

#include "TestEnv.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace RecordedBagDump
{
	struct Message
	{
		std::string topic;
		std::string type;
		std::map<std::string, std::string> fields;

		/// A field's comma-separated numbers ("nan" for NaN).
		std::vector<double> numbers(const std::string& name) const
		{
			std::vector<double> out;
			std::stringstream list(fields.count(name) ? fields.at(name) : std::string());
			for (std::string item; std::getline(list, item, ',');)
				out.push_back(item == "nan" || item == "NaN" ? std::numeric_limits<double>::quiet_NaN() : std::stod(item));
			return out;
		}
	};

	/// Runs a reader's command and takes the messages it printed.
	inline std::vector<Message> run(const std::string& command)
	{
		std::string out;
		EXPECT_EQ(HostTest::runCommand(command, out), 0) << command << "\n" << out;
		std::vector<Message> messages;
		std::stringstream lines(out);
		for (std::string line; std::getline(lines, line);)
		{
			std::stringstream words(line);
			Message m;
			std::string time;
			words >> m.topic >> m.type >> time;
			for (std::string word; words >> word;)
			{
				const size_t eq = word.find('=');
				m.fields[eq == std::string::npos ? word : word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
			}
			messages.push_back(std::move(m));
		}
		return messages;
	}

	/// A .db3 storage file as Python's sqlite3 and the CDR decoding of dump_recorded_db3.py read it.
	inline std::vector<Message> readDb3(const std::filesystem::path& file)
	{
		return run("'" + HostTest::env("PYTHON") + "' '" + HostTest::env("DUMP_RECORDED_DB3") + "' '" + file.string() + "'");
	}

	inline std::vector<Message> onTopic(const std::vector<Message>& messages, const std::string& topic)
	{
		std::vector<Message> out;
		for (const auto& m : messages)
			if (m.topic == topic)
				out.push_back(m);
		return out;
	}

	/// Expects a PoseStamped in `frame` at `position` (metres), turned by `rotation` (the
	/// quaternion up to its sign).
	inline void expectPose(const Message& pose, const std::string& frame, const Eigen::Vector3d& position, const Eigen::Quaterniond& rotation)
	{
		EXPECT_EQ(pose.type, "geometry_msgs/PoseStamped");
		EXPECT_EQ(pose.fields.count("frame") ? pose.fields.at("frame") : "(none)", frame);
		const auto p = pose.numbers("p");
		const auto q = pose.numbers("q");
		ASSERT_EQ(p.size(), 3u);
		ASSERT_EQ(q.size(), 4u);
		for (int i = 0; i < 3; ++i)
			EXPECT_NEAR(p[static_cast<size_t>(i)], position[i], 1e-9) << "position " << i;
		const double sign = (q[3] < 0) == (rotation.w() < 0) ? 1.0 : -1.0;
		const double expected[4] = {rotation.x(), rotation.y(), rotation.z(), rotation.w()};
		for (size_t i = 0; i < 4; ++i)
			EXPECT_NEAR(sign * q[i], expected[i], 1e-9) << "quaternion " << i;
	}
}
