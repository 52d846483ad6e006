/*
 * Edits a text parameter in an editable combo box whose drop-down items come from a
 * caller-supplied suggester. The constructor creates or takes the box, fills it, and turns text
 * edits into `valueChanged` signals, emitted only when the text really changes. `updateValue`
 * loads a value and its attributes; "read-only" locks the box and "tooltip" sets its tip.
 * `retrieveValue` writes the current text back into the properties. Refills and programmatic item
 * changes block the box's signals so they do not count as user edits.
 */
#include "moveit/SuggestibleStringParamControl.h"

#include <Tessaryn/Config/Properties.h>

#include <QLineEdit>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Tessaryn::ROS
{
	// When no box is given, a new one is created and passed to `adoptWidget`.
	SuggestibleStringParamControl::SuggestibleStringParamControl(std::string name, QComboBox* comboBox, int type)
		: ParamControl(std::move(name), type)
	{
		if (comboBox)
			m_comboBox = comboBox;
		else
		{
			m_comboBox = new QComboBox();
			adoptWidget(m_comboBox);
		}
		m_comboBox->setEditable(true);
		m_comboBox->setObjectName(QString::fromStdString(this->name()));
		updateWidget();
		// The cached `m_currentText` filters out repeat signals that carry the same text, so
		// `valueChanged` fires once per real change. The `m_comboBox` check covers a box that has
		// already been deleted, since the `QPointer` then reads null.
		connect(m_comboBox, &QComboBox::currentTextChanged, this, [this] {
			if (m_comboBox && m_comboBox->currentText() != m_currentText)
			{
				m_currentText = m_comboBox->currentText();
				emit valueChanged();
			}
		});
	}

	SuggestibleStringParamControl::~SuggestibleStringParamControl() = default;

	void SuggestibleStringParamControl::updateWidget()
	{
		if (!m_comboBox)
			return;
		// An empty `std::function` yields no items instead of being called.
		const std::vector<std::string> items = m_suggester ? m_suggester() : std::vector<std::string>();
		// Refilling must not lose what the user typed.
		const QString text = m_comboBox->currentText();
		// Blocks signals while the box is cleared and refilled, so the refill does not emit
		// `valueChanged`. `m_currentText` is not updated here.
		const QSignalBlocker block(m_comboBox);
		m_comboBox->clear();
		for (const auto& item : items)
			m_comboBox->addItem(QString::fromStdString(item));
		m_comboBox->setCurrentText(text);
	}

	// Examples: "TRUE" gives true, "0" gives false, "7" gives true and "abc" gives false. Because
	// `strtol` stops at the first non-digit, "5x" reads as 5 and gives true. A value beyond the
	// int range, such as "99999999999", gives false.
	bool SuggestibleStringParamControl::attributeAsBool(const std::string& value)
	{
		const QString lower = QString::fromStdString(value).toLower();
		if (lower == "true")
			return true;
		if (lower == "false")
			return false;
		const char* begin = value.c_str();
		char* end = nullptr;
		// `strtol` sets errno only on failure, so it is cleared first so that an older ERANGE is
		// not mistaken for this call's.
		errno = 0;
		const long number = std::strtol(begin, &end, 10);
		if (end == begin || errno == ERANGE || number < INT_MIN || number > INT_MAX)
			return false;
		return number != 0;
	}

	void SuggestibleStringParamControl::updateValue(const std::string& value, const Attributes& attributes)
	{
		if (!m_comboBox)
			return;
		// Editable and enabled are reset first, so a "read-only" from an earlier call does not
		// linger when this call's attributes lack one. A tooltip from an earlier call does stay.
		m_comboBox->setEditable(true);
		m_comboBox->setEnabled(true);
		// This call is not signal-blocked, so a text that differs from the cached one emits
		// `valueChanged`.
		m_comboBox->setCurrentText(QString::fromStdString(value));
		for (const auto& a : attributes)
		{
			if (a.name == "read-only")
			{
				const bool readOnly = attributeAsBool(a.value);
				m_comboBox->setEditable(!readOnly);
				m_comboBox->setEnabled(!readOnly);
			}
			else if (a.name == "tooltip")
				m_comboBox->setToolTip(QString::fromStdString(a.value));
		}
		// A locked box shows only its items: the value must be one of them.
		const QString text = QString::fromStdString(value);
		// A non-editable combo box shows only texts that match an item, so a missing value is
		// added as an item with signals blocked and then selected.
		if (!m_comboBox->isEditable() && m_comboBox->findText(text) < 0)
		{
			const QSignalBlocker block(m_comboBox);
			m_comboBox->addItem(text);
		}
		m_comboBox->setCurrentText(text);
		setAttributes(attributes);
	}

	// Writes the box's live text rather than the cached `m_currentText`.
	void SuggestibleStringParamControl::retrieveValue(Properties* properties) const
	{
		if (!properties || !m_comboBox)
			return;
		properties->setParamText(name(), m_comboBox->currentText().toStdString(), 1);
		properties->setParamType(name(), 1);
		properties->setParamAttributes(name(), attributes());
	}

	// Returns null once the box has been deleted.
	QWidget* SuggestibleStringParamControl::widget() { return m_comboBox; }
}
