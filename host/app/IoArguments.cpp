/*
 * Handles the location and topics arguments of input/output algorithms, and puts data into words
 * for the host's messages. applyIoArguments takes those two keys out of the argument list and
 * leaves the rest there. It sets each location as it comes, and configures the topic selection
 * once all arguments are read. Topic state is always read back through a fresh copy of the
 * algorithm's configuration, as a selectedTopics list with one selectedTopic entry per item. The
 * description helpers turn image sets, tracking sequences, point clouds, data kinds and stream
 * states into short text.
 */
#include "IoArguments.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Data/PointCloud.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <cstdio>
#include <optional>
#include <sstream>

namespace Tessaryn::HostApp
{
	namespace
	{
		// Blank items are dropped, so "a,,b" gives two items, "a, " gives one, and an empty text
		// gives none.
		std::vector<std::string> splitCommas(const std::string& text)
		{
			std::vector<std::string> parts;
			std::stringstream in(text);
			// "a, b" lists the same two items as "a,b".
			for (std::string part; std::getline(in, part, ',');)
			{
				// Trims spaces and tabs at both ends: " b " has begin 1 and last 1, so its length
				// is 1 and it gives "b".
				const auto begin = part.find_first_not_of(" \t");
				if (begin != std::string::npos)
					parts.push_back(part.substr(begin, part.find_last_not_of(" \t") - begin + 1));
			}
			return parts;
		}

		const char* const kSelectedTopics = "selectedTopics";
		const char* const kSelectedTopic = "selectedTopic";

		// True for a selectedTopics list even when it is empty.
		bool hasTopicSelection(Algorithm& algorithm)
		{
			Properties config;
			algorithm.configuration(&config);
			return config.subProperties(kSelectedTopics) != nullptr;
		}

		/// The topics chosen, in their order.
		std::vector<std::string> selectedTopics(Algorithm& algorithm)
		{
			Properties config;
			algorithm.configuration(&config);
			std::vector<std::string> topics;
			// An entry without a selectedTopic value counts as an empty name, so the list keeps
			// its length and order.
			if (const Properties* list = config.subProperties(kSelectedTopics))
				for (const Properties* entry : list->subPropertiesList())
					topics.push_back(entry->param<std::string>(kSelectedTopic).value_or(std::string()));
			return topics;
		}

		// Three decimals: 1.23456 gives "1.235".
		std::string seconds(double s)
		{
			char buffer[64];
			std::snprintf(buffer, sizeof buffer, "%.3f", s);
			return buffer;
		}

		std::string pixelTypeName(PixelType t)
		{
			switch (t)
			{
			case PixelType::Byte: return "i8";
			case PixelType::UByte: return "u8";
			case PixelType::Short: return "i16";
			case PixelType::UShort: return "u16";
			case PixelType::Int: return "i32";
			case PixelType::UInt: return "u32";
			case PixelType::Float: return "f32";
			case PixelType::Double: return "f64";
			}
			// Reached only for a value outside the listed cases, which is then shown by its
			// number.
			return "pixel type " + std::to_string(static_cast<unsigned>(t));
		}

		std::string timeRange(double first, double last)
		{
			return ", time " + seconds(first) + " s to " + seconds(last) + " s";
		}
	} // namespace

	// A key is the text before the first '='; an argument without one is its own key, with an
	// empty value. A later topics argument replaces an earlier one. On an error keyValues is left
	// as it was, but a location already set stays set.
	std::string applyIoArguments(Algorithm& algorithm, std::vector<std::string>& keyValues)
	{
		std::vector<std::string> rest;
		std::optional<std::string> topicList;
		for (const auto& kv : keyValues)
		{
			const auto eq = kv.find('=');
			const std::string key = eq == std::string::npos ? kv : kv.substr(0, eq);
			const std::string value = eq == std::string::npos ? std::string() : kv.substr(eq + 1);
			if (key == "location")
			{
				auto* io = dynamic_cast<IoAlgorithm*>(&algorithm);
				if (!io)
					return "is no input/output algorithm: it takes no location";
				io->setLocation(value);
			}
			else if (key == "topics")
				topicList = value;
			else
				rest.push_back(kv);
		}
		// After the location, wherever the arguments put it: what a topic takes may depend on
		// what the file holds there.
		if (topicList)
		{
			if (!hasTopicSelection(algorithm))
				return "keeps no topic selection";
			// Only the list is configured, with each topic under its index: "topics=a, b" gives
			// selectedTopics/0 with "a" and selectedTopics/1 with "b".
			Properties p;
			Properties* list = p.addSubProperties(kSelectedTopics);
			const auto topics = splitCommas(*topicList);
			for (size_t i = 0; i < topics.size(); ++i)
				list->addSubProperties(std::to_string(i))->setParam(kSelectedTopic, topics[i]);
			algorithm.configure(&p);
		}
		// Only the keys not taken here remain for the caller.
		keyValues = rest;
		return {};
	}

