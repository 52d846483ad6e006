#include <Tessaryn/Data/Data.h>

namespace Tessaryn
{
	Data::~Data() = default;

	DataComponentList::DataComponentList(const DataComponentList& other)
	{
		for (const auto& c : other.m_components)
			m_components.push_back(c->clone());
	}

	DataComponentList& DataComponentList::operator=(const DataComponentList& other)
	{
		if (this != &other)
		{
			DataComponentList copy(other);
			*this = std::move(copy);
		}
		return *this;
	}

	DataComponentBase* DataComponentList::add(std::unique_ptr<DataComponentBase> component)
	{
		if (!component)
			return nullptr;
		m_components.push_back(std::move(component));
		return m_components.back().get();
	}

	std::vector<const DataComponentBase*> DataComponentList::all() const
	{
		std::vector<const DataComponentBase*> out;
		for (const auto& c : m_components)
			out.push_back(c.get());
		return out;
	}
}
