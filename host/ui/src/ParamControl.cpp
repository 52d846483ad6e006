/*
 * Binds one named parameter of a Properties to an editing widget: updateValue pushes a stored text
 * and its attributes into the widget, retrieveValue writes the widget's current text, the type and
 * the attributes back, and valueChanged reports edits. Subclasses edit text and numbers in a line
 * edit, booleans in a check box, enums in a combo box and paths in a line edit with a browse
 * button, and LabeledParamControl puts any of them in a row with a label. createParamControl picks
 * the subclass from the parameter type.
 */
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/ParamControl.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolButton>

namespace Tessaryn
{
	namespace
	{
		using QtHelpers::fromUtf8;
		std::string toUtf8(const QString& s) { return s.toUtf8().toStdString(); }

		// A value of a numeric type that does not read back as that type.
		bool validForType(const std::string& text, int type)
		{
			using namespace PropertiesDetail;
			// Bool and the numeric types are checked by parsing into a throwaway variable: Int and
			// Int64 share the signed 64-bit parser, UInt and UInt64 the unsigned one, Float and
			// Double the double one.
			switch (type)
			{
			case Bool:
			{
				bool b = false;
				return textToBool(text, b);
			}
			case Int:
			case Int64:
			{
				long long v = 0;
				return textToInt64(text, v);
			}
			case UInt:
			case UInt64:
			{
				unsigned long long v = 0;
				return textToUInt64(text, v);
			}
			case Float:
			case Double:
			{
				double v = 0;
				return textToDouble(text, v);
			}
			// Strings, enums, paths and every other type accept any text.
			default:
				return true;
			}
		}
	}

	ParamControl::ParamControl(std::string name, int type) : m_name(std::move(name)), m_type(type) {}

	ParamControl::~ParamControl()
	{
		// A widget that has been given a parent is left for that parent to delete.
		if (m_ownedWidget && !m_ownedWidget->parent())
			delete m_ownedWidget.data();
	}

	void ParamControl::updateValue(const std::string&, const Attributes& attributes) { m_attributes = attributes; }

	void ParamControl::retrieveValue(Properties* properties) const
	{
		if (!properties)
			return;
		// The text comes from the subclass's currentText, so the widget decides what is stored,
		// not the last updateValue.
		properties->setParamText(m_name, currentText(), m_type);
		properties->setParamType(m_name, m_type);
		properties->setParamAttributes(m_name, m_attributes);
	}

	// The widget handed to adoptWidget, or null; subclasses with their own editors override this.
	QWidget* ParamControl::widget() { return m_ownedWidget; }

	void ParamControl::adoptWidget(QWidget* widget) { m_ownedWidget = widget; }

	// ---------------------------------------------------------------------------------------

	StringParamControl::StringParamControl(std::string name, QLineEdit* lineEdit, int type)
		: ParamControl(std::move(name), type)
	{
		m_lineEdit = editor(lineEdit, &QLineEdit::textChanged);
	}

	void StringParamControl::updateValue(const std::string& value, const Attributes& attributes)
	{
		ParamControl::updateValue(value, attributes);
		if (!m_lineEdit)
			return;
		// m_updating is raised around the programmatic setText so the change can be told apart
		// from a user edit, as PathParamControl's textChanged handler does.
		m_updating = true;
		m_lineEdit->setText(fromUtf8(value));
		m_updating = false;
		const auto readOnly = PropertiesDetail::findAttribute(attributes, "read-only");
		// Read-only only for the exact text "true". A missing tooltip attribute leaves the
		// previous tooltip in place.
		m_lineEdit->setReadOnly(readOnly && *readOnly == "true");
		if (auto tip = PropertiesDetail::findAttribute(attributes, "tooltip"))
			m_lineEdit->setToolTip(fromUtf8(*tip));
	}

	void StringParamControl::retrieveValue(Properties* properties) const
	{
		if (!properties)
			return;
		// A number the user mistyped must not replace the stored one.
		if (!validForType(currentText(), type()))
		{
			// Invalid text with no stored parameter writes nothing; with one, only type and
			// attributes are refreshed and the stored text stays. Example: an Int parameter
			// holding 5 whose field reads "5x" keeps 5 if textToInt64 refuses "5x".
			if (!properties->hasParam(name()))
				return;
			properties->setParamType(name(), type());
			properties->setParamAttributes(name(), attributes());
			return;
		}
		ParamControl::retrieveValue(properties);
	}

	QWidget* StringParamControl::widget() { return m_lineEdit; }

	std::string StringParamControl::currentText() const { return m_lineEdit ? toUtf8(m_lineEdit->text()) : std::string(); }

	// ---------------------------------------------------------------------------------------

