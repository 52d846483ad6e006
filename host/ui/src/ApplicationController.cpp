/*
 * `DataModel` owns the data the host holds, each item with its group, and announces additions;
 * `ApplicationController` owns opened algorithms with their controllers and docks. Every living
 * application controller sits in a process-wide list in construction order, and `instance()` is
 * the newest one still alive. Opening an algorithm hands it the shared progress, makes and
 * initialises its controller, and docks the panel on the right when there is one. A controller's
 * close request is carried out later from the event loop by `close`, which tears down the panel,
 * then the dock, then the algorithm.
 */
#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Gui/AlgorithmController.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/DefaultControllerFactory.h>
#include <Tessaryn/Gui/ProgressDisplay.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Streams/Stream.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QStatusBar>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace Tessaryn
{
	// Takes ownership. Null data returns null and emits nothing. A non-empty name renames the data
	// before it is stored. The signal fires after the entry is in the list, so handlers already
	// find it through `item` and `groupOf`.
	Data* DataModel::add(std::unique_ptr<Data> data, const std::string& name, DataGroup* group)
	{
		if (!data)
			return nullptr;
		if (!name.empty())
			data->setName(name);
		Data* raw = data.get();
		m_entries.push_back({std::move(data), group});
		dataAdded.emitSignal(raw);
		return raw;
	}

	// Moves each item into the model in list order, all under the same name and group; the loop
	// ends only when the list is empty.
	void DataModel::add(OwningDataList&& data, const std::string& name, DataGroup* group)
	{
		while (!data.empty())
			add(data.extractFirst(), name, group);
	}

	// Found by pointer identity; false when the model does not hold it. The entry leaves the list
	// before a stream closes. `get()` blocks until the close has finished. A failed close is only
	// logged: the data is still deleted and true is returned.
	bool DataModel::remove(const Data* data)
	{
		auto it = std::find_if(m_entries.begin(), m_entries.end(), [data](const Entry& e) { return e.data.get() == data; });
		if (it == m_entries.end())
			return false;
		std::unique_ptr<Data> removed = std::move(it->data);
		m_entries.erase(it);
		// A stream is closed before it goes, so that whatever feeds it lets go first.
		if (auto* stream = dynamic_cast<Stream*>(removed.get()))
		{
			try
			{
				stream->closeAsync().get();
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "DataModel", "Closing stream " + stream->name() + " failed: " + e.what());
			}
		}
		removed.reset();
		return true;
	}

	Data* DataModel::item(int index) const
	{
		// Any index outside 0..size()-1 gives null.
		return index >= 0 && index < size() ? m_entries[static_cast<size_t>(index)].data.get() : nullptr;
	}

	// Null both for data the model does not hold and for data added without a group.
	DataGroup* DataModel::groupOf(const Data* data) const
	{
		for (const auto& e : m_entries)
			if (e.data.get() == data)
				return e.group;
		return nullptr;
	}

	DataList DataModel::all() const
	{
		DataList list;
		for (const auto& e : m_entries)
			list.add(e.data.get());
		return list;
	}

	// ---------------------------------------------------------------------------------------

	namespace
	{
		// Function-local static, so the list exists before the first controller registers in it.
		std::vector<ApplicationController*>& living()
		{
			static std::vector<ApplicationController*> list;
			return list;
		}
	}

	struct ApplicationController::Open
	{
		std::unique_ptr<Algorithm> algorithm;
		std::unique_ptr<AlgorithmController> controller;
		QPointer<QDockWidget> dock;
	};

	ApplicationController::ApplicationController(QMainWindow* mainWindow) : m_mainWindow(mainWindow)
	{
		// Adding it to the status bar with stretch 1 gives it a parent. Without a main window it
		// stays parentless and the destructor deletes it.
		m_progress = new ProgressDisplay();
		if (m_mainWindow)
			m_mainWindow->statusBar()->addPermanentWidget(m_progress, 1);
		living().push_back(this);
	}

	// Each panel is taken out of its dock and destroyed before the dock. Algorithms go only at
	// `clear()`, after every controller.
	ApplicationController::~ApplicationController()
	{
		// Panels first: they refer to their algorithms.
		for (auto& open : m_open)
		{
			if (open->dock)
				open->dock->setWidget(nullptr);
			open->controller.reset();
			delete open->dock.data();
		}
		m_open.clear();
		// Owned by the status bar when there is a main window that still holds it.
		if (m_progress && !m_progress->parent())
			delete m_progress.data();
		auto& list = living();
		// Removed by identity, so `instance()` falls back to the controller made before this one.
		list.erase(std::remove(list.begin(), list.end(), this), list.end());
	}

	// Null once the progress display has been destroyed.
	Progress* ApplicationController::progress() const { return m_progress ? m_progress->progress() : nullptr; }

	ApplicationController* ApplicationController::instance() { return living().empty() ? nullptr : living().back(); }

	// Null algorithm gives null. The algorithm gets the progress before its controller is made, so
	// `init` already sees it. The dock's title is the factory name and its object name is the
	// factory id.
	AlgorithmController* ApplicationController::openAlgorithm(std::unique_ptr<Algorithm> algorithm)
	{
		if (!algorithm)
			return nullptr;
		auto open = std::make_unique<Open>();
		open->algorithm = std::move(algorithm);
		open->algorithm->setProgress(progress());
		open->controller = createAndInitController(open->algorithm.get());
		AlgorithmController* controller = open->controller.get();
		if (QWidget* panel = AlgorithmController::widgetOf(controller); panel && m_mainWindow)
		{
			open->dock = new QDockWidget(QString::fromStdString(open->algorithm->factoryInfo().name), m_mainWindow);
			open->dock->setObjectName(QString::fromStdString(open->algorithm->factoryInfo().id));
			open->dock->setWidget(panel);
			m_mainWindow->addDockWidget(Qt::RightDockWidgetArea, open->dock);
		}
		// Only a guarded pointer is captured, so a request arriving after this object is gone does
		// nothing.
		QPointer<ApplicationController> self(this);
		// Later: the controller asks from inside its own code.
		controller->closeRequested.connect([self, controller](bool) {
			// Deferred with zero delay, so the controller is not destroyed while it is still
			// inside its own `closeAlgorithm`. A controller closed already is simply not found.
			QTimer::singleShot(0, self.data(), [self, controller] {
				if (self)
					self->close(controller);
			});
		});
		m_open.push_back(std::move(open));
		return controller;
	}

	AlgorithmController* ApplicationController::controller(int index) const
	{
		// Any index outside the open range gives null.
		return index >= 0 && index < openAlgorithmCount() ? m_open[static_cast<size_t>(index)]->controller.get() : nullptr;
	}

	void ApplicationController::close(AlgorithmController* controller)
	{
		auto it = std::find_if(m_open.begin(), m_open.end(), [controller](const auto& o) { return o->controller.get() == controller; });
		if (it == m_open.end())
			return;
		// Taken out of the list first. The algorithm is destroyed when `open` leaves scope, after
		// its controller and dock.
		std::unique_ptr<Open> open = std::move(*it);
		m_open.erase(it);
		if (open->dock)
			open->dock->setWidget(nullptr);
		open->controller.reset();
		delete open->dock.data();
	}
}
