#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/ProgressDisplay.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace Tessaryn
{
	// Forwards the task reports of one progress to the display.
	class ProgressDisplay::Reporter : public Progress
	{
	public:
		explicit Reporter(ProgressDisplay* display) : m_display(display) {}

	protected:
		void taskStarted(const Task&) override { m_display->refresh(*this, nullptr); }
		void taskChanged(const Task&) override { m_display->refresh(*this, nullptr); }
		void taskFinished(const Task& task) override { m_display->refresh(*this, &task); }

	private:
		ProgressDisplay* m_display;
	};

	ProgressDisplay::ProgressDisplay(QWidget* parent) : QWidget(parent)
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
		QPointer<ProgressDisplay> self(this);
		runOnMainThread([self, steps, current, text, running] {
			if (!self)
				return;
			self->m_text->setText(QString::fromStdString(text));
			self->m_bar->setRange(0, steps > 0 ? steps : 0);
			self->m_bar->setValue(steps > 0 ? current : 0);
			self->setVisible(running);
		});
	}
}
