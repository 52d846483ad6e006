/*
 * Combo-box parameter controls whose lists come from the live ROS graph. The base control uses a
 * given box or makes and adopts its own, and forwards index changes as valueChanged. On each mouse
 * press on the box it calls the virtual updateComboBox: the topic control answers with the topics
 * of its message type, the TF control with the frames of the TF buffer. updateValue sets
 * m_updating around its own selection so that restoring a value emits nothing.
 */
#include "streams/ROSParamControls.h"

#include "runtime/ROSManager.h"
#include "runtime/ROSUtils.h"
#include "runtime/TfManager.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QEvent>

#include <algorithm>

namespace Tessaryn::ROS
{
	namespace
	{
		using QtHelpers::fromUtf8;
	}

	ROSParamControlBase::ROSParamControlBase(const std::string& name, QComboBox* box) : ParamControl(name, PropertiesDetail::Enum)
	{
		m_box = box;
		if (!m_box)
		{
			m_box = new QComboBox();
			adoptWidget(m_box);
		}
		m_box->setObjectName(fromUtf8(name));
		// Index changes made while m_updating is set are swallowed here, so a restored value does
		// not report a change.
		connect(m_box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
			if (!m_updating)
				emit valueChanged();
		});
		// Without the filter the box's presses would never reach eventFilter and the list would
		// stay as first filled.
		m_box->installEventFilter(this);
	}

	ROSParamControlBase::~ROSParamControlBase() = default;

	bool ROSParamControlBase::eventFilter(QObject* watched, QEvent* event)
	{
		// The type first: a box being destroyed still sends events, and must not be looked at
		// as a combo box then.
		if (event->type() == QEvent::MouseButtonPress && m_box && watched == m_box.data())
			updateComboBox();
		return false; // the box opens its list as usual
	}

	void ROSParamControlBase::updateValue(const std::string& value, const Attributes& attributes)
	{
		ParamControl::updateValue(value, attributes);
		if (!m_box)
			return;
		const auto editable = PropertiesDetail::findAttribute(attributes, "editable");
		if (editable && *editable == "true")
			m_box->setEditable(true);
		// A configured (restored) value is shown, so that it is what a compute writes back.
		if (!value.empty())
		{
			// Suppresses valueChanged for the selection below; cleared right after, because the
			// connected lambda checks it on every index change.
			m_updating = true;
			selectOrAddToComboBox(m_box, value);
			if (m_box->isEditable())
				m_box->setEditText(fromUtf8(value));
			m_updating = false;
		}
	}

	void ROSParamControlBase::retrieveValue(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParamText(name(), currentText(), PropertiesDetail::Enum);
		properties->setParamType(name(), PropertiesDetail::Enum);
		properties->setParamAttributes(name(), attributes());
	}

	QWidget* ROSParamControlBase::widget() { return m_box; }

	void ROSParamControlBase::updateComboBox() {}

	// An empty text when the box is gone, so retrieveValue still writes the parameter.
	std::string ROSParamControlBase::currentText() const { return m_box ? m_box->currentText().toUtf8().toStdString() : std::string(); }

	void ROSParamControlBase::refill(const std::vector<std::string>& items, bool sort)
	{
		if (m_box)
			resetComboBoxAlternatives(m_box, items, sort);
	}

	ROSTopicParamControl::~ROSTopicParamControl() = default;

	void ROSTopicParamControl::updateValue(const std::string& value, const Attributes& attributes)
	{
		ROSParamControlBase::updateValue(value, attributes);
		if (auto type = PropertiesDetail::findAttribute(attributes, "rosMessageType"))
			m_messageType = *type;
	}

	void ROSTopicParamControl::updateComboBox()
	{
		std::vector<std::string> names;
		// Without a ROS manager the list is refilled empty rather than left as it was.
		if (TessarynROSManager* manager = TessarynROSManager::instance())
		{
			const ROSTypeName wanted(m_messageType);
			// Keeps only entries whose type compares equal to the configured message type through
			// ROSTypeName.
			names = manager->filterROSTopicNames([&](const TessarynROSManager::TopicEntry& entry) { return entry.second == wanted; });
		}
		refill(names, true);
	}

	ROSTfParamControl::~ROSTfParamControl() = default;

	void ROSTfParamControl::updateComboBox()
	{
		std::vector<std::string> frames;
		if (TessarynTfManager* tf = TessarynTfManager::instance())
			frames = tf->listTfFrames();
		// Unsorted, so the frames keep the order listTfFrames gives, while topics are sorted.
		refill(frames, false);
	}
}
