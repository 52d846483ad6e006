// The five live stream kinds as the plug-in registers them: schemas, output tests, create
// functions, the create-stream algorithm's defaults over them and the panel rows they give.
// Streams are created but not started, so no ROS traffic is involved.

#include "StreamKindsTestSupport.h"
#include "streams/CreateROSStreamAlgorithm.h"
#include "streams/CreateROSStreamController.h"
#include "streams/ROSParamControls.h"
#include "streams/ROSStreamFactory.h"
#include "streams/ROSTfTrackingStream.h"
#include "streams/ROSTopicImageOutStream.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicRGBDStream.h"
#include "streams/ROSTopicTrackingOutStream.h"
#include "streams/ROSTopicTrackingStream.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/ParamControl.h>
#include <Tessaryn/Gui/PropertiesWidget.h>

#include <QLayout>

#include <gtest/gtest.h>

#include <typeinfo>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using Attributes = std::vector<PropertiesDetail::Attribute>;

namespace
{
	// Every kind in the order `supportedROSStreams(nullptr)` must return it. The comma-joined
	// string in the algorithm test repeats this same order, so adding or reordering a kind means
	// changing both places.
	const std::vector<std::string> AllKinds = {"ROS Image Stream", "ROS Tracking Stream/Pose Stamped",
		"ROS Tracking Stream/Transform Stamped", "ROS Tf Tracking Stream", "ROS RGBD Image Stream"};

	// The fixture works on the process-wide factory singleton. Registration happens once per
	// process through the static-local guard in the support header, so anything a test registers,
	// such as the probe kind at the end, stays for every later test in the same run.
	class ROSStreamKinds : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite() { test::registerStreamKindsOnce(); }
		static ROSStreamFactory& factory() { return ROSStreamFactory::getInstance(); }
		// The result is dereferenced without a check. The unsupported directions still come back
		// as an empty Properties (see the Tf and RGB-D output checks), so every call made here has
		// a value to read.
		static Properties schema(const std::string& kind, bool isInput) { return *factory().streamCreationProperties(kind, isInput); }
	};

	// One expected parameter: its name, its default text, the type code the Properties reports for
	// it, and its attribute pairs in their order.
	struct Entry
	{
		std::string name;
		std::string defaultValue;
		int type;
		Attributes attributes;
	};

	void expectSchema(const Properties& p, const std::vector<Entry>& entries)
	{
		std::vector<std::string> names;
		for (const auto& e : entries)
			names.push_back(e.name);
		// This is an assertion, not an expectation: when a name is missing, extra or out of order,
		// the test stops before the loop looks up names that are not there.
		ASSERT_EQ(p.paramNames(), names);
		for (const auto& e : entries)
		{
			SCOPED_TRACE(e.name);
			// `paramText` yields an optional (see `value_or` below). Comparing it with a string
			// passes only when a value is present and equal, so an empty default means a present,
			// empty text, not an absent one.
			EXPECT_EQ(p.paramText(e.name), e.defaultValue);
			EXPECT_EQ(p.paramType(e.name), e.type);
			// Attributes compare as a whole vector, so the order of the pairs counts as much as
			// their content.
			EXPECT_EQ(p.paramAttributes(e.name), e.attributes);
		}
	}

	// The attribute list of a topic chooser, always in the order label, editable, `rosList`=topic,
	// `rosMessageType`. In the schemas below it is not editable for input and editable for output.
	Attributes topicList(const std::string& label, bool editable, const std::string& type)
	{
		return {{"label", label}, {"editable", editable ? "true" : "false"}, {"rosList", "topic"}, {"rosMessageType", type}};
	}
	// The same shape as `topicList` for a TF frame chooser, with `rosList`=tfFrame and no message
	// type.
	Attributes frameList(const std::string& label, bool editable) { return {{"label", label}, {"editable", editable ? "true" : "false"}, {"rosList", "tfFrame"}}; }
	std::string value(const Stream& s, const std::string& key)
	{
		Properties p;
		s.configuration(&p);
		return p.paramText(key).value_or("<none>");
	}
}

