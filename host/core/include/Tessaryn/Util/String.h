#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tessaryn::String
{
	/// Splits at every occurrence of `separator`; empty parts are dropped unless `keepEmpty`.
	std::vector<std::string> split(const std::string& text, const std::string& separator, bool keepEmpty = false);
	/// As `split`, but the parts are views into `text`, which must outlive them.
	std::vector<std::string_view> splitRef(std::string_view text, std::string_view separator, bool keepEmpty = false);
	/// Puts `separator` between the elements; the empty text for an empty list.
	std::string join(const std::vector<std::string>& parts, const std::string& separator);

	bool startsWith(std::string_view text, std::string_view prefix);
	bool endsWith(std::string_view text, std::string_view suffix);
	/// Replaces every occurrence of `from` (non-empty) by `to`, left to right.
	std::string replaceAllCopy(const std::string& text, const std::string& from, const std::string& to);
	/// Removes leading (trailing, both) characters that belong to `chars`.
	std::string ltrimCopy(const std::string& text, const std::string& chars = " \t\r\n");
	std::string rtrimCopy(const std::string& text, const std::string& chars = " \t\r\n");
	std::string trimCopy(const std::string& text, const std::string& chars = " \t\r\n");
	std::string toLowerCopy(std::string text);
}
