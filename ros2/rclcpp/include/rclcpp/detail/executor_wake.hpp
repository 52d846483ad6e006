#pragma once

// How work reaches a sleeping executor. Each executor has a wake-up of its own; each node
// knows the wake-up of the executor it is in, and its entities tell that node's wake-up when
// they get work. An event therefore wakes only the executor that has something to do.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rclcpp::detail
{
	/// The wake-up of one executor. Every event that gives its entities work moves the
	/// generation on; the spinning thread reads the generation before it looks for work and
	/// waits only while it is unchanged, so work that comes between the look and the wait is
	/// never slept through.
	class ExecutorWake
	{
	public:
		void notify();
		uint64_t generation() const;
		/// Waits until the generation differs from `seen`, or `timeout` passes (negative: no limit).
		void wait(uint64_t seen, std::chrono::nanoseconds timeout);

	private:
		mutable std::mutex mutex_;
		std::condition_variable changed_;
		uint64_t generation_ = 0;
	};

	/// Where the events of one node's entities go: the wake-up of the executor the node is in,
	/// or nowhere while it is in none (an executor that takes the node in looks at all its
	/// entities first). Shared by the node and its entities, which may outlive both the node
	/// and the executor.
	class NodeWake
	{
	public:
		void notify();
		void attach(std::shared_ptr<ExecutorWake> executor);
		/// Lets go of `executor`'s wake-up, unless the node has moved on to another one.
		void detach(const ExecutorWake* executor);

	private:
		std::mutex mutex_;
		std::shared_ptr<ExecutorWake> executor_;
	};

	/// Wakes `wake`'s executor; without one (an entity made outside a node), every executor.
	void notify(const std::shared_ptr<NodeWake>& wake);
}
