#pragma once

// The callback list behind every filter's output. Calls run under one recursive lock, so a
// callback removed from another thread is never running once its removal returns, while a
// callback may still remove itself (or others) without deadlocking. Each call iterates a
// snapshot, so such removals never disturb the running iteration.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "message_filters/connection.h"

namespace message_filters::detail
{
	template <typename... Args>
	class Signal
	{
	public:
		using Callback = std::function<void(const Args&...)>;

		Signal() : state_(std::make_shared<State>()) {}
		Signal(const Signal&) = delete;
		Signal& operator=(const Signal&) = delete;

		~Signal()
		{
			// Wait for a call running on another thread; the connections may outlive the signal.
			std::lock_guard<std::recursive_mutex> lock(state_->mutex);
			state_->entries.clear();
		}

		Connection add(Callback callback)
		{
			std::lock_guard<std::recursive_mutex> lock(state_->mutex);
			auto entry = std::make_shared<Entry>(Entry{std::move(callback), true});
			state_->entries.push_back(entry);
			std::weak_ptr<State> weak_state = state_;
			std::weak_ptr<Entry> weak_entry = entry;
			return Connection([weak_state, weak_entry] {
				auto state = weak_state.lock();
				if (!state)
					return;
				std::lock_guard<std::recursive_mutex> lock(state->mutex);
				auto entry = weak_entry.lock();
				if (!entry)
					return;
				entry->connected = false;
				state->entries.remove(entry);
			});
		}

		void call(const Args&... args)
		{
			std::lock_guard<std::recursive_mutex> lock(state_->mutex);
			std::vector<std::shared_ptr<Entry>> snapshot(state_->entries.begin(), state_->entries.end());
			for (const auto& entry : snapshot)
				if (entry->connected)
					entry->callback(args...);
		}

		void clear()
		{
			std::lock_guard<std::recursive_mutex> lock(state_->mutex);
			for (const auto& entry : state_->entries)
				entry->connected = false;
			state_->entries.clear();
		}

	private:
		struct Entry
		{
			Callback callback;
			bool connected;
		};
		struct State
		{
			std::recursive_mutex mutex;
			std::list<std::shared_ptr<Entry>> entries;
		};
		std::shared_ptr<State> state_;
	};
}
