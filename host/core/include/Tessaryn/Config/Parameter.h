#pragma once

#include <Tessaryn/Config/ParameterBase.h>

#include <utility>

namespace Tessaryn
{
	/// A typed, named value of a `Configurable`, registered with its owner at construction so
	/// that the owner's generic `configure`/`configuration` handle it. Must be a member of
	/// the owner (copies of the owner bind to the copied members).
	template <typename T>
	class Parameter : public ParameterBase
	{
	public:
		Parameter(std::string name, T value, Configurable* owner)
			: ParameterBase(std::move(name), PropertiesDetail::ValueTraits<T>::type, owner), m_value(value), m_default(std::move(value))
		{
		}
		Parameter(const Parameter&) = default;
		/// Assigns the value only; name, attributes and owner stay.
		Parameter& operator=(const Parameter& other)
		{
			setValue(other.m_value);
			return *this;
		}
		Parameter& operator=(const T& value)
		{
			setValue(value);
			return *this;
		}

		const T& value() const { return m_value; }
		operator const T&() const { return m_value; }
		const T& defaultValue() const { return m_default; }
		void setDefaultValue(const T& value) { m_default = value; }

		/// Stores the value; a different value emits `valueChanged`.
		void setValue(const T& value)
		{
			if (m_value == value)
				return;
			m_value = value;
			valueChanged.emitSignal();
		}

		std::string valueText() const override { return PropertiesDetail::ValueTraits<T>::toText(m_value); }
		bool setValueText(const std::string& text) override
		{
			T v{};
			if (!PropertiesDetail::ValueTraits<T>::fromText(text, v))
				return false;
			setValue(v);
			return true;
		}
		void resetToDefault() override { setValue(m_default); }

	protected:
		std::string defaultText() const override { return PropertiesDetail::ValueTraits<T>::toText(m_default); }

	private:
		T m_value;
		T m_default;
	};
}
