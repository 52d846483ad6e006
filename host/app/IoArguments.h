#pragma once
#include <string>
#include <vector>

namespace Tessaryn
{
	class Algorithm;
	class Data;
	class MemImage;
} // namespace Tessaryn

namespace Tessaryn::HostApp
{
	/// Takes the arguments that address input/output algorithms out of `keyValues` and applies
	/// them: "location=PATH" sets an IO algorithm's location; "topics=A,B,..." selects those
	/// topics of an algorithm that keeps a "selectedTopics" list (one entry per topic, in the
	/// order given). Returns an empty text on success, else why not.
	std::string applyIoArguments(Algorithm& algorithm, std::vector<std::string>& keyValues);

	/// The keys `applyIoArguments` takes for this algorithm: "location" for an input/output
	/// algorithm, "topics" for one that keeps a topic selection.
	std::vector<std::string> ioKeyNames(Algorithm& algorithm);

	/// Those keys as `run ID --help` lists them, one a line with its value and what it takes.
	std::string describeIoKeys(Algorithm& algorithm, const std::string& indent);

	/// What an algorithm with a topic selection but no topics chosen yet will take once they
	/// are (its per-topic keys, and how to list them); empty otherwise.
	std::string ioKeysToCome(Algorithm& algorithm);

	/// One line about an output: kind, element count, element size and time range.
	std::string describeOutput(const Data& data);

	/// An image's size as every command writes it: "640x480, 3 channel(s), u8" (a third
	/// dimension when it has more than one slice).
	std::string imageSizeText(const MemImage& image);

	/// What a data kind or a stream state is, in words ("image stream", "running").
	std::string dataKindName(int kind);
	std::string streamStateName(int state);
} // namespace Tessaryn::HostApp
