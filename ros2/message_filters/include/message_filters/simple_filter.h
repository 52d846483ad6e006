#pragma once

// Base of filters with one output: callbacks registered here receive every message the
// filter lets through, as a shared pointer to a const message or as a MessageEvent.

#include <memory>
#include <string>
#include <type_traits>

#include "message_filters/connection.h"
#include "message_filters/detail/signal.h"
#include "message_filters/message_event.h"

namespace message_filters
{
	template <class M>
	class SimpleFilter
	{
	public:
		using MConstPtr = std::shared_ptr<M const>;
		using EventType = MessageEvent<M const>;

		SimpleFilter() = default;
		SimpleFilter(const SimpleFilter&) = delete;
		SimpleFilter& operator=(const SimpleFilter&) = delete;
		virtual ~SimpleFilter() = default;

		/// `callback` takes `const std::shared_ptr<const M>&` or `const MessageEvent<const M>&`.
		template <typename C>
		Connection registerCallback(const C& callback)
		{
			if constexpr (std::is_invocable_v<const C&, const EventType&> &&
				!std::is_invocable_v<const C&, const MConstPtr&>)
				return signal_.add([callback](const EventType& event) { callback(event); });
			else
				return signal_.add([callback](const EventType& event) { callback(event.getMessage()); });
		}

		/// A member function of `t` taking the message pointer or the event.
		template <typename T, typename P>
		Connection registerCallback(void (T::*callback)(P), T* t)
		{
			return registerCallback([callback, t](P argument) { (t->*callback)(argument); });
		}

		const std::string& getName() const { return name_; }
		void setName(const std::string& name) { name_ = name; }

	protected:
		void signalMessage(const MConstPtr& message) { signal_.call(EventType(message)); }
		void signalMessage(const EventType& event) { signal_.call(event); }
		/// For derived destructors: no callback of this filter runs once it returns.
		void disconnectAllCallbacks() { signal_.clear(); }

	private:
		detail::Signal<EventType> signal_;
		std::string name_;
	};
}
