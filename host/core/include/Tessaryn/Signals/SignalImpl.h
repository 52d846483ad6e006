#pragma once

#include <Tessaryn/Signals/SignalConnection.h>
#include <Tessaryn/Signals/SignalReceiver.h>

#include <functional>
#include <memory>
#include <mutex>

namespace Tessaryn
{
	/// A signal with arguments `Args...`.
	///
	/// Locked (`Locked` true): connect and emit hold the signal's (recursive) lock, so
	/// emissions from several threads run one after another and a connect waits for a
	/// running emission. Unlocked (`Locked` false): emissions do not exclude each other;
	/// users connect before the emitting side starts.
	///
	/// Both: slots run synchronously on the emitting thread, in connection order; a
	/// connection made during an emission is first called by the next one; a connection
	/// disconnected meanwhile is skipped; nothing runs while the signal is blocked. A slot
	/// that throws ends the emission and the exception reaches the emitter.
	template <bool Locked, typename... Args>
	class SignalImpl
	{
	public:
		using Slot = std::function<void(Args...)>;

		SignalImpl() : m_core(std::make_shared<SignalDetail::SignalCore>()) {}
		/// A copy starts without connections: connections belong to one signal object.
		SignalImpl(const SignalImpl&) : SignalImpl() {}
		SignalImpl& operator=(const SignalImpl&) { return *this; }
		~SignalImpl() { disconnectAll(); }

		/// Connects `slot`; an empty slot connects nothing and gives an empty pointer.
		std::shared_ptr<SignalConnection> connect(SignalReceiver* receiver, Slot slot)
		{
			if (!slot)
				return {};
			auto core = m_core;
			std::unique_lock<std::recursive_mutex> emitLock(core->emitMutex, std::defer_lock);
			if constexpr (Locked)
				emitLock.lock();
			std::shared_ptr<SignalConnection> c(new Connection(core, std::move(slot)));
			core->add(c);
			if (receiver)
				receiver->addConnection(c);
			return c;
		}
		std::shared_ptr<SignalConnection> connect(Slot slot) { return connect(nullptr, std::move(slot)); }

		/// True when `connection` was made on this signal and was still connected.
		bool disconnect(const std::shared_ptr<SignalConnection>& connection)
		{
			if (!connection || !connection->belongsTo(m_core))
				return false;
			return connection->disconnect();
		}

		void disconnectAll()
		{
			for (auto& c : m_core->takeAll())
				c->disconnect();
		}

		void emitSignal(Args... args)
		{
			auto core = m_core; // the emission keeps the list alive on its own
			std::unique_lock<std::recursive_mutex> emitLock(core->emitMutex, std::defer_lock);
			if constexpr (Locked)
				emitLock.lock();
			if (isBlocked())
				return;
			for (const auto& c : core->snapshot())
			{
				auto* connection = static_cast<Connection*>(c.get());
				if (!connection->beginCall())
					continue;
				struct CallGuard
				{
					Connection* c;
					~CallGuard() { c->endCall(); }
				} guard{connection};
				connection->m_slot(args...);
			}
		}
		void operator()(Args... args) { emitSignal(args...); }

		/// Sets the blocked state; returns the previous one.
		bool setBlocked(bool blocked)
		{
			std::lock_guard<std::mutex> lock(m_core->listMutex);
			const bool previous = m_core->blocked;
			m_core->blocked = blocked;
			return previous;
		}
		bool isBlocked() const
		{
			std::lock_guard<std::mutex> lock(m_core->listMutex);
			return m_core->blocked;
		}

		size_t connectionCount() const
		{
			std::lock_guard<std::mutex> lock(m_core->listMutex);
			return m_core->connections.size();
		}

	private:
		class Connection : public SignalConnection
		{
		public:
			Connection(const std::shared_ptr<SignalDetail::SignalCore>& core, Slot slot)
				: SignalConnection(core), m_slot(std::move(slot))
			{
			}
			using SignalConnection::beginCall;
			using SignalConnection::endCall;
			Slot m_slot;
		};

		std::shared_ptr<SignalDetail::SignalCore> m_core;
	};

	/// The thread-safe signal most host objects use.
	template <typename... Args>
	using Signal = SignalImpl<true, Args...>;
}
