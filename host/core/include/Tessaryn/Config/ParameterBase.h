#pragma once

#include <Tessaryn/Config/PropertiesDetail.h>
#include <Tessaryn/Signals/SignalImpl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn
{
	class Properties;
	class Configurable;

	/// The untyped face of a `Parameter<T>`: name, label and attributes, type code, and the
	/// exchange with `Properties`.
	class ParameterBase
	{
	public:
		virtual ~ParameterBase() = default;

		const std::string& name() const { return m_name; }

		/// The "label" attribute; the name when there is none.
		std::string label() const;
		void setLabel(const std::string& label) { setAttribute("label", label); }
		void setAttribute(const std::string& key, const std::string& value);
		std::optional<std::string> attribute(const std::string& key) const;
		/// Replaces all attributes by those of the text ("key: 'value', ...").
		bool setAttributes(const std::string& text);
		const std::vector<PropertiesDetail::Attribute>& attributes() const { return m_attributes; }

		/// The type code written with the value (`PropertiesDetail::ParamType`).
		int type() const { return m_type; }
		void setType(int type) { m_type = type; }

		virtual std::string valueText() const = 0;
		/// Sets the value from text; false (value unchanged) when the text is no valid value.
		virtual bool setValueText(const std::string& text) = 0;
		virtual void resetToDefault() = 0;

		/// Writes value, default, type code and attributes under the parameter's name.
		void writeTo(Properties& p) const;
		/// Takes the value from the entry of the parameter's name; false when absent or invalid.
		bool readFrom(const Properties& p);

		/// Called after every change of the value.
		std::shared_ptr<SignalConnection> connect(std::function<void()> slot) { return valueChanged.connect(std::move(slot)); }
		Signal<> valueChanged;

	protected:
		ParameterBase(std::string name, int type, Configurable* owner);
		ParameterBase(const ParameterBase& other);
		ParameterBase& operator=(const ParameterBase& other);

		virtual std::string defaultText() const = 0;

	private:
		std::string m_name;
		int m_type;
		std::vector<PropertiesDetail::Attribute> m_attributes;
	};
}
