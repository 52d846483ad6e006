/*
 * Exercises the parameter editing controls end to end. Each test fills a control through
 * updateValue, drives its Qt widget as a user would with QTest or direct setters, and reads the
 * result back with retrieveValue into a Properties object, where it checks text, type and
 * attributes. QSignalSpy on valueChanged tells programmatic updates apart from user edits.
 * LabeledParamControl is tested as a wrapper that owns an inner control, forwards its edits and
 * supplies the attributes the inner control drops. The last tests cover which class
 * createParamControl picks for each type, and the path control's browse button, with the file
 * dialog replaced by a hook that records each request.
 */
#include "QtTestEnvironment.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/ParamControl.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace Tessaryn;
using Attributes = ParamControl::Attributes;

TEST(ParamControl, StringControlShowsValueAndWritesTypedTextBack)
{
	StringParamControl control("name", nullptr, PropertiesDetail::String);
	QSignalSpy changed(&control, &ParamControl::valueChanged);
	// The attribute map given here is what retrieveValue later writes back as the label attribute,
	// checked at the end.
	control.updateValue("first", {{"label", "Name"}});
	EXPECT_EQ(changed.count(), 0) << "showing a value is not a user edit";
	EXPECT_EQ(control.lineEdit()->text(), "first");

	// Clearing first makes the typed text replace the shown value instead of appending to it.
	control.lineEdit()->clear();
	QTest::keyClicks(control.lineEdit(), "typed");
	// keyClicks sends one key event per character, so several signals may arrive; the test only
	// asks for at least one.
	EXPECT_GT(changed.count(), 0);
	Properties p;
	control.retrieveValue(&p);
	EXPECT_EQ(p.paramText("name").value_or(""), "typed");
	EXPECT_EQ(p.paramType("name"), PropertiesDetail::String);
	EXPECT_EQ(p.paramAttribute("name", "label").value_or(""), "Name");
}

TEST(ParamControl, InvalidNumberKeepsTheStoredValue)
{
	StringParamControl control("count", nullptr, PropertiesDetail::Int);
	control.updateValue("3", {});
	// 3x does not parse as an Int, so the expected result is the 7 put into p beforehand, not the
	// 3 shown earlier.
	control.lineEdit()->setText("3x");
	Properties p;
	p.setParam("count", 7);
	control.retrieveValue(&p);
	EXPECT_EQ(p.param<int>("count").value_or(-1), 7);

	// A signed number parses and overwrites the 7 in the same Properties object.
	control.lineEdit()->setText("-12");
	control.retrieveValue(&p);
	EXPECT_EQ(p.param<int>("count").value_or(-1), -12);
}

TEST(ParamControl, EnumControlOffersTheValuesAndKeepsAnUnlistedStoredValue)
{
	EnumParamControl control("mode", false, nullptr);
	// The values attribute is a semicolon-separated list, here giving three combo entries.
	control.updateValue("b", {{"values", "a;b;c"}});
	ASSERT_EQ(control.comboBox()->count(), 3);
	EXPECT_EQ(control.comboBox()->currentText(), "b");

	// legacy is not among a;b, yet the combo shows it and writes it back, so a stored value
	// survives a shorter list of choices.
	control.updateValue("legacy", {{"values", "a;b"}});
	EXPECT_EQ(control.comboBox()->currentText(), "legacy");
	Properties p;
	control.retrieveValue(&p);
	EXPECT_EQ(p.paramText("mode").value_or(""), "legacy");
	EXPECT_EQ(p.paramType("mode"), PropertiesDetail::Enum);
}

TEST(ParamControl, BoolControlRoundTrip)
{
	BoolParamControl control("enabled", nullptr);
	// The box starts checked, and the spy is attached after this call, so only the click below is
	// counted; it turns the value to false.
	control.updateValue("true", {});
	QSignalSpy changed(&control, &ParamControl::valueChanged);
	static_cast<QCheckBox*>(control.widget())->click();
	EXPECT_EQ(changed.count(), 1);
	Properties p;
	control.retrieveValue(&p);
	EXPECT_EQ(p.param<bool>("enabled"), std::optional<bool>(false));
	EXPECT_EQ(p.paramType("enabled"), PropertiesDetail::Bool);
}

namespace
{
	// Like the plug-ins' list controls: keeps no attributes of its own.
	class ForgetfulControl : public StringParamControl
	{
	public:
		using StringParamControl::StringParamControl;
		// Drops the attributes it is given, so any attributes retrieveValue writes later must come
		// from the wrapper.
		void updateValue(const std::string& value, const Attributes&) override { StringParamControl::updateValue(value, {}); }
	};
}