TEST_F(ROSStreamKinds, SchemasOfEveryKindAndDirection)
{
	expectSchema(schema("ROS Image Stream", true), {{"topicName", "", 9, topicList("ROS Topic", false, "sensor_msgs/Image")}});
	// Output turns the topic chooser editable and adds the parent frame the images are published
	// under.
	expectSchema(schema("ROS Image Stream", false), {{"topicName", "", 9, topicList("ROS Topic", true, "sensor_msgs/Image")},
														{"parentTfFrame", "", 9, frameList("ROS Tf Frame", true)}});
	// The two tracking kinds differ only in the default of `topicType` and the message type given
	// to the topic chooser.
	for (const auto& [kind, type] : std::vector<std::pair<std::string, std::string>>{
			 {"ROS Tracking Stream/Pose Stamped", "geometry_msgs/PoseStamped"}, {"ROS Tracking Stream/Transform Stamped", "geometry_msgs/TransformStamped"}})
	{
		SCOPED_TRACE(kind);
		// Either kind reads and writes any of the four tracking types; its stamped type is the default.
		const Entry topicType{"topicType", type, 1,
			{{"label", "Topic Type"}, {"hidden", "true"},
				{"values", "geometry_msgs/Pose;geometry_msgs/PoseStamped;geometry_msgs/Transform;geometry_msgs/TransformStamped"}}};
		const Entry instrument{"trackingInstrumentName", "rosTracker", 1, {{"label", "Instrument Name"}}};
		expectSchema(schema(kind, true), {topicType, instrument, {"topicName", "", 9, topicList("ROS Topic", false, type)}});
		// Output keeps the input entries and appends `tfFrame` after the topic.
		expectSchema(schema(kind, false), {topicType, instrument, {"topicName", "", 9, topicList("ROS Topic", true, type)},
											  {"tfFrame", "", 9, frameList("ROS Tf Frame", true)}});
	}
	// The TF texts carry extra spaces; they read as the same pairs.
	expectSchema(schema("ROS Tf Tracking Stream", true), {{"tfOriginFrame", "", 9, frameList("Tf Origin Frame", true)},
															 {"tfDestinationFrame", "", 9, frameList("Tf Destination Frame", true)},
															 {"trackingInstrumentName", "", 1, {{"label", "Tracking Instrument Name"}}}});
	// `worldTfFrame` carries only a label and a different type code from the frame choosers. The
	// panel test checks that it becomes a plain text field, not a TF chooser.
	expectSchema(schema("ROS RGBD Image Stream", true),
		{{"colorCameraInfoTopicName", "", 9, topicList("ROS Topic Color Camera", false, "sensor_msgs/CameraInfo")},
			{"depthCameraInfoTopicName", "", 9, topicList("ROS Topic Depth Camera", false, "sensor_msgs/CameraInfo")},
			{"colorImageTopicName", "", 9, topicList("ROS Topic Color Image", false, "sensor_msgs/Image")},
			{"depthImageTopicName", "", 9, topicList("ROS Topic Depth Image", false, "sensor_msgs/Image")},
			{"colorCameraTfFrame", "", 9, frameList("Color Camera Tf Frame", false)},
			{"depthCameraTfFrame", "", 9, frameList("Depth Camera Tf Frame", false)},
			{"worldTfFrame", "", 1, {{"label", "World Tf Frame"}}}});

	// The sink counts only what is logged while it lives. The Tf output query adds exactly one
	// error, and the RGB-D output query adds nothing, so the total stays at one.
	Log::CapturingSink log;
	EXPECT_TRUE(schema("ROS Tf Tracking Stream", false).empty());
	EXPECT_EQ(log.count("Output Tf Stream not supported", Log::Error), 1u);
	EXPECT_TRUE(schema("ROS RGBD Image Stream", false).empty());
	EXPECT_EQ(log.records().size(), 1u) << "the RGB-D kind says nothing";

	// A previous Properties passed in does not seed the image input schema: `topicName` keeps its
	// empty default instead of "/ignored".
	Properties previous;
	previous.setParam("topicName", std::string("/ignored"));
	EXPECT_EQ(*factory().streamCreationProperties("ROS Image Stream", true, previous), schema("ROS Image Stream", true));
}

