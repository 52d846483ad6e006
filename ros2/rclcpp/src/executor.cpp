#include "rclcpp/executor.hpp"

#include "detail/thread_slot.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace rclcpp
{
	namespace detail
	{
		namespace
		{
			std::atomic<void (*)()> pass_hook{nullptr};
			std::atomic<void (*)()> before_wait_hook{nullptr};

			void run_hook(const std::atomic<void (*)()>& hook)
			{
				if (auto function = hook.load(std::memory_order_relaxed))
					function();
			}

			/// Every executor of the process, for the wake-ups that concern them all (shutdown).
			struct ExecutorRegistry
			{
				std::mutex mutex;
				std::set<ExecutorWake*> wakes;
			};

			ExecutorRegistry& executor_registry()
			{
				static auto* registry = new ExecutorRegistry;
				return *registry;
			}

			/// A wake-up listed in the registry for as long as anything holds it: nodes may keep
			/// their executor's wake-up a little beyond the executor.
			std::shared_ptr<ExecutorWake> registered_wake()
			{
				std::shared_ptr<ExecutorWake> wake(new ExecutorWake, [](ExecutorWake* gone) {
					{
						auto& registry = executor_registry();
						std::lock_guard<std::mutex> lock(registry.mutex);
						registry.wakes.erase(gone);
					}
					delete gone;
				});
				auto& registry = executor_registry();
				std::lock_guard<std::mutex> lock(registry.mutex);
				registry.wakes.insert(wake.get());
				return wake;
			}

			/// How many executor callbacks this thread is inside of (a callback may spin another
			/// executor, whose callbacks then nest in it).
			struct CallbacksOnThisThread;
			int& callbacks_on_this_thread()
			{
				return this_thread_slot<int, CallbacksOnThisThread>();
			}

			bool same_node(const node_interfaces::NodeBaseInterface::WeakPtr& a,
				const node_interfaces::NodeBaseInterface::SharedPtr& b)
			{
				return !a.owner_before(b) && !b.owner_before(a);
			}
		}

		void set_executor_pass_hook(void (*hook)()) { pass_hook.store(hook); }

		void set_executor_before_wait_hook(void (*hook)()) { before_wait_hook.store(hook); }

		void ExecutorWake::notify()
		{
			{
				std::lock_guard<std::mutex> lock(mutex_);
				++generation_;
			}
			changed_.notify_all();
		}

		uint64_t ExecutorWake::generation() const
		{
			std::lock_guard<std::mutex> lock(mutex_);
			return generation_;
		}

		void ExecutorWake::wait(uint64_t seen, std::chrono::nanoseconds timeout)
		{
			std::unique_lock<std::mutex> lock(mutex_);
			auto changed = [&] { return generation_ != seen; };
			if (timeout < std::chrono::nanoseconds(0))
				changed_.wait(lock, changed);
			else
				changed_.wait_for(lock, timeout, changed);
		}

		void NodeWake::notify()
		{
			// Under the lock: an executor that takes the node in after this look finds the
			// entity's work itself, one that lets it go is still woken.
			std::lock_guard<std::mutex> lock(mutex_);
			if (executor_)
				executor_->notify();
		}

		void NodeWake::attach(std::shared_ptr<ExecutorWake> executor)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			executor_ = std::move(executor);
		}

		void NodeWake::detach(const ExecutorWake* executor)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (executor_.get() == executor)
				executor_.reset();
		}

		void notify(const std::shared_ptr<NodeWake>& wake)
		{
			if (wake)
				wake->notify();
			else
				notify_executors();
		}

		void notify_executors()
		{
			auto& registry = executor_registry();
			std::lock_guard<std::mutex> lock(registry.mutex);
			for (auto* wake : registry.wakes)
				wake->notify();
		}
	}

	Executor::Executor(const ExecutorOptions& options) : context_(options.context), wake_(detail::registered_wake())
	{
	}

	Executor::~Executor()
	{
		std::lock_guard<std::mutex> lock(nodes_mutex_);
		for (auto& weak : nodes_)
			if (auto node = weak.lock())
			{
				node->get_wake()->detach(wake_.get());
				node->get_associated_with_executor_atomic().store(false);
			}
	}

	void Executor::add_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
	{
		if (!node_ptr)
			throw std::invalid_argument("node must not be null");
		if (node_ptr->get_associated_with_executor_atomic().exchange(true))
			throw std::runtime_error(std::string("Node '") + node_ptr->get_fully_qualified_name() +
				"' has already been added to an executor.");
		{
			std::lock_guard<std::mutex> lock(nodes_mutex_);
			nodes_.push_back(node_ptr);
		}
		node_ptr->get_wake()->attach(wake_);
		if (notify)
			wake_->notify();
	}

	void Executor::add_node(std::shared_ptr<Node> node_ptr, bool notify)
	{
		if (!node_ptr)
			throw std::invalid_argument("node must not be null");
		add_node(node_ptr->get_node_base_interface(), notify);
	}

	void Executor::remove_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
	{
		if (!node_ptr)
			throw std::invalid_argument("node must not be null");
		bool found = false;
		{
			std::unique_lock<std::mutex> lock(nodes_mutex_);
			for (auto it = nodes_.begin(); it != nodes_.end();)
			{
				auto node = it->lock();
				if (!node)
				{
					it = nodes_.erase(it);
				}
				else if (node == node_ptr)
				{
					it = nodes_.erase(it);
					found = true;
				}
				else
				{
					++it;
				}
			}
			// Nothing of the node starts here from now on. A caller outside every callback waits
			// for one of the node's running here, as it may free what that uses. A caller inside
			// a callback does not: the callback it would wait for may be waiting for it (the
			// executors of two callbacks removing each other's nodes), or be itself.
			if (detail::callbacks_on_this_thread() == 0)
				running_changed_.wait(lock, [&] { return running_node_ != node_ptr.get(); });
		}
		if (!found)
			throw std::runtime_error("Node needs to be associated with this executor.");
		node_ptr->get_wake()->detach(wake_.get());
		node_ptr->get_associated_with_executor_atomic().store(false);
		if (notify)
			wake_->notify();
	}

	void Executor::remove_node(std::shared_ptr<Node> node_ptr, bool notify)
	{
		if (!node_ptr)
			throw std::invalid_argument("node must not be null");
		remove_node(node_ptr->get_node_base_interface(), notify);
	}

	std::vector<Executor::Entity> Executor::collect_entities()
	{
		std::vector<node_interfaces::NodeBaseInterface::SharedPtr> nodes;
		{
			std::lock_guard<std::mutex> lock(nodes_mutex_);
			for (auto it = nodes_.begin(); it != nodes_.end();)
			{
				if (auto node = it->lock())
				{
					nodes.push_back(std::move(node));
					++it;
				}
				else
				{
					it = nodes_.erase(it);
				}
			}
		}
		std::vector<Entity> entities;
		for (auto& node : nodes)
			for (auto& entity : node->get_entities())
				entities.push_back(Entity{std::move(entity.waitable), std::move(entity.group), node});
		return entities;
	}

	/// One entity's callback running on an executor, for as long as this lives: its group taken
	/// and its node marked running there, provided the node is still in that executor.
	class Executor::Running
	{
	public:
		Running(Executor& executor, const Entity& entity) : executor_(executor), entity_(entity)
		{
			group_taken_ = entity.group->try_take();
			if (!group_taken_)
				return;
			std::lock_guard<std::mutex> lock(executor.nodes_mutex_);
			// A pass may find an entity whose node has been removed since it looked.
			auto& nodes = executor.nodes_;
			if (std::none_of(nodes.begin(), nodes.end(), [&](const auto& node) { return detail::same_node(node, entity.node); }))
				return;
			executor.running_node_ = entity.node.get();
			node_marked_ = true;
			++detail::callbacks_on_this_thread();
		}
		~Running()
		{
			if (node_marked_)
			{
				--detail::callbacks_on_this_thread();
				{
					std::lock_guard<std::mutex> lock(executor_.nodes_mutex_);
					executor_.running_node_ = nullptr;
				}
				executor_.running_changed_.notify_all();
			}
			if (group_taken_ && entity_.group->release())
				entity_.node->get_wake()->notify();
		}
		Running(const Running&) = delete;
		Running& operator=(const Running&) = delete;

		bool group_taken() const { return group_taken_; }
		explicit operator bool() const { return node_marked_; }

	private:
		Executor& executor_;
		const Entity& entity_;
		bool group_taken_ = false;
		bool node_marked_ = false;
	};

	Executor::Outcome Executor::execute_if_ready(const Entity& entity)
	{
		if (!entity.waitable->is_ready())
			return Outcome::Idle;
		Running running(*this, entity);
		if (!running.group_taken())
			return Outcome::GroupBusy;
		return running && entity.waitable->execute() ? Outcome::Ran : Outcome::Idle;
	}

	bool Executor::context_ok() const
	{
		return !context_ || context_->is_valid();
	}

	bool Executor::spin_once_impl(std::chrono::nanoseconds timeout)
	{
		auto deadline = std::chrono::steady_clock::now() + timeout;
		for (;;)
		{
			detail::run_hook(detail::pass_hook);
			// Taken before looking for work: whatever becomes ready after this point bumps the
			// generation, so the wait below returns at once instead of missing it.
			uint64_t seen = wake_->generation();
			auto entities = collect_entities();
			// Start each pass after the entity that ran last, so that a busy topic cannot starve the others.
			size_t count = entities.size();
			std::optional<std::chrono::nanoseconds> next_timer;
			for (size_t i = 0; i < count; ++i)
			{
				auto& entity = entities[(next_start_ + i) % count];
				const Outcome outcome = execute_if_ready(entity);
				if (outcome == Outcome::Ran)
				{
					next_start_ = (next_start_ + i + 1) % count;
					return true;
				}
				// A due timer of a busy group would otherwise have this thread wait for nothing, over and over.
				if (outcome == Outcome::GroupBusy)
					continue;
				if (auto wait = entity.waitable->time_until_ready())
					next_timer = next_timer ? std::min(*next_timer, *wait) : *wait;
			}
			if (!spinning_.load() || !context_ok())
				return false;
			auto wait = std::chrono::nanoseconds(-1);
			if (timeout >= std::chrono::nanoseconds(0))
			{
				wait = deadline - std::chrono::steady_clock::now();
				if (wait <= std::chrono::nanoseconds(0))
					return false;
			}
			if (next_timer)
			{
				auto timer_wait = std::max(*next_timer, std::chrono::nanoseconds(0));
				if (wait < std::chrono::nanoseconds(0) || timer_wait < wait)
					wait = timer_wait;
			}
			entities.clear();
			detail::run_hook(detail::before_wait_hook);
			wake_->wait(seen, wait);
		}
	}

	void Executor::spin_some_impl(std::chrono::nanoseconds max_duration, bool exhaustive)
	{
		auto start = std::chrono::steady_clock::now();
		auto time_left = [&] {
			return max_duration == std::chrono::nanoseconds(0) || std::chrono::steady_clock::now() - start < max_duration;
		};
		SpinGuard guard(*this);
		while (spinning_.load() && context_ok() && time_left())
		{
			detail::run_hook(detail::pass_hook);
			bool worked = false;
			// One unit of work per entity per pass: spin_some stays bounded however fast data comes.
			for (auto& entity : collect_entities())
			{
				if (!spinning_.load() || !time_left())
					break;
				if (execute_if_ready(entity) == Outcome::Ran)
					worked = true;
			}
			if (!worked || !exhaustive)
				break;
		}
	}

	void Executor::spin_some(std::chrono::nanoseconds max_duration)
	{
		spin_some_impl(max_duration, false);
	}

	void Executor::spin_all(std::chrono::nanoseconds max_duration)
	{
		if (max_duration < std::chrono::nanoseconds(0))
			throw std::invalid_argument("max_duration must be greater than or equal to 0");
		spin_some_impl(max_duration, true);
	}

	void Executor::spin_once(std::chrono::nanoseconds timeout)
	{
		SpinGuard guard(*this);
		spin_once_impl(timeout);
	}

	void Executor::spin_node_some(node_interfaces::NodeBaseInterface::SharedPtr node)
	{
		add_node(node, false);
		try
		{
			spin_some();
		}
		catch (...)
		{
			remove_node(node, false);
			throw;
		}
		remove_node(node, false);
	}

	void Executor::spin_node_some(std::shared_ptr<Node> node)
	{
		spin_node_some(node->get_node_base_interface());
	}

	void Executor::spin_node_once_nanoseconds(node_interfaces::NodeBaseInterface::SharedPtr node,
		std::chrono::nanoseconds timeout)
	{
		add_node(node, false);
		try
		{
			spin_once(timeout);
		}
		catch (...)
		{
			remove_node(node, false);
			throw;
		}
		remove_node(node, false);
	}

	void Executor::cancel()
	{
		spinning_.store(false);
		wake_->notify();
	}

	Executor::SpinGuard::SpinGuard(Executor& executor) : executor_(executor)
	{
		if (executor_.spinning_.exchange(true))
			throw std::runtime_error("spin() called while already spinning");
	}

	Executor::SpinGuard::~SpinGuard()
	{
		executor_.spinning_.store(false);
	}

	namespace executors
	{
		void SingleThreadedExecutor::spin()
		{
			SpinGuard guard(*this);
			while (spinning_.load() && context_ok())
				spin_once_impl(std::chrono::nanoseconds(-1));
		}
	}

	void spin_some(node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
	{
		executors::SingleThreadedExecutor executor;
		executor.spin_node_some(node_ptr);
	}

	void spin_some(Node::SharedPtr node_ptr)
	{
		spin_some(node_ptr->get_node_base_interface());
	}

	void spin(node_interfaces::NodeBaseInterface::SharedPtr node_ptr)
	{
		executors::SingleThreadedExecutor executor;
		executor.add_node(node_ptr);
		try
		{
			executor.spin();
		}
		catch (...)
		{
			executor.remove_node(node_ptr);
			throw;
		}
		executor.remove_node(node_ptr);
	}

	void spin(Node::SharedPtr node_ptr)
	{
		spin(node_ptr->get_node_base_interface());
	}
}
