#include "AlgorithmArguments.h"
#include "IoArguments.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/ParameterBase.h>
#include <Tessaryn/Config/Properties.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <optional>

namespace Tessaryn::HostApp
{
	namespace
	{
		std::vector<std::string> split(const std::string& text, const std::string& separators)
		{
			std::vector<std::string> out;
			std::string current;
			for (char c : text)
			{
				if (separators.find(c) != std::string::npos)
				{
					if (!current.empty())
						out.push_back(current);
					current.clear();
				}
				else
					current += c;
			}
			if (!current.empty())
				out.push_back(current);
			return out;
		}

		/// Entries a record takes but writes only once they are set (a range, say), which it
		/// names in its attributes "optionalEntry.NAME", with what each takes: (name, text).
		std::vector<std::pair<std::string, std::string>> optionalEntries(const Properties& p)
		{
			const std::string marker = "optionalEntry.";
			std::vector<std::pair<std::string, std::string>> out;
			for (const auto& a : p.attributes())
				if (a.name.rfind(marker, 0) == 0 && a.name.size() > marker.size())
					out.emplace_back(a.name.substr(marker.size()), a.value);
			return out;
		}

		std::optional<std::string> optionalEntryText(const Properties& p, const std::string& name)
		{
			for (const auto& [entry, text] : optionalEntries(p))
				if (entry == name)
					return text;
			return std::nullopt;
		}

		void collectPaths(const Properties& p, const std::string& prefix, std::vector<std::string>& out)
		{
			for (const auto& e : p.params())
				out.push_back(prefix + e.name);
			for (const auto& entry : optionalEntries(p))
				if (!p.hasParam(entry.first))
					out.push_back(prefix + entry.first);
			for (const Properties* sub : p.subPropertiesList())
				collectPaths(*sub, prefix + sub->name() + "/", out);
		}

		bool isHidden(const Properties::Param& e)
		{
			const auto hidden = PropertiesDetail::findAttribute(e.attributes, "hidden");
			bool value = false;
			return hidden && PropertiesDetail::textToBool(*hidden, value) && value;
		}

		/// The values an entry is limited to: those of a closed list, or those a hidden entry
		/// (a choice's own setting, such as a stream kind's message type) offers; none when it
		/// is not limited that way.
		std::optional<std::vector<std::string>> choicesOf(const Properties::Param& e)
		{
			using namespace PropertiesDetail;
			const auto values = findAttribute(e.attributes, "values");
			if (!values)
				return std::nullopt;
			const bool closedList = e.type == Enum && findAttribute(e.attributes, "editable").value_or("") != "true";
			if (!closedList && !isHidden(e))
				return std::nullopt;
			return split(*values, ",;");
		}

		std::string joined(const std::vector<std::string>& texts)
		{
			std::string out;
			for (const auto& t : texts)
				out += (out.empty() ? "" : ", ") + t;
			return out;
		}

		/// What an entry of this type takes, as a user reads it.
		std::string typeText(const Properties::Param& e)
		{
			using namespace PropertiesDetail;
			if (const auto choices = choicesOf(e))
				return "one of: " + joined(*choices);
			switch (e.type)
			{
			case Bool: return "true or false";
			case Int:
			case Int64: return "a whole number";
			case UInt:
			case UInt64: return "a whole number, 0 or more";
			case Float:
			case Double: return "a number";
			case Path: return "a path";
			case Vector:
			case Matrix: return "numbers separated by spaces";
			default: break;
			}
			if (auto list = findAttribute(e.attributes, "rosList"))
			{
				auto type = findAttribute(e.attributes, "rosMessageType");
				return *list == "topic" ? "a topic" + (type ? " of type " + *type : std::string()) : "a TF frame";
			}
			return "a text";
		}