TEST_F(ROSStreamKinds, OutputTestsPickKindsBySourceClass)
{
	// Without a source every kind is offered; with one, the class of the source decides.
	EXPECT_EQ(factory().supportedROSStreams(nullptr), AllKinds);
	ROSTopicRGBDStream rgbd("rgbd");
	ROSTfTrackingStream tf("tf", "", "", "");
	ROSTopicImageStream image("image", "");
	ROSTopicImageOutStream imageOut("out", "", "");
	Stream plain("plain");
	// An RGB-D stream counts as an image source just like a plain image stream. The Tf tracking
	// stream offers both tracking kinds.
	EXPECT_EQ(factory().supportedROSStreams(&rgbd), std::vector<std::string>{"ROS Image Stream"});
	EXPECT_EQ(factory().supportedROSStreams(&image), std::vector<std::string>{"ROS Image Stream"});
	EXPECT_EQ(factory().supportedROSStreams(&tf), (std::vector<std::string>{"ROS Tracking Stream/Pose Stamped", "ROS Tracking Stream/Transform Stamped"}));
	EXPECT_TRUE(factory().supportedROSStreams(&plain).empty());
	EXPECT_TRUE(factory().supportedROSStreams(&imageOut).empty()) << "an output stream is no image stream";
}

TEST_F(ROSStreamKinds, CreateFunctionsBuildTheStreamClassesWithTheirNamesAndValues)
{
	// Each key is set to "v_"+key, so every created stream can be checked for the value it took
	// from this one shared set. Keys a kind does not read are simply left unused.
	Properties p;
	for (const char* key : {"topicName", "parentTfFrame", "tfFrame", "topicType", "trackingInstrumentName", "tfOriginFrame", "tfDestinationFrame",
			 "colorImageTopicName", "worldTfFrame"})
		p.setParam(key, std::string("v_") + key);
	struct Case
	{
		std::string kind;
		bool isInput;
		const std::type_info& type;
		std::string name;
		std::string key;
	};
	// Each row gives a kind and a direction, the exact class expected, the stream's name, and one
	// key to read back. The Tf and RGB-D rows ask for output yet get their input classes, and the
	// image output stream carries the same name as the image input stream.
	const std::vector<Case> cases = {
		{"ROS Image Stream", true, typeid(ROSTopicImageStream), "ROS Topic Image Stream", "topicName"},
		{"ROS Image Stream", false, typeid(ROSTopicImageOutStream), "ROS Topic Image Stream", "parentTfFrame"},
		{"ROS Tracking Stream/Pose Stamped", true, typeid(ROSTopicTrackingStream), "ROS Topic Tracking Stream", "trackingInstrumentName"},
		{"ROS Tracking Stream/Transform Stamped", false, typeid(ROSTopicTrackingOutStream), "ROS Topic Tracking Out Stream", "tfFrame"},
		{"ROS Tf Tracking Stream", false, typeid(ROSTfTrackingStream), "ROS tf Tracking Stream", "tfDestinationFrame"},
		{"ROS RGBD Image Stream", false, typeid(ROSTopicRGBDStream), "ROS Topic RGBD Stream", "worldTfFrame"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.kind + (c.isInput ? " in" : " out"));
		auto stream = factory().createStream(c.kind, c.isInput, p);
		ASSERT_TRUE(stream);
		// `typeid` on a dereferenced polymorphic object gives its dynamic type, so a subclass of
		// the expected class would fail here.
		EXPECT_EQ(typeid(*stream), c.type);
		EXPECT_EQ(stream->name(), c.name);
		EXPECT_EQ(value(*stream, c.key), "v_" + c.key);
		// Creating a stream never starts it.
		EXPECT_EQ(stream->currentState(), Stream::Closed);
	}
}

