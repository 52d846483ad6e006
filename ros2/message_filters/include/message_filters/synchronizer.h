#pragma once

// message_filters::Synchronizer: takes messages from several inputs, lets its Policy group
// them, and calls the registered callbacks with each group, inputs in order.
//
// The synchroniser derives from its policy, so the policy's settings (setAgePenalty, ...) are
// called on it directly. Destroying it, or connecting other inputs, waits for a delivery that
// an input is running on another thread.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "message_filters/connection.h"
#include "message_filters/detail/signal.h"
#include "message_filters/message_event.h"

namespace message_filters
{
	template <class Policy>
	class Synchronizer : public Policy
	{
	public:
		using Messages = typename Policy::Messages;
		using Events = typename Policy::Events;
		static constexpr std::size_t N_MESSAGES = std::tuple_size<Messages>::value;

		explicit Synchronizer(const Policy& policy) : Policy(policy) { this->initParent(this); }

		template <class... F, typename = std::enable_if_t<sizeof...(F) == N_MESSAGES>>
		Synchronizer(const Policy& policy, F&... inputs) : Policy(policy)
		{
			this->initParent(this);
			connectInput(inputs...);
		}

		Synchronizer(const Synchronizer&) = delete;
		Synchronizer& operator=(const Synchronizer&) = delete;

		~Synchronizer() { disconnectAll(); }

		template <class... F, typename = std::enable_if_t<sizeof...(F) == N_MESSAGES>>
		void connectInput(F&... inputs)
		{
			disconnectAll();
			connectInputs(std::make_index_sequence<N_MESSAGES>(), inputs...);
		}

		/// `callback` takes one `const std::shared_ptr<const Mi>&` per input, or one
		/// `const MessageEvent<const Mi>&` per input.
		template <class C>
		Connection registerCallback(const C& callback)
		{
			return registerCallbackImpl(callback, std::make_index_sequence<N_MESSAGES>());
		}

		/// A member function of `t` with the same parameters.
		template <class T, class... P>
		Connection registerCallback(void (T::*callback)(P...), T* t)
		{
			return registerCallback([callback, t](P... arguments) { (t->*callback)(arguments...); });
		}

		const std::string& getName() const { return name_; }
		void setName(const std::string& name) { name_ = name; }

		template <int i>
		void add(const std::shared_ptr<const typename std::tuple_element<i, Messages>::type>& message)
		{
			this->template add<i>(typename std::tuple_element<i, Events>::type(message));
		}
		using Policy::add;

		/// Called by the policy with one complete group.
		void signal(const Events& events) { signal_.call(events); }

		Policy* getPolicy() { return static_cast<Policy*>(this); }

	private:
		template <std::size_t... I, class... F>
		void connectInputs(std::index_sequence<I...>, F&... inputs)
		{
			((input_connections_[I] = inputs.registerCallback(
				  [this](const typename std::tuple_element<I, Events>::type& event) {
					  this->template add<static_cast<int>(I)>(event);
				  })),
				...);
		}

		void disconnectAll()
		{
			for (auto& connection : input_connections_)
				connection.disconnect();
		}

		template <class C, std::size_t... I>
		Connection registerCallbackImpl(const C& callback, std::index_sequence<I...>)
		{
			if constexpr (std::is_invocable_v<const C&, const typename std::tuple_element<I, Events>::type&...>)
				return signal_.add([callback](const Events& events) { callback(std::get<I>(events)...); });
			else
				return signal_.add(
					[callback](const Events& events) { callback(std::get<I>(events).getMessage()...); });
		}

		std::array<Connection, N_MESSAGES> input_connections_;
		detail::Signal<Events> signal_;
		std::string name_;
	};
}
