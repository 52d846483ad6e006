/*
 * Drives one load or save with a bag algorithm from start to finish. init hands the algorithm the
 * application's progress reporter and queues run on the event loop. run wraps the algorithm's user
 * options in a properties widget and shows either the loader dialog (load) or a save-file dialog
 * (save). It then passes the chosen topics and edited options back to the algorithm and computes.
 * On failure it shows a message box; after a successful load it adds the output to the
 * application's data model. Every path that gets past the null-algorithm check ends in
 * closeAlgorithm.
 */
#include "bagimport/ROSBagIoController.h"

#include "bagimport/ROSBagIoAlgorithm.h"
#include "bagimport/ROSBagLoaderDialog.h"

#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/MessageBoxes.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace Tessaryn::ROS
{
	ROSBagIoController::ROSBagIoController(ROSBagIoAlgorithm* algorithm, bool flag)
	    : IoController(algorithm, false, flag), m_algorithm(algorithm)
	{
	}

	ROSBagIoController::~ROSBagIoController() = default;

	void ROSBagIoController::init()
	{
		if (m_algorithm && ApplicationController::instance())
			m_algorithm->setProgress(ApplicationController::instance()->progress());
		// A zero-delay single shot calls run once control is back in the event loop, so init
		// returns before any dialog opens.
		QTimer::singleShot(0, this, SLOT(run()));
	}

	std::vector<int> ROSBagIoController::supportedLocations() const
	{
		// The controller has no panel of its own; its only UI is the dialogs that run opens.
		return {NoPanel};
	}

	int ROSBagIoController::preferredLocation() const
	{
		return NoPanel;
	}

	QString ROSBagIoController::nameFilters() const
	{
		const QString name = m_algorithm ? QString::fromStdString(m_algorithm->factoryInfo().name) : QString();
		QStringList patterns;
		if (m_algorithm)
			for (const auto& extension : m_algorithm->supportedFileExtensions())
				patterns << tr("*.%1").arg(QString::fromStdString(extension));
		// With name "Bag" and extensions db3 and mcap this gives "Bag (*.db3 *.mcap);;All files
		// (*)". Without an algorithm it gives " ();;All files (*)".
		return name + " (" + patterns.join(' ') + ");;" + tr("All files (*)");
	}

	void ROSBagIoController::run()
	{
		if (!m_algorithm)
			return;
		const QString name = QString::fromStdString(m_algorithm->factoryInfo().name);
		// Any mode other than Load is handled as a save.
		const bool load = m_algorithm->ioMode() == IoAlgorithm::IoMode::Load;
		QWidget* mainWindow = ApplicationController::instance() ? ApplicationController::instance()->mainWindow() : nullptr;

		Properties options = m_algorithm->userOptions(load, !load);
		Properties userOptions("User Options");
		// Nesting the options under one "Options" child means the edited copy read back below has
		// that child as its first sub-property, which is what configure receives.
		if (!options.empty())
		{
			options.setName("Options");
			*userOptions.addSubProperties("Options") = options;
		}
		// With no options no widget is made, and the dialogs get a null options widget.
		std::unique_ptr<PropertiesWidget> optionsWidget(userOptions.empty() ? nullptr : new PropertiesWidget(&userOptions, nullptr));

		const QString filters = nameFilters();
		std::string location;
		bool accepted = false;
		if (load)
		{
			ROSBagLoaderDialog dialog(m_algorithm->location(), filters.toStdString(), m_algorithm, optionsWidget.get(), mainWindow);
			accepted = dialog.exec() == QDialog::Accepted;
			// Topics and location are taken even from a rejected dialog; only accepted decides
			// whether compute runs.
			m_algorithm->setSelectedTopics(dialog.selectedTopics());
			location = dialog.location();
		}
		else
		{
			// The settings key is per algorithm name, and the first filter, the algorithm's own,
			// is preselected.
			location = QtHelpers::getSaveFilename(mainWindow, QString("ROSBagIoController/%1/saveFile").arg(name), tr("Save data"), filters,
			                                      filters.split(";;").first(), QString(), optionsWidget.get(), QString())
			               .toStdString();
			// An empty filename means the save dialog was cancelled.
			accepted = !location.empty();
		}

		// Edited options reach the algorithm whether or not the dialog was accepted.
		if (optionsWidget)
		{
			Properties edited("User Options");
			optionsWidget->retrieveValues(&edited);
			const auto subs = edited.subPropertiesList();
			if (!subs.empty())
				m_algorithm->configure(subs.front());
		}

		if (accepted)
		{
			m_algorithm->setLocation(location);
			// The algorithm keeps bag errors to itself; this guard is for anything else.
			try
			{
				m_algorithm->compute();
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "ROSBagIoController",
				         std::string(load ? "Could not load data: " : "Could not save data: ") + e.what());
			}
			// A non-Success status only shows a message box; nothing reaches the data model then.
			if (m_algorithm->status() != Algorithm::Success)
			{
				if (load)
					QtHelpers::information(mainWindow, tr("Load data"), tr("Could not load data"));
				else
					QtHelpers::information(mainWindow, tr("Save data"), tr("Could not save data"));
			}
			else if (load)
			{
				// The output is moved out of the algorithm; without an application controller it
				// is dropped at the end of this block.
				OwningDataList output = m_algorithm->takeOutput();
				if (ApplicationController::instance())
					ApplicationController::instance()->dataModel().add(std::move(output), "", nullptr);
			}
			// finished is emitted only after an accepted dialog.
			emit finished(m_algorithm->status());
		}
		// The flag is true whenever a location is known, which for a load can hold even when the
		// dialog was rejected.
		closeAlgorithm(!location.empty());
	}
} // namespace Tessaryn::ROS
