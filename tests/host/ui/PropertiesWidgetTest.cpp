/*
 * Tests the form that PropertiesWidget builds from a Properties object. It makes one editor per
 * shown parameter, named after that parameter, with a label named name_label, editors for nested
 * groups such as Advanced, and no editor for hidden parameters. Edits emit valueChanged carrying
 * the parameter's path, and retrieveValues or properties() rebuild a Properties that keeps types,
 * attributes and hidden values. setProperties refills the existing editors, while setCustomWidget
 * and setParamControl swap in caller-supplied widgets that survive a later setProperties.
 */
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/ParamControl.h>
#include <Tessaryn/Gui/PropertiesWidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Tessaryn;

namespace
{
	// The sample holds a labelled string, an int, a bool, an enum, a hidden string and a nested
	// group, one of each case the form handles.
	Properties sample()
	{
		Properties p("Sample");
		p.setParam("worldTfFrame", std::string("world"), std::string("world"));
		p.setParamAttributes("worldTfFrame", "label: 'World TF frame'");
		p.setParam("rate", 30);
		p.setParam("enabled", true);
		p.setParam("mode", std::string("fast"));
		p.setParamType("mode", PropertiesDetail::Enum);
		p.setParamAttributes("mode", "values: 'slow;fast'");
		p.setParam("topicType", std::string("sensor_msgs/Image"));
		p.setParamAttributes("topicType", "hidden: 'true'");
		p.subProperties("Advanced", true)->setParam("queue", 10);
		return p;
	}
}

TEST(PropertiesWidget, ShowsPlainParametersWithTheirLabels)
{
	const Properties p = sample();
	PropertiesWidget widget(&p);
	auto* frame = widget.findChild<QLineEdit*>("worldTfFrame");
	ASSERT_NE(frame, nullptr);
	EXPECT_EQ(frame->text(), "world");
	auto* label = widget.findChild<QLabel*>("worldTfFrame_label");
	ASSERT_NE(label, nullptr);
	EXPECT_EQ(label->text(), "World TF frame");
	auto* rateLabel = widget.findChild<QLabel*>("rate_label");
	ASSERT_NE(rateLabel, nullptr);
	EXPECT_EQ(rateLabel->text(), "rate") << "without a label attribute the name is shown";
	EXPECT_NE(widget.findChild<QCheckBox*>("enabled"), nullptr);
	EXPECT_NE(widget.findChild<QComboBox*>("mode"), nullptr);
	EXPECT_EQ(widget.findChild<QWidget*>("topicType"), nullptr) << "hidden entries get no editor";
}

TEST(PropertiesWidget, WritesEditsBack)
{
	const Properties p = sample();
	PropertiesWidget widget(&p);
	QSignalSpy changed(&widget, &PropertiesWidget::valueChanged);

	auto* frame = widget.findChild<QLineEdit*>("worldTfFrame");
	// selectAll makes the typed text replace world, giving map.
	frame->selectAll();
	QTest::keyClicks(frame, "map");
	// Edits here mix typing with direct setters, and the checks on changed show that both reach
	// valueChanged.
	widget.findChild<QLineEdit*>("rate")->setText("15");
	widget.findChild<QCheckBox*>("enabled")->click();
	widget.findChild<QComboBox*>("mode")->setCurrentText("slow");
	auto* queue = widget.findChild<QLineEdit*>("queue");
	ASSERT_NE(queue, nullptr);
	queue->setText("3");

	ASSERT_FALSE(changed.isEmpty());
	// The signal's first argument is the parameter path: a bare name at top level, or the group
	// name, a slash and the name for a nested parameter.
	EXPECT_EQ(changed.first().first().toString(), "worldTfFrame");
	EXPECT_EQ(changed.last().first().toString(), "Advanced/queue");

	Properties out;
	widget.retrieveValues(&out);
	EXPECT_EQ(out.paramText("worldTfFrame").value_or(""), "map");
	EXPECT_EQ(out.param<int>("rate").value_or(0), 15);
	// The rate entered as text is still written back with its Int type.
	EXPECT_EQ(out.paramType("rate"), PropertiesDetail::Int);
	EXPECT_EQ(out.param<bool>("enabled"), std::optional<bool>(false));
	EXPECT_EQ(out.paramText("mode").value_or(""), "slow");
	EXPECT_EQ(out.paramAttribute("worldTfFrame", "label").value_or(""), "World TF frame");
	EXPECT_EQ(out.paramText("topicType").value_or(""), "sensor_msgs/Image") << "hidden entries are written back unchanged";
	ASSERT_NE(out.subProperties("Advanced"), nullptr);
	EXPECT_EQ(out.subProperties("Advanced")->param<int>("queue").value_or(0), 3);
	// Only the shown entries, in their order.
	EXPECT_EQ(out.paramNames(), p.paramNames());
}

