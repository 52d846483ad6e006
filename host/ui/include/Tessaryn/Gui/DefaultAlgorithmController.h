#pragma once

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Gui/AlgorithmController.h>

#include <QWidget>

#include <string>

class QLabel;
class QPushButton;

namespace Tessaryn
{
	class ParamControl;
	class PropertiesWidget;

	/// The standard panel of an algorithm: an optional title, the algorithm's parameters in a
	/// `PropertiesWidget` and a compute button. Each edit is written to the algorithm at once,
	/// the edited entry alone (then `onParameterChanged` runs); the button calls `onCompute`, which by default
	/// configures, computes and hands the output to the application's data model (kept
	/// until `takeOutput` when there is no application controller).
	class DefaultAlgorithmController : public QWidget, public AlgorithmController
	{
		Q_OBJECT
	public:
		/// `showComputeButton`: whether the panel has a compute button; `computeOnChange`:
		/// whether every parameter edit also runs `onCompute`.
		DefaultAlgorithmController(Algorithm* algorithm, const std::string& title = {}, bool showComputeButton = true,
			bool computeOnChange = false);
		~DefaultAlgorithmController() override;

		/// Builds the panel from the algorithm's configuration.
		void init() override;

		/// Shows `widget` (owned by the panel from now on) in place of that entry's editor.
		void setCustomWidget(const std::string& name, QWidget* widget);
		/// Uses `control` (owned by the panel) as the editor of that parameter.
		void setParamControl(const std::string& name, ParamControl* control);

		/// Shows these properties in the parameter panel.
		void updateProperties(const Properties& properties);
		/// The panel's current values.
		Properties currentProperties() const;

		PropertiesWidget* propertiesWidget() const { return m_properties; }
		QPushButton* computeButton() const { return m_computeButton; }
		void setComputeEnabled(bool enabled);

		/// What the last default `onCompute` produced.
		OwningDataList takeOutput();

		/// The user changed a parameter; its value is already in the algorithm.
		virtual void onParameterChanged(const std::string& name);

	public slots:
		/// The user asked to run the algorithm.
		virtual void onCompute();

	signals:
		/// After the default `onCompute`, with the algorithm's status.
		void computed(int status);

	private:
		void onPanelValueChanged(const QString& name);

		std::string m_title;
		bool m_showComputeButton;
		bool m_computeOnChange;
		bool m_initialized = false;
		QLabel* m_titleLabel = nullptr;
		PropertiesWidget* m_properties = nullptr;
		QPushButton* m_computeButton = nullptr;
		OwningDataList m_output;
	};
}
