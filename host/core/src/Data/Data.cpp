/*
 * Data carries a name, a 4x4 matrix and a component list. The matrix is read and written only
 * under m_matrixMutex, which is why copying goes through matrix() and setMatrix() instead of
 * touching the other object's field. DataComponentList deep-copies its components through clone(),
 * so two lists never share component objects.
 */
#include <Tessaryn/Data/Data.h>

namespace Tessaryn
{
	// Reading through matrix() takes the other object's lock; the mutex itself is not copied.
	Data::Data(const Data& other) : m_name(other.m_name), m_matrix(other.matrix()), m_components(other.m_components) {}

	Data& Data::operator=(const Data& other)
	{
		if (this != &other)
		{
			m_name = other.m_name;
			setMatrix(other.matrix());
			m_components = other.m_components;
		}
		return *this;
	}

	Data::~Data() = default;

	Eigen::Matrix4d Data::matrix() const
	{
		std::lock_guard<std::mutex> lock(m_matrixMutex);
		return m_matrix;
	}

	void Data::setMatrix(const Eigen::Matrix4d& m)
	{
		std::lock_guard<std::mutex> lock(m_matrixMutex);
		m_matrix = m;
	}

	DataComponentList::DataComponentList(const DataComponentList& other)
	{
		for (const auto& c : other.m_components)
			m_components.push_back(c->clone());
	}

	DataComponentList& DataComponentList::operator=(const DataComponentList& other)
	{
		if (this != &other)
		{
			// The clones are all built before *this is touched, and only then moved in.
			DataComponentList copy(other);
			*this = std::move(copy);
		}
		return *this;
	}

	DataComponentBase* DataComponentList::add(std::unique_ptr<DataComponentBase> component)
	{
		// A null component is not stored and is reported by a null return.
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
