/*
 * Typed callers and servers for the std_srvs Trigger, Empty and SetBool services, built on the
 * generic caller and server. Each caller's Impl derives from the generic caller and adds a shared
 * LastMessage. Its call hands callAndThen a request and a continuation that maps the response to
 * the future's value, storing the response text where the type has one. When callAndThen yields no
 * future, Trigger and SetBool return a ready false, and Empty returns a future holding an error.
 * Each server wraps a generic server whose handler captures only the user's callback.
 */
#include "communication/SimpleROSTypedServices.h"

#include "communication/SimpleROSServiceCaller.h"

#include <mutex>
#include <stdexcept>

namespace Tessaryn::ROS
{
	namespace
	{
		// The text of the last response: written on the spin thread, read on the caller's.
		// Shared with the pending replies, so that one arriving late finds it alive.
		class LastMessage
		{
		public:
			void set(std::string text)
			{
				// Both set and get take the lock, so a reader never sees a string half-replaced by
				// the spin thread. get returns a copy, not a reference.
				std::lock_guard<std::mutex> lock(m_mutex);
				m_text = std::move(text);
			}
			std::string get() const
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				return m_text;
			}

		private:
			// The mutex is mutable so the const get can still lock it.
			mutable std::mutex m_mutex;
			std::string m_text;
		};