TEST(LabeledParamControl, ExposesTheAttributesAndLabelsTheWrappedControl)
{
	auto* inner = new ForgetfulControl("topicName", nullptr, PropertiesDetail::String);
	// QPointer clears itself when its object is deleted, which lets the test check after the inner
	// scope that the wrapper deleted the control.
	QPointer<ParamControl> innerGuard(inner);
	{
		LabeledParamControl labeled("topicName", inner, "Topic");
		const Attributes attributes{{"label", "Topic"}, {"rosList", "topic"}, {"hidden", "false"}};
		labeled.updateValue("/camera", attributes);
		EXPECT_EQ(labeled.attributes(), attributes);
		EXPECT_EQ(labeled.label()->text(), "Topic");
		EXPECT_EQ(labeled.control(), inner);
		EXPECT_EQ(inner->lineEdit()->text(), "/camera");
		// The wrapped widget sits in the labelled row.
		EXPECT_TRUE(labeled.widget()->isAncestorOf(inner->widget()));

		QSignalSpy changed(&labeled, &ParamControl::valueChanged);
		// The inner line edit already holds /camera from updateValue, so typing /x yields
		// /camera/x.
		QTest::keyClicks(inner->lineEdit(), "/x");
		EXPECT_GT(changed.count(), 0) << "edits of the wrapped control reach the wrapper";

		Properties p;
		labeled.retrieveValue(&p);
		EXPECT_EQ(p.paramText("topicName").value_or(""), "/camera/x");
		EXPECT_EQ(p.paramAttributes("topicName"), attributes) << "the wrapper supplies the attributes the control forgot";

		labeled.setLabel("Camera topic");
		EXPECT_EQ(labeled.label()->text(), "Camera topic");
	}
	EXPECT_TRUE(innerGuard.isNull()) << "the wrapper owns the wrapped control";
}

TEST(ParamControl, FactoryPicksTheControlByType)
{
	struct Case
	{
		int type;
		Attributes attributes;
		const char* className;
	};
	// Each case pairs a type, the attributes passed with it and the meta-object class name
	// expected; Double is expected to map to the same string control as String.
	const Case cases[] = {
		{PropertiesDetail::String, {}, "Tessaryn::StringParamControl"},
		{PropertiesDetail::Double, {}, "Tessaryn::StringParamControl"},
		{PropertiesDetail::Bool, {}, "Tessaryn::BoolParamControl"},
		{PropertiesDetail::Enum, {{"values", "x;y"}}, "Tessaryn::EnumParamControl"},
		{PropertiesDetail::Path, {{"type", "OpenDirectory"}}, "Tessaryn::PathParamControl"},
	};
	for (const auto& c : cases)
	{
		// unique_ptr deletes each control before the next case. The widget's objectName must equal
		// the parameter name, because the findChild lookups in these tests depend on it.
		std::unique_ptr<ParamControl> control(createParamControl("p", c.type, c.attributes));
		ASSERT_TRUE(control);
		EXPECT_STREQ(control->metaObject()->className(), c.className) << "type " << c.type;
		ASSERT_NE(control->widget(), nullptr);
		EXPECT_EQ(control->widget()->objectName(), "p");
	}
}

TEST(ParamControl, PathControlBrowsesWithTheDialogTheTypeAsksFor)
{
	UiTest::PrivateSettings settings;
	struct Case
	{
		const char* type;
		QtHelpers::FileDialogRequest::Kind kind;
	};
	// Each dialog type string must select the matching FileDialogRequest kind.
	for (const Case& c : {Case{"OpenDirectory", QtHelpers::FileDialogRequest::Directory}, Case{"SaveFile", QtHelpers::FileDialogRequest::SaveFile},
			 Case{"OpenFile", QtHelpers::FileDialogRequest::OpenFile}})
	{
		PathParamControl control("rosWorkspacePath");
		// The label attribute becomes the dialog caption and the current value /old becomes its
		// start directory, as the checks on requests[0] show.
		control.updateValue("/old", {{"type", c.type}, {"label", "ROS Workspace path"}});
		std::vector<QtHelpers::FileDialogRequest> requests;
		QString answer = "/opt/ws";
		// The hook captures answer by reference and returns what it holds at call time, so
		// clearing it below turns the second browse into a cancel.
		auto previous = QtHelpers::setFileDialogHook([&](const QtHelpers::FileDialogRequest& r) {
			requests.push_back(r);
			return answer;
		});
		QSignalSpy changed(&control, &ParamControl::valueChanged);
		// The browse button is found under the parameter name with _browse appended.
		control.widget()->findChild<QToolButton*>("rosWorkspacePath_browse")->click();
		answer.clear();
		control.browse(); // cancelled: the path stays
		QtHelpers::setFileDialogHook(previous);

		ASSERT_EQ(requests.size(), 2u) << c.type;
		EXPECT_EQ(requests[0].kind, c.kind) << c.type;
		EXPECT_EQ(requests[0].caption, "ROS Workspace path");
		EXPECT_EQ(requests[0].directory, "/old");
		// Only the first browse returned a path, so exactly one valueChanged is expected, and
		// /opt/ws survives the cancelled second browse.
		EXPECT_EQ(changed.count(), 1);
		Properties p;
		control.retrieveValue(&p);
		EXPECT_EQ(p.paramText("rosWorkspacePath").value_or(""), "/opt/ws");
		EXPECT_EQ(p.paramType("rosWorkspacePath"), PropertiesDetail::Path);
	}
}
