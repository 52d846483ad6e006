#pragma once

// Executors run the callbacks of their nodes' entities on the spinning thread, one at a
// time. Nodes are held weakly: a node its owner destroys simply drops out. Adding and
// removing nodes is safe while another thread spins.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/executor_wake.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/waitable.hpp"

namespace rclcpp
{
	struct ExecutorOptions
	{
		Context::SharedPtr context;
		ExecutorOptions() : context(contexts::get_global_default_context()) {}
	};

	class Executor
	{
	public:
		RCLCPP_SMART_PTR_ALIASES_ONLY(Executor)

		explicit Executor(const ExecutorOptions& options = ExecutorOptions());
		virtual ~Executor();
		Executor(const Executor&) = delete;
		Executor& operator=(const Executor&) = delete;

		/// Throws std::runtime_error when the node already belongs to an executor.
		virtual void add_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
		virtual void add_node(std::shared_ptr<Node> node_ptr, bool notify = true);
		/// Throws std::runtime_error when the node is not in this executor. None of the node's
		/// callbacks starts on this executor once it returns. Called on a thread that runs no
		/// executor callback, it also waits for one of the node's that runs on this executor
		/// now: after it, the caller may free what the node's callbacks use (the callback must
		/// then not wait for the caller). Called from inside a callback of any executor it never
		/// waits, as upstream: the callback it would wait for may be waiting for the caller (two
		/// executors' callbacks removing each other's nodes) or be the caller; one callback of
		/// the node that started before may then still run on this executor's thread.
		virtual void remove_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
		virtual void remove_node(std::shared_ptr<Node> node_ptr, bool notify = true);

		/// Runs callbacks until cancel() or shutdown of the context. Throws std::runtime_error
		/// when this executor is already spinning.
		virtual void spin() = 0;

		/// Runs what is ready now, one unit of work per entity (one message per subscription,
		/// as upstream), without waiting; max_duration of zero means no limit.
		virtual void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));
		/// Like spin_some, and keeps going until nothing is ready or the duration is up (zero: no limit).
		virtual void spin_all(std::chrono::nanoseconds max_duration);
		/// Waits up to `timeout` (negative: forever) for one unit of work and runs it.
		virtual void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

		void spin_node_some(node_interfaces::NodeBaseInterface::SharedPtr node);
		void spin_node_some(std::shared_ptr<Node> node);
		void spin_node_once_nanoseconds(node_interfaces::NodeBaseInterface::SharedPtr node,
			std::chrono::nanoseconds timeout);

		template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
		FutureReturnCode spin_until_future_complete(const FutureT& future,
			std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
		{
			auto status = future.wait_for(std::chrono::seconds(0));
			if (status == std::future_status::ready)
				return FutureReturnCode::SUCCESS;
			auto timeout_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
			auto end = std::chrono::steady_clock::now() + timeout_ns;
			SpinGuard guard(*this);
			while (spinning_.load() && context_ok())
			{
				auto wait = std::chrono::nanoseconds(-1);
				if (timeout_ns >= std::chrono::nanoseconds(0))
				{
					wait = end - std::chrono::steady_clock::now();
					if (wait < std::chrono::nanoseconds(0))
						wait = std::chrono::nanoseconds(0);
				}
				// Wake now and then: the future may be completed by another thread.
				if (wait < std::chrono::nanoseconds(0) || wait > std::chrono::milliseconds(10))
					wait = std::chrono::milliseconds(10);
				spin_once_impl(wait);
				if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
					return FutureReturnCode::SUCCESS;
				if (timeout_ns >= std::chrono::nanoseconds(0) && std::chrono::steady_clock::now() >= end)
					return FutureReturnCode::TIMEOUT;
			}
			return FutureReturnCode::INTERRUPTED;
		}

		/// Makes a spin in another thread return soon.
		void cancel();
		bool is_spinning() const { return spinning_.load(); }

	protected:
		/// Marks this executor spinning for a scope; throws when it already is.
		class SpinGuard
		{
		public:
			explicit SpinGuard(Executor& executor);
			~SpinGuard();

		private:
			Executor& executor_;
		};

		/// Runs at most one ready entity, waiting up to `timeout` (negative: until woken
		/// by new work or cancel) for one; true when something ran.
		bool spin_once_impl(std::chrono::nanoseconds timeout);
		/// Runs everything that is ready, repeatedly, until nothing is or the time is up.
		void spin_some_impl(std::chrono::nanoseconds max_duration, bool exhaustive);
		bool context_ok() const;

		/// An entity of one of this executor's nodes, as a pass found it.
		struct Entity
		{
			Waitable::SharedPtr waitable;
			CallbackGroup::SharedPtr group;
			node_interfaces::NodeBaseInterface::SharedPtr node;
		};
		std::vector<Entity> collect_entities();
		enum class Outcome
		{
			Idle,
			Ran,
			/// Ready, but another callback of its mutually exclusive group runs; whoever runs
			/// that wakes the node's executor when it ends.
			GroupBusy,
		};
		/// Runs one unit of the entity's work if it has some, its node is still in this executor
		/// and its group lets it.
		Outcome execute_if_ready(const Entity& entity);

		std::atomic_bool spinning_{false};
		Context::SharedPtr context_;
		/// Moved on by the events of this executor's nodes' entities, by adding and removing
		/// nodes, by cancel() and by shutdown.
		const std::shared_ptr<detail::ExecutorWake> wake_;

	private:
		class Running;

		std::mutex nodes_mutex_;
		std::vector<node_interfaces::NodeBaseInterface::WeakPtr> nodes_;
		/// The node whose callback runs on this executor now; under nodes_mutex_. remove_node
		/// called outside every callback waits on running_changed_ for it to end.
		const node_interfaces::NodeBaseInterface* running_node_ = nullptr;
		std::condition_variable running_changed_;
		size_t next_start_ = 0;
	};

	namespace detail
	{
		// Test hooks, for every executor of the process; null removes one. Unset, as in
		// production, each costs a pass one load of a null pointer.

		/// Called on the spinning thread at each pass over the entities (each wake-up is one):
		/// lets a test count them and see that an idle executor sleeps.
		void set_executor_pass_hook(void (*hook)());
		/// Called on the spinning thread after it found no work and right before it waits;
		/// lets a test make work arrive exactly then.
		void set_executor_before_wait_hook(void (*hook)());
	}

	namespace executors
	{
		class SingleThreadedExecutor : public Executor
		{
		public:
			RCLCPP_SMART_PTR_DEFINITIONS(SingleThreadedExecutor)
			explicit SingleThreadedExecutor(const ExecutorOptions& options = ExecutorOptions()) : Executor(options) {}
			void spin() override;
		};

		/// Runs callbacks one at a time, as the single-threaded executor does; kept for
		/// callers that ask for it by name.
		class MultiThreadedExecutor : public SingleThreadedExecutor
		{
		public:
			RCLCPP_SMART_PTR_DEFINITIONS(MultiThreadedExecutor)
			explicit MultiThreadedExecutor(const ExecutorOptions& options = ExecutorOptions(),
				size_t number_of_threads = 0, bool yield_before_execute = false,
				std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1))
			: SingleThreadedExecutor(options)
			{
				(void)number_of_threads, (void)yield_before_execute, (void)timeout;
			}
		};
	}
}