		/// A ROS 2 topic name: slash-separated tokens of letters, digits and underscores, none
		/// starting with a digit, optionally absolute ("/") or private ("~/").
		bool isRosTopicName(const std::string& name)
		{
			std::string rest = name;
			if (rest.rfind("~/", 0) == 0)
				rest = rest.substr(2);
			else if (!rest.empty() && rest[0] == '/')
				rest = rest.substr(1);
			if (rest.empty())
				return false;
			for (const auto& token : split(rest + "\n", "/"))
				(void)token;
			size_t start = 0;
			while (start <= rest.size())
			{
				const size_t end = std::min(rest.find('/', start), rest.size());
				const std::string token = rest.substr(start, end - start);
				if (token.empty() || std::isdigit(static_cast<unsigned char>(token[0])))
					return false;
				for (char c : token)
					if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
						return false;
				start = end + 1;
			}
			return true;
		}

		bool isNumberList(const std::string& text)
		{
			const auto parts = split(text, " \t");
			double ignored = 0;
			for (const auto& part : parts)
				if (!PropertiesDetail::textToDouble(part, ignored))
					return false;
			return !parts.empty();
		}

		/// Why `value` does not fit the entry `e`; empty when it does.
		std::string valueProblem(const Properties::Param& e, const std::string& value)
		{
			using namespace PropertiesDetail;
			bool fits = true;
			long long i = 0;
			unsigned long long u = 0;
			double d = 0;
			bool b = false;
			// A closed list takes one of its values; an editable one (topics, frames) any text.
			const auto choices = choicesOf(e);
			if (choices && std::find(choices->begin(), choices->end(), value) == choices->end())
				return "it takes " + typeText(e);
			switch (e.type)
			{
			case Bool: fits = textToBool(value, b); break;
			case Int: fits = textToInt64(value, i) && i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max(); break;
			case Int64: fits = textToInt64(value, i); break;
			case UInt: fits = textToUInt64(value, u) && u <= std::numeric_limits<unsigned>::max(); break;
			case UInt64: fits = textToUInt64(value, u); break;
			case Float:
			case Double: fits = textToDouble(value, d); break;
			case Vector:
			case Matrix: fits = isNumberList(value); break;
			default: break;
			}
			if (!fits)
				return "it takes " + typeText(e);
			// A hidden entry belongs to the choice that made it (a stream kind's message type):
			// it keeps its value unless it offers others.
			if (isHidden(e) && !choices && value != e.value)
				return "it is fixed at '" + e.value + "'";
			const auto list = findAttribute(e.attributes, "rosList");
			if (list && *list == "topic" && !value.empty() && !isRosTopicName(value))
				return "it takes a ROS topic name (letters, digits and '_' between '/')";
			return {};
		}

		const Properties::Param* findEntry(const Properties& p, const std::string& name)
		{
			for (const auto& e : p.params())
				if (e.name == name)
					return &e;
			return nullptr;
		}

		void describeInto(const Properties& p, const std::string& prefix, const std::string& indent, std::string& out)
		{
			for (const auto& e : p.params())
			{
				if (isHidden(e) && !choicesOf(e))
					continue;
				out += indent + prefix + e.name + " = " + e.value;
				std::vector<std::string> notes;
				if (auto label = PropertiesDetail::findAttribute(e.attributes, "label"))
					notes.push_back(*label);
				notes.push_back(optionalEntryText(p, e.name).value_or(typeText(e)));
				for (size_t i = 0; i < notes.size(); ++i)
					out += (i == 0 ? "  (" : "; ") + notes[i] + (i + 1 == notes.size() ? ")" : "");
				out += "\n";
			}
			for (const auto& [name, text] : optionalEntries(p))
				if (!p.hasParam(name))
					out += indent + prefix + name + " = (not set)  (" + text + ")\n";
			for (const Properties* sub : p.subPropertiesList())
				describeInto(*sub, prefix + sub->name() + "/", indent, out);
		}

		/// The record that holds the entry the path names; null when a part is missing.
		const Properties* holderOf(const Properties& root, const std::vector<std::string>& parts)
		{
			const Properties* at = &root;
			for (size_t i = 0; at && i + 1 < parts.size(); ++i)
				at = at->subProperties(parts[i]);
			return at;
		}

		const Properties* findPath(const Properties& root, const std::vector<std::string>& parts)
		{
			const Properties* at = holderOf(root, parts);
			return at && at->hasParam(parts.back()) ? at : nullptr;
		}

