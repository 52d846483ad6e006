#include "runtime/ROSManager.h"

#include "plugin/ROSPluginSettings.h"
#include "runtime/ROSMaster.h"
#include "runtime/RemoteParameterClient.h"

#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Threading/StoppableThread.h>
#include <Tessaryn/Util/String.h>

#include <rclcpp/executors.hpp>
#include <rclcpp/utilities.hpp>

#include <rclcpp/parameter_client.hpp>
#include <rcl_interfaces/msg/list_parameters_result.hpp>
#include <rmw/qos_profiles.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <stdexcept>

MainTessarynNode::MainTessarynNode(const std::string& nodeName, const rclcpp::NodeOptions& options)
: rclcpp::Node(nodeName, options)
{
}

MainTessarynNode::~MainTessarynNode() = default;

std::string random_string(unsigned long length)
{
	static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	// Drawn straight from the system's source on every call: a generator seeded once would
	// repeat its names in every process forked after the seeding.
	std::random_device source;
	std::uniform_int_distribution<int> pick(0, 61);
	std::string result;
	result.reserve(length);
	for (unsigned long i = 0; i < length; ++i)
		result.push_back(alphabet[pick(source)]);
	return result;
}

namespace Tessaryn::ROS
{
	namespace
	{
		// The spin thread sleeps in the executor until work comes (data, a timer, a reply); it
		// wakes at least this often to see a stop request or the end of the host framework.
		constexpr std::chrono::milliseconds kSpinWaitLimit{100};

		// Set once rclcpp::init succeeded here, so that a manager built again after a failed
		// construction does not take its own earlier initialisation for a failure.
		std::atomic<bool> s_rosInitialisedHere{false};

		void logLine(int level, const std::string& text)
		{
			if (Log::accepts(level, ""))
				Log::log(level, "", text, std::string(), -1);
		}

		// Sleeps the whole duration, resuming after a signal interrupted it.
		void sleepFully(std::chrono::nanoseconds duration)
		{
			timespec request{static_cast<time_t>(duration.count() / 1000000000), static_cast<long>(duration.count() % 1000000000)};
			timespec remaining{};
			while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
				request = remaining;
		}
	}

	// ---- ROSParameterPath ----------------------------------------------------------------------

	ROSParameterPath::ROSParameterPath(const std::string& text) : m_text(text) { split(); }

	ROSParameterPath::ROSParameterPath(const char* text) : m_text(text ? text : "") { split(); }

	ROSParameterPath::ROSParameterPath(const ROSParameterPath& other) : m_text(other.m_text) { split(); }

	ROSParameterPath::ROSParameterPath(ROSParameterPath&& other) noexcept : m_text(std::move(other.m_text))
	{
		// A short text moves by copying its characters, so the source's views would point
		// into the source: split again.
		split();
		other.m_parts.clear();
	}

	ROSParameterPath& ROSParameterPath::operator=(const ROSParameterPath& other)
	{
		if (this != &other)
		{
			m_text = other.m_text;
			split();
		}
		return *this;
	}

	ROSParameterPath& ROSParameterPath::operator=(ROSParameterPath&& other) noexcept
	{
		if (this != &other)
		{
			m_text = std::move(other.m_text);
			split();
			other.m_parts.clear();
		}
		return *this;
	}

	ROSParameterPath::~ROSParameterPath() = default;

	void ROSParameterPath::split() { m_parts = String::splitRef(m_text, "/", false); }

	std::optional<std::string> ROSParameterPath::holdingNodeName() const
	{
		if (m_parts.empty())
			return std::nullopt;
		return std::string(m_parts.front());
	}

	namespace
	{
		std::string joinParts(std::vector<std::string_view>::const_iterator begin, std::vector<std::string_view>::const_iterator end)
		{
			std::ostringstream stream;
			for (auto it = begin; it != end; ++it)
				stream << *it << '/';
			std::string joined = stream.str();
			if (!joined.empty())
				joined.pop_back();
			return joined;
		}
	}

	std::string ROSParameterPath::pathInNode() const
	{
		if (m_parts.size() < 2)
			return std::string();
		return joinParts(m_parts.begin() + 1, m_parts.end());
	}

