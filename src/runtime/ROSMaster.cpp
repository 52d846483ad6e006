#include "runtime/ROSMaster.h"

#include <Tessaryn/Core/Log.h>

#include <atomic>

namespace Tessaryn::ROS
{
	namespace
	{
		std::shared_ptr<ROSMaster> g_master;

		// Constant-initialised, so a probe installed by another file's static initialiser is
		// never overwritten by this one's.
		std::atomic<bool (*)()> g_runtimeProbe{nullptr};
	}

	std::shared_ptr<ROSMaster> ROSMaster::instance()
	{
		if (!g_master)
			g_master = std::make_shared<ROSMaster>();
		return g_master;
	}

	std::shared_ptr<ROSMaster> ROSMaster::start() { return instance(); }

	void ROSMaster::waitUntilMasterIsUp(unsigned long)
	{
		Log::log(Log::Warning, "", "ROS Master does not exists in ROS2, no need to wait");
	}

	bool rosRuntimeAvailable()
	{
		const auto probe = g_runtimeProbe.load();
		return probe && probe();
	}

	void setRosRuntimeProbe(bool (*probe)()) { g_runtimeProbe.store(probe); }
}