	BoolParamControl::BoolParamControl(std::string name, QCheckBox* checkBox)
		: ParamControl(std::move(name), PropertiesDetail::Bool)
	{
		m_checkBox = editor(checkBox, &QCheckBox::toggled);
	}

	void BoolParamControl::updateValue(const std::string& value, const Attributes& attributes)
	{
		ParamControl::updateValue(value, attributes);
		bool on = false;
		// The parse result is ignored; on starts false, and the box shows whatever textToBool
		// leaves in it.
		PropertiesDetail::textToBool(value, on);
		if (!m_checkBox)
			return;
		m_updating = true;
		m_checkBox->setChecked(on);
		m_updating = false;
	}

	QWidget* BoolParamControl::widget() { return m_checkBox; }

	// Only "true" or "false" is produced; a missing check box reads as "false".
	std::string BoolParamControl::currentText() const { return m_checkBox && m_checkBox->isChecked() ? "true" : "false"; }

	// ---------------------------------------------------------------------------------------

	EnumParamControl::EnumParamControl(std::string name, bool editable, QComboBox* comboBox)
		: ParamControl(std::move(name), PropertiesDetail::Enum)
	{
		m_comboBox = editor(comboBox, &QComboBox::currentTextChanged);
		m_comboBox->setEditable(editable);
	}

	void EnumParamControl::updateValue(const std::string& value, const Attributes& attributes)
	{
		ParamControl::updateValue(value, attributes);
		if (!m_comboBox)
			return;
		m_updating = true;
		m_comboBox->clear();
		// Items are split on commas or semicolons, empty parts dropped and each trimmed: "low,
		// mid;high" gives low, mid and high. The list is rebuilt on every update.
		if (auto values = PropertiesDetail::findAttribute(attributes, "values"))
			for (const QString& v : fromUtf8(*values).split(QRegularExpression("[,;]"), Qt::SkipEmptyParts))
				m_comboBox->addItem(v.trimmed());
		const QString text = fromUtf8(value);
		int index = m_comboBox->findText(text);
		// An empty value not in the list leaves index at -1, which clears the selection.
		if (index < 0 && !text.isEmpty())
		{
			// Keep a stored value that the list does not offer (any more) rather than lose it.
			m_comboBox->addItem(text);
			index = m_comboBox->count() - 1;
		}
		// Clearing, refilling and selecting all happen while m_updating is raised, since each of
		// them changes the current text.
		m_comboBox->setCurrentIndex(index);
		m_updating = false;
	}

	QWidget* EnumParamControl::widget() { return m_comboBox; }

	std::string EnumParamControl::currentText() const { return m_comboBox ? toUtf8(m_comboBox->currentText()) : std::string(); }

	// ---------------------------------------------------------------------------------------

	PathParamControl::PathParamControl(std::string name) : ParamControl(std::move(name), PropertiesDetail::Path)
	{
		// The composite widget starts without a parent and is adopted, so the base destructor
		// frees it unless a layout has parented it since.
		m_widget = new QWidget();
		adoptWidget(m_widget);
		m_widget->setObjectName(fromUtf8(this->name()));
		auto* layout = new QHBoxLayout(m_widget);
		layout->setContentsMargins(0, 0, 0, 0);
		m_lineEdit = new QLineEdit(m_widget);
		m_lineEdit->setObjectName(fromUtf8(this->name()) + "_path");
		auto* button = new QToolButton(m_widget);
		button->setObjectName(fromUtf8(this->name()) + "_browse");
		button->setText("...");
		layout->addWidget(m_lineEdit, 1);
		layout->addWidget(button);
		connect(button, &QToolButton::clicked, this, &PathParamControl::browse);
		// This subclass connects its own line edit and emits valueChanged only for changes made
		// outside updateValue.
		connect(m_lineEdit, &QLineEdit::textChanged, this, [this] {
			if (!m_updating)
				emit valueChanged();
		});
	}

	void PathParamControl::updateValue(const std::string& value, const Attributes& attributes)
	{
		ParamControl::updateValue(value, attributes);
		if (!m_lineEdit)
			return;
		m_updating = true;
		m_lineEdit->setText(fromUtf8(value));
		m_updating = false;
	}

	QWidget* PathParamControl::widget() { return m_widget; }

	std::string PathParamControl::currentText() const { return m_lineEdit ? toUtf8(m_lineEdit->text()) : std::string(); }

