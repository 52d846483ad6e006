#include "IoArguments.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Data/PointCloud.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <cstdio>
#include <sstream>

namespace Tessaryn::HostApp
{
	namespace
	{
		std::vector<std::string> splitCommas(const std::string& text)
		{
			std::vector<std::string> parts;
			std::stringstream in(text);
			// "a, b" lists the same two items as "a,b".
			for (std::string part; std::getline(in, part, ',');)
			{
				const auto begin = part.find_first_not_of(" \t");
				if (begin != std::string::npos)
					parts.push_back(part.substr(begin, part.find_last_not_of(" \t") - begin + 1));
			}
			return parts;
		}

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
			return "pixel type " + std::to_string(static_cast<unsigned>(t));
		}

		std::string timeRange(double first, double last)
		{
			return ", time " + seconds(first) + " s to " + seconds(last) + " s";
		}
	} // namespace

	std::string applyIoArguments(Algorithm& algorithm, std::vector<std::string>& keyValues)
	{
		std::vector<std::string> rest;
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
			{
				Properties config;
				algorithm.configuration(&config);
				if (!config.subProperties("selectedTopics"))
					return "keeps no topic selection";
				Properties p;
				Properties* list = p.addSubProperties("selectedTopics");
				const auto topics = splitCommas(value);
				for (size_t i = 0; i < topics.size(); ++i)
					list->addSubProperties(std::to_string(i))->setParam("selectedTopic", topics[i]);
				algorithm.configure(&p);
			}
			else
				rest.push_back(kv);
		}
		keyValues = rest;
		return {};
	}

	std::string describeOutput(const Data& d)
	{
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
		return state >= 0 && state < 7 ? names[state] : "state " + std::to_string(state);
	}
} // namespace Tessaryn::HostApp
