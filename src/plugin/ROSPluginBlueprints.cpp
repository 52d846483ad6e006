/*
 * Defines the ROS stream kinds the plug-in offers and registers them with the process-wide ROS
 * stream factory. Each blueprint pairs a name with three functions: one that builds the parameter
 * schema for input or output, one that says whether an existing stream can be used for output, and
 * one that creates and configures a stream from filled-in properties. Creation refuses required
 * parameters left empty, logs which one it was and returns null. `registerRosStreamBlueprints`
 * adds all kinds exactly once per process.
 */
#include "plugin/ROSPluginBlueprints.h"

#include "plugin/ROSPlugin.h"
#include "runtime/ROSConversions.h"

#include "streams/ROSTfTrackingStream.h"
#include "streams/ROSTopicImageOutStream.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicRGBDStream.h"
#include "streams/ROSTopicTrackingOutStream.h"
#include "streams/ROSTopicTrackingStream.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <mutex>
#include <optional>
#include <string>

namespace Tessaryn::ROS
{
	// Default display names for each stream class, one specialization per class.
	template <>
	struct ROSStreamDefaultName<ROSTopicImageStream>
	{
		static std::string value() { return "ROS Topic Image Stream"; }
	};
	template <>
	struct ROSStreamDefaultName<ROSTopicImageOutStream>
	{
		static std::string value() { return "ROS Topic Image Stream"; }
	};
	template <>
	struct ROSStreamDefaultName<ROSTopicTrackingStream>
	{
		static std::string value() { return "ROS Topic Tracking Stream"; }
	};
	template <>
	struct ROSStreamDefaultName<ROSTopicTrackingOutStream>
	{
		static std::string value() { return "ROS Topic Tracking Out Stream"; }
	};
	template <>
	struct ROSStreamDefaultName<ROSTopicRGBDStream>
	{
		static std::string value() { return "ROS Topic RGBD Stream"; }
	};

	namespace
	{
		// Topic and frame parameters use `ListText`; plain fields use `PlainText` or no type code.
		constexpr int PlainText = PropertiesDetail::String;
		constexpr int ListText = PropertiesDetail::Enum;

		/// One schema entry: text default, a type code unless `type` is empty, the attribute text.
		void addParam(Properties& p, const std::string& name, const std::string& defaultValue, std::optional<int> type,
			const std::string& attributes)
		{
			p.setParam(name, defaultValue);
			if (type)
				p.setParamType(name, *type);
			p.setParamAttributes(name, attributes);
		}

		// A missing parameter and an empty one both count as empty.
		bool isEmpty(const Properties& p, const std::string& name)
		{
			const auto value = p.paramText(name);
			return !value || value->empty();
		}

		std::unique_ptr<Stream> refuseEmpty(const std::string& name)
		{
			Log::log(Log::Error, "CreateRobotStream", "Could not create ROS stream with empty parameter " + name);
			return nullptr;
		}

		// For example, `(true, "sensor_msgs/Image")` yields "label: 'ROS Topic',editable: 'false',
		// rosList:'topic', rosMessageType:'sensor_msgs/Image'". Input topics are chosen from the
		// list only, while output topics can be typed.
		std::string topicAttributes(bool isInput, const std::string& messageType)
		{
			return std::string("label: 'ROS Topic',editable: '") + (isInput ? "false" : "true") + "', rosList:'topic', rosMessageType:'" +
				messageType + "'";
		}

		const std::string FrameAttributes = "label: 'ROS Tf Frame',editable: 'true', rosList:'tfFrame'";

		bool isImageStream(Stream* s) { return dynamic_cast<ImageStream*>(s) != nullptr; }
		bool isTrackingStream(Stream* s) { return dynamic_cast<TrackingStream*>(s) != nullptr; }

		/// Every message type a tracking stream reads and writes, separated by ';' (an attribute
		/// value holds no comma): the stamped type of a kind is only its default.
		std::string trackingTypeChoices()
		{
			std::string out;
			// `at` throws if a type has no entry in `ROSTrackingTypeNames`.
			for (auto type : {ROSTrackingType::Pose, ROSTrackingType::PoseStamped, ROSTrackingType::Transform, ROSTrackingType::TransformStamped})
				out += (out.empty() ? "" : ";") + ROSTrackingTypeNames.at(type);
			return out;
		}

		// The kind's message type is captured by value and becomes the hidden "topicType" default
		// and the topic list filter. Output streams also get a "tfFrame" parameter.
		ROSStreamBlueprint trackingBlueprint(const std::string& kind, const std::string& messageType, bool checkTopic)
		{
			ROSStreamBlueprint b;
			b.name = kind;
			b.streamCreationProperties = [messageType](bool isInput, const std::optional<Properties>&) {
				Properties p;
				addParam(p, "topicType", messageType, std::nullopt, "label: 'Topic Type', hidden: 'true', values: '" + trackingTypeChoices() + "'");
				addParam(p, "trackingInstrumentName", "rosTracker", std::nullopt, "label: 'Instrument Name'");
				addParam(p, "topicName", "", ListText, topicAttributes(isInput, messageType));
				if (!isInput)
					addParam(p, "tfFrame", "", ListText, FrameAttributes);
				return p;
			};
			b.supportsOutput = isTrackingStream;
			b.createStream = [checkTopic](bool isInput, const Properties& p) -> std::unique_ptr<Stream> {
				if (checkTopic && isEmpty(p, "topicName"))
					return refuseEmpty("topicName");
				return createAndConfigureStream<ROSTopicTrackingStream, ROSTopicTrackingOutStream>(p, isInput);
			};
			return b;
		}
	}

