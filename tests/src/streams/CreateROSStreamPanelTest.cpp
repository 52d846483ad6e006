// The create-stream panel on stand-in kinds: rows built from a kind's schema, rebuilt when
// the kind changes, and compute handing the created stream to the data model. Offscreen.

#include "streams/CreateROSStreamAlgorithm.h"
#include "streams/CreateROSStreamController.h"
#include "streams/ROSParamControls.h"
#include "streams/ROSStreamFactory.h"

#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/ParamControl.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Streams/ImageStream.h>

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace Tessaryn;
using namespace Tessaryn::ROS;

namespace
{
	class PanelStream : public ImageStream
	{
	public:
		// Each blueprint below builds this stream through createAndConfigureStream, and the tests
		// read topicName and mode back from it. They expect the same-named entries of the kind's
		// schema or restored configuration to reach these parameters.
		explicit PanelStream(const std::string& name) : ImageStream(name) {}
		// Blocks on the future of the asynchronous close, so the stream is closed before the
		// ImageStream base is torn down.
		~PanelStream() override { closeAsync().get(); }
		Parameter<std::string> topicName{"topicName", "", this};
		Parameter<std::string> mode{"mode", "", this};
	};
}

namespace Tessaryn::ROS
{
	// Gives PanelStream the default name "Panel Stream", which the compute test expects on a
	// stream created with no name configured.
	template <>
	struct ROSStreamDefaultName<PanelStream>
	{
		static std::string value() { return "Panel Stream"; }
	};
}

namespace
{
	// Kind names used both as blueprint names and as the text chosen in the panel's kind combo
	// box.
	const std::string Cameras = "Panel Cameras";
	const std::string Frames = "Panel Frames";
	const std::string Broken = "Panel Broken";

	// Schema of the Cameras kind. topicName carries rosList 'topic' and a message type, mode has
	// no rosList, hiddenType is marked hidden, and name is a plain string. The first test expects
	// rows for mode, name and topicName only.
	Properties camerasSchema()
	{
		Properties p;
		p.setParam("topicName", std::string());
		p.setParamType("topicName", 9);
		p.setParamAttributes("topicName", "label: 'ROS Topic',editable: 'false', rosList:'topic', rosMessageType:'sensor_msgs/Image'");
		p.setParam("mode", std::string("fast"));
		p.setParamType("mode", 9);
		p.setParamAttributes("mode", "label: 'Mode'");
		p.setParam("hiddenType", std::string("sensor_msgs/Image"));
		p.setParamAttributes("hiddenType", "label: 'Type', hidden: 'true'");
		p.setParam("name", std::string("cam"));
		p.setParamAttributes("name", "label: 'Name'");
		return p;
	}

	// The factory is reached through getInstance and outlives a single test, so the static flag
	// lets only the first SetUp register the three kinds; later calls return at once instead of
	// registering the same names again.
	void registerPanelKinds()
	{
		static bool done = false;
		if (done)
			return;
		done = true;
		auto& factory = ROSStreamFactory::getInstance();
		ROSStreamBlueprint cameras;
		cameras.name = Cameras;
		// Both arguments are ignored, so every call returns the same schema.
		cameras.streamCreationProperties = [](bool, const std::optional<Properties>&) { return camerasSchema(); };
		cameras.supportsOutput = [](Stream*) { return false; };
		cameras.createStream = [](bool, const Properties& p) { return createAndConfigureStream<PanelStream>(p); };
		factory.registerBlueprint(std::move(cameras));

		ROSStreamBlueprint frames;
		frames.name = Frames;
		frames.streamCreationProperties = [](bool, const std::optional<Properties>&) {
			Properties p;
			p.setParam("frame", std::string());
			p.setParamType("frame", 9);
			// editable 'true' together with rosList 'tfFrame' is what the kind-switch test expects
			// to turn into an editable tf-frame combo box.
			p.setParamAttributes("frame", "label: 'Frame',editable: 'true', rosList: 'tfFrame' ");
			return p;
		};
		frames.supportsOutput = [](Stream*) { return false; };
		frames.createStream = [](bool, const Properties& p) { return createAndConfigureStream<PanelStream>(p); };
		factory.registerBlueprint(std::move(frames));

		ROSStreamBlueprint broken;
		broken.name = Broken;
		// Broken offers an empty schema, and its createStream returns an empty pointer. The last
		// test uses this to reach the controller's could-not-create error.
		broken.streamCreationProperties = [](bool, const std::optional<Properties>&) { return Properties(); };
		broken.supportsOutput = [](Stream*) { return false; };
		broken.createStream = [](bool, const Properties&) { return std::unique_ptr<Stream>(); };
		factory.registerBlueprint(std::move(broken));
	}

