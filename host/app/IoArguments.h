#pragma once
#include <string>
#include <vector>

namespace Tessaryn
{
	class Algorithm;
	class Data;
} // namespace Tessaryn

namespace Tessaryn::HostApp
{
	/// Takes the arguments that address input/output algorithms out of `keyValues` and applies
	/// them: "location=PATH" sets an IO algorithm's location; "topics=A,B,..." selects those
	/// topics of an algorithm that keeps a "selectedTopics" list (one entry per topic, in the
	/// order given). Returns an empty text on success, else why not.
	std::string applyIoArguments(Algorithm& algorithm, std::vector<std::string>& keyValues);

	/// One line about an output: kind, element count, element size and time range.
	std::string describeOutput(const Data& data);
} // namespace Tessaryn::HostApp