	std::string ROSParameterPath::fullPath() const { return "/" + joinParts(m_parts.begin(), m_parts.end()); }

	bool ROSParameterPath::isValid() const
	{
		return String::startsWith(m_text, "/") && !String::endsWith(m_text, "/");
	}

	// ---- TessarynROSManager --------------------------------------------------------------------

	struct TessarynROSManager::Impl
	{
		std::shared_ptr<rclcpp::Node> node;
		std::shared_ptr<rclcpp::Executor> executor;
		std::unique_ptr<Threading::StoppableThread> spinThread;

		/// Ends the spin thread if there is one: the stop request, then a cancel that wakes it
		/// from its wait in the executor, then the join.
		void stopSpinThread()
		{
			if (!spinThread)
				return;
			spinThread->requestStop(true);
			if (executor)
				executor->cancel();
			spinThread->join();
		}
	};

	namespace
	{
		// Set when the spin thread ended without being asked to (an exception from a callback,
		// or ROS shut down): from then on nothing handles ROS traffic. Static so that the
		// status probe never touches a manager that another thread may be replacing.
		std::atomic<bool> s_spinThreadDied{false};

		// The master status panel asks whether the runtime is up, and starting the master
		// brings it up.
		[[maybe_unused]] const bool s_runtimeHooksInstalled =
			(setRosRuntimeProbe(&TessarynROSManager::isRunning), setRosRuntimeStarter([] { TessarynROSManager::instance(); }), true);
	}

	std::mutex TessarynROSManager::s_worldTfFrameMutex;
	std::string TessarynROSManager::m_worldTfFrameId;
	std::unique_ptr<TessarynROSManager> TessarynROSManager::s_instance;
	std::atomic<bool> TessarynROSManager::m_initialized{false};
	std::atomic<TessarynROSManager*> TessarynROSManager::s_current{nullptr};
	std::mutex TessarynROSManager::s_creationMutex;

	TessarynROSManager* TessarynROSManager::instance()
	{
		if (TessarynROSManager* current = s_current.load(std::memory_order_acquire))
			return current;
		// Only creation is serialised: publishers on several threads may reach this first.
		std::lock_guard<std::mutex> lock(s_creationMutex);
		if (!s_instance)
			s_instance = std::make_unique<TessarynROSManager>(std::string("TessarynROSNode"));
		s_current.store(s_instance.get(), std::memory_order_release);
		return s_instance.get();
	}

	bool TessarynROSManager::init(std::shared_ptr<rclcpp::Node> node, std::shared_ptr<rclcpp::Executor> executor)
	{
		try
		{
			auto adopted = std::make_unique<TessarynROSManager>(std::move(node), std::move(executor));
			std::unique_ptr<TessarynROSManager> previous;
			{
				std::lock_guard<std::mutex> lock(s_creationMutex);
				previous = std::move(s_instance);
				s_instance = std::move(adopted);
				s_current.store(s_instance.get(), std::memory_order_release);
			}
			// The old manager goes after the new one is in place (joins its spin thread).
			previous.reset();
			return true;
		}
		catch (...)
		{
			return false;
		}
	}

	TessarynROSManager::TessarynROSManager(const std::string& nodeName)
	: m_impl(std::make_unique<Impl>())
	, m_nodeName(nodeName)
	{
		m_initialized = init();
	}

	TessarynROSManager::TessarynROSManager(std::shared_ptr<rclcpp::Node> node, std::shared_ptr<rclcpp::Executor> executor)
	: m_impl(std::make_unique<Impl>())
	{
		initImpl();
		m_impl->node = std::move(node);
		m_impl->executor = std::move(executor);
		m_initialized = true;
		s_spinThreadDied = false; // the caller spins the adopted executor
	}

	TessarynROSManager::~TessarynROSManager()
	{
		// instance() must not hand out a manager that is going away (static destruction).
		TessarynROSManager* self = this;
		s_current.compare_exchange_strong(self, nullptr);
		// Thread first (it reads the executor), then the executor, then the node.
		m_impl->stopSpinThread();
		m_impl->spinThread.reset();
		m_impl->executor.reset();
		m_impl->node.reset();
	}

