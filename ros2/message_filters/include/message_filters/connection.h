#pragma once

// A handle on one callback registered with a filter; disconnect() removes it.

#include <functional>
#include <utility>

namespace message_filters
{
	class Connection
	{
	public:
		using DisconnectFunction = std::function<void()>;

		Connection() = default;
		explicit Connection(DisconnectFunction disconnect) : disconnect_(std::move(disconnect)) {}

		/// Removes the callback. Called from another thread, it returns once a running call of
		/// that callback has finished; called from inside the callback, it does not wait.
		void disconnect()
		{
			if (disconnect_)
			{
				DisconnectFunction function = std::move(disconnect_);
				disconnect_ = nullptr;
				function();
			}
		}

	private:
		DisconnectFunction disconnect_;
	};
}