		// Builds a future that already holds its value, so wait and get return at once. It is used
		// when nothing was sent.
		template <typename T>
		std::future<T> readyFuture(T value)
		{
			std::promise<T> promise;
			promise.set_value(std::move(value));
			return promise.get_future();
		}
	}

	class SimpleROSTriggerServiceCaller::Impl : public SimpleROSServiceCaller<std_srvs::srv::Trigger>
	{
	public:
		using SimpleROSServiceCaller::SimpleROSServiceCaller;
		~Impl() override = default;
		// Each caller has its own LastMessage. The continuations capture this shared_ptr by value,
		// never the Impl.
		std::shared_ptr<LastMessage> m_message = std::make_shared<LastMessage>();
	};

	class SimpleROSEmptyServiceCaller::Impl : public SimpleROSServiceCaller<std_srvs::srv::Empty>
	{
	public:
		using SimpleROSServiceCaller::SimpleROSServiceCaller;
		~Impl() override = default;
		std::shared_ptr<LastMessage> m_message = std::make_shared<LastMessage>();
	};

	class SimpleROSSetBoolServiceCaller::Impl : public SimpleROSServiceCaller<std_srvs::srv::SetBool>
	{
	public:
		using SimpleROSServiceCaller::SimpleROSServiceCaller;
		~Impl() override = default;
		std::shared_ptr<LastMessage> m_message = std::make_shared<LastMessage>();
	};

	// ---- Trigger caller ---------------------------------------------------------------------

	SimpleROSTriggerServiceCaller::SimpleROSTriggerServiceCaller(const std::string& serviceName)
		: m_impl(std::make_unique<Impl>(serviceName, "std_srvs/Trigger"))
	{
		// Called only for the manager instance; the result is discarded.
		TessarynROSManager::instance();
	}
	SimpleROSTriggerServiceCaller::~SimpleROSTriggerServiceCaller() = default;
	bool SimpleROSTriggerServiceCaller::connect() { return m_impl->connect(); }
	bool SimpleROSTriggerServiceCaller::disconnect() { return m_impl->disconnect(); }
	bool SimpleROSTriggerServiceCaller::isConnected() { return m_impl->isConnected(); }
	bool SimpleROSTriggerServiceCaller::waitForService(unsigned long milliseconds) { return m_impl->waitForService(milliseconds); }
	std::string SimpleROSTriggerServiceCaller::message() { return m_impl->m_message->get(); }

	std::future<bool> SimpleROSTriggerServiceCaller::call()
	{
		// The continuation stores the message before it returns success, so message() already has
		// the new text when the future holds the value.
		auto future = m_impl->callAndThen<bool>(std_srvs::srv::Trigger::Request(),
			[message = m_impl->m_message](const std_srvs::srv::Trigger::Response& response) {
				message->set(response.message);
				return response.success;
			});
		// An empty optional means nothing was sent. The caller gets false at once, the same value
		// as a service that answered failure, and message() keeps the text of the earlier
		// response.
		return future ? std::move(*future) : readyFuture(false);
	}

	// ---- Empty caller -----------------------------------------------------------------------

	SimpleROSEmptyServiceCaller::SimpleROSEmptyServiceCaller(const std::string& serviceName)
		: m_impl(std::make_unique<Impl>(serviceName, "std_srvs/Empty"))
	{
		TessarynROSManager::instance();
	}
	SimpleROSEmptyServiceCaller::~SimpleROSEmptyServiceCaller() = default;
	bool SimpleROSEmptyServiceCaller::connect() { return m_impl->connect(); }
	bool SimpleROSEmptyServiceCaller::disconnect() { return m_impl->disconnect(); }
	bool SimpleROSEmptyServiceCaller::isConnected() { return m_impl->isConnected(); }
	bool SimpleROSEmptyServiceCaller::waitForService(unsigned long milliseconds) { return m_impl->waitForService(milliseconds); }
	std::string SimpleROSEmptyServiceCaller::message() { return m_impl->m_message->get(); }

	std::future<std::monostate> SimpleROSEmptyServiceCaller::call()
	{
		// The continuation discards the response, which has no fields, and only marks completion.
		auto future = m_impl->callAndThen<std::monostate>(
			std_srvs::srv::Empty::Request(), [](const std_srvs::srv::Empty::Response&) { return std::monostate{}; });
		if (future)
			return std::move(*future);
		// Nothing was sent: finishing normally would tell the user the service ran.
		std::promise<std::monostate> failed;
		// get() on this future rethrows the runtime_error with the service name, so an unsent call
		// cannot pass for a finished one.
		failed.set_exception(std::make_exception_ptr(
			std::runtime_error("The service " + m_impl->serviceName() + " was not connected, can't call")));
		return failed.get_future();
	}

	// ---- SetBool caller ---------------------------------------------------------------------

	SimpleROSSetBoolServiceCaller::SimpleROSSetBoolServiceCaller(const std::string& serviceName)
		: m_impl(std::make_unique<Impl>(serviceName, "std_srvs/SetBool"))
	{
		TessarynROSManager::instance();
	}
	SimpleROSSetBoolServiceCaller::~SimpleROSSetBoolServiceCaller() = default;
	bool SimpleROSSetBoolServiceCaller::connect() { return m_impl->connect(); }
	bool SimpleROSSetBoolServiceCaller::disconnect() { return m_impl->disconnect(); }
	bool SimpleROSSetBoolServiceCaller::isConnected() { return m_impl->isConnected(); }
	bool SimpleROSSetBoolServiceCaller::waitForService(unsigned long milliseconds) { return m_impl->waitForService(milliseconds); }
	std::string SimpleROSSetBoolServiceCaller::message() { return m_impl->m_message->get(); }

	std::future<bool> SimpleROSSetBoolServiceCaller::call(bool value)
	{
		std_srvs::srv::SetBool::Request request;
		// The caller's value travels as the request's data field.
		request.data = value;
		auto future = m_impl->callAndThen<bool>(request, [message = m_impl->m_message](const std_srvs::srv::SetBool::Response& response) {
			message->set(response.message);
			return response.success;
		});
		return future ? std::move(*future) : readyFuture(false);
	}

	// ---- Servers ----------------------------------------------------------------------------

	// The handlers hold the user's callback themselves, never the typed server: a callback that
	// deletes its server must return into memory that still exists. The generic server keeps
	// its handler alive until the request has been answered.

	SimpleROSTriggerServiceServer::SimpleROSTriggerServiceServer(const std::string& serviceName, std::function<bool()> callback)
		: m_server(std::make_unique<SimpleROSServiceServer<std_srvs::srv::Trigger>>(serviceName, "std_srvs/Trigger",
			  [callback = std::move(callback)](const std_srvs::srv::Trigger::Request&) {
				  // If the callback throws, the generic server's Answer catches it, logs it, and
				  // answers with success false and the error as message.
				  std_srvs::srv::Trigger::Response response;
				  response.message = "";
				  response.success = callback();
				  return response;
			  }))
	{
		TessarynROSManager::instance();
	}
	SimpleROSTriggerServiceServer::~SimpleROSTriggerServiceServer() = default;
	// The service is offered only after connect, on the manager's main node. connect fails when
	// the name is empty or ROS is not running.
	bool SimpleROSTriggerServiceServer::connect() { return m_server->connect(); }
	bool SimpleROSTriggerServiceServer::disconnect() { return m_server->disconnect(); }
	bool SimpleROSTriggerServiceServer::isConnected() { return m_server->isConnected(); }

	SimpleROSEmptyServiceServer::SimpleROSEmptyServiceServer(const std::string& serviceName, std::function<bool()> callback)
		: m_server(std::make_unique<SimpleROSServiceServer<std_srvs::srv::Empty>>(serviceName, "std_srvs/Empty",
			  [callback = std::move(callback)](const std_srvs::srv::Empty::Request&) {
				  // Empty's response has no success or message field. Both the callback's bool and
				  // a throw, which the generic server turns into a default response after logging,
				  // reach the caller as the same empty answer.
				  callback();
				  return std_srvs::srv::Empty::Response();
			  }))
	{
		TessarynROSManager::instance();
	}
	SimpleROSEmptyServiceServer::~SimpleROSEmptyServiceServer() = default;
	bool SimpleROSEmptyServiceServer::connect() { return m_server->connect(); }
	bool SimpleROSEmptyServiceServer::disconnect() { return m_server->disconnect(); }
	bool SimpleROSEmptyServiceServer::isConnected() { return m_server->isConnected(); }

	SimpleROSSetBoolServiceServer::SimpleROSSetBoolServiceServer(const std::string& serviceName, std::function<bool(bool)> callback)
		: m_server(std::make_unique<SimpleROSServiceServer<std_srvs::srv::SetBool>>(serviceName, "std_srvs/SetBool",
			  [callback = std::move(callback)](const std_srvs::srv::SetBool::Request& request) {
				  std_srvs::srv::SetBool::Response response;
				  response.message = "";
				  // The request's data goes to the callback, and its result becomes the response's
				  // success.
				  response.success = callback(request.data);
				  return response;
			  }))
	{
		TessarynROSManager::instance();
	}
	SimpleROSSetBoolServiceServer::~SimpleROSSetBoolServiceServer() = default;
	bool SimpleROSSetBoolServiceServer::connect() { return m_server->connect(); }
	bool SimpleROSSetBoolServiceServer::disconnect() { return m_server->disconnect(); }
	bool SimpleROSSetBoolServiceServer::isConnected() { return m_server->isConnected(); }
}
