#pragma once

#include <Tessaryn/Gui/DefaultAlgorithmController.h>

#include <QString>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QLabel;
class QTimer;

namespace Tessaryn::ROS
{
	class CreateMoveItControlStreamAlgorithm;
	class SuggestibleStringParamControl;

	/// Panel of "Connect to MoveIt!": suggests the MoveIt namespaces and planning groups found
	/// on the graph, enables computing while the descriptions can be read, and hands the new
	/// stream to the data model and to the MoveIt management panel. Whether the descriptions
	/// can be read is asked on a pool thread once typing pauses: the user-interface thread never
	/// waits on the network for it.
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
		struct CheckLink;

		void discover();
		void setStatus(const QString& text);
		/// Reads the descriptions with the current parameters off this thread.
		void startParameterCheck();
		void onParametersChecked(unsigned generation, bool readable);

		CreateMoveItControlStreamAlgorithm* m_algorithm;
		QTimer* m_checkTimer = nullptr;
		std::shared_ptr<CheckLink> m_checkLink;
		unsigned m_checkGeneration = 0;
		std::vector<std::string> m_moveItNamespaces;
		std::unordered_map<std::string, std::vector<std::string>> m_planningGroups;
		SuggestibleStringParamControl* m_namespaceControl = nullptr;
		SuggestibleStringParamControl* m_groupControl = nullptr;
		QLabel* m_status = nullptr;
	};
}
