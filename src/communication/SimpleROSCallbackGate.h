#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tessaryn::ROS
{
	/// Orders an endpoint's callbacks, which run on the spin thread, with its teardown. Closing
	/// waits for a callback in progress on another thread and turns away every later one.
	/// Closing from inside that callback (an owner that deletes or restarts the endpoint from its
	/// own callback) cannot wait for itself: it closes at once, and what the endpoint hands to
	/// `releaseAfterCallback` lives until the callback has returned.
	class SimpleROSCallbackGate
	{
	public:
		/// Runs `callback` unless the gate is closed.
		template <typename F>
		void run(F&& callback)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			if (!m_open)
				return;
			Pass pass(*this, lock);
			callback();
		}

		/// Closes the gate. True when called from inside a callback of this gate on this thread,
		/// which then goes on to its end; `what` names the endpoint in the one line that says so.
		bool close(const std::string& what);

		/// Keeps `resource` until the callback running on this thread has returned; only after
		/// `close` returned true.
		void releaseAfterCallback(std::shared_ptr<void> resource);

	private:
		class Pass
		{
		public:
			Pass(SimpleROSCallbackGate& gate, std::unique_lock<std::mutex>& lock);
			~Pass();

		private:
			SimpleROSCallbackGate& m_gate;
			std::unique_lock<std::mutex>& m_lock;
		};

		std::mutex m_mutex;
		bool m_open = true;
		std::atomic<std::thread::id> m_runner{};
		std::vector<std::shared_ptr<void>> m_afterCallback;
	};
}