TEST_F(ROSStreamKinds, EmptyRequiredParametersAreRefusedByName)
{
	struct Case
	{
		std::string kind;
		Properties properties;
		std::string missing; // empty: a stream is created
	};
	Properties none;
	// The origin frame is empty and the destination is absent, yet exactly one error names
	// `tfOriginFrame`. Refusal stops at the first empty parameter, and the origin is checked
	// before the destination.
	Properties tfWithoutFrames;
	tfWithoutFrames.setParam("trackingInstrumentName", std::string("tool"));
	tfWithoutFrames.setParam("tfOriginFrame", std::string(""));
	// With both frames set, the absent instrument name is the one reported.
	Properties tfWithoutInstrument;
	tfWithoutInstrument.setParam("tfOriginFrame", std::string("world"));
	tfWithoutInstrument.setParam("tfDestinationFrame", std::string("tool"));
	// Both tracking kinds are asked for input with nothing set: Transform Stamped refuses
	// `topicName` while Pose Stamped creates a stream. RGB-D also creates one from nothing.
	const std::vector<Case> cases = {
		{"ROS Image Stream", none, "topicName"},
		{"ROS Tracking Stream/Transform Stamped", none, "topicName"},
		{"ROS Tracking Stream/Pose Stamped", none, ""},
		{"ROS Tf Tracking Stream", tfWithoutFrames, "tfOriginFrame"},
		{"ROS Tf Tracking Stream", tfWithoutInstrument, "trackingInstrumentName"},
		{"ROS RGBD Image Stream", none, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.kind);
		Log::CapturingSink log;
		auto stream = factory().createStream(c.kind, true, c.properties);
		// A null stream is expected exactly when the row names a missing parameter.
		EXPECT_EQ(stream == nullptr, !c.missing.empty());
		const auto errors = log.find("Could not create ROS stream with empty parameter ", Log::Error);
		if (c.missing.empty())
			EXPECT_TRUE(errors.empty());
		else
		{
			ASSERT_EQ(errors.size(), 1u);
			EXPECT_EQ(errors[0].text, "Could not create ROS stream with empty parameter " + c.missing);
			EXPECT_EQ(errors[0].category, "CreateRobotStream");
		}
	}
}

TEST_F(ROSStreamKinds, AlgorithmDefaultsOverTheRegisteredKinds)
{
	// A null source puts the algorithm in input mode. The default type is the first registered
	// kind, and its `values` and `keys` both list all kinds, comma-joined in registration order.
	CreateROSStreamAlgorithm input(nullptr);
	EXPECT_EQ(input.p_streamType.value(), "ROS Image Stream");
	const std::string joined = "ROS Image Stream,ROS Tracking Stream/Pose Stamped,ROS Tracking Stream/Transform Stamped,"
							   "ROS Tf Tracking Stream,ROS RGBD Image Stream";
	EXPECT_EQ(input.p_streamType.attribute("values"), joined);
	EXPECT_EQ(input.p_streamType.attribute("keys"), joined);
	EXPECT_EQ(input.streamProperties().paramNames(), std::vector<std::string>{"topicName"});

	ROSTopicImageStream source("source", "/camera");
	// In output mode `values` narrows to what the factory offers for this source, and the stream
	// properties follow the output schema.
	CreateROSStreamAlgorithm output(&source);
	EXPECT_EQ(output.p_streamType.attribute("values"), "ROS Image Stream");
	EXPECT_EQ(output.streamProperties().paramNames(), (std::vector<std::string>{"topicName", "parentTfFrame"}));

	// Output mode with the RGB-D kind, which builds an input stream: nothing is handed out.
	output.p_streamType.setValue("ROS RGBD Image Stream");
	// Setting a type outside `values` is not refused by `setValue`. `compute` then reports status
	// 1, hands out nothing and logs one forwarding line, counted at any level.
	Log::CapturingSink log;
	output.compute();
	EXPECT_EQ(output.status(), 1);
	EXPECT_TRUE(output.takeOutput().empty());
	EXPECT_EQ(log.count("Unable to forward output stream"), 1u);
}

