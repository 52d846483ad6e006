#pragma once

// Per-thread state of this library without C++ thread_local.

#include <pthread.h>

#include <stdexcept>

namespace rclcpp::detail
{
	/// One T per thread, made on first use and deleted when its thread ends. A pthread key
	/// rather than `thread_local`: this library is mostly loaded with dlopen (a plug-in's
	/// dependency), where `thread_local` becomes dynamic TLS, and the leak checker of GCC 12's
	/// sanitizers crashes on some dynamic TLS blocks while it scans a process at exit.
	template <typename T>
	class ThreadSlot
	{
	public:
		ThreadSlot()
		{
			if (pthread_key_create(&key_, [](void* value) { delete static_cast<T*>(value); }) != 0)
				throw std::runtime_error("no thread-specific key left");
		}
		// Never deleted: the key outlives every thread that may still use it at process exit.
		ThreadSlot(const ThreadSlot&) = delete;
		ThreadSlot& operator=(const ThreadSlot&) = delete;

		T& get()
		{
			void* value = pthread_getspecific(key_);
			if (!value)
			{
				value = new T();
				pthread_setspecific(key_, value);
			}
			return *static_cast<T*>(value);
		}

	private:
		pthread_key_t key_{};
	};

	/// The slot of `T` shared by every user of `Tag`, made once.
	template <typename T, typename Tag>
	T& this_thread_slot()
	{
		static ThreadSlot<T>* slot = new ThreadSlot<T>();
		return slot->get();
	}
}
