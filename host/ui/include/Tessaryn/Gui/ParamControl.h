#pragma once

#include <Tessaryn/Config/PropertiesDetail.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace Tessaryn
{
	class Properties;

	/// The editor of one parameter in a property panel: shows a value given as text with the
	/// parameter's attributes, and writes the edited value back. Emits `valueChanged()` when
	/// the user changes the value (not when `updateValue` does).
	class ParamControl : public QObject
	{
		Q_OBJECT
	public:
		using Attributes = std::vector<PropertiesDetail::Attribute>;

		ParamControl(std::string name, int type);
		~ParamControl() override;

		const std::string& name() const { return m_name; }
		int type() const { return m_type; }
		/// The attributes of the parameter shown (as last given to `updateValue`).
		const Attributes& attributes() const { return m_attributes; }
		void setAttributes(const Attributes& attributes) { m_attributes = attributes; }

		/// Shows the value; the base keeps the attributes.
		virtual void updateValue(const std::string& value, const Attributes& attributes);
		/// Writes value, type and attributes under the control's name; null does nothing.
		virtual void retrieveValue(Properties* properties) const;
		/// The editing widget, or null once it is gone.
		virtual QWidget* widget();

	signals:
		void valueChanged();

	protected:
		/// The text shown, as written back by the base `retrieveValue`.
		virtual std::string currentText() const { return {}; }
		/// Takes a widget made by the control: deleted with the control unless Qt gave it a
		/// parent meanwhile.
		void adoptWidget(QWidget* widget);
		/// The editing widget: `given`, or a new one owned by the control. Names it after the
		/// parameter and turns its change signal into `valueChanged` (not while `m_updating`).
		template <typename W, typename Changed>
		W* editor(W* given, Changed changed)
		{
			W* w = given;
			if (!w)
			{
				w = new W();
				adoptWidget(w);
			}
			w->setObjectName(QString::fromStdString(m_name));
			connect(w, changed, this, [this] {
				if (!m_updating)
					emit valueChanged();
			});
			return w;
		}
		/// Set while the control itself changes the widget's value.
		bool m_updating = false;

	private:
		std::string m_name;
		int m_type;
		Attributes m_attributes;
		QPointer<QWidget> m_ownedWidget;
	};

	/// A line edit for text and numbers. Numeric types check the text on the way back:
	/// an invalid number is not written (the entry keeps its previous value).
	class StringParamControl : public ParamControl
	{
		Q_OBJECT
	public:
		/// `lineEdit` null: the control makes its own.
		StringParamControl(std::string name, QLineEdit* lineEdit, int type = PropertiesDetail::String);

		void updateValue(const std::string& value, const Attributes& attributes) override;
		void retrieveValue(Properties* properties) const override;
		QWidget* widget() override;
		QLineEdit* lineEdit() const { return m_lineEdit; }

	protected:
		std::string currentText() const override;

	private:
		QPointer<QLineEdit> m_lineEdit;
	};

	/// A check box for a boolean parameter (type 2).
	class BoolParamControl : public ParamControl
	{
		Q_OBJECT
	public:
		BoolParamControl(std::string name, QCheckBox* checkBox);

		void updateValue(const std::string& value, const Attributes& attributes) override;
		QWidget* widget() override;

	protected:
		std::string currentText() const override;

	private:
		QPointer<QCheckBox> m_checkBox;
	};

	/// A choice from a list (type 9). The entries come from the attribute "values", a text of
	/// alternatives separated by "," (plug-ins write this form) or ";". An editable box also
	/// takes typed text.
	class EnumParamControl : public ParamControl
	{
		Q_OBJECT
	public:
		EnumParamControl(std::string name, bool editable, QComboBox* comboBox);

		void updateValue(const std::string& value, const Attributes& attributes) override;
		QWidget* widget() override;
		QComboBox* comboBox() const { return m_comboBox; }

	protected:
		std::string currentText() const override;

	private:
		QPointer<QComboBox> m_comboBox;
	};

	/// A path (type 10): a line edit and a browse button. The attribute "type" picks the
	/// dialog: "OpenDirectory", "SaveFile" or otherwise an open-file dialog.
	class PathParamControl : public ParamControl
	{
		Q_OBJECT
	public:
		explicit PathParamControl(std::string name);

		void updateValue(const std::string& value, const Attributes& attributes) override;
		QWidget* widget() override;
		QLineEdit* lineEdit() const { return m_lineEdit; }
		/// Opens the dialog the attribute "type" asks for (through the file dialog helpers).
		void browse();

	protected:
		std::string currentText() const override;

	private:
		QPointer<QWidget> m_widget;
		QPointer<QLineEdit> m_lineEdit;
	};

	/// Another control with a label in front. It owns the wrapped control and keeps the
	/// attribute list of the parameter it shows (`attributes()`), also for controls that keep
	/// none of their own.
	class LabeledParamControl : public ParamControl
	{
		Q_OBJECT
	public:
		LabeledParamControl(std::string name, ParamControl* control, const QString& label);

		void updateValue(const std::string& value, const Attributes& attributes) override;
		void retrieveValue(Properties* properties) const override;
		QWidget* widget() override;

		QLabel* label() const { return m_label; }
		void setLabel(const QString& text);
		ParamControl* control() const { return m_control; }

	private:
		QPointer<ParamControl> m_control;
		QPointer<QWidget> m_widget;
		QPointer<QLabel> m_label;
	};

	/// The control the host uses for a parameter of that type and attributes.
	ParamControl* createParamControl(const std::string& name, int type, const std::vector<PropertiesDetail::Attribute>& attributes);
	/// The value of the first "label" attribute, else the name.
	QString labelText(const std::string& name, const std::vector<PropertiesDetail::Attribute>& attributes);
	/// Whether the attributes mark the parameter hidden (attribute "hidden" 'true').
	bool isHidden(const std::vector<PropertiesDetail::Attribute>& attributes);
}
