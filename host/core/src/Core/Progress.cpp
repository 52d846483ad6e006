/*
 * Tracks tasks reported to a Progress object. Each Task adds itself to its Progress when
 * constructed and removes itself when destroyed, and it notifies through taskStarted, taskChanged,
 * taskFinished and cancelAsked. A Task without a Progress is detached and notifies nobody. The
 * task list is guarded by m_mutex, and tasks() returns a snapshot of pointers.
 */
#include <Tessaryn/Core/Progress.h>

#include <algorithm>

namespace Tessaryn
{
	Progress::Task::Task(Progress* progress, int steps, std::string text)
		: m_progress(progress), m_steps(std::max(0, steps)), m_text(std::move(text))
	{
		if (m_progress)
		{
			m_progress->add(this);
			m_progress->taskStarted(*this);
		}
	}

	Progress::Task::~Task()
	{
		if (m_progress)
		{
			// taskFinished runs before removal, so the task is still listed while it is reported.
			m_progress->taskFinished(*this);
			m_progress->remove(this);
		}
	}

	void Progress::Task::incrementStep(int steps) { setCurrentStep(m_current + steps); }

	void Progress::Task::setCurrentStep(int step)
	{
		// With 10 steps, 15 becomes 10 and -3 becomes 0; with 0 steps there is no upper bound.
		m_current = std::max(0, m_steps > 0 ? std::min(step, m_steps) : step);
		if (m_progress)
			m_progress->taskChanged(*this);
	}

	void Progress::Task::setSteps(int steps)
	{
		m_steps = std::max(0, steps);
		if (m_progress)
			m_progress->taskChanged(*this);
	}

	void Progress::Task::setText(const std::string& text)
	{
		m_text = text;
		if (m_progress)
			m_progress->taskChanged(*this);
	}

	bool Progress::Task::wasCanceled() const
	{
		if (!m_progress)
			return false;
		// The Progress is told of the query before the cancel flag is read.
		m_progress->cancelAsked(*this);
		return m_progress->isCanceled();
	}

	std::vector<const Progress::Task*> Progress::tasks() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_tasks;
	}

	void Progress::add(const Task* task)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_tasks.push_back(task);
	}

	void Progress::remove(const Task* task)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
	}
}
