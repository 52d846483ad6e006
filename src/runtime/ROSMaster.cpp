#include "runtime/ROSMaster.h"

#include <Tessaryn/Core/Log.h>

#include <atomic>

namespace Tessaryn::ROS
{
	namespace
	{
		// Constant-initialised, so a probe installed by another file's static initialiser is
		// never overwritten by this one's.
		std::atomic<bool (*)()> g_runtimeProbe{nullptr};
		std::atomic<void (*)()> g_runtimeStarter{nullptr};
	}

	std::shared_ptr<ROSMaster> ROSMaster::instance()
	{
		// Reached from algorithm threads and the panel's button: made once, thread-safely.
		static const std::shared_ptr<ROSMaster> master = std::make_shared<ROSMaster>();
		return master;
	}

	std::shared_ptr<ROSMaster> ROSMaster::start()
	{
		if (const auto starter = g_runtimeStarter.load())
			starter();
		return instance();
	}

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

	void setRosRuntimeStarter(void (*starter)()) { g_runtimeStarter.store(starter); }
}