	bool TessarynROSManager::initImpl()
	{
		std::string frame;
		{
			ROSPluginSettings settings;
			frame = settings.worldTfFrame.value();
		}
		std::lock_guard<std::mutex> lock(s_worldTfFrameMutex);
		m_worldTfFrameId = std::move(frame);
		return true;
	}

	std::string TessarynROSManager::worldTfFrameId()
	{
		std::lock_guard<std::mutex> lock(s_worldTfFrameMutex);
		return m_worldTfFrameId;
	}

	bool TessarynROSManager::init()
	{
		initImpl();
		if (m_impl->node)
			return true;

		try
		{
			if (!s_rosInitialisedHere || !rclcpp::ok())
			{
				const char* arguments[] = {"TessarynROS"};
				rclcpp::init(1, arguments, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
				s_rosInitialisedHere = true;
			}
		}
		catch (const std::exception& e)
		{
			// Upstream reports a bad environment (such as ROS_DOMAIN_ID) as a runtime error;
			// any failure here leaves the process without ROS, never half-initialised.
			logLine(Log::Error, std::string("Could not init ROS: ") + e.what());
			return false;
		}

		rclcpp::NodeOptions options;
		options.allow_undeclared_parameters(true);
		options.automatically_declare_parameters_from_overrides(true);
		m_impl->node = std::make_shared<MainTessarynNode>(m_nodeName, options);
		m_impl->executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
		m_impl->executor->add_node(m_impl->node, true);

		s_spinThreadDied = false;
		auto spinThread = std::make_unique<Threading::StoppableThread>([this] {
			// Runs however the thread ends, also while an exception from a callback leaves it.
			struct EndWatch
			{
				~EndWatch()
				{
					if (!Threading::StoppableThread::isStopRequested())
						s_spinThreadDied = true;
				}
			} endWatch;
			// Each call handles one piece of work as soon as it is there, or returns after the
			// wait limit, or at once when cancelled or ROS shuts down.
			while (!Threading::StoppableThread::isStopRequested() && rclcpp::ok())
				m_impl->executor->spin_once(kSpinWaitLimit);
		});
		std::swap(m_impl->spinThread, spinThread);
		spinThread.reset();

		logLine(Log::Debug, "Inited ROS manager");
		return true;
	}

	bool TessarynROSManager::isAlreadyInitialized() { return m_initialized.load(); }

	bool TessarynROSManager::isRunning()
	{
		return m_initialized.load() && !s_spinThreadDied.load();
	}

	bool TessarynROSManager::isConnectedToMaster() const { return true; }

	std::shared_ptr<rclcpp::Node> TessarynROSManager::mainNode() const { return m_impl->node; }

	std::shared_ptr<rclcpp::Clock> TessarynROSManager::clock() const
	{
		return m_impl->node ? m_impl->node->get_clock() : nullptr;
	}

	std::string TessarynROSManager::getNamespace() const { return m_impl->node ? m_impl->node->get_namespace() : std::string(); }

	std::string TessarynROSManager::getNodeName() const { return m_impl->node ? m_impl->node->get_name() : std::string(); }

	void TessarynROSManager::addNode(std::shared_ptr<rclcpp::Node> node)
	{
		if (!m_impl->executor)
		{
			logLine(Log::Error, "Cannot add a node without a ROS executor: ROS is not initialised");
			return;
		}
		m_impl->executor->add_node(std::move(node), true);
	}

	void TessarynROSManager::spin()
	{
		s_spinThreadDied = false; // the caller spins from now on
		m_impl->stopSpinThread();
		if (!m_impl->executor)
			return;
		while (Framework::isInitialized())
			m_impl->executor->spin_once(kSpinWaitLimit);
	}

	void TessarynROSManager::spinSome()
	{
		s_spinThreadDied = false; // the caller spins from now on
		if (m_impl->spinThread && m_impl->spinThread->isRunning())
			m_impl->stopSpinThread();
		if (m_impl->executor)
			m_impl->executor->spin_some(std::chrono::nanoseconds(0));
	}

	void TessarynROSManager::shutdown() {}

	// ---- Graph queries -------------------------------------------------------------------------

	std::vector<TessarynROSManager::TopicEntry> TessarynROSManager::rosTopicsWithType() const
	{
		std::vector<TopicEntry> result;
		if (!m_impl->node)
			return result;
		const auto topics = m_impl->node->get_topic_names_and_types();
		result.reserve(topics.size());
		for (const auto& [name, types] : topics)
		{
			if (types.empty())
				continue;
			result.emplace_back(name, ROSTypeName(types.front()));
		}
		return result;
	}

	ROSTypeName TessarynROSManager::rosTopicType(const std::string& topic) const
	{
		for (const auto& entry : rosTopicsWithType())
			if (entry.first == topic)
				return entry.second;
		return ROSTypeName("");
	}

	std::vector<TessarynROSManager::TopicEntry> TessarynROSManager::filterROSTopics(const TopicPredicate& predicate) const
	{
		std::vector<TopicEntry> result;
		for (auto& entry : rosTopicsWithType())
			if (predicate(entry))
				result.push_back(std::move(entry));
		return result;
	}

	std::vector<std::string> TessarynROSManager::filterROSTopicNames(const TopicPredicate& predicate) const
	{
		std::vector<std::string> names;
		for (auto& entry : filterROSTopics(predicate))
			names.push_back(std::move(entry.first));
		return names;
	}

	std::optional<std::vector<std::string>> TessarynROSManager::listNodes() const
	{
		if (!m_initialized || !m_impl->node)
		{
			logLine(Log::Error, "Must init the TessarynROSManager before using it");
			return std::nullopt;
		}
		return m_impl->node->get_node_names();
	}
}

// ---- Remote parameters ---------------------------------------------------------------------

namespace Tessaryn::ROS
{
	namespace
	{
		constexpr std::chrono::milliseconds kGraphPoll{100};

