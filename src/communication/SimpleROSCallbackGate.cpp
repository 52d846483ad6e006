#include "communication/SimpleROSCallbackGate.h"

#include <Tessaryn/Core/Log.h>

namespace Tessaryn::ROS
{
	SimpleROSCallbackGate::Pass::Pass(SimpleROSCallbackGate& gate, std::unique_lock<std::mutex>& lock)
		: m_gate(gate)
		, m_lock(lock)
	{
		m_gate.m_runner.store(std::this_thread::get_id());
	}

	SimpleROSCallbackGate::Pass::~Pass()
	{
		m_gate.m_runner.store(std::thread::id());
		auto resources = std::move(m_gate.m_afterCallback);
		m_gate.m_afterCallback.clear();
		m_lock.unlock();
		// In the order handed over, outside the lock: releasing may end another endpoint.
		for (auto& resource : resources)
			resource.reset();
	}

	bool SimpleROSCallbackGate::close(const std::string& what)
	{
		if (m_runner.load() == std::this_thread::get_id())
		{
			// This thread holds the lock for the callback that called us.
			m_open = false;
			Log::log(Log::Warning, "",
				what + " was ended from inside its own callback; it is released when that callback returns");
			return true;
		}
		std::lock_guard<std::mutex> lock(m_mutex);
		m_open = false;
		return false;
	}

	void SimpleROSCallbackGate::releaseAfterCallback(std::shared_ptr<void> resource)
	{
		m_afterCallback.push_back(std::move(resource));
	}
}
