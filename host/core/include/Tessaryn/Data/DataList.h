#pragma once

#include <Tessaryn/Data/Data.h>

#include <memory>
#include <vector>

namespace Tessaryn
{
	class SharedImageSet;
	enum class Modality : int;

	/// A list of data the caller does not own. Kind 0 and modality 0 match everything.
	class DataList
	{
	public:
		DataList() = default;
		DataList(std::initializer_list<Data*> items);
		explicit DataList(std::vector<Data*> items);

		void add(Data* data);
		int size() const { return static_cast<int>(m_items.size()); }
		bool empty() const { return m_items.empty(); }
		/// Item `index`, or null when out of range.
		Data* getItem(int index) const;
		Data* getFirst(Data::Kind kind = Data::Unknown) const;
		std::vector<Data*> getAll(Data::Kind kind = Data::Unknown) const;
		/// Image sets of that kind and modality.
		std::vector<SharedImageSet*> getImages(Data::Kind kind = Data::Unknown, Modality modality = Modality{}) const;
		template <typename T>
		std::vector<T*> getAllOf() const
		{
			std::vector<T*> out;
			for (auto* d : m_items)
				if (auto* t = dynamic_cast<T*>(d))
					out.push_back(t);
			return out;
		}
		const std::vector<Data*>& items() const { return m_items; }

	private:
		std::vector<Data*> m_items;
	};

	/// A list that owns its data; results of algorithms come in one.
	class OwningDataList
	{
	public:
		OwningDataList() = default;
		OwningDataList(OwningDataList&&) noexcept = default;
		OwningDataList& operator=(OwningDataList&&) noexcept = default;
		explicit OwningDataList(std::unique_ptr<Data> data) { add(std::move(data)); }

		/// Takes the data; an empty pointer is ignored.
		void add(std::unique_ptr<Data> data);
		void add(OwningDataList&& other);
		int size() const { return static_cast<int>(m_items.size()); }
		bool empty() const { return m_items.empty(); }
		Data* getItem(int index) const;
		/// A non-owning view of the items.
		DataList getList() const;

		std::unique_ptr<Data> extractFirst(Data::Kind kind = Data::Unknown);
		template <typename T>
		std::unique_ptr<T> extractFirst(Data::Kind kind = Data::Unknown)
		{
			for (auto it = m_items.begin(); it != m_items.end(); ++it)
				if (dynamic_cast<T*>(it->get()) && (kind == Data::Unknown || (*it)->kind() == kind))
				{
					std::unique_ptr<T> out(static_cast<T*>(it->release()));
					m_items.erase(it);
					return out;
				}
			return nullptr;
		}
		template <typename T>
		std::vector<std::unique_ptr<T>> extractAll(Data::Kind kind = Data::Unknown)
		{
			std::vector<std::unique_ptr<T>> out;
			while (auto item = extractFirst<T>(kind))
				out.push_back(std::move(item));
			return out;
		}
		std::unique_ptr<SharedImageSet> extractFirstImage(Data::Kind kind = Data::Unknown, Modality modality = Modality{});
		std::vector<std::unique_ptr<Data>> release();

	private:
		std::vector<std::unique_ptr<Data>> m_items;
	};
}