TEST_F(ROSStreamKinds, PanelRowsOfEveryKindAndDirection)
{
	// These sources put the algorithm in output mode for the image and Transform Stamped rows.
	ROSTopicImageStream imageSource("image", "");
	ROSTopicTrackingStream trackingSource("tracking", "", "");
	struct Case
	{
		std::string kind;
		Stream* source;
		std::vector<std::string> rows;
	};
	// Rows are expected sorted by parameter name, not in schema order: for image output
	// `parentTfFrame` comes before `topicName`. The hidden `topicType` of the tracking kinds gets
	// no row.
	const std::vector<Case> cases = {
		{"ROS Image Stream", nullptr, {"topicName"}},
		{"ROS Image Stream", &imageSource, {"parentTfFrame", "topicName"}},
		{"ROS Tracking Stream/Pose Stamped", nullptr, {"topicName", "trackingInstrumentName"}},
		{"ROS Tracking Stream/Transform Stamped", &trackingSource, {"tfFrame", "topicName", "trackingInstrumentName"}},
		{"ROS Tf Tracking Stream", nullptr, {"tfDestinationFrame", "tfOriginFrame", "trackingInstrumentName"}},
		{"ROS RGBD Image Stream", nullptr,
			{"colorCameraInfoTopicName", "colorCameraTfFrame", "colorImageTopicName", "depthCameraInfoTopicName", "depthCameraTfFrame",
				"depthImageTopicName", "worldTfFrame"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.kind + (c.source ? " out" : " in"));
		CreateROSStreamAlgorithm algorithm(c.source);
		algorithm.p_streamType.setValue(c.kind);
		// The type is chosen before the controller is built and `init` creates the panel. Each row
		// of the subproperties layout is a widget whose object name is the parameter name plus
		// "_row".
		CreateROSStreamController controller(&algorithm);
		controller.init();
		QWidget* top = controller.propertiesWidget()->findChild<QWidget*>("ROSStreamSubpropertiesWidget");
		ASSERT_NE(top, nullptr);
		std::vector<std::string> rows;
		for (int i = 0; i < top->layout()->count(); ++i)
			rows.push_back(top->layout()->itemAt(i)->widget()->objectName().toStdString());
		std::vector<std::string> expected;
		for (const auto& r : c.rows)
			expected.push_back(r + "_row");
		EXPECT_EQ(rows, expected);
		// Both RGB-D frame parameters are wrapped in a labelled control. `worldTfFrame`, which has
		// only a label, gets a string field, while `colorCameraTfFrame`, which has
		// `rosList`=tfFrame, gets the TF chooser.
		if (c.kind == "ROS RGBD Image Stream")
		{
			auto* world = dynamic_cast<LabeledParamControl*>(controller.streamPropertiesWidget()->paramControl("worldTfFrame"));
			auto* color = dynamic_cast<LabeledParamControl*>(controller.streamPropertiesWidget()->paramControl("colorCameraTfFrame"));
			ASSERT_TRUE(world && color);
			EXPECT_TRUE(dynamic_cast<StringParamControl*>(world->control())) << "a plain text field";
			EXPECT_TRUE(dynamic_cast<ROSTfParamControl*>(color->control()));
		}
	}
}

TEST_F(ROSStreamKinds, ASecondPluginStartListsEachKindOnce)
{
	// The setup has already registered the plug-in's kinds once; registering them again here must
	// not duplicate any name in the list.
	ROSPlugin::registerRosStreamBlueprints();
	const auto names = factory().supportedROSStreams(nullptr);
	for (const char* kind : {"ROS Image Stream", "ROS Tracking Stream/Pose Stamped", "ROS Tracking Stream/Transform Stamped",
			 "ROS Tf Tracking Stream", "ROS RGBD Image Stream"})
		EXPECT_EQ(std::count(names.begin(), names.end(), kind), 1) << kind;
}

TEST_F(ROSStreamKinds, RegisteringANameAgainReplacesItAndListsItTwice)
{
	// A probe blueprint. The second copy keeps the name and replaces only the properties function,
	// so the answer shows which registration wins.
	ROSStreamBlueprint first;
	first.name = "Probe kind";
	first.streamCreationProperties = [](bool, const std::optional<Properties>&) { return Properties("first"); };
	ROSStreamBlueprint second = first;
	second.streamCreationProperties = [](bool, const std::optional<Properties>&) { return Properties("second"); };
	// The first registration of the name returns false and the replacing one returns true. Lookup
	// then answers with the second blueprint, while the name list holds the name twice. The probe
	// stays in the singleton for the rest of the process.
	EXPECT_FALSE(factory().registerBlueprint(std::move(first)));
	EXPECT_TRUE(factory().registerBlueprint(std::move(second)));
	EXPECT_EQ(factory().streamCreationProperties("Probe kind", true)->name(), "second");
	const auto names = factory().supportedROSStreams(nullptr);
	EXPECT_EQ(std::count(names.begin(), names.end(), "Probe kind"), 2);
}
