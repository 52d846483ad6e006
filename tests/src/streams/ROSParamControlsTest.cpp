// The ROS topic and TF frame list controls against the live graph and TF buffer of this
// process: lists are read at each press of the box. Offscreen.

#include "runtime/ROSManager.h"
#include "runtime/TfManager.h"
#include "streams/ROSParamControls.h"

#include <Tessaryn/Config/Properties.h>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace std::chrono_literals;

namespace
{
	using Attributes = ParamControl::Attributes;

	// Copies the box's entries in order, as standard strings.
	std::vector<std::string> items(QComboBox* box)
	{
		std::vector<std::string> out;
		for (int i = 0; i < box->count(); ++i)
			out.push_back(box->itemText(i).toStdString());
		return out;
	}

	// The mouse press opens the popup, which is what refills the list. Hiding it again lets the
	// next press open it afresh.
	void press(ROSParamControlBase& control)
	{
		QTest::mousePress(control.comboBox(), Qt::LeftButton);
		control.comboBox()->hidePopup();
	}

	// Presses until the list is what is expected (discovery takes a moment), bounded.
	bool pressUntil(ROSParamControlBase& control, const std::function<bool(const std::vector<std::string>&)>& wanted)
	{
		// Presses every 20 ms until the list matches or 20 s pass, since discovery of new
		// publishers takes time.
		const auto end = std::chrono::steady_clock::now() + 20s;
		for (;;)
		{
			press(control);
			if (wanted(items(control.comboBox())))
				return true;
			if (std::chrono::steady_clock::now() > end)
				return false;
			std::this_thread::sleep_for(20ms);
		}
	}

	// Keeps only topics that start with "/panel/" (rfind at 0 is a prefix test), so topics from
	// elsewhere in the graph don't spoil the comparison. It edits the list in place and always
	// returns true.
	bool onlyPanelTopics(std::vector<std::string>& list)
	{
		list.erase(std::remove_if(list.begin(), list.end(), [](const std::string& t) { return t.rfind("/panel/", 0) != 0; }), list.end());
		return true;
	}

	class ROSParamControls : public ::testing::Test
	{
	protected:
		static rclcpp::Node& node() { return *TessarynROSManager::instance()->mainNode(); }
	};
}

TEST_F(ROSParamControls, TopicListOffersTopicsOfTheMessageTypeSortedAndFollowsTheGraph)
{
	// B is created before A, so the sorted order must come from the control and not from the order
	// of creation.
	auto imageB = node().create_publisher<sensor_msgs::msg::Image>("/panel/b_image", 10);
	auto imageA = node().create_publisher<sensor_msgs::msg::Image>("/panel/a_image", 10);
	auto pose = node().create_publisher<geometry_msgs::msg::PoseStamped>("/panel/pose", 10);

	ROSTopicParamControl control("topicName", nullptr);
	// The ROS 2 form of the type names the same topics.
	control.updateValue("", {{"label", "ROS Topic"}, {"rosList", "topic"}, {"rosMessageType", "sensor_msgs/msg/Image"}});
	EXPECT_EQ(control.comboBox()->count(), 0) << "a new control shows an empty box";
	// The spy counts valueChanged; a refill that selects its first entry must emit it at least
	// once.
	QSignalSpy changed(&control, &ParamControl::valueChanged);
	ASSERT_TRUE(pressUntil(control, [](std::vector<std::string> list) {
		onlyPanelTopics(list);
		return list == std::vector<std::string>{"/panel/a_image", "/panel/b_image"};
	})) << testing::PrintToString(items(control.comboBox()));
	EXPECT_EQ(control.comboBox()->currentText(), "/panel/a_image");
	EXPECT_GE(changed.count(), 1) << "the refill selects the first entry";

	// The user picks the second; a topic appears: the next press shows it, from the first entry.
	control.comboBox()->setCurrentText("/panel/b_image");
	auto imageC = node().create_publisher<sensor_msgs::msg::Image>("/panel/c_image", 10);
	ASSERT_TRUE(pressUntil(control, [](std::vector<std::string> list) {
		onlyPanelTopics(list);
		return list == std::vector<std::string>{"/panel/a_image", "/panel/b_image", "/panel/c_image"};
	}));
	// After a refill the selection goes back to the first entry, even though the user had picked
	// b_image.
	EXPECT_EQ(control.comboBox()->currentText().toStdString(), items(control.comboBox()).front());

	ROSTopicParamControl poses("topicName", nullptr);
	// A type written without "/msg/" still finds the PoseStamped topic.
	poses.updateValue("", {{"rosMessageType", "geometry_msgs/PoseStamped"}});
	ASSERT_TRUE(pressUntil(poses, [](std::vector<std::string> list) {
		onlyPanelTopics(list);
		return list == std::vector<std::string>{"/panel/pose"};
	}));

	ROSTopicParamControl untyped("topicName", nullptr);
	press(untyped);
	EXPECT_EQ(untyped.comboBox()->count(), 0) << "no message type offers nothing";
}

