// Scalar typing as rcl does it: a plain scalar is a bool when it is one of YAML 1.1's bool
// words, then an integer when strtol (base 0, so 0x1F and 017 count) takes all of it, then a
// double when strtod takes all of it (or it is one of YAML's .inf/.nan forms), else a string.

#include "parameter_file_model.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace rcl_yaml_param_parser_impl
{
	namespace
	{
		bool isOneOf(const std::string& text, std::initializer_list<const char*> words)
		{
			for (const char* word : words)
				if (text == word)
					return true;
			return false;
		}

		// strtod follows LC_NUMERIC, which a GUI toolkit may have switched to a decimal comma.
		locale_t cLocale()
		{
			static locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
			return s_locale;
		}

		bool parseInteger(const std::string& text, int64_t& out)
		{
			if (text.empty())
				return false;
			errno = 0;
			char* end = nullptr;
			long long value = std::strtoll(text.c_str(), &end, 0);
			if (errno != 0 || end == text.c_str() || *end != '\0')
				return false;
			out = static_cast<int64_t>(value);
			return true;
		}

		bool parseDouble(const std::string& text, double& out)
		{
			if (isOneOf(text, {".nan", ".NaN", ".NAN"}))
			{
				out = std::numeric_limits<double>::quiet_NaN();
				return true;
			}
			if (isOneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}))
			{
				out = std::numeric_limits<double>::infinity();
				return true;
			}
			if (isOneOf(text, {"-.inf", "-.Inf", "-.INF"}))
			{
				out = -std::numeric_limits<double>::infinity();
				return true;
			}
			if (text.empty())
				return false;
			errno = 0;
			char* end = nullptr;
			locale_t locale = cLocale();
			double value = locale ? strtod_l(text.c_str(), &end, locale) : std::strtod(text.c_str(), &end);
			if (errno != 0 || end == text.c_str() || *end != '\0')
				return false;
			out = value;
			return true;
		}
	}

	ParameterValue typeScalar(const std::string& text, bool plain)
	{
		if (!plain)
			return text;
		if (isOneOf(text, {"Y", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
			return true;
		if (isOneOf(text, {"N", "n", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
			return false;
		int64_t integer = 0;
		if (parseInteger(text, integer))
			return integer;
		double real = 0.0;
		if (parseDouble(text, real))
			return real;
		return text;
	}
}
