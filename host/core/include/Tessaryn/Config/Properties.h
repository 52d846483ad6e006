#pragma once

#include <Tessaryn/Config/PropertiesDetail.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn
{
	/// A named tree of typed entries (parameters), attributes and sub-properties. Values are
	/// kept as text with a type code; `param<T>` converts on the way out.
	class Properties
	{
	public:
		struct Param
		{
			std::string name;
			std::string value;
			std::optional<std::string> defaultValue;
			int type = PropertiesDetail::Unknown;
			std::vector<PropertiesDetail::Attribute> attributes;
		};

		/// Options of `copyFrom`.
		enum CopyOptions : int
		{
			CopyAll = 0,
			SkipAttributes = 1, ///< entries keep (or get no) attributes
			SkipSubProperties = 2
		};

		explicit Properties(std::string name = {});
		Properties(const Properties& other);
		Properties& operator=(const Properties& other);
		Properties(Properties&&) noexcept = default;
		Properties& operator=(Properties&&) noexcept = default;
		~Properties();

		const std::string& name() const { return m_name; }
		void setName(const std::string& name) { m_name = name; }

		// Entries --------------------------------------------------------------
		/// Sets the value; a new entry gets the type code of T. An existing entry keeps its
		/// type code, attributes and default.
		template <typename T>
		void setParam(const std::string& name, const T& value)
		{
			setParamText(name, PropertiesDetail::ValueTraits<T>::toText(value), PropertiesDetail::ValueTraits<T>::type);
		}
		template <typename T>
		void setParam(const std::string& name, const T& value, const T& defaultValue)
		{
			setParam(name, value);
			setParamDefaultText(name, PropertiesDetail::ValueTraits<T>::toText(defaultValue));
		}
		void setParam(const std::string& name, const char* value) { setParam(name, std::string(value)); }
		void setParam(const std::string& name, const char* value, const char* defaultValue)
		{
			setParam(name, std::string(value), std::string(defaultValue));
		}
		/// Reads an entry; false when it is missing or its text is not a T (out unchanged).
		template <typename T>
		bool param(const std::string& name, T& out) const
		{
			const Param* p = findParam(name);
			return p && PropertiesDetail::ValueTraits<T>::fromText(p->value, out);
		}
		template <typename T>
		std::optional<T> param(const std::string& name) const
		{
			T v{};
			if (param(name, v))
				return v;
			return std::nullopt;
		}

		void setParamText(const std::string& name, const std::string& text, int typeForNewEntry = PropertiesDetail::String);
		std::optional<std::string> paramText(const std::string& name) const;
		void setParamDefaultText(const std::string& name, const std::string& text);
		bool hasParam(const std::string& name) const { return findParam(name) != nullptr; }
		bool removeParam(const std::string& name);
		std::vector<std::string> paramNames() const;
		const std::vector<Param>& params() const { return m_params; }

		void setParamType(const std::string& name, int type);
		int paramType(const std::string& name) const;

		/// Replaces the entry's attributes by those of the text (format of
		/// `PropertiesDetail::parseAttributes`); returns false for malformed text.
		bool setParamAttributes(const std::string& name, const std::string& text);
		void setParamAttributes(const std::string& name, const std::vector<PropertiesDetail::Attribute>& attributes);
		void setParamAttribute(const std::string& name, const std::string& key, const std::string& value);
		std::vector<PropertiesDetail::Attribute> paramAttributes(const std::string& name) const;
		std::optional<std::string> paramAttribute(const std::string& name, const std::string& key) const;

		// Attributes of the properties themselves -------------------------------
		bool setAttributes(const std::string& text);
		void setAttributes(const std::vector<PropertiesDetail::Attribute>& attributes) { m_attributes = attributes; }
		void setAttribute(const std::string& key, const std::string& value);
		const std::vector<PropertiesDetail::Attribute>& attributes() const { return m_attributes; }
		std::optional<std::string> attribute(const std::string& key) const;

		// Sub-properties ----------------------------------------------------------
		/// The first child of that name; created (appended) when missing and `create` is set,
		/// otherwise null.
		Properties* subProperties(const std::string& name, bool create = false);
		const Properties* subProperties(const std::string& name) const;
		/// Appends a new child, also when one of that name exists.
		Properties* addSubProperties(const std::string& name);
		Properties* addSubProperties(std::unique_ptr<Properties> child);
		/// Removes the first child of that name.
		bool removeSubProperties(const std::string& name);
		std::vector<Properties*> subPropertiesList();
		std::vector<const Properties*> subPropertiesList() const;

		/// Merges `other` into this: its entries overwrite entries of the same name, its
		/// children merge into the first child of the same name or are appended. A filter
		/// decides per entry name whether it is copied. The name is kept.
		void copyFrom(const Properties& other, int options = CopyAll, const std::function<bool(const std::string&)>& filter = {});
		/// Removes every entry, attribute and child; keeps the name.
		void clear();
		bool empty() const { return m_params.empty() && m_children.empty(); }

		bool operator==(const Properties& other) const;
		bool operator!=(const Properties& other) const { return !(*this == other); }

	private:
		Param* findParam(const std::string& name);
		const Param* findParam(const std::string& name) const;
		Param& paramEntry(const std::string& name, int typeForNewEntry);

		std::string m_name;
		std::vector<Param> m_params;
		std::vector<PropertiesDetail::Attribute> m_attributes;
		std::vector<std::unique_ptr<Properties>> m_children;
	};

	/// While one lives, the lookups of sub-properties (`subProperties(name)` without creating)
	/// on its thread that find nothing are recorded: a tool configures with a tree of its own
	/// and learns which optional parts `configure` looks for.
	class MissedSubProperties
	{
	public:
		MissedSubProperties();
		~MissedSubProperties();
		MissedSubProperties(const MissedSubProperties&) = delete;
		MissedSubProperties& operator=(const MissedSubProperties&) = delete;
		/// (the properties asked, the name asked for), in the order asked.
		std::vector<std::pair<const Properties*, std::string>> missed;

	private:
		MissedSubProperties* m_previous;
	};
}
