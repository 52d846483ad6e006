/*
 * Parameters register with their owning Configurable when constructed; the owner stores each as a
 * byte offset from itself and rebuilds pointers from the offsets on each parameters() call.
 * configure, configuration and configureDefaults walk the parameters in registration order, moving
 * values through Properties by parameter name.
 */
#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/ParameterBase.h>
#include <Tessaryn/Config/Properties.h>

namespace Tessaryn
{
	ParameterBase::ParameterBase(std::string name, int type, Configurable* owner)
		: m_name(std::move(name)), m_type(type)
	{
		if (owner)
			owner->registerParameter(this);
	}

	// A copy is not registered with any Configurable.
	ParameterBase::ParameterBase(const ParameterBase& other)
		: m_name(other.m_name), m_type(other.m_type), m_attributes(other.m_attributes)
	{
	}

	// Assignment keeps the target's name and copies only attributes and type, so the parameter
	// stays findable under its own name in its owner.
	ParameterBase& ParameterBase::operator=(const ParameterBase& other)
	{
		m_attributes = other.m_attributes;
		m_type = other.m_type;
		return *this;
	}

	std::string ParameterBase::label() const
	{
		auto l = attribute("label");
		return l ? *l : m_name;
	}

	void ParameterBase::setAttribute(const std::string& key, const std::string& value)
	{
		PropertiesDetail::setAttribute(m_attributes, key, value);
	}

	std::optional<std::string> ParameterBase::attribute(const std::string& key) const
	{
		return PropertiesDetail::findAttribute(m_attributes, key);
	}

	bool ParameterBase::setAttributes(const std::string& text) { return PropertiesDetail::parseAttributes(text, m_attributes); }

	void ParameterBase::writeTo(Properties& p) const
	{
		p.setParamText(m_name, valueText(), m_type);
		p.setParamType(m_name, m_type);
		p.setParamDefaultText(m_name, defaultText());
		p.setParamAttributes(m_name, m_attributes);
	}

	bool ParameterBase::readFrom(const Properties& p)
	{
		auto text = p.paramText(m_name);
		// False when Properties lacks this name or setValueText rejects the text.
		return text && setValueText(*text);
	}

	void Configurable::registerParameter(ParameterBase* p)
	{
		// Being relative to this object, the offset also locates the parameter in a copy of the
		// owner, as long as the parameter lies inside the owner.
		m_parameterOffsets.push_back(reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(this));
	}

	std::vector<ParameterBase*> Configurable::parameters()
	{
		std::vector<ParameterBase*> out;
		for (auto offset : m_parameterOffsets)
			out.push_back(reinterpret_cast<ParameterBase*>(reinterpret_cast<char*>(this) + offset));
		return out;
	}

	std::vector<const ParameterBase*> Configurable::parameters() const
	{
		std::vector<const ParameterBase*> out;
		for (auto offset : m_parameterOffsets)
			out.push_back(reinterpret_cast<const ParameterBase*>(reinterpret_cast<const char*>(this) + offset));
		return out;
	}

	ParameterBase* Configurable::parameter(const std::string& name)
	{
		for (auto* p : parameters())
			if (p->name() == name)
				return p;
		return nullptr;
	}

	void Configurable::configure(const Properties* p)
	{
		if (!p)
			return;
		// Parameters absent from p keep their values; failures of readFrom are ignored.
		for (auto* param : parameters())
			param->readFrom(*p);
	}

	void Configurable::configuration(Properties* p) const
	{
		if (!p)
			return;
		for (const auto* param : parameters())
			param->writeTo(*p);
	}

	void Configurable::configureDefaults()
	{
		for (auto* param : parameters())
			param->resetToDefault();
	}

	Configurable::~Configurable() = default;
}
