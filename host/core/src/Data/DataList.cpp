/*
 * Defines two lists of Data: DataList holds non-owning pointers, while OwningDataList owns its
 * items through unique_ptr. Both drop null items on add and return null for out-of-range indices.
 * Both filter by kind, where Data::Unknown matches every kind. Image queries additionally require
 * a SharedImageSet and, unless the modality is NA, an equal modality. getList exposes an owning
 * list as plain pointers, which stay valid only while the owner keeps its items.
 */
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Data/SharedImageSet.h>

namespace Tessaryn
{
	namespace
	{
		// Data::Unknown acts as a wildcard: getAll(Data::Unknown) returns every item.
		bool kindMatches(const Data* d, Data::Kind kind) { return kind == Data::Unknown || d->kind() == kind; }

		bool imageMatches(const Data* d, Data::Kind kind, Modality modality)
		{
			// The dynamic_cast rejects non-image data, so the static_casts in getImages and
			// extractFirstImage are reached only for items that are SharedImageSets.
			auto* set = dynamic_cast<const SharedImageSet*>(d);
			return set && kindMatches(d, kind) && (modality == Modality::NA || set->modality() == modality);
		}
	}

	DataList::DataList(std::initializer_list<Data*> items)
	{
		for (auto* d : items)
			add(d);
	}

	DataList::DataList(std::vector<Data*> items)
	{
		for (auto* d : items)
			add(d);
	}

	void DataList::add(Data* data)
	{
		if (data)
			m_items.push_back(data);
	}

	Data* DataList::getItem(int index) const
	{
		// Negative or too-large indices give null rather than throwing.
		return index >= 0 && index < size() ? m_items[static_cast<size_t>(index)] : nullptr;
	}

	Data* DataList::getFirst(Data::Kind kind) const
	{
		for (auto* d : m_items)
			if (kindMatches(d, kind))
				return d;
		return nullptr;
	}

	std::vector<Data*> DataList::getAll(Data::Kind kind) const
	{
		std::vector<Data*> out;
		for (auto* d : m_items)
			if (kindMatches(d, kind))
				out.push_back(d);
		return out;
	}

	std::vector<SharedImageSet*> DataList::getImages(Data::Kind kind, Modality modality) const
	{
		std::vector<SharedImageSet*> out;
		for (auto* d : m_items)
			if (imageMatches(d, kind, modality))
				out.push_back(static_cast<SharedImageSet*>(d));
		return out;
	}

	void OwningDataList::add(std::unique_ptr<Data> data)
	{
		if (data)
			m_items.push_back(std::move(data));
	}

	void OwningDataList::add(OwningDataList&& other)
	{
		for (auto& d : other.m_items)
			m_items.push_back(std::move(d));
		// The moved-from slots in other now hold null; clearing them keeps null entries out of
		// other.
		other.m_items.clear();
	}

	Data* OwningDataList::getItem(int index) const
	{
		return index >= 0 && index < size() ? m_items[static_cast<size_t>(index)].get() : nullptr;
	}

	DataList OwningDataList::getList() const
	{
		DataList list;
		for (const auto& d : m_items)
			list.add(d.get());
		return list;
	}

	std::unique_ptr<Data> OwningDataList::extractFirst(Data::Kind kind)
	{
		return extractFirst<Data>(kind);
	}

	std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(Data::Kind kind, Modality modality)
	{
		for (auto it = m_items.begin(); it != m_items.end(); ++it)
			if (imageMatches(it->get(), kind, modality))
			{
				// release() hands the pointer to out before erase, so erasing the now-null slot
				// destroys nothing.
				std::unique_ptr<SharedImageSet> out(static_cast<SharedImageSet*>(it->release()));
				m_items.erase(it);
				return out;
			}
		return nullptr;
	}

	std::vector<std::unique_ptr<Data>> OwningDataList::release()
	{
		std::vector<std::unique_ptr<Data>> out;
		// Swapping returns every item in order and leaves this list empty.
		out.swap(m_items);
		return out;
	}
}
