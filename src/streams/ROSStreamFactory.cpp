/*
 * Holds the registry of stream kinds: blueprints in a hash map keyed by name, plus a name list
 * that keeps registration order for offering kinds. Each lookup finds the blueprint by name and
 * gives null or nullopt when the kind is unknown or the needed function is empty, so callers need
 * no separate existence check.
 */
#include "streams/ROSStreamFactory.h"

namespace Tessaryn::ROS
{
	namespace SupportedROSStreamTypes
	{
		const std::string ImageStream = "ROS Image Stream";
		const std::string TrackingStreamPose = "ROS Tracking Stream/Pose Stamped";
		const std::string TrackingStreamTranform = "ROS Tracking Stream/Transform Stamped";
		const std::string TfTrackingStream = "ROS Tf Tracking Stream";
		const std::string RGBDStream = "ROS RGBD Image Stream";
	}

	ROSStreamFactory& ROSStreamFactory::getInstance()
	{
		// A function-local static: built on the first call, the same instance afterwards.
		static ROSStreamFactory instance;
		return instance;
	}

	bool ROSStreamFactory::registerBlueprint(ROSStreamBlueprint&& blueprint)
	{
		// Pushed before the check, so re-registering a name lists it twice and supportedROSStreams
		// reports it twice.
		m_names.push_back(blueprint.name);
		const bool existed = m_blueprints.count(blueprint.name) > 0;
		// Copied first, since the blueprint is moved in the same call and its name would be read
		// from a moved-from object.
		std::string name = blueprint.name;
		m_blueprints.insert_or_assign(std::move(name), std::move(blueprint));
		return existed;
	}

	std::optional<ROSStreamBlueprint> ROSStreamFactory::getBlueprint(const std::string& name) const
	{
		auto it = m_blueprints.find(name);
		if (it == m_blueprints.end())
			return std::nullopt;
		return it->second;
	}

	std::optional<Properties> ROSStreamFactory::streamCreationProperties(const std::string& name, bool isInput,
		const std::optional<Properties>& previous) const
	{
		auto it = m_blueprints.find(name);
		if (it == m_blueprints.end() || !it->second.streamCreationProperties)
			return std::nullopt;
		return it->second.streamCreationProperties(isInput, previous);
	}

	std::unique_ptr<Stream> ROSStreamFactory::createStream(const std::string& name, bool isInput, const Properties& properties) const
	{
		auto it = m_blueprints.find(name);
		if (it == m_blueprints.end() || !it->second.createStream)
			return nullptr;
		return it->second.createStream(isInput, properties);
	}

	QWidget* ROSStreamFactory::createCustomControlWidget(Stream& stream, const std::string& name, ImageView3D* view) const
	{
		auto it = m_blueprints.find(name);
		if (it == m_blueprints.end() || !it->second.createCustomControlWidget)
			return nullptr;
		return it->second.createCustomControlWidget(stream, view);
	}

	std::vector<std::string> ROSStreamFactory::supportedROSStreams(Stream* source) const
	{
		if (!source)
			return m_names;
		std::vector<std::string> out;
		for (const auto& name : m_names)
		{
			auto it = m_blueprints.find(name);
			// A kind without supportsOutput is left out; with kinds A and B registered and only
			// B's supportsOutput true for the source, the result is {B}.
			if (it != m_blueprints.end() && it->second.supportsOutput && it->second.supportsOutput(source))
				out.push_back(name);
		}
		return out;
	}
}
