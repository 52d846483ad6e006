/*
 * Process-wide registry of per-plug-in factory sets, each entry holding optional algorithm,
 * controller and annotation factories under a plug-in id. The entry list is only touched under one
 * mutex. Lookups scan entries in registration order, so the first registered plug-in that knows an
 * id wins. Creation calls find or copy factory pointers under the lock and call the factories
 * after releasing it.
 */
#include <Tessaryn/Algorithms/FactoryRegistry.h>

namespace Tessaryn
{
	AlgorithmControllerFactory::~AlgorithmControllerFactory() = default;

	std::vector<std::string> AlgorithmControllerFactory::compatibleDataControllers(const DataList&) const { return {}; }

	DataAnnotationFactory::~DataAnnotationFactory() = default;

	FactoryRegistry& FactoryRegistry::get()
	{
		// Never destroyed: plug-in factories must not be deleted during static destruction,
		// when their libraries' own statics may already be gone.
		static FactoryRegistry* registry = new FactoryRegistry();
		return *registry;
	}

	void FactoryRegistry::registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
		std::unique_ptr<AlgorithmControllerFactory> controllers, std::unique_ptr<DataAnnotationFactory> annotations,
		const std::string& pluginId)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Plug-in ids and algorithm ids are not checked for duplicates; an entry is reached for an
		// id only when no earlier entry knows it.
		m_entries.push_back({pluginId, std::move(algorithms), std::move(controllers), std::move(annotations)});
	}

	std::unique_ptr<Algorithm> FactoryRegistry::instantiateAlgorithm(const std::string& id, const DataList& data) const
	{
		const AlgorithmFactory* factory = nullptr;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			for (const auto& e : m_entries)
				if (e.algorithms && e.algorithms->algorithmDescriptor(id))
				{
					factory = e.algorithms.get();
					break;
				}
		}
		// Created outside the lock: an algorithm's construction may ask the registry again.
		return factory ? factory->instantiateAlgorithm(id, data) : nullptr;
	}

	const AlgorithmFactory::Descriptor* FactoryRegistry::algorithmDescriptor(const std::string& id) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for (const auto& e : m_entries)
			if (e.algorithms)
				if (const auto* d = e.algorithms->algorithmDescriptor(id))
					return d;
		return nullptr;
	}

	std::vector<const AlgorithmFactory::Descriptor*> FactoryRegistry::algorithmDescriptors() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<const AlgorithmFactory::Descriptor*> out;
		for (const auto& e : m_entries)
			if (e.algorithms)
				for (const auto* d : e.algorithms->algorithmDescriptors())
					out.push_back(d);
		return out;
	}

	AlgorithmController* FactoryRegistry::createController(Algorithm* algorithm) const
	{
		// Copies the factory list under the lock so controller creation runs unlocked; the first
		// factory returning non-null wins.
		std::vector<const AlgorithmControllerFactory*> factories = controllerFactories();
		for (const auto* f : factories)
			if (auto* c = f->create(algorithm))
				return c;
		return nullptr;
	}

	std::vector<const AlgorithmFactory*> FactoryRegistry::algorithmFactories() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<const AlgorithmFactory*> out;
		for (const auto& e : m_entries)
			if (e.algorithms)
				out.push_back(e.algorithms.get());
		return out;
	}

	std::vector<const AlgorithmControllerFactory*> FactoryRegistry::controllerFactories() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<const AlgorithmControllerFactory*> out;
		for (const auto& e : m_entries)
			if (e.controllers)
				out.push_back(e.controllers.get());
		return out;
	}

	std::string FactoryRegistry::pluginOf(const AlgorithmFactory* factory) const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		for (const auto& e : m_entries)
			if (e.algorithms.get() == factory)
				return e.pluginId;
		return {};
	}

	void FactoryRegistry::clear()
	{
		// Destroys every registered factory, so descriptor and factory pointers returned earlier
		// must not be used after this call.
		std::lock_guard<std::mutex> lock(m_mutex);
		m_entries.clear();
	}
}
