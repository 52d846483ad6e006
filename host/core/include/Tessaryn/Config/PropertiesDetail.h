#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Tessaryn::PropertiesDetail
{
	/// Type codes of property entries; editors pick their control by them.
	enum ParamType : int
	{
		Unknown = 0,
		String = 1, ///< plain text
		Bool = 2,
		Int = 3,
		UInt = 4,
		Int64 = 5,
		UInt64 = 6,
		Float = 7,
		Double = 8,
		Enum = 9, ///< text chosen from a list (attribute "values")
		Path = 10, ///< file or directory path (attribute "type": "OpenFile", "OpenDirectory", ...)
		Vector = 11, ///< fixed-size numeric vector, space separated
		Matrix = 12 ///< fixed-size numeric matrix, row by row, space separated
	};

	struct Attribute
	{
		std::string name;
		std::string value;
		bool operator==(const Attribute& o) const { return name == o.name && value == o.value; }
	};

	/// Parses "key: 'value', key2:'value2'": entries separated by commas, each a key, a colon,
	/// optional spaces and a value in single quotes. Spaces around entries are ignored.
	/// Returns false (with the entries read so far in `out`) for malformed text.
	bool parseAttributes(const std::string& text, std::vector<Attribute>& out);
	/// The text form of an attribute list, "key: 'value', ...".
	std::string attributesToText(const std::vector<Attribute>& attributes);
	/// The value of the first attribute named `key`.
	std::optional<std::string> findAttribute(const std::vector<Attribute>& attributes, const std::string& key);
	/// Replaces the first attribute named `key`, or appends one.
	void setAttribute(std::vector<Attribute>& attributes, const std::string& key, const std::string& value);

	std::string doubleToText(double v);
	bool textToDouble(const std::string& text, double& out);
	bool textToInt64(const std::string& text, long long& out);
	bool textToUInt64(const std::string& text, unsigned long long& out);
	bool textToBool(const std::string& text, bool& out);

	/// Conversion of a value type to and from the text stored in properties.
	template <typename T, typename Enable = void>
	struct ValueTraits;

	template <>
	struct ValueTraits<std::string>
	{
		static constexpr int type = String;
		static std::string toText(const std::string& v) { return v; }
		static bool fromText(const std::string& t, std::string& v)
		{
			v = t;
			return true;
		}
	};

	template <>
	struct ValueTraits<bool>
	{
		static constexpr int type = Bool;
		static std::string toText(bool v) { return v ? "true" : "false"; }
		static bool fromText(const std::string& t, bool& v) { return textToBool(t, v); }
	};

	template <typename T>
	struct ValueTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
	{
		static constexpr int type = std::is_signed_v<T> ? (sizeof(T) > 4 ? Int64 : Int) : (sizeof(T) > 4 ? UInt64 : UInt);
		static std::string toText(T v) { return std::to_string(v); }
		static bool fromText(const std::string& t, T& v)
		{
			if constexpr (std::is_signed_v<T>)
			{
				long long x = 0;
				if (!textToInt64(t, x) || x < static_cast<long long>(std::numeric_limits<T>::min()) ||
					x > static_cast<long long>(std::numeric_limits<T>::max()))
					return false;
				v = static_cast<T>(x);
			}
			else
			{
				unsigned long long x = 0;
				if (!textToUInt64(t, x) || x > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
					return false;
				v = static_cast<T>(x);
			}
			return true;
		}
	};

	template <typename T>
	struct ValueTraits<T, std::enable_if_t<std::is_floating_point_v<T>>>
	{
		static constexpr int type = sizeof(T) == sizeof(float) ? Float : Double;
		static std::string toText(T v) { return doubleToText(static_cast<double>(v)); }
		static bool fromText(const std::string& t, T& v)
		{
			double x = 0;
			if (!textToDouble(t, x))
				return false;
			v = static_cast<T>(x);
			return true;
		}
	};

	template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
	struct ValueTraits<Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>, std::enable_if_t<(Rows > 0 && Cols > 0)>>
	{
		using M = Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>;
		static constexpr int type = Cols == 1 ? Vector : Matrix;
		static std::string toText(const M& m)
		{
			std::string out;
			for (int r = 0; r < Rows; ++r)
				for (int c = 0; c < Cols; ++c)
				{
					if (!out.empty())
						out += ' ';
					out += ValueTraits<Scalar>::toText(m(r, c));
				}
			return out;
		}
		static bool fromText(const std::string& t, M& m)
		{
			M result;
			size_t pos = 0;
			for (int r = 0; r < Rows; ++r)
				for (int c = 0; c < Cols; ++c)
				{
					pos = t.find_first_not_of(' ', pos);
					if (pos == std::string::npos)
						return false;
					const size_t end = t.find(' ', pos);
					if (!ValueTraits<Scalar>::fromText(t.substr(pos, end - pos), result(r, c)))
						return false;
					pos = end;
				}
			if (pos != std::string::npos && t.find_first_not_of(' ', pos) != std::string::npos)
				return false;
			m = result;
			return true;
		}
	};
}
