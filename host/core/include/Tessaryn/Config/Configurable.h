#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Tessaryn
{
	class Properties;
	class ParameterBase;

	/// An object configured through `Properties`. Its registered parameters are read by
	/// `configure` and written by `configuration`; subclasses call these first and then
	/// handle their sub-properties.
	class Configurable
	{
	public:
		Configurable() = default;
		/// The copy's parameters are the copy's own members.
		Configurable(const Configurable& other) = default;
		Configurable& operator=(const Configurable&) { return *this; }

		/// Sets each registered parameter from the entry of its name; null does nothing.
		virtual void configure(const Properties* p);
		/// Writes each registered parameter (value, type code, attributes); null does nothing.
		virtual void configuration(Properties* p) const;
		/// Sets every registered parameter back to its default.
		virtual void configureDefaults();
		virtual ~Configurable();

		std::vector<ParameterBase*> parameters();
		std::vector<const ParameterBase*> parameters() const;
		ParameterBase* parameter(const std::string& name);

	private:
		friend class ParameterBase;
		void registerParameter(ParameterBase* p);

		// Parameters are members: kept as offsets so that a copied object finds its own.
		std::vector<std::ptrdiff_t> m_parameterOffsets;
	};
}
