#pragma once

#include <Tessaryn/Core/Progress.h>

#include <QElapsedTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Tessaryn
{
	/// Shows the newest running task of the progress it hands out as a text, a bar and a
	/// cancel button; hidden while no task runs. Tasks may report from any thread: the widgets
	/// are changed on the main thread (at once when the report comes from there).
	///
	/// A task that runs on the main thread blocks its event loop, so its reports (and its
	/// questions whether it was cancelled) run the pending events every few tens of
	/// milliseconds, so that the display repaints and Cancel can be clicked. Meanwhile user
	/// input to any other widget is dropped and windows do not close, as under a modal dialog,
	/// and work handed to the main thread from other threads (`runOnMainThread`) and timers of
	/// other objects wait until the task is over. Queued Qt calls that other objects post to
	/// themselves still run: Qt cannot hold them back.
	class ProgressDisplay : public QWidget
	{
		Q_OBJECT
	public:
		explicit ProgressDisplay(QWidget* parent = nullptr);
		~ProgressDisplay() override;

		/// The progress to give to algorithms. A cancelled progress stays cancelled for the
		/// algorithms that hold it; once its tasks are over, the next call hands out a fresh
		/// one (earlier ones live as long as the display).
		Progress* progress();

		QProgressBar* bar() const { return m_bar; }
		QLabel* text() const { return m_text; }
		QPushButton* cancelButton() const { return m_cancel; }

	private:
		class Reporter;
		class InputGate;
		void show(int steps, int current, const std::string& text, bool running);
		void refresh(const Progress& progress, const Progress::Task* finished);
		/// On the main thread: runs the pending events when the last run is long enough ago.
		void processEventsIfDue();

		QLabel* m_text;
		QProgressBar* m_bar;
		QPushButton* m_cancel;
		std::vector<std::unique_ptr<Reporter>> m_reporters;
		std::unique_ptr<InputGate> m_gate;
		QElapsedTimer m_sinceEvents;
		bool m_inEvents = false;
	};
}
