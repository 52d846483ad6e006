#pragma once

#include <Tessaryn/Gui/ParamControl.h>

#include <QComboBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	/// A text parameter edited in an editable drop-down whose items come from a suggester.
	class SuggestibleStringParamControl : public ParamControl
	{
		Q_OBJECT
	public:
		SuggestibleStringParamControl(std::string name, QComboBox* comboBox, int type);
		~SuggestibleStringParamControl() override;

		/// Refills the drop-down from `m_suggester`.
		void updateWidget();
		void updateValue(const std::string& value, const Attributes& attributes) override;
		void retrieveValue(Properties* properties) const override;
		QWidget* widget() override;
		QComboBox* comboBox() const { return m_comboBox; }

		/// Reads an attribute value as a boolean: "true"/"false" in any case, else a decimal
		/// integer (non-zero is true); anything else, or out of the 32-bit range, is false.
		static bool attributeAsBool(const std::string& value);

		std::function<std::vector<std::string>()> m_suggester = [] { return std::vector<std::string>(); };

	private:
		QPointer<QComboBox> m_comboBox;
		QString m_currentText;
	};
}
