#pragma once

#include <memory>

namespace Tessaryn::ROS
{
	/// The ROS master of ROS 1 for code written against it. ROS 2 has none: every question is
	/// answered as if an external master were running, and starting, stopping and waiting do
	/// nothing.
	class ROSMaster
	{
	public:
		/// The process-wide instance, created on first use.
		static std::shared_ptr<ROSMaster> instance();
		/// The instance; starts nothing.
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
}
