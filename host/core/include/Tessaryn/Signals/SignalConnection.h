#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Tessaryn
{
	class SignalConnection;

	namespace SignalDetail
	{
		/// The part of a signal that outlives it while connections still refer to it.
		struct SignalCore
		{
			std::mutex listMutex;
			std::vector<std::shared_ptr<SignalConnection>> connections;
			std::recursive_mutex emitMutex; // used by the locked variant only
			bool blocked = false;

			void add(std::shared_ptr<SignalConnection> c);
			void erase(const SignalConnection* c);
			std::vector<std::shared_ptr<SignalConnection>> snapshot();
			std::vector<std::shared_ptr<SignalConnection>> takeAll();
		};

		struct ReceiverCore
		{
			std::mutex mutex;
			std::vector<std::weak_ptr<SignalConnection>> connections;

			void erase(const SignalConnection* c);
		};
	}

	/// One connection between a signal and a slot. Handles are shared; the connection stays
	/// in force when they are dropped, until it is disconnected, its signal is destroyed or
	/// its receiver disconnects all.
	class SignalConnection
	{
	public:
		virtual ~SignalConnection() = default;

		bool isConnected() const;
		/// Marks the connection disconnected and detaches it from its signal and receiver.
		/// From another thread than the one running this connection's slot, waits until that
		/// slot has returned; afterwards the slot is never called again. False when it was
		/// already disconnected.
		bool disconnect();

		/// Whether this connection was made on the signal that owns `core`.
		bool belongsTo(const std::shared_ptr<SignalDetail::SignalCore>& core) const;

	protected:
		SignalConnection(std::weak_ptr<SignalDetail::SignalCore> signal);

		/// Called by the emitting signal around each slot call.
		bool beginCall();
		void endCall();

	private:
		friend class SignalReceiver;
		template <bool, typename...>
		friend class SignalImpl;

		bool markDisconnected();

		mutable std::mutex m_mutex;
		std::condition_variable m_idle;
		bool m_connected = true;
		std::vector<std::thread::id> m_runners;
		std::weak_ptr<SignalDetail::SignalCore> m_signal;
		std::weak_ptr<SignalDetail::ReceiverCore> m_receiver;
	};
}
