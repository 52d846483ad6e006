#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace Tessaryn
{
	/// Where long operations report how far they are and learn whether the user cancelled.
	/// The host shows it (a progress bar, the console); the base class only records tasks.
	class Progress
	{
	public:
		/// One unit of work with a number of steps; lives on the worker's stack. A task made
		/// without a progress object reports nothing and is never cancelled.
		class Task
		{
		public:
			Task(Progress* progress, int steps, std::string text);
			~Task();
			Task(const Task&) = delete;
			Task& operator=(const Task&) = delete;

			void incrementStep(int steps = 1);
			void setCurrentStep(int step);
			void setSteps(int steps);
			void setText(const std::string& text);

			int steps() const { return m_steps; }
			int currentStep() const { return m_current; }
			const std::string& text() const { return m_text; }
			/// Whether the user cancelled the progress this task reports to.
			bool wasCanceled() const;

		private:
			Progress* m_progress;
			int m_steps;
			int m_current = 0;
			std::string m_text;
		};

		virtual ~Progress() = default;

		/// Asks every task of this progress to stop; workers poll `Task::wasCanceled`.
		void cancel() { m_canceled = true; }
		bool isCanceled() const { return m_canceled; }
		/// The tasks that are alive, oldest first.
		std::vector<const Task*> tasks() const;

	protected:
		/// Hooks for the host's display; called on the worker's thread.
		virtual void taskStarted(const Task&) {}
		virtual void taskChanged(const Task&) {}
		virtual void taskFinished(const Task&) {}
		/// A task asks whether it was cancelled; a display on the worker's thread can take a
		/// pending cancel request here, before the answer.
		virtual void cancelAsked(const Task&) {}

	private:
		void add(const Task* task);
		void remove(const Task* task);

		std::atomic<bool> m_canceled{false};
		mutable std::mutex m_mutex;
		std::vector<const Task*> m_tasks;
	};
}