	void PathParamControl::browse()
	{
		if (!m_lineEdit)
			return;
		// The type attribute picks the dialog: OpenDirectory and SaveFile match exactly, and
		// anything else, including no attribute, opens a file.
		const std::string kind = PropertiesDetail::findAttribute(attributes(), "type").value_or("OpenFile");
		const QString key = "PathParamControl/" + fromUtf8(name());
		const QString caption = labelText(name(), attributes());
		QString chosen;
		if (kind == "OpenDirectory")
			chosen = QtHelpers::getExistingDirectory(m_widget, key, caption, m_lineEdit->text());
		else if (kind == "SaveFile")
			chosen = QtHelpers::getSaveFilename(m_widget, key, caption, tr("All files (*)"), {}, m_lineEdit->text());
		else
			chosen = QtHelpers::getOpenFilename(m_widget, key, caption, tr("All files (*)"), {}, m_lineEdit->text());
		// An empty result leaves the text as it was; a chosen path goes through setText with
		// m_updating down, so valueChanged is emitted as for typing.
		if (!chosen.isEmpty())
			m_lineEdit->setText(chosen);
	}

	// ---------------------------------------------------------------------------------------

	LabeledParamControl::LabeledParamControl(std::string name, ParamControl* control, const QString& label)
		: ParamControl(std::move(name), control ? control->type() : PropertiesDetail::Unknown), m_control(control)
	{
		m_widget = new QWidget();
		adoptWidget(m_widget);
		m_widget->setObjectName(fromUtf8(this->name()) + "_row");
		auto* layout = new QHBoxLayout(m_widget);
		layout->setContentsMargins(0, 0, 0, 0);
		m_label = new QLabel(label, m_widget);
		m_label->setObjectName(fromUtf8(this->name()) + "_label");
		// PropertiesWidget raises this width to its own row label width so rows line up.
		m_label->setMinimumWidth(120);
		layout->addWidget(m_label);
		if (m_control)
		{
			// The wrapper shows the parameter the control was given: it starts with its attributes.
			setAttributes(m_control->attributes());
			// Parenting the inner control to the wrapper ties its lifetime to the wrapper's.
			m_control->setParent(this);
			if (QWidget* w = m_control->widget())
			{
				layout->addWidget(w, 1);
				m_label->setBuddy(w);
			}
			// Signal-to-signal connection: an edit in the inner control is reported as the
			// wrapper's own valueChanged.
			connect(m_control, &ParamControl::valueChanged, this, &ParamControl::valueChanged);
		}
	}

	void LabeledParamControl::updateValue(const std::string& value, const Attributes& attributes)
	{
		// The wrapper and the inner control both keep the attributes, so either can supply them on
		// retrieval.
		ParamControl::updateValue(value, attributes);
		if (m_control)
			m_control->updateValue(value, attributes);
	}

	void LabeledParamControl::retrieveValue(Properties* properties) const
	{
		if (!properties || !m_control)
			return;
		m_control->retrieveValue(properties);
		// The wrapped control may keep no attributes of its own: ours are those of the parameter.
		if (properties->hasParam(name()) && properties->paramAttributes(name()).empty() && !attributes().empty())
			properties->setParamAttributes(name(), attributes());
	}

	QWidget* LabeledParamControl::widget() { return m_widget; }

	void LabeledParamControl::setLabel(const QString& text)
	{
		if (m_label)
			m_label->setText(text);
	}

	// ---------------------------------------------------------------------------------------

	ParamControl* createParamControl(const std::string& name, int type, const std::vector<PropertiesDetail::Attribute>& attributes)
	{
		ParamControl* control = nullptr;
		// Every type other than Bool, Enum and Path, numeric ones included, gets a line edit that
		// keeps the type for validation, with Unknown stored as String.
		switch (type)
		{
		case PropertiesDetail::Bool:
			control = new BoolParamControl(name, nullptr);
			break;
		case PropertiesDetail::Enum:
		{
			const auto editable = PropertiesDetail::findAttribute(attributes, "editable");
			control = new EnumParamControl(name, editable && *editable == "true", nullptr);
			break;
		}
		case PropertiesDetail::Path:
			control = new PathParamControl(name);
			break;
		default:
			control = new StringParamControl(name, nullptr, type == PropertiesDetail::Unknown ? PropertiesDetail::String : type);
			break;
		}
		return control;
	}

	QString labelText(const std::string& name, const std::vector<PropertiesDetail::Attribute>& attributes)
	{
		// A label attribute wins even when its text is empty; without one the raw name is shown.
		if (auto label = PropertiesDetail::findAttribute(attributes, "label"))
			return fromUtf8(*label);
		return fromUtf8(name);
	}

	bool isHidden(const std::vector<PropertiesDetail::Attribute>& attributes)
	{
		const auto hidden = PropertiesDetail::findAttribute(attributes, "hidden");
		return hidden && *hidden == "true";
	}
}
