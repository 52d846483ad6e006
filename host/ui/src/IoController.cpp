/*
 * Runs a load or save algorithm without a panel. `init` schedules `run` on the event loop. `run`
 * asks for a file unless silent, computes, hands loaded data to the application's data model and
 * emits `finished`. Unless kept open, it then asks to be closed.
 */
#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/IoController.h>
#include <Tessaryn/Gui/ProgressDisplay.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QTimer>

namespace Tessaryn
{
	IoController::IoController(IoAlgorithm* algorithm, bool silent, bool keepOpen)
		: AlgorithmController(algorithm), m_ioAlgorithm(algorithm), m_silent(silent), m_keepOpen(keepOpen)
	{
	}

	IoController::~IoController() = default;

	void IoController::init()
	{
		if (m_ioAlgorithm && ApplicationController::instance())
			m_ioAlgorithm->setProgress(ApplicationController::instance()->progress());
		// Deferred, so `run` starts only after the code that created the controller has returned
		// to the event loop.
		QTimer::singleShot(0, this, &IoController::run);
	}

	std::vector<int> IoController::supportedLocations() const { return {NoPanel}; }

	int IoController::preferredLocation() const { return NoPanel; }

	// Example: factory name "Mesh" gives "Mesh (*);;All files (*)".
	QString IoController::fileFilter() const
	{
		QString name = m_ioAlgorithm ? QString::fromStdString(m_ioAlgorithm->factoryInfo().name) : QString();
		if (name.isEmpty())
			name = tr("Data");
		return name + " (*);;" + tr("All files (*)");
	}

	OwningDataList IoController::takeOutput() { return std::move(m_output); }

	void IoController::run()
	{
		if (!m_ioAlgorithm)
			return;
		const bool load = m_ioAlgorithm->ioMode() == IoAlgorithm::IoMode::Load;
		// Loading and saving remember their folders under separate keys per factory id. The
		// algorithm's own location is the dialog's start.
		const QString key = "IoController/" + QString::fromStdString(m_ioAlgorithm->factoryInfo().id) + (load ? "/openFile" : "/saveFile");
		QString location = QString::fromStdString(m_ioAlgorithm->location());
		if (!m_silent)
			location = load ? QtHelpers::getOpenFilename(nullptr, key, tr("Load data"), fileFilter(), {}, location)
							: QtHelpers::getSaveFilename(nullptr, key, tr("Save data"), fileFilter(), {}, location);
		// An empty location, from a cancel or a silent run without one, computes nothing and emits
		// nothing, and the close then discards data.
		if (!location.isEmpty())
		{
			m_ioAlgorithm->setLocation(location.toStdString());
			m_ioAlgorithm->compute();
			const int status = m_ioAlgorithm->status();
			// Saved data is never taken. Loaded data goes to the model, or stays here for
			// `takeOutput` when there is no application controller.
			if (status != Algorithm::Success)
				Log::log(Log::Warning, "IoController", std::string(load ? "Could not load " : "Could not save ") + location.toStdString());
			else if (load && ApplicationController::instance())
				ApplicationController::instance()->dataModel().add(m_ioAlgorithm->takeOutput());
			else if (load)
				m_output.add(m_ioAlgorithm->takeOutput());
			emit finished(status);
		}
		if (!m_keepOpen)
			closeAlgorithm(!location.isEmpty());
	}
}
