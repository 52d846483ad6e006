/*
 * Text helpers: splitting, joining, prefix and suffix tests, replace-all, trimming and
 * lowercasing. `split` copies the views that `splitRef` returns, which point into the caller's
 * text and are valid only while that text lives. The trim functions take a set of characters, not
 * a substring.
 */
#include <Tessaryn/Util/String.h>

#include <algorithm>
#include <cctype>

namespace Tessaryn::String
{
	std::vector<std::string_view> splitRef(std::string_view text, std::string_view separator, bool keepEmpty)
	{
		std::vector<std::string_view> out;
		// With an empty separator the whole text is one part, or there is no part when the text is
		// empty and `keepEmpty` is false.
		if (separator.empty())
		{
			if (!text.empty() || keepEmpty)
				out.push_back(text);
			return out;
		}
		size_t start = 0;
		while (true)
		{
			const size_t pos = text.find(separator, start);
			// The last part runs to the end of the text. For "a,,b," split on ",", `keepEmpty`
			// gives "a","","b","" and without it gives "a","b".
			const auto part = text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
			if (keepEmpty || !part.empty())
				out.push_back(part);
			if (pos == std::string_view::npos)
				break;
			start = pos + separator.size();
		}
		return out;
	}

	std::vector<std::string> split(const std::string& text, const std::string& separator, bool keepEmpty)
	{
		std::vector<std::string> out;
		for (auto part : splitRef(text, separator, keepEmpty))
			out.emplace_back(part);
		return out;
	}

	std::string join(const std::vector<std::string>& parts, const std::string& separator)
	{
		std::string out;
		for (size_t i = 0; i < parts.size(); ++i)
		{
			if (i)
				out += separator;
			out += parts[i];
		}
		return out;
	}

	// `substr` clamps to the text's size, so a text shorter than the prefix compares unequal.
	bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

	bool endsWith(std::string_view text, std::string_view suffix)
	{
		// The size check comes first, because for a shorter text the subtraction would wrap and
		// `substr` would throw.
		return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
	}

	std::string replaceAllCopy(const std::string& text, const std::string& from, const std::string& to)
	{
		// With an empty `from`, `find` would match at `start` forever.
		if (from.empty())
			return text;
		std::string out;
		size_t start = 0;
		while (true)
		{
			const size_t pos = text.find(from, start);
			if (pos == std::string::npos)
				break;
			out.append(text, start, pos - start);
			out += to;
			// The search resumes after the matched text, so inserted text is never rescanned:
			// "aaa" with "aa" replaced by "b" gives "ba".
			start = pos + from.size();
		}
		out.append(text, start, std::string::npos);
		return out;
	}

	std::string ltrimCopy(const std::string& text, const std::string& chars)
	{
		const size_t pos = text.find_first_not_of(chars);
		// Text made only of trimmed characters, or empty text, yields an empty string.
		return pos == std::string::npos ? std::string() : text.substr(pos);
	}

	std::string rtrimCopy(const std::string& text, const std::string& chars)
	{
		const size_t pos = text.find_last_not_of(chars);
		return pos == std::string::npos ? std::string() : text.substr(0, pos + 1);
	}

	std::string trimCopy(const std::string& text, const std::string& chars) { return rtrimCopy(ltrimCopy(text, chars), chars); }

	std::string toLowerCopy(std::string text)
	{
		// The cast to unsigned char keeps `tolower` defined for negative char values; the result
		// depends on the current C locale.
		std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		return text;
	}
}