TEST_F(ROSParamControls, EditableOnlyWhenTheAttributeSaysTrue)
{
	// Only the exact lowercase "true" makes the box editable; "True" and a missing attribute do
	// not.
	const std::vector<std::pair<Attributes, bool>> cases = {
		{{}, false},
		{{{"editable", "false"}}, false},
		{{{"editable", "True"}}, false},
		{{{"editable", "true"}}, true},
	};
	for (const auto& [attributes, editable] : cases)
	{
		ROSTfParamControl control("frame", nullptr);
		control.updateValue("", attributes);
		EXPECT_EQ(control.comboBox()->isEditable(), editable) << testing::PrintToString(attributes.size());
	}
	ROSTfParamControl control("frame", nullptr);
	control.updateValue("", {{"editable", "true"}});
	// Once the box is editable, a later "false" leaves it editable. Text typed into it is what
	// retrieveValue writes.
	control.updateValue("", {{"editable", "false"}});
	EXPECT_TRUE(control.comboBox()->isEditable()) << "never made closed again";
	control.comboBox()->setEditText("typed_frame");
	Properties p;
	control.retrieveValue(&p);
	EXPECT_EQ(p.paramText("frame"), "typed_frame");
}

TEST_F(ROSParamControls, RetrieveWritesTheShownTextTypeNineAndTheAttributes)
{
	const Attributes attributes = {{"label", "ROS Topic"}, {"rosList", "topic"}};
	ROSTopicParamControl neverPressed("topicName", nullptr);
	neverPressed.updateValue("", attributes);
	Properties p;
	neverPressed.retrieveValue(&p);
	EXPECT_EQ(p.paramText("topicName"), "");
	// A box that has never been pressed writes empty text with type 9, and hands back the
	// attributes as given.
	EXPECT_EQ(p.paramType("topicName"), 9);
	EXPECT_EQ(p.paramAttributes("topicName"), attributes);

	// A configured value is shown and written back, not the box's empty text.
	ROSTopicParamControl restored("topicName", nullptr);
	// The configured value is shown without any press, and is written back in place of the box's
	// empty text.
	restored.updateValue("/camera/restored", attributes);
	Properties q;
	restored.retrieveValue(&q);
	EXPECT_EQ(q.paramText("topicName"), "/camera/restored");
}

TEST_F(ROSParamControls, FrameListComesFromTheTfBuffer)
{
	ROSTfParamControl control("frame", nullptr);
	press(control);
	EXPECT_TRUE(items(control.comboBox()).empty()) << "no TF data yet";

	auto tf = node().create_publisher<tf2_msgs::msg::TFMessage>("/tf", 10);
	tf2_msgs::msg::TFMessage message;
	message.transforms.resize(1);
	message.transforms[0].header.frame_id = "panel_world";
	message.transforms[0].child_frame_id = "panel_tool";
	message.transforms[0].transform.rotation.w = 1.0;
	const auto end = std::chrono::steady_clock::now() + 20s;
	std::vector<std::string> frames;
	while (std::chrono::steady_clock::now() < end)
	{
		// The stamp is refreshed on each publish, so the transform stays current while presses
		// re-read the frame list. Each frame must be listed exactly once.
		message.transforms[0].header.stamp = node().now();
		tf->publish(message);
		press(control);
		frames = items(control.comboBox());
		if (std::count(frames.begin(), frames.end(), "panel_world") && std::count(frames.begin(), frames.end(), "panel_tool"))
			break;
		std::this_thread::sleep_for(20ms);
	}
	EXPECT_EQ(std::count(frames.begin(), frames.end(), "panel_world"), 1) << testing::PrintToString(frames);
	EXPECT_EQ(std::count(frames.begin(), frames.end(), "panel_tool"), 1);
}

TEST_F(ROSParamControls, AGivenBoxStaysWithItsOwner)
{
	// A box passed in stays owned by the caller and outlives the control.
	auto box = std::make_unique<QComboBox>();
	{
		ROSTfParamControl control("frame", box.get());
		EXPECT_EQ(control.widget(), box.get());
	}
	EXPECT_NE(box.get(), nullptr);
	box->addItem("still alive");
	ROSTfParamControl control("frame", nullptr);
	// The QPointer goes null when the control's own box is deleted. widget() must then return null
	// rather than the deleted box.
	QPointer<QWidget> own = control.widget();
	delete own.data();
	EXPECT_EQ(control.widget(), nullptr) << "the control notices its box is gone";
}
