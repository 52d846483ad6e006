#pragma once

#include <Tessaryn/Core/Progress.h>

#include <string>

namespace Tessaryn
{
	/// A part of a larger task (one topic of a bag import, one file of a batch): its own steps
	/// and text, reported to the same progress as its parent, so that a cancel of that progress
	/// reaches it too. Lives no longer than its parent.
	class ProgressSubTask : public Progress::Task
	{
	public:
		ProgressSubTask(Progress* progress, const Progress::Task& parent, int steps, std::string text)
			: Progress::Task(progress, steps, std::move(text)), m_parent(&parent)
		{
		}

		const Progress::Task& parent() const { return *m_parent; }

	private:
		const Progress::Task* m_parent;
	};
}