	class CreateROSStreamPanel : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			registerPanelKinds();
			// The controller is handed a raw pointer to this algorithm, so both are held by the
			// fixture and made fresh for each test.
			m_algorithm = std::make_unique<CreateROSStreamAlgorithm>(nullptr);
			m_controller = std::make_unique<CreateROSStreamController>(m_algorithm.get());
		}
		void TearDown() override
		{
			// Controller first, since it holds a raw pointer to the algorithm.
			m_controller.reset();
			m_algorithm.reset();
		}

		// The row's inner control, of the expected class.
		template <typename T>
		T* innerControl(const std::string& name)
		{
			// Each row is a LabeledParamControl wrapping the real control. A missing row, or an
			// inner control of another class, gives nullptr, so tests can compare the result with
			// nullptr directly.
			auto* labeled = dynamic_cast<LabeledParamControl*>(m_controller->streamPropertiesWidget()->paramControl(name));
			return labeled ? dynamic_cast<T*>(labeled->control()) : nullptr;
		}
		std::vector<std::string> shownRows()
		{
			std::vector<std::string> rows;
			// The rows live in a child widget found by its object name. Before init there is no
			// such widget, and the list comes back empty.
			QWidget* top = m_controller->propertiesWidget()->findChild<QWidget*>("ROSStreamSubpropertiesWidget");
			if (!top)
				return rows;
			// Collects each layout item's widget object name in layout order, e.g. "mode_row" for
			// the mode entry, so one comparison checks both order and presence.
			for (int i = 0; i < top->layout()->count(); ++i)
				rows.push_back(top->layout()->itemAt(i)->widget()->objectName().toStdString());
			return rows;
		}

		std::unique_ptr<CreateROSStreamAlgorithm> m_algorithm;
		std::unique_ptr<CreateROSStreamController> m_controller;
	};
}

TEST_F(CreateROSStreamPanel, RowsFollowTheSchemaInNameOrderWithTheirControlKinds)
{
	// The rows widget is built by init, not by the constructor.
	EXPECT_EQ(m_controller->streamPropertiesWidget(), nullptr) << "nothing before init";
	m_controller->init();
	ROSStreamSubpropertiesWidget* rows = m_controller->streamPropertiesWidget();
	ASSERT_NE(rows, nullptr);
	// Expected in name order (mode, name, topicName), not schema order, and without hiddenType,
	// whose attributes set hidden 'true'.
	EXPECT_EQ(shownRows(), (std::vector<std::string>{"mode_row", "name_row", "topicName_row"})) << "the hidden entry has no row";

	EXPECT_NE(innerControl<ROSTopicParamControl>("topicName"), nullptr);
	EXPECT_NE(innerControl<EnumParamControl>("mode"), nullptr) << "a list without rosList is the host's choice";
	ASSERT_NE(innerControl<StringParamControl>("name"), nullptr);
	EXPECT_EQ(innerControl<StringParamControl>("name")->lineEdit()->text(), "cam");
	// The topic control takes its message type from the schema attribute rosMessageType.
	EXPECT_EQ(innerControl<ROSTopicParamControl>("topicName")->messageType(), "sensor_msgs/Image");

	auto* labeled = dynamic_cast<LabeledParamControl*>(rows->paramControl("topicName"));
	ASSERT_NE(labeled, nullptr);
	EXPECT_EQ(labeled->label()->text(), "ROS Topic");
	EXPECT_EQ(PropertiesDetail::findAttribute(labeled->attributes(), "rosList"), "topic") << "the labelled control keeps the attributes";
	// control() of the rows widget returns the labelled row's outer widget. getLabelText with no
	// attributes falls back to the name it is given.
	EXPECT_EQ(rows->control("topicName"), labeled->widget());
	EXPECT_EQ(ROSStreamSubpropertiesWidget::getLabelText("x", {}), "x");
}