		/// Why a key was not taken: unknown, or (for a key the algorithm dropped again) also
		/// a value it could not read. The valid keys are those of the configuration with the
		/// optional parts nothing has set yet (the right spelling of a key inside one of them is
		/// among them), after the keys of an input/output algorithm.
		std::string unknownKey(Algorithm& algorithm, const std::string& key, const std::string& droppedValue = {})
		{
			expandOptionalParts(algorithm);
			Properties configuration;
			algorithm.configuration(&configuration);
			std::vector<std::string> valid = ioKeyNames(algorithm);
			for (const auto& path : keyPaths(configuration))
				valid.push_back(path);
			std::string text = "has no parameter '" + key + "'" + (droppedValue.empty() ? std::string() : " that takes '" + droppedValue + "'") +
				" (valid keys: " + (valid.empty() ? std::string("none") : joined(valid));
			if (const std::string more = ioKeysToCome(algorithm); !more.empty())
				text += "; " + more;
			return text + ")";
		}
	}

	bool looksLikeOption(const std::string& argument)
	{
		// "-1" and "-.5" are values.
		return argument.size() > 1 && argument[0] == '-' && !std::isdigit(static_cast<unsigned char>(argument[1])) && argument[1] != '.';
	}

	bool isKeyValue(const std::string& argument)
	{
		const auto eq = argument.find('=');
		return eq != std::string::npos && eq > 0;
	}

	std::vector<std::string> keyPaths(const Properties& configuration)
	{
		std::vector<std::string> out;
		collectPaths(configuration, "", out);
		return out;
	}

	std::string describeKeys(const Properties& configuration, const std::string& indent)
	{
		std::string out;
		describeInto(configuration, "", indent, out);
		return out;
	}

	std::string readArgumentFile(const std::string& path, std::vector<std::string>& keyValues)
	{
		std::ifstream in(path);
		if (!in)
			return "cannot read the configuration file '" + path + "'";
		int number = 0;
		for (std::string line; std::getline(in, line);)
		{
			++number;
			const auto first = line.find_first_not_of(" \t\r");
			if (first == std::string::npos || line[first] == '#')
				continue;
			line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
			if (!isKeyValue(line))
				return path + ":" + std::to_string(number) + ": expected KEY=VALUE, got '" + line + "'";
			keyValues.push_back(line);
		}
		return {};
	}