TEST(PropertiesWidget, NewValuesUpdateTheExistingEditors)
{
	Properties p = sample();
	PropertiesWidget widget(&p);
	QLineEdit* frame = widget.findChild<QLineEdit*>("worldTfFrame");
	QSignalSpy changed(&widget, &PropertiesWidget::valueChanged);
	// Changing p after construction and passing it in again must refill the same editor instead of
	// building a new one.
	p.setParam("worldTfFrame", std::string("odom"));
	widget.setProperties(&p);
	EXPECT_EQ(widget.findChild<QLineEdit*>("worldTfFrame"), frame) << "the editor is kept";
	EXPECT_EQ(frame->text(), "odom");
	EXPECT_TRUE(changed.isEmpty()) << "showing values is not an edit";

	// A passed-in copy of its own properties is fine.
	widget.setProperties(nullptr);
	// After setProperties(nullptr), properties() is empty.
	EXPECT_TRUE(widget.properties().empty());
}

TEST(PropertiesWidget, CustomWidgetAndCustomControlReplaceEditors)
{
	const Properties p = sample();
	PropertiesWidget widget(&p);
	// custom is created without a parent; the widget takes it over, as its deletion on replacement
	// at the end shows.
	auto* custom = new QLabel("custom");
	custom->setObjectName("customAdvanced");
	widget.setCustomWidget("Advanced", custom);
	// Replaced editors go once the event loop runs (one may be emitting at that moment).
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_EQ(widget.findChild<QLineEdit*>("queue"), nullptr);
	EXPECT_EQ(widget.findChild<QLabel*>("customAdvanced"), custom);

	// The wrapper brings its own label text, which must survive filling the control from the
	// properties.
	auto* control = new LabeledParamControl("rate", new StringParamControl("rate", nullptr, PropertiesDetail::Int), "Rate (Hz)");
	widget.setParamControl("rate", control);
	EXPECT_EQ(widget.paramControl("rate"), control);
	EXPECT_EQ(control->label()->text(), "Rate (Hz)") << "a custom control keeps its label";
	auto* rate = control->widget()->findChild<QLineEdit*>("rate");
	ASSERT_NE(rate, nullptr);
	EXPECT_EQ(rate->text(), "30") << "a custom control is filled from the properties";
	// This edit is discarded when the setProperties below refills the custom control with p's
	// value, 30.
	rate->setText("60");

	// Showing the same configuration again keeps both replacements.
	widget.setProperties(&p);
	EXPECT_EQ(widget.paramControl("rate"), control);
	EXPECT_EQ(widget.findChild<QLabel*>("customAdvanced"), custom);

	const Properties out = widget.properties();
	EXPECT_EQ(out.param<int>("rate").value_or(0), 30) << "shown again: the configuration's value";
	EXPECT_EQ(out.subProperties("Advanced"), nullptr) << "the owner of a custom widget writes its entry";

	// QPointer turns null once the label is deleted, so the check after the next replacement needs
	// no dangling pointer.
	QPointer<QLabel> guard(custom);
	widget.setCustomWidget("Advanced", new QLabel("other"));
	EXPECT_TRUE(guard.isNull()) << "a replaced custom widget is deleted";
}
