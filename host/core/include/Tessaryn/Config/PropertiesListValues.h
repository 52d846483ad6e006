#pragma once

#include <Tessaryn/Config/PropertiesDetail.h>

#include <string>
#include <type_traits>
#include <vector>

namespace Tessaryn::PropertiesDetail
{
	/// Lists of integers in properties: the values in decimal, separated by single spaces
	/// (type code Vector). Reading accepts any count of values; an empty text is an empty list.
	template <typename T>
	struct ValueTraits<std::vector<T>, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
	{
		static constexpr int type = Vector;
		static std::string toText(const std::vector<T>& values)
		{
			std::string out;
			for (const T& v : values)
			{
				if (!out.empty())
					out += ' ';
				out += ValueTraits<T>::toText(v);
			}
			return out;
		}
		static bool fromText(const std::string& text, std::vector<T>& values)
		{
			std::vector<T> result;
			size_t pos = 0;
			for (;;)
			{
				pos = text.find_first_not_of(' ', pos);
				if (pos == std::string::npos)
					break;
				const size_t end = text.find(' ', pos);
				T v{};
				if (!ValueTraits<T>::fromText(text.substr(pos, end - pos), v))
					return false;
				result.push_back(v);
				pos = end;
			}
			values = std::move(result);
			return true;
		}
	};
}
