#pragma once

// The process-wide ROS runtime of the plug-in: ROS initialisation, the main node, one
// single-threaded executor with its spin thread, and the queries of the ROS graph and of
// other nodes' parameters.

#include "runtime/ROSUtils.h"

#include <rclcpp/executor.hpp>
#include <rclcpp/node.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The plain node class of the manager's main node.
class MainTessarynNode : public rclcpp::Node
{
public:
	MainTessarynNode(const std::string& nodeName, const rclcpp::NodeOptions& options);
	~MainTessarynNode() override;
};

/// `length` characters of [0-9A-Za-z], drawn from the system's random source, so that two
/// processes (also two forks of one) make different names.
std::string random_string(unsigned long length);

namespace Tessaryn::ROS
{
	/// A parameter path "/node/param/sub": split on "/", empty pieces dropped. The first piece
	/// names the node that holds the parameter, the rest joined with "/" the parameter. A path
	/// starting with "/" and not ending with "/" is a full path, any other a prefix; a path
	/// without pieces stands for all nodes when parameters are listed.
	class ROSParameterPath
	{
	public:
		ROSParameterPath(const std::string& text); // NOLINT: converts implicitly, like the texts it stands for
		ROSParameterPath(const char* text);		   // NOLINT
		// The parts are views into m_text: copies and moves split their own text again.
		ROSParameterPath(const ROSParameterPath& other);
		ROSParameterPath(ROSParameterPath&& other) noexcept;
		ROSParameterPath& operator=(const ROSParameterPath& other);
		ROSParameterPath& operator=(ROSParameterPath&& other) noexcept;
		~ROSParameterPath();

		/// The first part; empty when there are no parts.
		std::optional<std::string> holdingNodeName() const;
		/// The parts after the first, joined with "/"; empty for fewer than two parts.
		std::string pathInNode() const;
		/// "/" and all parts joined with "/"; "/" when there are no parts.
		std::string fullPath() const;
		/// Starts with "/" and does not end with "/".
		bool isValid() const;

		const std::string& text() const { return m_text; }
		const std::vector<std::string_view>& parts() const { return m_parts; }

	private:
		void split();

		std::string m_text;
		std::vector<std::string_view> m_parts;
	};

	/// Owner of the plug-in's ROS 2 runtime. The first `instance()` initialises ROS, creates
	/// the main node "TessarynROSNode" on a single-threaded executor and a thread that spins
	/// that executor, asleep in it until work arrives; endpoint nodes join it through
	/// `addNode`. ROS is never shut down by the plug-in.
	///
	/// A failed ROS initialisation leaves a manager without node, executor and thread, marked
	/// as not initialised for the rest of the process: queries then fail with a log line and
	/// the other operations do nothing.
	class TessarynROSManager
	{
	public:
		using TopicEntry = std::pair<std::string, ROSTypeName>;
		using TopicPredicate = std::function<bool(const TopicEntry&)>;

		/// The one manager, created on the first call (safe against concurrent first callers).
		/// When its construction throws, the exception reaches the caller and the next call
		/// tries again; a failed ROS initialisation is not retried.
		static TessarynROSManager* instance();
		/// Replaces the manager with one that adopts a node and an executor spun by the caller.
		/// No other thread may use the old manager during this call. False when building fails.
		static bool init(std::shared_ptr<rclcpp::Node> node, std::shared_ptr<rclcpp::Executor> executor);

		explicit TessarynROSManager(const std::string& nodeName);
		TessarynROSManager(std::shared_ptr<rclcpp::Node> node, std::shared_ptr<rclcpp::Executor> executor);
		~TessarynROSManager();
		TessarynROSManager(const TessarynROSManager&) = delete;
		TessarynROSManager& operator=(const TessarynROSManager&) = delete;

		/// ROS, main node, executor and spin thread; true at once when the node exists.
		bool init();
		/// Copies the world TF frame from the plug-in settings.
		bool initImpl();

		static bool isAlreadyInitialized();
		/// Whether ROS traffic is handled: the manager is initialised and its spin thread runs,
		/// or the caller spins (an adopted executor, or after `spin()` / `spinSome()`). False once
		/// the spin thread has ended on its own, for example after an exception in a callback.
		/// Cheap, never blocks, never creates the manager.
		static bool isRunning();
		/// Always true: a ROS 2 graph has no master.
		bool isConnectedToMaster() const;

		/// Empty when there is no node.
		std::shared_ptr<rclcpp::Node> mainNode() const;
		/// The main node's clock; null when there is no node.
		std::shared_ptr<rclcpp::Clock> clock() const;
		std::string getNamespace() const;
		std::string getNodeName() const;

		/// Puts the node on the executor; its callbacks then run on the spin thread.
		void addNode(std::shared_ptr<rclcpp::Node> node);
		/// Ends the spin thread and spins on the calling thread while the host framework runs.
		void spin();
		/// Ends the spin thread if it runs, then handles the ready work once on this thread.
		void spinSome();
		/// Does nothing: ROS stays initialised.
		void shutdown();

		// ---- Graph queries (run on the calling thread) ----

		/// Every topic with its first reported type, ordered by name.
		std::vector<TopicEntry> rosTopicsWithType() const;
		/// The type of that exact topic, or the empty type.
		ROSTypeName rosTopicType(const std::string& topic) const;
		std::vector<TopicEntry> filterROSTopics(const TopicPredicate& predicate) const;
		std::vector<std::string> filterROSTopicNames(const TopicPredicate& predicate) const;
		/// Node names of the graph; empty when the manager is not initialised.
		std::optional<std::vector<std::string>> listNodes() const;

		// ---- Remote parameters (through the process's one parameter node, on the calling thread) ----

		/// The value of one parameter of another node as text. Empty, after one line that names
		/// what was missing, when the node does not show, offers no parameter services or does
		/// not answer within a few seconds, or has no such parameter.
		std::optional<std::string> readParameter(const ROSParameterPath& path) const;
		/// "node/parameter" names under a prefix, or of every node for a path without parts. A
		/// node that cannot be reached costs a line and gives no names; empty when no asked node
		/// answered.
		std::optional<std::vector<std::string>> listParameters(const ROSParameterPath& prefix) const;

		/// World TF frame id copied from the plug-in settings by `initImpl`; the frame of headers
		/// made without one. Empty until a manager was initialised. Safe on any thread.
		static std::string worldTfFrameId();

	private:
		struct Impl;

		static std::unique_ptr<TessarynROSManager> s_instance;
		static std::atomic<bool> m_initialized;
		// Lets instance() return without locking once the manager exists.
		static std::atomic<TessarynROSManager*> s_current;
		static std::mutex s_creationMutex;

		// Written by initImpl() (also by a second init()), read by publishers on their threads.
		static std::mutex s_worldTfFrameMutex;
		static std::string m_worldTfFrameId;

		std::unique_ptr<Impl> m_impl;
		std::string m_nodeName;
	};
}
