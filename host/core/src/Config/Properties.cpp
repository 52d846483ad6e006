/*
 * Stores a named tree of configuration nodes, where each node holds an ordered list of parameters,
 * its own attribute list and the child nodes it owns. Each parameter carries a text value, an
 * optional default, an integer type and its own attributes. The PropertiesDetail helpers parse and
 * print attribute text such as a: 'x', b: 'y', and turn parameter text into numbers and booleans.
 * Every setter goes through paramEntry, which creates a missing parameter on first write, so reads
 * never add entries. A failed child lookup is reported to the innermost MissedSubProperties alive
 * on the calling thread; these recorders form a per-thread stack and must be destroyed in reverse
 * order of creation.
 */
#include <Tessaryn/Config/Properties.h>

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Util/String.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Tessaryn
{
	namespace PropertiesDetail
	{
		// Clears out first and accepts empty or blank text as no attributes. A value runs to the
		// next single quote, so it may hold commas and colons but never a quote. On false, out
		// still holds the pairs read before the error.
		bool parseAttributes(const std::string& text, std::vector<Attribute>& out)
		{
			out.clear();
			size_t i = 0;
			const size_t n = text.size();
			auto skipSpaces = [&] {
				while (i < n && (text[i] == ' ' || text[i] == '\t'))
					++i;
			};
			skipSpaces();
			if (i == n)
				return true;
			while (true)
			{
				skipSpaces();
				const size_t colon = text.find(':', i);
				const size_t comma = text.find(',', i);
				// A comma before the next colon is a key without a value, as in a, b: 'x'; no
				// colon at all ends parsing, which also rejects a trailing comma.
				if (colon == std::string::npos || (comma != std::string::npos && comma < colon))
					return false;
				std::string key = String::trimCopy(text.substr(i, colon - i), " \t");
				if (key.empty())
					return false;
				i = colon + 1;
				skipSpaces();
				// Values must be quoted, so a: 1 is rejected.
				if (i >= n || text[i] != '\'')
					return false;
				const size_t close = text.find('\'', i + 1);
				if (close == std::string::npos)
					return false;
				out.push_back({std::move(key), text.substr(i + 1, close - i - 1)});
				i = close + 1;
				skipSpaces();
				if (i == n)
					return true;
				// After a value only a comma or the end of text may follow.
				if (text[i] != ',')
					return false;
				++i;
			}
		}

		// Inverse of parseAttributes as long as no key holds a colon or comma and no value holds a
		// quote.
		std::string attributesToText(const std::vector<Attribute>& attributes)
		{
			std::string out;
			for (const auto& a : attributes)
			{
				if (!out.empty())
					out += ", ";
				out += a.name + ": '" + a.value + "'";
			}
			return out;
		}

		// Returns the first match, so a duplicate key left by parsing is never seen.
		std::optional<std::string> findAttribute(const std::vector<Attribute>& attributes, const std::string& key)
		{
			for (const auto& a : attributes)
				if (a.name == key)
					return a.value;
			return std::nullopt;
		}

		// Replaces the first entry with this key in place, keeping its position, or appends a new
		// one.
		void setAttribute(std::vector<Attribute>& attributes, const std::string& key, const std::string& value)
		{
			for (auto& a : attributes)
				if (a.name == key)
				{
					a.value = value;
					return;
				}
			attributes.push_back({key, value});
		}

		// Tries precisions 6 to 16 and returns the first text that strtod reads back exactly; 0.1
		// stops at "0.1". NaN never compares equal, so it falls through to the 17-digit text.
		std::string doubleToText(double v)
		{
			char buf[64];
			std::snprintf(buf, sizeof(buf), "%.17g", v);
			// Prefer the shortest text that reads back to the same value.
			for (int precision = 6; precision < 17; ++precision)
			{
				char shorter[64];
				std::snprintf(shorter, sizeof(shorter), "%.*g", precision, v);
				if (std::strtod(shorter, nullptr) == v)
					return shorter;
			}
			return buf;
		}

		// The whole trimmed text must be a number, so "1.5x" fails, and an out-of-range value such
		// as 1e999 fails through ERANGE. On failure out is left untouched.
		bool textToDouble(const std::string& text, double& out)
		{
			const auto t = String::trimCopy(text);
			if (t.empty())
				return false;
			char* end = nullptr;
			errno = 0;
			const double v = std::strtod(t.c_str(), &end);
			if (end != t.c_str() + t.size() || errno == ERANGE)
				return false;
			out = v;
			return true;
		}

		// Base 10 only, so "0x10" stops at the x and fails; 9223372036854775808 overflows and
		// fails with ERANGE.
		bool textToInt64(const std::string& text, long long& out)
		{
			const auto t = String::trimCopy(text);
			if (t.empty())
				return false;
			char* end = nullptr;
			errno = 0;
			const long long v = std::strtoll(t.c_str(), &end, 10);
			if (end != t.c_str() + t.size() || errno == ERANGE)
				return false;
			out = v;
			return true;
		}

		bool textToUInt64(const std::string& text, unsigned long long& out)
		{
			const auto t = String::trimCopy(text);
			// strtoull would accept "-1" and wrap it to the largest value, so a leading minus is
			// refused here.
			if (t.empty() || t[0] == '-')
				return false;
			char* end = nullptr;
			errno = 0;
			const unsigned long long v = std::strtoull(t.c_str(), &end, 10);
			if (end != t.c_str() + t.size() || errno == ERANGE)
				return false;
			out = v;
			return true;
		}

		bool textToBool(const std::string& text, bool& out)
		{
			// Case-insensitive after trimming: "  YES " is true. Any other word returns false and
			// leaves out unchanged.
			const auto t = String::toLowerCopy(String::trimCopy(text));
			if (t == "true" || t == "1" || t == "yes" || t == "on")
				out = true;
			else if (t == "false" || t == "0" || t == "no" || t == "off")
				out = false;
			else
				return false;
			return true;
		}
	}

	Properties::Properties(std::string name) : m_name(std::move(name)) {}

	// Children are held by unique_ptr and cannot be copied, so each one is deep-copied through its
	// own copy constructor, which recurses down the whole tree.
	Properties::Properties(const Properties& other)
		: m_name(other.m_name), m_params(other.m_params), m_attributes(other.m_attributes)
	{
		for (const auto& c : other.m_children)
			m_children.push_back(std::make_unique<Properties>(*c));
	}

	Properties& Properties::operator=(const Properties& other)
	{
		if (this != &other)
		{
			// The copy is built first, so if copying throws, *this is unchanged.
			Properties copy(other);
			*this = std::move(copy);
		}
		return *this;
	}

	Properties::~Properties() = default;

	// Linear search that returns the first parameter with this name, or null.
	Properties::Param* Properties::findParam(const std::string& name)
	{
		for (auto& p : m_params)
			if (p.name == name)
				return &p;
		return nullptr;
	}

	const Properties::Param* Properties::findParam(const std::string& name) const
	{
		for (const auto& p : m_params)
			if (p.name == name)
				return &p;
		return nullptr;
	}

	// typeForNewEntry applies only when the parameter is created; an existing parameter keeps its
	// type.
	Properties::Param& Properties::paramEntry(const std::string& name, int typeForNewEntry)
	{
		if (auto* p = findParam(name))
			return *p;
		Param p;
		p.name = name;
		p.type = typeForNewEntry;
		m_params.push_back(std::move(p));
		return m_params.back();
	}

	void Properties::setParamText(const std::string& name, const std::string& text, int typeForNewEntry)
	{
		paramEntry(name, typeForNewEntry).value = text;
	}

	std::optional<std::string> Properties::paramText(const std::string& name) const
	{
		if (const auto* p = findParam(name))
			return p->value;
		return std::nullopt;
	}

	// A missing parameter is created with type String and an unset value.
	void Properties::setParamDefaultText(const std::string& name, const std::string& text)
	{
		paramEntry(name, PropertiesDetail::String).defaultValue = text;
	}

	// Removes only the first parameter with this name.
	bool Properties::removeParam(const std::string& name)
	{
		auto it = std::find_if(m_params.begin(), m_params.end(), [&](const Param& p) { return p.name == name; });
		if (it == m_params.end())
			return false;
		m_params.erase(it);
		return true;
	}

	std::vector<std::string> Properties::paramNames() const
	{
		std::vector<std::string> out;
		for (const auto& p : m_params)
			out.push_back(p.name);
		return out;
	}

	void Properties::setParamType(const std::string& name, int type) { paramEntry(name, type).type = type; }

	int Properties::paramType(const std::string& name) const
	{
		const auto* p = findParam(name);
		// Unknown is returned for absent parameters.
		return p ? p->type : PropertiesDetail::Unknown;
	}

	// Malformed text is logged, but whatever was parsed before the error still replaces the
	// parameter's attributes, and the parameter is created if missing.
	bool Properties::setParamAttributes(const std::string& name, const std::string& text)
	{
		std::vector<PropertiesDetail::Attribute> parsed;
		const bool ok = PropertiesDetail::parseAttributes(text, parsed);
		if (!ok)
			Log::log(Log::Warning, "Core.Properties", "Malformed attribute text for parameter " + name + ": " + text);
		paramEntry(name, PropertiesDetail::String).attributes = std::move(parsed);
		return ok;
	}

	void Properties::setParamAttributes(const std::string& name, const std::vector<PropertiesDetail::Attribute>& attributes)
	{
		paramEntry(name, PropertiesDetail::String).attributes = attributes;
	}

	void Properties::setParamAttribute(const std::string& name, const std::string& key, const std::string& value)
	{
		PropertiesDetail::setAttribute(paramEntry(name, PropertiesDetail::String).attributes, key, value);
	}

	// Returns a copy, so later changes to the parameter do not show in it.
	std::vector<PropertiesDetail::Attribute> Properties::paramAttributes(const std::string& name) const
	{
		const auto* p = findParam(name);
		return p ? p->attributes : std::vector<PropertiesDetail::Attribute>{};
	}

	std::optional<std::string> Properties::paramAttribute(const std::string& name, const std::string& key) const
	{
		const auto* p = findParam(name);
		return p ? PropertiesDetail::findAttribute(p->attributes, key) : std::nullopt;
	}

	// As with parameters, a partial parse replaces the node's attributes and only the return value
	// reports the error.
	bool Properties::setAttributes(const std::string& text)
	{
		std::vector<PropertiesDetail::Attribute> parsed;
		const bool ok = PropertiesDetail::parseAttributes(text, parsed);
		if (!ok)
			Log::log(Log::Warning, "Core.Properties", "Malformed attribute text for properties " + m_name + ": " + text);
		m_attributes = std::move(parsed);
		return ok;
	}

	void Properties::setAttribute(const std::string& key, const std::string& value)
	{
		PropertiesDetail::setAttribute(m_attributes, key, value);
	}

	std::optional<std::string> Properties::attribute(const std::string& key) const
	{
		return PropertiesDetail::findAttribute(m_attributes, key);
	}

	namespace
	{
		thread_local MissedSubProperties* t_missedRecorder = nullptr;
	}

	MissedSubProperties::MissedSubProperties() : m_previous(t_missedRecorder) { t_missedRecorder = this; }

	MissedSubProperties::~MissedSubProperties() { t_missedRecorder = m_previous; }

	// Returns the first child with this name, or adds one when create is set. Only a miss without
	// create is reported to the active recorder, as this node and the name asked for.
	Properties* Properties::subProperties(const std::string& name, bool create)
	{
		for (auto& c : m_children)
			if (c->m_name == name)
				return c.get();
		if (create)
			return addSubProperties(name);
		if (t_missedRecorder)
			t_missedRecorder->missed.emplace_back(this, name);
		return nullptr;
	}

	const Properties* Properties::subProperties(const std::string& name) const
	{
		for (const auto& c : m_children)
			if (c->m_name == name)
				return c.get();
		if (t_missedRecorder)
			t_missedRecorder->missed.emplace_back(this, name);
		return nullptr;
	}

	Properties* Properties::addSubProperties(const std::string& name)
	{
		return addSubProperties(std::make_unique<Properties>(name));
	}

	// Names are not checked for uniqueness, so a duplicate child is appended and lookups keep
	// returning the first one. A null child adds nothing.
	Properties* Properties::addSubProperties(std::unique_ptr<Properties> child)
	{
		if (!child)
			return nullptr;
		m_children.push_back(std::move(child));
		return m_children.back().get();
	}

	// Removes only the first child with this name; pointers taken to it become dangling.
	bool Properties::removeSubProperties(const std::string& name)
	{
		auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c->m_name == name; });
		if (it == m_children.end())
			return false;
		m_children.erase(it);
		return true;
	}

	// The pointers do not own anything and stay valid only while the child remains in this node.
	std::vector<Properties*> Properties::subPropertiesList()
	{
		std::vector<Properties*> out;
		for (auto& c : m_children)
			out.push_back(c.get());
		return out;
	}

	std::vector<const Properties*> Properties::subPropertiesList() const
	{
		std::vector<const Properties*> out;
		for (const auto& c : m_children)
			out.push_back(c.get());
		return out;
	}

	// Merges other into this node rather than replacing it. A parameter present in both takes
	// other's value and type, and takes other's default only when other has one set; other
	// parameters are appended. The filter sees parameter names only and is passed down unchanged
	// to every level of children.
	void Properties::copyFrom(const Properties& other, int options, const std::function<bool(const std::string&)>& filter)
	{
		if (&other == this)
			return;
		for (const auto& p : other.m_params)
		{
			if (filter && !filter(p.name))
				continue;
			Param* mine = findParam(p.name);
			if (!mine)
			{
				m_params.push_back(p);
				// A newly added parameter loses its attributes under SkipAttributes, matching how
				// existing ones keep theirs.
				if (options & SkipAttributes)
					m_params.back().attributes.clear();
				continue;
			}
			mine->value = p.value;
			mine->type = p.type;
			if (p.defaultValue)
				mine->defaultValue = p.defaultValue;
			if (!(options & SkipAttributes))
				mine->attributes = p.attributes;
		}
		// The node's attributes are replaced only when other has some, so an empty list never
		// wipes them.
		if (!(options & SkipAttributes) && !other.m_attributes.empty())
			m_attributes = other.m_attributes;
		if (options & SkipSubProperties)
			return;
		for (const auto& c : other.m_children)
		{
			// This lookup runs without create, so each child that does not yet exist here is also
			// reported to an active MissedSubProperties recorder.
			if (Properties* mine = subProperties(c->m_name))
				mine->copyFrom(*c, options, filter);
			else
			{
				auto copy = std::make_unique<Properties>(c->m_name);
				copy->copyFrom(*c, options, filter);
				m_children.push_back(std::move(copy));
			}
		}
	}

	// Keeps the name and empties everything else.
	void Properties::clear()
	{
		m_params.clear();
		m_attributes.clear();
		m_children.clear();
	}

	// Comparison depends on order: the same parameters or children in a different order compare
	// unequal. Children are compared recursively.
	bool Properties::operator==(const Properties& other) const
	{
		if (m_name != other.m_name || m_attributes != other.m_attributes || m_params.size() != other.m_params.size() ||
			m_children.size() != other.m_children.size())
			return false;
		for (size_t i = 0; i < m_params.size(); ++i)
		{
			const auto& a = m_params[i];
			const auto& b = other.m_params[i];
			if (a.name != b.name || a.value != b.value || a.type != b.type || a.attributes != b.attributes || a.defaultValue != b.defaultValue)
				return false;
		}
		for (size_t i = 0; i < m_children.size(); ++i)
			if (*m_children[i] != *other.m_children[i])
				return false;
		return true;
	}
}
