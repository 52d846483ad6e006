/*
 * Forwards a plug-in's factories to the process-wide FactoryRegistry under the plug-in's id.
 * Separately, it keeps a mutex-guarded list of ids from the auto-registration guards that are
 * still alive: each guard adds its id when constructed and removes one matching entry when
 * destroyed, so registeredIds reports exactly those guards.
 */
#include <Tessaryn/Core/TessarynLibPlugin.h>

#include <Tessaryn/Algorithms/FactoryRegistry.h>

#include <algorithm>
#include <mutex>

namespace Tessaryn
{
	TessarynLibPlugin::~TessarynLibPlugin() = default;

	void TessarynLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
		std::unique_ptr<AlgorithmControllerFactory> controllers, std::unique_ptr<DataAnnotationFactory> annotations)
	{
		FactoryRegistry::get().registerFactories(std::move(algorithms), std::move(controllers), std::move(annotations), m_pluginId);
	}

	namespace
	{
		std::mutex g_guardMutex;
		std::vector<std::string>& guardIds()
		{
			static std::vector<std::string>* ids = new std::vector<std::string>(); // survives static destruction
			return *ids;
		}
	}

	// A null id function gives the guard an empty id, which is still recorded like any other.
	PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(IdFunction id) : m_id(id ? id() : "")
	{
		std::lock_guard<std::mutex> lock(g_guardMutex);
		guardIds().push_back(m_id);
	}

	PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard()
	{
		std::lock_guard<std::mutex> lock(g_guardMutex);
		auto& ids = guardIds();
		// Only the first equal entry is erased, so two guards with the same id leave one entry
		// until both are gone.
		auto it = std::find(ids.begin(), ids.end(), m_id);
		if (it != ids.end())
			ids.erase(it);
	}

	std::vector<std::string> PluginAutoRegistrationGuard::registeredIds()
	{
		std::lock_guard<std::mutex> lock(g_guardMutex);
		// Returns a copy taken under the lock, so callers can iterate it without holding the
		// mutex.
		return guardIds();
	}
}
