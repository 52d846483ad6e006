/*
 * Attaches owned, polymorphic extras to data: the list holds each component through a unique
 * pointer, and the templates look one up by dynamic_cast in insertion order, so a derived
 * component also answers for its base class. Each component supplies clone, which gives a new
 * owned copy.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Tessaryn
{
	/// Extra information attached to data (or to one element of an image set).
	class DataComponentBase
	{
	public:
		virtual ~DataComponentBase() = default;
		virtual std::string id() const = 0;
		virtual std::unique_ptr<DataComponentBase> clone() const = 0;
	};

	/// An owning list of components, at most one per class in practice.
	class DataComponentList
	{
	public:
		DataComponentList() = default;
		DataComponentList(const DataComponentList& other);
		DataComponentList& operator=(const DataComponentList& other);
		DataComponentList(DataComponentList&&) noexcept = default;
		DataComponentList& operator=(DataComponentList&&) noexcept = default;

		DataComponentBase* add(std::unique_ptr<DataComponentBase> component);
		template <typename T>
		T* get() const
		{
			// Returns the first match, or null when none; the pointer stays owned by the list and
			// dies with its entry.
			for (const auto& c : m_components)
				if (auto* t = dynamic_cast<T*>(c.get()))
					return t;
			return nullptr;
		}
		template <typename T>
		T& getOrCreate()
		{
			if (T* t = get<T>())
				return *t;
			return static_cast<T&>(*add(std::make_unique<T>()));
		}
		template <typename T>
		bool remove()
		{
			// Only the first match is erased; returning at once also avoids touching the iterator
			// that erase invalidated.
			for (auto it = m_components.begin(); it != m_components.end(); ++it)
				if (dynamic_cast<T*>(it->get()))
				{
					m_components.erase(it);
					return true;
				}
			return false;
		}
		size_t size() const { return m_components.size(); }
		bool empty() const { return m_components.empty(); }
		std::vector<const DataComponentBase*> all() const;

	private:
		std::vector<std::unique_ptr<DataComponentBase>> m_components;
	};
}
