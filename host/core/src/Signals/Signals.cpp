/*
 * Keeps the two-way links between signals, connections and receivers: a SignalCore holds strong
 * references to its connections, a receiver's ReceiverCore holds only weak ones, and each
 * connection points back to both through weak references. A caller can take a snapshot of a
 * signal's list under its mutex and then use the connections outside it. Each slot call is
 * bracketed by beginCall and endCall, so a disconnect can wait for calls running on other threads.
 * Disconnecting first marks the connection and waits, then removes it from both lists. A receiver
 * disconnects everything it still holds when it is destroyed.
 */
#include <Tessaryn/Signals/SignalConnection.h>
#include <Tessaryn/Signals/SignalReceiver.h>

#include <algorithm>

namespace Tessaryn
{
	namespace SignalDetail
	{
		void SignalCore::add(std::shared_ptr<SignalConnection> c)
		{
			std::lock_guard<std::mutex> lock(listMutex);
			connections.push_back(std::move(c));
		}

		void SignalCore::erase(const SignalConnection* c)
		{
			std::lock_guard<std::mutex> lock(listMutex);
			// Matches by address, so erasing a connection that is not listed does nothing, and
			// duplicates of it are all removed.
			connections.erase(std::remove_if(connections.begin(), connections.end(), [c](const auto& p) { return p.get() == c; }),
				connections.end());
		}

		std::vector<std::shared_ptr<SignalConnection>> SignalCore::snapshot()
		{
			std::lock_guard<std::mutex> lock(listMutex);
			// Returns a copy of the strong references. Every listed connection stays alive while
			// the caller walks the copy, even if another thread erases entries meanwhile.
			return connections;
		}

		std::vector<std::shared_ptr<SignalConnection>> SignalCore::takeAll()
		{
			std::lock_guard<std::mutex> lock(listMutex);
			std::vector<std::shared_ptr<SignalConnection>> out;
			// Swapping empties the list under the lock in one step, so a connection added
			// afterwards is not in the returned set.
			out.swap(connections);
			return out;
		}

		void ReceiverCore::erase(const SignalConnection* c)
		{
			std::lock_guard<std::mutex> lock(mutex);
			connections.erase(std::remove_if(connections.begin(), connections.end(),
								  [c](const auto& w) {
									  auto p = w.lock();
									  // Also prunes entries whose connection is already destroyed,
									  // so expired weak references do not pile up.
									  return !p || p.get() == c;
								  }),
				connections.end());
		}
	}

	SignalConnection::SignalConnection(std::weak_ptr<SignalDetail::SignalCore> signal)
		: m_signal(std::move(signal))
	{
	}

	bool SignalConnection::isConnected() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_connected;
	}

	bool SignalConnection::belongsTo(const std::shared_ptr<SignalDetail::SignalCore>& core) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_signal.lock() == core;
	}

	bool SignalConnection::beginCall()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (!m_connected)
			return false;
		// Records the calling thread once per call. A nested call on the same thread pushes the id
		// again, and endCall removes one entry for it.
		m_runners.push_back(std::this_thread::get_id());
		return true;
	}

	void SignalConnection::endCall()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		auto it = std::find(m_runners.begin(), m_runners.end(), std::this_thread::get_id());
		if (it != m_runners.end())
			m_runners.erase(it);
		// Wakes a markDisconnected that is waiting for the runners to drain.
		m_idle.notify_all();
	}

	bool SignalConnection::markDisconnected()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		if (!m_connected)
			return false;
		m_connected = false;
		// A slot running on this very thread (disconnect from inside the slot) cannot be
		// waited for; slots on other threads are.
		const auto self = std::this_thread::get_id();
		// Passes at once if no runners are left, or if only this thread's own entries remain.
		// m_connected is already false, so beginCall turns away new calls while this waits.
		m_idle.wait(lock, [&] { return std::all_of(m_runners.begin(), m_runners.end(), [&](auto id) { return id == self; }); });
		return true;
	}

	bool SignalConnection::disconnect()
	{
		// Only the first caller goes on; a second disconnect returns false without touching either
		// list.
		if (!markDisconnected())
			return false;
		std::shared_ptr<SignalDetail::SignalCore> signal;
		std::shared_ptr<SignalDetail::ReceiverCore> receiver;
		{
			// The back references are read under the connection's mutex because addConnection
			// writes m_receiver under it. The erases run after this mutex is released, so the
			// signal and receiver locks are never taken while it is held.
			std::lock_guard<std::mutex> lock(m_mutex);
			signal = m_signal.lock();
			receiver = m_receiver.lock();
		}
		if (signal)
			signal->erase(this);
		if (receiver)
			receiver->erase(this);
		return true;
	}

	SignalReceiver::SignalReceiver() : m_core(std::make_shared<SignalDetail::ReceiverCore>()) {}

	// A copy gets its own empty core; no connections are shared with the source.
	SignalReceiver::SignalReceiver(const SignalReceiver&) : SignalReceiver() {}

	SignalReceiver::~SignalReceiver() { disconnectAll(); }

	void SignalReceiver::addConnection(const std::shared_ptr<SignalConnection>& connection)
	{
		if (!connection)
			return;
		{
			std::lock_guard<std::mutex> lock(connection->m_mutex);
			// Points the connection back at this receiver, so its disconnect also removes it from
			// this list.
			connection->m_receiver = m_core;
		}
		std::lock_guard<std::mutex> lock(m_core->mutex);
		m_core->connections.push_back(connection);
	}

	void SignalReceiver::removeConnection(const SignalConnection* connection) { m_core->erase(connection); }

	void SignalReceiver::disconnectAll()
	{
		std::vector<std::weak_ptr<SignalConnection>> all;
		{
			std::lock_guard<std::mutex> lock(m_core->mutex);
			// The list is taken out under the lock and each disconnect runs outside it, because
			// disconnect calls ReceiverCore::erase, which takes this same mutex.
			all.swap(m_core->connections);
		}
		for (auto& w : all)
			if (auto c = w.lock())
				c->disconnect();
	}

	size_t SignalReceiver::connectionCount() const
	{
		std::lock_guard<std::mutex> lock(m_core->mutex);
		// Counts only live connections; entries whose connection was destroyed without a
		// disconnect stay listed until an erase prunes them.
		return static_cast<size_t>(std::count_if(m_core->connections.begin(), m_core->connections.end(),
			[](const auto& w) { return !w.expired(); }));
	}
}
