/*
 * Holds a group of algorithm descriptors plus front factories that are searched before them.
 * Lookup, listing and creation all go through algorithmDescriptor and algorithmDescriptors, so a
 * front factory's descriptor shadows an own one with the same id. finishCreation is the shared
 * last step for a new algorithm: it records factory info, loads IO settings from GlobalSettings,
 * then applies explicit properties, so explicit values override stored ones.
 */
#include <Tessaryn/Algorithms/AlgorithmFactory.h>

#include <Tessaryn/Util/Filesystem.h>

namespace Tessaryn
{
	std::string AlgorithmFactory::Descriptor::displayName() const
	{
		// The text after the last ';', e.g. "Filters;Blur" gives "Blur"; a name without ';' is
		// returned whole.
		const auto pos = name.rfind(';');
		return pos == std::string::npos ? name : name.substr(pos + 1);
	}

	AlgorithmFactory::AlgorithmFactory(std::string groupName) : m_groupName(std::move(groupName)) {}

	AlgorithmFactory::~AlgorithmFactory() = default;

	std::unique_ptr<Algorithm> AlgorithmFactory::finishCreation(std::unique_ptr<Algorithm> algorithm, const std::string& id,
		const std::string& name, const DataList& data, const std::optional<Properties>& properties)
	{
		// A null algorithm, e.g. from a failed create, is passed on as null without touching
		// settings.
		if (!algorithm)
			return nullptr;
		Descriptor d;
		d.name = name;
		algorithm->setFactoryInfo({id, d.displayName(), data});
		if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
			io->configureFromGlobalSettings();
		if (properties)
			algorithm->configure(&*properties);
		return algorithm;
	}

	const AlgorithmFactory::Descriptor* AlgorithmFactory::findOwn(const std::string& id) const
	{
		for (const auto& d : m_descriptors)
			if (d->id == id)
				return d.get();
		return nullptr;
	}

	const AlgorithmFactory::Descriptor* AlgorithmFactory::algorithmDescriptor(const std::string& id) const
	{
		// Front factories are searched first, most recently added first, each including its own
		// front list.
		for (const auto& f : m_front)
			if (const auto* d = f->algorithmDescriptor(id))
				return d;
		return findOwn(id);
	}

	std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::algorithmDescriptors() const
	{
		std::vector<const Descriptor*> out;
		for (const auto& f : m_front)
			for (const auto* d : f->algorithmDescriptors())
				out.push_back(d);
		for (const auto& d : m_descriptors)
			out.push_back(d.get());
		return out;
	}

	std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::ioAlgorithmDescriptors() const
	{
		std::vector<const Descriptor*> out;
		for (const auto* d : algorithmDescriptors())
			if (d->isIoAlgorithm)
				out.push_back(d);
		return out;
	}

	std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(const std::string& id, const DataList& data) const
	{
		const auto* d = algorithmDescriptor(id);
		// Null when the id is unknown or its descriptor has no create function.
		return d && d->create ? d->create(data) : nullptr;
	}

	std::unique_ptr<IoAlgorithm> AlgorithmFactory::instantiateIoAlgorithm(const std::string& id, const DataList& data) const
	{
		auto algorithm = instantiateAlgorithm(id, data);
		if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
		{
			// Ownership moves from the Algorithm pointer to the IoAlgorithm one; release without
			// delete avoids a double delete. A non-IO algorithm is destroyed when algorithm goes
			// out of scope.
			algorithm.release();
			return std::unique_ptr<IoAlgorithm>(io);
		}
		return nullptr;
	}

	std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::compatibleDescriptors(const DataList& data) const
	{
		std::vector<const Descriptor*> out;
		for (const auto* d : algorithmDescriptors())
			if (d->isCompatible && d->isCompatible(data))
				out.push_back(d);
		return out;
	}

	std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::compatibleIoDescriptors(const DataList& data) const
	{
		std::vector<const Descriptor*> out;
		for (const auto* d : compatibleDescriptors(data))
			if (d->isIoAlgorithm)
				out.push_back(d);
		return out;
	}

	// The path is not inspected: the result is the IO descriptors compatible with an empty data
	// list.
	std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::compatibleIoDescriptors(const Filesystem::Path&) const
	{
		return compatibleIoDescriptors(DataList());
	}

	void AlgorithmFactory::addAlgorithmFactoryToFront(std::unique_ptr<AlgorithmFactory> factory)
	{
		// Inserted at the beginning, so the latest factory takes precedence; null is ignored.
		if (factory)
			m_front.insert(m_front.begin(), std::move(factory));
	}
}