		std::chrono::nanoseconds timeLeft(std::chrono::steady_clock::time_point deadline)
		{
			return std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()));
		}

		// One line for a remote operation that found nothing: what was asked and what was missing.
		void logNotFound(const std::string& what, const std::string& why) { logLine(Log::Warning, what + ": " + why); }
	}

	std::optional<std::string> TessarynROSManager::readParameter(const ROSParameterPath& path) const
	{
		if (!m_initialized || !m_impl->node)
		{
			logLine(Log::Error, "Must init the TessarynROSManager before using it");
			return std::nullopt;
		}
		const auto holdingNode = path.holdingNodeName();
		if (!holdingNode)
		{
			logLine(Log::Error, "Could not read ROS2 parameter with empty path: " + path.text());
			return std::nullopt;
		}
		const std::string node = "/" + *holdingNode;
		const std::string name = path.pathInNode();
		const std::string what = "Could not read the ROS2 parameter " + path.fullPath();
		std::optional<std::string> result;
		std::string missing;
		try
		{
			RemoteParameters::NodeLease lease;
			rclcpp::AsyncParametersClient client(lease.node(), node, rmw_qos_profile_parameters);
			if (const auto failure = RemoteParameters::waitForServices(client, *lease.node(), node, RemoteParameters::kServiceWait))
				missing = RemoteParameters::describe(*failure, node);
			else
			{
				const auto reply = client.get_parameters({name});
				if (!RemoteParameters::awaitReply(lease.node(), reply, RemoteParameters::kResponseWait))
					missing = RemoteParameters::describe(RemoteParameters::Failure::NoAnswer, node);
				// A node answers an undeclared name with no value, or with "not set" when it
				// allows undeclared parameters.
				else if (reply.get().empty() || reply.get().front().get_type() == rclcpp::ParameterType::PARAMETER_NOT_SET)
					missing = "the node " + node + " has no parameter " + name;
				else
					result = reply.get().front().value_to_string();
			}
		}
		catch (const std::exception& e)
		{
			missing = e.what();
		}
		if (!result)
			logNotFound(what, missing);
		return result;
	}

	std::optional<std::vector<std::string>> TessarynROSManager::listParameters(const ROSParameterPath& prefix) const
	{
		if (!m_initialized || !m_impl->node)
		{
			logLine(Log::Error, "Must init the TessarynROSManager before using it");
			return std::nullopt;
		}
		if (prefix.holdingNodeName() && prefix.isValid())
		{
			logLine(Log::Error, "Asked to list parameters giving a full parameter path instead of a prefix: " + prefix.text());
			return std::nullopt;
		}

		std::vector<std::string> nodes;
		if (!prefix.holdingNodeName())
		{
			// Every node of the graph, once discovery has found one that is not this process's
			// own main or parameter node.
			const auto deadline = std::chrono::steady_clock::now() + RemoteParameters::kServiceWait;
			for (;;)
			{
				auto listed = m_impl->node->get_node_names();
				const auto own = [&](const std::string& name) {
					return name == m_impl->node->get_fully_qualified_name() || name == RemoteParameters::NodeLease::nodeName();
				};
				if (std::any_of(listed.begin(), listed.end(), [&](const std::string& name) { return !own(name); }))
				{
					// The parameter node has no parameters to list.
					for (auto& name : listed)
						if (name != RemoteParameters::NodeLease::nodeName())
							nodes.push_back(std::move(name));
					break;
				}
				if (std::chrono::steady_clock::now() >= deadline)
				{
					logLine(Log::Error, "Could not reach other nodes on the ROS2 network");
					return std::nullopt;
				}
				sleepFully(kGraphPoll);
			}
		}
		else
			nodes.push_back(*prefix.holdingNodeName());

		// No prefix lists all of a node's parameters: "node/" must not send the prefix "",
		// which matches no name.
		std::vector<std::string> prefixes;
		if (!prefix.pathInNode().empty())
			prefixes.push_back(prefix.pathInNode());

		struct Asked
		{
			std::string node;
			std::shared_ptr<rclcpp::AsyncParametersClient> client;
			std::shared_future<rcl_interfaces::msg::ListParametersResult> reply;
			std::string missing;
		};
		std::vector<Asked> asked;
		std::vector<std::string> result;
		try
		{
			RemoteParameters::NodeLease lease;
			// All nodes are asked at once and share one deadline for their services and one for
			// their replies: a node that never answers costs the listing its wait only once.
			for (const auto& node : nodes)
			{
				Asked entry{node, nullptr, {}, {}};
				try
				{
					entry.client = std::make_shared<rclcpp::AsyncParametersClient>(lease.node(), node, rmw_qos_profile_parameters);
				}
				catch (const std::exception& e)
				{
					entry.missing = e.what();
				}
				asked.push_back(std::move(entry));
			}
			const auto serviceDeadline = std::chrono::steady_clock::now() + RemoteParameters::kServiceWait;
			for (auto& entry : asked)
			{
				if (!entry.client)
					continue;
				if (const auto failure = RemoteParameters::waitForServices(*entry.client, *lease.node(), entry.node, timeLeft(serviceDeadline)))
					entry.missing = RemoteParameters::describe(*failure, entry.node);
				else
					entry.reply = entry.client->list_parameters(prefixes, 10);
			}
			const auto replyDeadline = std::chrono::steady_clock::now() + RemoteParameters::kResponseWait;
			const auto answered = [](const Asked& entry) {
				return entry.reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
			};
			const auto waiting = [&](const Asked& entry) { return entry.reply.valid() && !answered(entry); };
			{
				rclcpp::executors::SingleThreadedExecutor executor;
				executor.add_node(lease.node());
				while (std::any_of(asked.begin(), asked.end(), waiting) && std::chrono::steady_clock::now() < replyDeadline)
					executor.spin_once(timeLeft(replyDeadline));
			}
			for (auto& entry : asked)
			{
				if (!entry.reply.valid())
					continue;
				if (!answered(entry))
				{
					entry.missing = RemoteParameters::describe(RemoteParameters::Failure::NoAnswer, entry.node);
					continue;
				}
				for (const auto& name : entry.reply.get().names)
					result.push_back(entry.node + "/" + name);
			}
		}
		catch (const std::exception& e)
		{
			logNotFound("Could not list ROS2 parameters", e.what());
			return std::nullopt;
		}

		// Every node has parameters of its own (use_sim_time at least): one that gave no answer
		// is a failure, not an empty list.
		std::size_t answered = 0;
		for (const auto& entry : asked)
		{
			if (entry.missing.empty())
				++answered;
			else
				logNotFound("Could not list the parameters of the node " + RemoteParameters::qualifiedNodeName(entry.node), entry.missing);
		}
		if (answered == 0)
			return std::nullopt;
		return result;
	}
}
