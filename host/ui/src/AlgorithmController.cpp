/*
 * Base behaviour shared by algorithm controllers: by default a controller fits a side panel, a
 * floating window or a tab and prefers the side panel, and a close request is recorded and
 * announced through `closeRequested` together with whether the data is kept.
 */
#include <Tessaryn/Gui/AlgorithmController.h>

#include <QWidget>

namespace Tessaryn
{
	AlgorithmController::AlgorithmController(Algorithm* algorithm) : m_algorithm(algorithm) {}

	AlgorithmController::~AlgorithmController() = default;

	void AlgorithmController::init() {}

	std::vector<int> AlgorithmController::supportedLocations() const { return {SidePanel, FloatingWindow, Tab}; }

	int AlgorithmController::preferredLocation() const { return SidePanel; }

	void AlgorithmController::closeAlgorithm(bool keepData)
	{
		m_closeRequested = true;
		m_lastCloseKeptData = keepData;
		closeRequested.emitSignal(keepData);
	}

	// Null when the controller is not also a widget; the application controller then opens no dock
	// for it.
	QWidget* AlgorithmController::widgetOf(AlgorithmController* controller) { return dynamic_cast<QWidget*>(controller); }
}
