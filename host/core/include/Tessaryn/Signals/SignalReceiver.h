#pragma once

#include <Tessaryn/Signals/SignalConnection.h>

#include <cstddef>
#include <memory>

namespace Tessaryn
{
	/// Base of objects whose member functions are connected to signals: its destructor cuts
	/// every connection for which it is the receiver, so no slot runs on a dead object.
	class SignalReceiver
	{
	public:
		SignalReceiver();
		/// A copy starts without connections.
		SignalReceiver(const SignalReceiver&);
		SignalReceiver& operator=(const SignalReceiver&) { return *this; }
		virtual ~SignalReceiver();

		void addConnection(const std::shared_ptr<SignalConnection>& connection);
		void removeConnection(const SignalConnection* connection);
		void removeConnection(const std::shared_ptr<SignalConnection>& connection) { removeConnection(connection.get()); }
		/// Disconnects every connection of which this object is the receiver.
		void disconnectAll();
		size_t connectionCount() const;

	private:
		std::shared_ptr<SignalDetail::ReceiverCore> m_core;
	};
}
