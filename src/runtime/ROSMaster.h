#pragma once

#include <memory>

namespace Tessaryn::ROS
{
	/// The ROS master of ROS 1 for code written against it. ROS 2 has none: every question is
	/// answered as if an external master were running, starting brings up the plug-in's own
	/// ROS runtime, and stopping and waiting do nothing.
	class ROSMaster
	{
	public:
		/// The process-wide instance, created on first use.
		static std::shared_ptr<ROSMaster> instance();
		/// Brings up the process-wide ROS runtime (ROS 2 has no master: joining DDS is the
		/// connection) through the installed starter, then returns the instance.
		static std::shared_ptr<ROSMaster> start();
		static void stop() {}
		static bool isRunning() { return true; }
		static bool isRunningAsSubProcess() { return false; }
		static bool isRunningAsExternal() { return true; }
		/// Logs that there is nothing to wait for and returns at once.
		static void waitUntilMasterIsUp(unsigned long timeoutMs);
	};

	/// Whether the process-wide ROS runtime is up (ROS initialised, main node spinning), as the
	/// installed probe answers; false while none is installed, so that nothing claims a
	/// connection before the runtime says so. Called from the master panel's status thread
	/// every 300 ms.
	bool rosRuntimeAvailable();

	/// Installs the probe behind `rosRuntimeAvailable()`; null removes it. The ROS manager
	/// installs `&TessarynROSManager::isRunning` (false after a failed start and once its spin
	/// thread has ended). The probe must be cheap, must not
	/// block, may run on any thread, and must not start ROS itself.
	void setRosRuntimeProbe(bool (*probe)());

	/// Installs what `ROSMaster::start()` calls to bring the ROS runtime up; null removes it.
	/// The ROS manager installs its own creation, which initialises ROS once (a failed
	/// initialisation is not retried). May run on any thread and may take a while.
	void setRosRuntimeStarter(void (*starter)());
}