	std::string applyArguments(Algorithm& algorithm, const std::vector<std::string>& keyValues)
	{
		// Parameters first: one of them may rebuild the sub-properties (a kind choice), which
		// are read only afterwards.
		Properties parameters;
		std::vector<std::pair<std::string, std::string>> entries;
		for (const auto& kv : keyValues)
		{
			if (!isKeyValue(kv))
				return "expected KEY=VALUE, got '" + kv + "'";
			const auto eq = kv.find('=');
			const std::string key = kv.substr(0, eq);
			const std::string value = kv.substr(eq + 1);
			ParameterBase* param = algorithm.parameter(key);
			if (!param)
			{
				entries.emplace_back(key, value);
				continue;
			}
			// Check the value against the parameter's type, leaving the parameter as it was.
			const std::string previous = param->valueText();
			if (!param->setValueText(value))
				return "invalid value '" + value + "' for parameter '" + key + "'";
			param->setValueText(previous);
			Properties current;
			algorithm.configuration(&current);
			if (const auto* entry = findEntry(current, key))
				if (const std::string problem = valueProblem(*entry, value); !problem.empty())
					return "invalid value '" + value + "' for parameter '" + key + "': " + problem;
			parameters.setParamText(key, value, param->type());
		}
		if (!parameters.empty())
			algorithm.configure(&parameters);
		if (entries.empty())
			return {};

		Properties config;
		algorithm.configuration(&config);
		std::vector<std::vector<std::string>> written;
		for (const auto& [key, value] : entries)
		{
			std::vector<std::string> parts = split(key, "/");
			if (parts.empty())
				return unknownKey(algorithm, key);
			if (parts.size() == 1)
			{
				// A bare entry name: the one direct sub-properties that holds it.
				const Properties* holder = nullptr;
				for (const Properties* sub : config.subPropertiesList())
					if (sub->hasParam(key))
					{
						if (holder)
							return "'" + key + "' is ambiguous: name it as SUB/" + key;
						holder = sub;
					}
				if (!holder)
					return unknownKey(algorithm, key);
				parts.insert(parts.begin(), holder->name());
			}
			Properties* target = &config;
			for (size_t i = 0; i + 1 < parts.size(); ++i)
				target = target->subProperties(parts[i], true);
			if (const auto* entry = findEntry(*target, parts.back()))
			{
				if (const std::string problem = valueProblem(*entry, value); !problem.empty())
					return "invalid value '" + value + "' for '" + key + "': " + problem;
				target->setParamText(parts.back(), value);
			}
			else
				target->setParamText(parts.back(), value, PropertiesDetail::String);
			written.push_back(parts);
		}
		algorithm.configure(&config);

		// What the algorithm did not take up is not one of its keys.
		Properties after;
		algorithm.configuration(&after);
		for (size_t i = 0; i < written.size(); ++i)
		{
			const Properties* holder = findPath(after, written[i]);
			if (!holder)
			{
				// An entry its record names as optional is a key; the value was not one it reads.
				if (const Properties* record = holderOf(after, written[i]))
					if (const auto takes = optionalEntryText(*record, written[i].back()))
						return "invalid value '" + entries[i].second + "' for '" + entries[i].first + "': it takes " + *takes;
				return unknownKey(algorithm, entries[i].first, entries[i].second);
			}
			// An entry that came with a part created here has its type only now.
			if (const auto* entry = findEntry(*holder, written[i].back()))
				if (const std::string problem = valueProblem(*entry, entries[i].second); !problem.empty())
					return "invalid value '" + entries[i].second + "' for '" + entries[i].first + "': " + problem;
		}
		return {};
	}

	namespace
	{
		Properties* nodeOf(Properties& root, const Properties* wanted)
		{
			if (&root == wanted)
				return &root;
			for (Properties* child : root.subPropertiesList())
				if (Properties* found = nodeOf(*child, wanted))
					return found;
			return nullptr;
		}
	}

	void expandOptionalParts(Algorithm& algorithm)
	{
		// Each round adds the parts that configure looked for and did not find; the parts
		// those bring along are looked for in the next round.
		constexpr int kMaxDepth = 8;
		for (int round = 0; round < kMaxDepth; ++round)
		{
			Properties config;
			algorithm.configuration(&config);
			std::vector<std::pair<const Properties*, std::string>> missed;
			{
				MissedSubProperties recorder;
				algorithm.configure(&config);
				missed = recorder.missed;
			}
			bool added = false;
			for (const auto& [holder, name] : missed)
				if (Properties* node = nodeOf(config, holder))
				{
					bool present = false;
					for (const Properties* child : node->subPropertiesList())
						present = present || child->name() == name;
					if (!present)
					{
						node->addSubProperties(name);
						added = true;
					}
				}
			if (!added)
				return;
			algorithm.configure(&config);
		}
	}

	std::vector<Offer> offersOf(const std::string& choice, const DataList& data)
	{
		std::vector<Offer> offers;
		for (const auto* d : FactoryRegistry::get().algorithmDescriptors())
		{
			if ((data.empty() && !d->isIoAlgorithm) || !d->isCompatible || !d->isCompatible(data))
				continue;
			auto algorithm = FactoryRegistry::get().instantiateAlgorithm(d->id, data);
			if (!algorithm)
				continue;
			Properties p;
			algorithm->configuration(&p);
			for (const auto& param : p.params())
			{
				if (param.type != PropertiesDetail::Enum)
					continue;
				const auto values = PropertiesDetail::findAttribute(param.attributes, "values");
				if (!values)
					continue;
				for (const auto& alternative : split(*values, ",;"))
					if (choice.empty() || alternative == choice)
						offers.push_back({d->id, param.name, alternative});
			}
		}
		return offers;
	}
}