	// A single blueprint; the vector return matches the builders that registration walks over.
	std::vector<ROSStreamBlueprint> ROSTopicImageStreamBlueprint()
	{
		ROSStreamBlueprint b;
		b.name = SupportedROSStreamTypes::ImageStream;
		b.streamCreationProperties = [](bool isInput, const std::optional<Properties>&) {
			Properties p;
			addParam(p, "topicName", "", ListText, topicAttributes(isInput, "sensor_msgs/Image"));
			if (!isInput)
				addParam(p, "parentTfFrame", "", ListText, FrameAttributes);
			return p;
		};
		b.supportsOutput = isImageStream;
		b.createStream = [](bool isInput, const Properties& p) -> std::unique_ptr<Stream> {
			if (isEmpty(p, "topicName"))
				return refuseEmpty("topicName");
			return createAndConfigureStream<ROSTopicImageStream, ROSTopicImageOutStream>(p, isInput);
		};
		return {b};
	}

	std::vector<ROSStreamBlueprint> ROSTopicTrackingStreamBlueprint()
	{
		// Only the Transform Stamped kind refuses an empty topic here; a Pose Stamped stream
		// with none is created and then refuses to start.
		return {trackingBlueprint(SupportedROSStreamTypes::TrackingStreamPose, "geometry_msgs/PoseStamped", false),
			trackingBlueprint(SupportedROSStreamTypes::TrackingStreamTranform, "geometry_msgs/TransformStamped", true)};
	}

	// Input only: asking for output properties logs an error and returns an empty schema, and
	// `supportsOutput` rejects every stream.
	std::vector<ROSStreamBlueprint> ROSTfTrackingStreamBlueprint()
	{
		ROSStreamBlueprint b;
		b.name = SupportedROSStreamTypes::TfTrackingStream;
		b.streamCreationProperties = [](bool isInput, const std::optional<Properties>&) {
			Properties p;
			if (!isInput)
			{
				Log::log(Log::Error, "", "Output Tf Stream not supported");
				return p;
			}
			addParam(p, "tfOriginFrame", "", ListText, "label: 'Tf Origin Frame',editable: 'true', rosList: 'tfFrame' ");
			addParam(p, "tfDestinationFrame", "", ListText, "label: 'Tf Destination Frame',editable: 'true', rosList: 'tfFrame' ");
			addParam(p, "trackingInstrumentName", "", PlainText, "label: 'Tracking Instrument Name' ");
			return p;
		};
		b.supportsOutput = [](Stream*) { return false; };
		// `isInput` is ignored. The stream is built with empty names and takes every value from
		// the properties in `configure`.
		b.createStream = [](bool, const Properties& p) -> std::unique_ptr<Stream> {
			for (const char* required : {"tfOriginFrame", "tfDestinationFrame", "trackingInstrumentName"})
				if (isEmpty(p, required))
					return refuseEmpty(required);
			auto stream = std::make_unique<ROSTfTrackingStream>("ROS tf Tracking Stream", "", "", "");
			stream->configure(&p);
			return stream;
		};
		return {b};
	}

	// Input only: the output schema is empty, and creation does not check for empty topics.
	std::vector<ROSStreamBlueprint> ROSTopicRGBDBlueprint()
	{
		ROSStreamBlueprint b;
		b.name = SupportedROSStreamTypes::RGBDStream;
		b.streamCreationProperties = [](bool isInput, const std::optional<Properties>&) {
			Properties p;
			if (!isInput)
				return p;
			auto topic = [&](const char* name, const char* label, const char* type) {
				addParam(p, name, "", ListText,
					std::string("label: '") + label + "',editable: 'false', rosList:'topic', rosMessageType:'" + type + "'");
			};
			auto frame = [&](const char* name, const char* label) {
				addParam(p, name, "", ListText, std::string("label: '") + label + "',editable: 'false', rosList:'tfFrame'");
			};
			topic("colorCameraInfoTopicName", "ROS Topic Color Camera", "sensor_msgs/CameraInfo");
			topic("depthCameraInfoTopicName", "ROS Topic Depth Camera", "sensor_msgs/CameraInfo");
			topic("colorImageTopicName", "ROS Topic Color Image", "sensor_msgs/Image");
			topic("depthImageTopicName", "ROS Topic Depth Image", "sensor_msgs/Image");
			frame("colorCameraTfFrame", "Color Camera Tf Frame");
			frame("depthCameraTfFrame", "Depth Camera Tf Frame");
			addParam(p, "worldTfFrame", "", std::nullopt, "label: 'World Tf Frame'");
			return p;
		};
		b.supportsOutput = [](Stream*) { return false; };
		b.createStream = [](bool, const Properties& p) { return createAndConfigureStream<ROSTopicRGBDStream>(p); };
		return {b};
	}

	void ROSPlugin::registerRosStreamBlueprints()
	{
		// The factory lives as long as the process and keeps every registration: a second
		// start of the plug-in must not list each kind twice.
		static std::once_flag registered;
		// `call_once` makes any later start in the same process skip registration.
		std::call_once(registered, [] {
			auto& factory = ROSStreamFactory::getInstance();
			for (auto builder : {ROSTopicImageStreamBlueprint, ROSTopicTrackingStreamBlueprint, ROSTfTrackingStreamBlueprint, ROSTopicRGBDBlueprint})
				for (auto& blueprint : builder())
					factory.registerBlueprint(std::move(blueprint));
		});
	}
}
