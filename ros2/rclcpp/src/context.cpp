#include "rclcpp/context.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <semaphore.h>
#include <stdexcept>
#include <thread>

#include "detail/dds_participant.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/utilities.hpp"
#include "rclcpp/waitable.hpp"

namespace rclcpp
{
	size_t InitOptions::get_domain_id() const
	{
		if (domain_id_set_)
			return domain_id_;
		const char* env = std::getenv("ROS_DOMAIN_ID");
		if (!env || !*env)
			return 0;
		char* end = nullptr;
		unsigned long id = std::strtoul(env, &end, 10);
		// DDS domain ids above 232 give no valid port numbers.
		if (*end != '\0' || id > 232)
			throw exceptions::RCLInvalidArgument(RMW_RET_INVALID_ARGUMENT,
				std::string("ROS_DOMAIN_ID is not a valid domain id: ") + env);
		return id;
	}

	Context::Context() = default;

	Context::~Context()
	{
		if (is_valid())
			shutdown("context destroyed");
	}

	void Context::init(int argc, char const* const* argv, const InitOptions& init_options)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (valid_)
			throw std::runtime_error("context is already initialized");
		size_t domain_id = init_options.get_domain_id();
		participant_ = detail::DdsParticipant::create(static_cast<uint32_t>(domain_id));
		init_options_ = init_options;
		arguments_.clear();
		for (int i = 0; i < argc && argv; ++i)
			arguments_.emplace_back(argv[i] ? argv[i] : "");
		valid_ = true;
		shutdown_reason_.clear();
		interrupt_sleep_ = false;
	}

	bool Context::is_valid() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return valid_;
	}

	size_t Context::get_domain_id() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return participant_ ? participant_->domain_id() : init_options_.get_domain_id();
	}

	std::string Context::shutdown_reason() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return shutdown_reason_;
	}

	bool Context::shutdown(const std::string& reason)
	{
		std::vector<OnShutdownCallback> callbacks;
		std::shared_ptr<detail::DdsParticipant> participant;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			if (!valid_)
				return false;
			valid_ = false;
			shutdown_reason_ = reason;
			callbacks = on_shutdown_callbacks_;
			// Nodes that still exist hold their own reference; the participant goes with the last one.
			participant = std::move(participant_);
		}
		for (auto& callback : callbacks)
			callback();
		interrupt_all_sleep_for();
		detail::notify_executors();
		participant.reset();
		return true;
	}

	Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		on_shutdown_callbacks_.push_back(callback);
		return callback;
	}

	bool Context::sleep_for(const std::chrono::nanoseconds& nanoseconds)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		interrupt_sleep_ = false;
		bool interrupted = sleep_cv_.wait_for(lock, nanoseconds, [this] { return interrupt_sleep_; });
		return !interrupted && valid_;
	}

	void Context::interrupt_all_sleep_for()
	{
		{
			std::lock_guard<std::mutex> lock(mutex_);
			interrupt_sleep_ = true;
		}
		sleep_cv_.notify_all();
	}

	std::shared_ptr<detail::DdsParticipant> Context::get_participant() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (!valid_ || !participant_)
			throw exceptions::RCLError(RMW_RET_ERROR, "the context is not initialized or already shut down");
		return participant_;
	}

	namespace contexts
	{
		Context::SharedPtr get_global_default_context()
		{
			static Context::SharedPtr context = std::make_shared<Context>();
			return context;
		}
	}

	namespace
	{
		// The signal handler only posts a semaphore (async-signal-safe); a thread shuts down.
		struct SignalState
		{
			std::mutex mutex;
			bool installed = false;
			sem_t semaphore;
			std::thread thread;
			std::atomic_bool stop{false};
			struct sigaction old_int{};
			struct sigaction old_term{};
			bool have_int = false;
			bool have_term = false;
			// A shutdown the signal thread is carrying out. The program's main thread sees ok()
			// turn false as soon as it starts and may return from main while the thread still
			// tears the DDS participant down: exit waits for it, so that Fast-DDS's own statics
			// are not destroyed under it.
			std::mutex shutdown_mutex;
			std::condition_variable shutdown_done;
			bool shutting_down = false;
			bool exit_waits = false;
			// The signal thread itself: an on-shutdown callback that calls exit() runs the exit
			// handlers there, and must not wait for the shutdown it is in the middle of.
			std::atomic<std::thread::id> thread_id{};
		};

		SignalState& signal_state()
		{
			static auto* state = new SignalState;
			return *state;
		}

		// Calls the handler that was installed before ours, as upstream does, so that a program's
		// own SIGINT/SIGTERM handling keeps working once it initialised rclcpp. The default and
		// ignore dispositions are not acted on: the context shutdown stands in for them.
		void chain_to_previous(const struct sigaction& previous, int signum, siginfo_t* info, void* context)
		{
			if (previous.sa_flags & SA_SIGINFO)
			{
				if (previous.sa_sigaction)
					previous.sa_sigaction(signum, info, context);
			}
			else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler)
			{
				previous.sa_handler(signum);
			}
		}

		void wait_for_signal_shutdown()
		{
			auto& state = signal_state();
			if (std::this_thread::get_id() == state.thread_id.load())
				return;
			std::unique_lock<std::mutex> lock(state.shutdown_mutex);
			state.shutdown_done.wait_for(lock, std::chrono::seconds(10), [&] { return !state.shutting_down; });
		}

		extern "C" void rclcpp_signal_handler(int signum, siginfo_t* info, void* context)
		{
			const int saved_errno = errno;
			auto& state = signal_state();
			sem_post(&state.semaphore);
			if (signum == SIGINT)
				chain_to_previous(state.old_int, signum, info, context);
			else if (signum == SIGTERM)
				chain_to_previous(state.old_term, signum, info, context);
			errno = saved_errno;
		}

		void install_signal_handlers(SignalHandlerOptions options)
		{
			if (options == SignalHandlerOptions::None)
				return;
			auto& state = signal_state();
			std::lock_guard<std::mutex> lock(state.mutex);
			if (state.installed)
				return;
			sem_init(&state.semaphore, 0, 0);
			state.stop = false;
			// Registered after the context made its participant, so it runs before the exit
			// handlers of what Fast-DDS set up for it.
			if (!state.exit_waits)
				state.exit_waits = std::atexit(wait_for_signal_shutdown) == 0;
			state.thread = std::thread([&state] {
				state.thread_id = std::this_thread::get_id();
				for (;;)
				{
					while (sem_wait(&state.semaphore) != 0)
					{
					}
					if (state.stop)
						return;
					{
						std::lock_guard<std::mutex> busy(state.shutdown_mutex);
						state.shutting_down = true;
					}
					contexts::get_global_default_context()->shutdown("signal received");
					{
						std::lock_guard<std::mutex> busy(state.shutdown_mutex);
						state.shutting_down = false;
					}
					state.shutdown_done.notify_all();
				}
			});
			struct sigaction action{};
			action.sa_sigaction = rclcpp_signal_handler;
			action.sa_flags = SA_SIGINFO;
			sigemptyset(&action.sa_mask);
			if (options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigInt)
				state.have_int = sigaction(SIGINT, &action, &state.old_int) == 0;
			if (options == SignalHandlerOptions::All || options == SignalHandlerOptions::SigTerm)
				state.have_term = sigaction(SIGTERM, &action, &state.old_term) == 0;
			state.installed = true;
		}
	}

	bool signal_handlers_installed()
	{
		auto& state = signal_state();
		std::lock_guard<std::mutex> lock(state.mutex);
		return state.installed;
	}

	bool uninstall_signal_handlers()
	{
		auto& state = signal_state();
		std::lock_guard<std::mutex> lock(state.mutex);
		if (!state.installed)
			return false;
		if (state.have_int)
			sigaction(SIGINT, &state.old_int, nullptr);
		if (state.have_term)
			sigaction(SIGTERM, &state.old_term, nullptr);
		state.have_int = state.have_term = false;
		state.stop = true;
		sem_post(&state.semaphore);
		state.thread.join();
		state.thread_id = std::thread::id();
		sem_destroy(&state.semaphore);
		state.installed = false;
		return true;
	}

	void init(int argc, char const* const* argv, const InitOptions& init_options,
		SignalHandlerOptions signal_handler_options)
	{
		contexts::get_global_default_context()->init(argc, argv, init_options);
		install_signal_handlers(signal_handler_options);
	}

	std::vector<std::string> remove_ros_arguments(int argc, char const* const* argv)
	{
		std::vector<std::string> out;
		bool in_ros_args = false;
		for (int i = 0; i < argc; ++i)
		{
			std::string arg = argv[i];
			if (arg == "--ros-args")
				in_ros_args = true;
			else if (in_ros_args && arg == "--")
				in_ros_args = false;
			else if (!in_ros_args)
				out.push_back(arg);
		}
		return out;
	}

	bool ok(Context::SharedPtr context)
	{
		if (!context)
			context = contexts::get_global_default_context();
		return context->is_valid();
	}

	bool shutdown(Context::SharedPtr context, const std::string& reason)
	{
		bool is_default = !context;
		if (!context)
			context = contexts::get_global_default_context();
		bool result = context->shutdown(reason);
		if (is_default)
			uninstall_signal_handlers();
		return result;
	}

	void on_shutdown(std::function<void()> callback, Context::SharedPtr context)
	{
		if (!context)
			context = contexts::get_global_default_context();
		context->on_shutdown(std::move(callback));
	}

	bool sleep_for(const std::chrono::nanoseconds& nanoseconds, Context::SharedPtr context)
	{
		if (!context)
			context = contexts::get_global_default_context();
		return context->sleep_for(nanoseconds);
	}
}
