#pragma once

#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Gui/ProgressDisplay.h>
#include <Tessaryn/Signals/SignalImpl.h>

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QMainWindow;

namespace Tessaryn
{
	class Algorithm;
	class AlgorithmController;

	/// A named folder of the data model.
	class DataGroup
	{
	public:
		explicit DataGroup(std::string name) : m_name(std::move(name)) {}
		const std::string& name() const { return m_name; }

	private:
		std::string m_name;
	};

	/// The data the application holds and shows; it owns every item added to it.
	class DataModel
	{
	public:
		struct Entry
		{
			std::unique_ptr<Data> data;
			DataGroup* group = nullptr;
		};

		/// Takes the data; a non-empty `name` renames it. Returns the item (null for null).
		Data* add(std::unique_ptr<Data> data, const std::string& name = {}, DataGroup* group = nullptr);
		/// Takes every item of the list; a non-empty `name` names each of them.
		void add(OwningDataList&& data, const std::string& name = {}, DataGroup* group = nullptr);
		/// Deletes the item (a stream is closed first); false when it is not in the model.
		bool remove(const Data* data);

		int size() const { return static_cast<int>(m_entries.size()); }
		Data* item(int index) const;
		DataGroup* groupOf(const Data* data) const;
		/// A non-owning view of all items.
		DataList all() const;

		/// After an item was added, with the item.
		Signal<Data*> dataAdded;

	private:
		std::vector<Entry> m_entries;
	};

	/// The application: its data model, its main window and the algorithms whose panels are
	/// open. One is current at a time (`instance()`), the one made last and still alive.
	class ApplicationController : public QObject
	{
		Q_OBJECT
	public:
		/// `mainWindow` (not owned) is where panels are shown; may be null.
		explicit ApplicationController(QMainWindow* mainWindow = nullptr);
		~ApplicationController() override;

		static ApplicationController* instance();

		DataModel& dataModel() { return m_dataModel; }
		QMainWindow* mainWindow() const { return m_mainWindow; }
		/// Where algorithms report progress: shown in the main window's status bar.
		Progress* progress() const;
		ProgressDisplay* progressDisplay() const { return m_progress.data(); }

		/// Takes the algorithm over and opens its panel (controller from the registered
		/// factories, else the default one). The panel is closed, and the algorithm deleted,
		/// when its controller asks for it. Returns the controller (null for null).
		AlgorithmController* openAlgorithm(std::unique_ptr<Algorithm> algorithm);
		int openAlgorithmCount() const { return static_cast<int>(m_open.size()); }
		AlgorithmController* controller(int index) const;

	private:
		struct Open;
		void close(AlgorithmController* controller);

		DataModel m_dataModel;
		QMainWindow* m_mainWindow;
		QPointer<ProgressDisplay> m_progress;
		std::vector<std::unique_ptr<Open>> m_open;
	};
}