TEST_F(CreateROSStreamPanel, ChoosingAnotherKindInThePanelBuildsFreshControls)
{
	m_controller->init();
	ROSStreamSubpropertiesWidget* before = m_controller->streamPropertiesWidget();
	auto* kindRow = dynamic_cast<LabeledParamControl*>(m_controller->propertiesWidget()->paramControl("ROS Stream Type"));
	ASSERT_NE(kindRow, nullptr);
	auto* kindControl = dynamic_cast<EnumParamControl*>(kindRow->control());
	ASSERT_NE(kindControl, nullptr);
	// The kind is switched through the combo box, as a user would. This must update the
	// algorithm's p_streamType and replace the rows widget.
	ASSERT_GE(kindControl->comboBox()->findText(QString::fromStdString(Frames)), 0) << "the kinds are offered one by one";
	kindControl->comboBox()->setCurrentText(QString::fromStdString(Frames)); // as the user does

	EXPECT_EQ(m_algorithm->p_streamType.value(), Frames);
	// The rows widget is replaced by a new object rather than refilled in place.
	ASSERT_NE(m_controller->streamPropertiesWidget(), before);
	EXPECT_EQ(shownRows(), std::vector<std::string>{"frame_row"});
	auto* frame = innerControl<ROSTfParamControl>("frame");
	ASSERT_NE(frame, nullptr);
	EXPECT_TRUE(frame->comboBox()->isEditable());
	// No row of the previous kind survives the switch.
	EXPECT_EQ(m_controller->streamPropertiesWidget()->paramControl("topicName"), nullptr);
}

TEST_F(CreateROSStreamPanel, ComputeHandsTheStreamToTheDataModelWithoutNameOrGroup)
{
	// Provides the data model that onCompute adds created streams to; it exists only for this
	// test.
	ApplicationController app;
	m_controller->init();
	Properties config;
	config.setParam("start", false);
	m_algorithm->configure(&config);
	// Two computes with the kind left as after init, which the first test shows to be Cameras.
	// Each adds one stream whose mode is the schema default "fast".
	m_controller->onCompute();
	m_controller->onCompute();
	ASSERT_EQ(app.dataModel().size(), 2) << "every compute adds a stream";
	auto* stream = dynamic_cast<PanelStream*>(app.dataModel().item(0));
	ASSERT_NE(stream, nullptr);
	// No name was configured, so the stream carries the ROSStreamDefaultName value.
	EXPECT_EQ(stream->name(), "Panel Stream");
	// Added at top level, so groupOf gives nullptr.
	EXPECT_EQ(app.dataModel().groupOf(stream), nullptr);
	EXPECT_EQ(stream->mode.value(), "fast");
}

TEST_F(CreateROSStreamPanel, ARestoredConfigurationIsShownAndKeptAtCompute)
{
	Properties saved;
	// Starts from the algorithm's own configuration, so saved already holds the "Stream
	// Properties" sub-properties that are edited below.
	m_algorithm->configuration(&saved);
	saved.setParam("start", false);
	Properties* sub = saved.subProperties("Stream Properties");
	ASSERT_NE(sub, nullptr);
	sub->setParam("topicName", std::string("/restored/image"));
	sub->setParam("mode", std::string("careful"));
	m_algorithm->configure(&saved);

	// init comes after configure, so the rows are built from the restored values and the topic
	// combo box shows /restored/image.
	m_controller->init();
	auto* topic = innerControl<ROSTopicParamControl>("topicName");
	ASSERT_NE(topic, nullptr);
	EXPECT_EQ(topic->comboBox()->currentText(), "/restored/image");
	m_controller->onCompute();
	// Streams made by compute are taken straight from the controller here, with no
	// ApplicationController in scope.
	auto created = m_controller->takeCreatedStreams();
	auto stream = created.extractFirst<PanelStream>();
	ASSERT_TRUE(stream);
	// Both restored values reach the created stream, not only the one the test checked on screen.
	EXPECT_EQ(stream->topicName.value(), "/restored/image");
	EXPECT_EQ(stream->mode.value(), "careful");
}

TEST_F(CreateROSStreamPanel, NoKindOrNoStreamIsReportedAndNothingIsAdded)
{
	ApplicationController app;
	m_controller->init();
	// Captures entries logged while it exists; each failing compute below must log exactly once.
	Log::CapturingSink log;
	// An empty kind must be reported as a warning with an empty category.
	m_algorithm->p_streamType.setValue("");
	m_controller->onCompute();
	ASSERT_EQ(log.count("Select a valid ros type.", Log::Warning), 1u);
	EXPECT_EQ(log.find("Select a valid ros type.")[0].category, "");

	// Broken's createStream returns nullptr. The controller must log an error under its own
	// category and add nothing to the data model.
	m_algorithm->p_streamType.setValue(Broken);
	m_controller->onCompute();
	ASSERT_EQ(log.count("Could not create a ROS Topic Stream", Log::Error), 1u);
	EXPECT_EQ(log.find("Could not create a ROS Topic Stream")[0].category, "CreateROSStreamController");
	EXPECT_EQ(app.dataModel().size(), 0);
}
