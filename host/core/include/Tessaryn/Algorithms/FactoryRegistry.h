#pragma once

#include <Tessaryn/Algorithms/AlgorithmControllerFactory.h>
#include <Tessaryn/Algorithms/AlgorithmFactory.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tessaryn
{
	/// The host's registry of the factories that plug-ins handed over; it owns them.
	class FactoryRegistry
	{
	public:
		static FactoryRegistry& get();

		void registerFactories(std::unique_ptr<AlgorithmFactory> algorithms, std::unique_ptr<AlgorithmControllerFactory> controllers,
			std::unique_ptr<DataAnnotationFactory> annotations, const std::string& pluginId = {});

		/// The first registered algorithm of that id for the data, or null.
		std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
		const AlgorithmFactory::Descriptor* algorithmDescriptor(const std::string& id) const;
		/// Every registered algorithm, factory by factory in registration order.
		std::vector<const AlgorithmFactory::Descriptor*> algorithmDescriptors() const;
		/// The first controller any registered controller factory makes for the algorithm.
		AlgorithmController* createController(Algorithm* algorithm) const;

		std::vector<const AlgorithmFactory*> algorithmFactories() const;
		std::vector<const AlgorithmControllerFactory*> controllerFactories() const;
		/// Which plug-in registered the algorithm factory (empty for the host's own).
		std::string pluginOf(const AlgorithmFactory* factory) const;

		/// Drops every factory (the libraries that made them must still be loaded).
		void clear();

	private:
		struct Entry
		{
			std::string pluginId;
			std::unique_ptr<AlgorithmFactory> algorithms;
			std::unique_ptr<AlgorithmControllerFactory> controllers;
			std::unique_ptr<DataAnnotationFactory> annotations;
		};
		mutable std::mutex m_mutex;
		std::vector<Entry> m_entries;
	};
}
