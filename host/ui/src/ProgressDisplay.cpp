#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/MainThread.h>
#include <Tessaryn/Gui/ProgressDisplay.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

namespace Tessaryn
{
	// Forwards the task reports of one progress to the display.
	class ProgressDisplay::Reporter : public Progress
	{
	public:
		explicit Reporter(ProgressDisplay* display) : m_display(display) {}

	protected:
		void taskStarted(const Task&) override
		{
			m_display->refresh(*this, nullptr);
			m_display->processEventsIfDue();
		}
		void taskChanged(const Task&) override
		{
			m_display->refresh(*this, nullptr);
			m_display->processEventsIfDue();
		}
		void taskFinished(const Task& task) override { m_display->refresh(*this, &task); }
		void cancelAsked(const Task&) override { m_display->processEventsIfDue(); }

	private:
		ProgressDisplay* m_display;
	};

	// While a main-thread task runs the event loop, drops user input that is not for the
	// display and keeps windows open, so that the user starts no other work inside the running
	// one, and holds back timers of other objects (a dropped timer event comes again).
	class ProgressDisplay::InputGate : public QObject
	{
	public:
		explicit InputGate(ProgressDisplay* display) : m_display(display) {}

	protected:
		bool eventFilter(QObject* watched, QEvent* event) override
		{
			switch (event->type())
			{
				case QEvent::Timer:
					return !isDisplays(watched);
				case QEvent::Close:
					event->ignore();
					return !watched->isWindowType();
				case QEvent::MouseButtonPress:
				case QEvent::MouseButtonRelease:
				case QEvent::MouseButtonDblClick:
				case QEvent::Wheel:
				case QEvent::KeyPress:
				case QEvent::KeyRelease:
				case QEvent::Shortcut:
				case QEvent::ShortcutOverride:
				case QEvent::ContextMenu:
				case QEvent::TouchBegin:
				case QEvent::TouchUpdate:
				case QEvent::TouchEnd:
				case QEvent::TabletPress:
				case QEvent::TabletRelease:
				case QEvent::Drop:
				{
					// The window system delivers to a window first, which hands on to its widget.
					if (watched->isWindowType())
						return false;
					return !isDisplays(watched);
				}
				default:
					return false;
			}
		}

	private:
		bool isDisplays(QObject* object) const
		{
			auto* widget = qobject_cast<QWidget*>(object);
			return widget && (widget == m_display || m_display->isAncestorOf(widget));
		}

		ProgressDisplay* m_display;
	};

	ProgressDisplay::ProgressDisplay(QWidget* parent) : QWidget(parent), m_gate(std::make_unique<InputGate>(this))
	{
		setObjectName("progress");
		auto* layout = new QHBoxLayout(this);
		layout->setContentsMargins(2, 2, 2, 2);
		m_text = new QLabel(this);
		m_text->setObjectName("progressText");
		m_bar = new QProgressBar(this);
		m_bar->setObjectName("progressBar");
		m_cancel = new QPushButton(tr("Cancel"), this);
		m_cancel->setObjectName("cancelButton");
		layout->addWidget(m_text);
		layout->addWidget(m_bar, 1);
		layout->addWidget(m_cancel);
		connect(m_cancel, &QPushButton::clicked, this, [this] {
			if (!m_reporters.empty())
				m_reporters.back()->cancel();
		});
		setVisible(false);
	}

	ProgressDisplay::~ProgressDisplay() = default;

	Progress* ProgressDisplay::progress()
	{
		if (m_reporters.empty() || (m_reporters.back()->isCanceled() && m_reporters.back()->tasks().empty()))
			m_reporters.push_back(std::make_unique<Reporter>(this));
		return m_reporters.back().get();
	}

	void ProgressDisplay::processEventsIfDue()
	{
		// Often enough for a click to feel answered, rarely enough to cost little per step.
		constexpr qint64 IntervalMs = 30;
		QCoreApplication* app = QCoreApplication::instance();
		if (!app || QThread::currentThread() != app->thread() || m_inEvents)
			return;
		if (m_sinceEvents.isValid() && m_sinceEvents.elapsed() < IntervalMs)
			return;
		m_inEvents = true;
		app->installEventFilter(m_gate.get());
		QPointer<ProgressDisplay> self(this);
		{
			// Work handed over from other threads (which may free the data the task reads)
			// waits until the task is over.
			Gui::MainThreadHold hold;
			QCoreApplication::processEvents();
		}
		// The display may be gone when the events closed the window that held it.
		if (!self)
			return;
		app->removeEventFilter(m_gate.get());
		m_sinceEvents.start();
		m_inEvents = false;
	}

	void ProgressDisplay::refresh(const Progress& progress, const Progress::Task* finished)
	{
		// A finished task is still listed while it reports its end; show the newest other one.
		const auto running = progress.tasks();
		for (auto it = running.rbegin(); it != running.rend(); ++it)
			if (*it != finished)
			{
				show((*it)->steps(), (*it)->currentStep(), (*it)->text(), true);
				return;
			}
		show(0, 0, {}, false);
	}

	void ProgressDisplay::show(int steps, int current, const std::string& text, bool running)
	{
		// Copies only: the task may be gone by the time the main thread runs this.
		auto update = [self = QPointer<ProgressDisplay>(this), steps, current, text, running] {
			if (!self)
				return;
			self->m_text->setText(QString::fromStdString(text));
			self->m_bar->setRange(0, steps > 0 ? steps : 0);
			self->m_bar->setValue(steps > 0 ? current : 0);
			self->setVisible(running);
		};
		// The display's own call on its own object, so that a running task's hold of other
		// work does not keep it back.
		if (thread() == QThread::currentThread())
			update();
		else
			QMetaObject::invokeMethod(this, update, Qt::QueuedConnection);
	}
}