	std::vector<std::string> ioKeyNames(Algorithm& algorithm)
	{
		std::vector<std::string> keys;
		// Uses the same two checks that make applyIoArguments accept each key.
		if (dynamic_cast<IoAlgorithm*>(&algorithm))
			keys.push_back("location");
		if (hasTopicSelection(algorithm))
			keys.push_back("topics");
		return keys;
	}

	std::string describeIoKeys(Algorithm& algorithm, const std::string& indent)
	{
		std::string out;
		if (auto* io = dynamic_cast<IoAlgorithm*>(&algorithm))
			out += indent + "location = " + io->location() + "  (a path: the file or folder it loads or saves)\n";
		if (!hasTopicSelection(algorithm))
			return out;
		// Joined by commas in selection order, the same form that topics= takes in.
		std::string topics;
		for (const auto& topic : selectedTopics(algorithm))
			topics += (topics.empty() ? "" : ",") + topic;
		out += indent + "topics = " + topics + "  (topic names separated by commas, read in this order; topic N of the list takes the keys " +
			kSelectedTopics + "/N/...)\n";
		return out;
	}

	std::string ioKeysToCome(Algorithm& algorithm)
	{
		// Empty when there is no selection or when topics are already chosen. A missing factory id
		// is written as ID.
		if (!hasTopicSelection(algorithm) || !selectedTopics(algorithm).empty())
			return {};
		const std::string id = algorithm.factoryInfo().id.empty() ? std::string("ID") : algorithm.factoryInfo().id;
		return std::string("once topics are chosen, each takes keys ") + kSelectedTopics + "/N/..., listed by 'run " + id +
			" location=PATH topics=A --help'";
	}

	std::string describeOutput(const Data& d)
	{
		// Image sets come first, then tracking sequences, then point clouds; any other data is
		// named only by its kind. The first image gives the size, and the first and last
		// timestamps give the range.
		if (auto* set = dynamic_cast<const SharedImageSet*>(&d))
		{
			std::string s = dynamic_cast<const TrackedSharedImageSet*>(set) ? "tracked image set" : "image set";
			s += ", " + std::to_string(set->size()) + " image(s)";
			if (auto* img = set->mem(0))
				s += ", " + imageSizeText(*img);
			if (!set->empty())
				s += timeRange(set->timestamp(0), set->timestamp(set->size() - 1));
			if (auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(set))
				s += ", " + std::to_string(tracked->numTracking()) + " tracking sequence(s)";
			return s;
		}
		if (auto* seq = dynamic_cast<const TrackingSequence*>(&d))
		{
			std::string s = "tracking sequence, " + std::to_string(seq->size()) + " sample(s)";
			if (seq->size() > 0)
				s += timeRange(seq->timestamp(0), seq->timestamp(seq->size() - 1));
			return s;
		}
		if (auto* cloud = dynamic_cast<const PointCloud*>(&d))
			return "point cloud, " + std::to_string(cloud->size()) + " point(s)";
		return dataKindName(d.kind());
	}

	std::string imageSizeText(const MemImage& image)
	{
		std::string s = std::to_string(image.width()) + "x" + std::to_string(image.height());
		// One slice gives "640x480"; 20 slices give "640x480x20".
		if (image.slices() > 1)
			s += "x" + std::to_string(image.slices());
		return s + ", " + std::to_string(image.channels()) + " channel(s), " + pixelTypeName(image.type());
	}

	std::string dataKindName(int kind)
	{
		switch (kind)
		{
		case Data::Image: return "image";
		case Data::Volume: return "volume";
		case Data::ImageSet: return "image set";
		case Data::Mesh: return "mesh";
		case Data::ImageStreamKind: return "image stream";
		case Data::Annotation: return "annotation";
		case Data::StreamKind: return "stream";
		case Data::RobotStateStreamKind: return "robot state stream";
		case Data::TrackingStreamKind: return "tracking stream";
		case Data::TrackingSequenceKind: return "tracking sequence";
		case Data::PointCloudKind: return "point cloud";
		default: return "data of kind " + std::to_string(kind);
		}
	}

	std::string streamStateName(int state)
	{
		static const char* const names[] = {"closed", "opening", "open", "starting", "running", "stopping", "closing"};
		// Names the states 0 to 6 in order, so 4 gives "running"; any other value is written by
		// its number, as in "state 9".
		return state >= 0 && state < 7 ? names[state] : "state " + std::to_string(state);
	}
} // namespace Tessaryn::HostApp
