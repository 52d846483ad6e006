#pragma once

#include <Tessaryn/Gui/DefaultAlgorithmController.h>

#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

class QLabel;

namespace Tessaryn::ROS
{
	class CreateMoveItControlStreamAlgorithm;
	class SuggestibleStringParamControl;

	/// Panel of "Connect to MoveIt!": suggests the MoveIt namespaces and planning groups found
	/// on the graph, enables computing while the descriptions can be read, and hands the new
	/// stream to the data model and to the MoveIt management panel.
	class CreateMoveItControlStreamController : public DefaultAlgorithmController
	{
		Q_OBJECT
	public:
		explicit CreateMoveItControlStreamController(CreateMoveItControlStreamAlgorithm* algorithm);
		~CreateMoveItControlStreamController() override;

		void init() override;
		void onParameterChanged(const std::string& name) override;

		const std::vector<std::string>& moveItNamespaces() const { return m_moveItNamespaces; }
		const std::unordered_map<std::string, std::vector<std::string>>& planningGroups() const { return m_planningGroups; }
		SuggestibleStringParamControl* namespaceControl() const { return m_namespaceControl; }
		SuggestibleStringParamControl* planningGroupControl() const { return m_groupControl; }
		/// The line that tells the user what went wrong (empty when nothing did).
		QString statusText() const;

	public slots:
		void onCompute() override;

	private:
		void discover();
		void setStatus(const QString& text);

		CreateMoveItControlStreamAlgorithm* m_algorithm;
		std::vector<std::string> m_moveItNamespaces;
		std::unordered_map<std::string, std::vector<std::string>> m_planningGroups;
		SuggestibleStringParamControl* m_namespaceControl = nullptr;
		SuggestibleStringParamControl* m_groupControl = nullptr;
		QLabel* m_status = nullptr;
	};
}
