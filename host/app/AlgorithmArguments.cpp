#include "AlgorithmArguments.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/ParameterBase.h>
#include <Tessaryn/Config/Properties.h>

#include <fstream>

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

		void collectPaths(const Properties& p, const std::string& prefix, std::vector<std::string>& out)
		{
			for (const auto& e : p.params())
				out.push_back(prefix + e.name);
			for (const Properties* sub : p.subPropertiesList())
				collectPaths(*sub, prefix + sub->name() + "/", out);
		}

		void describeInto(const Properties& p, const std::string& prefix, const std::string& indent, std::string& out)
		{
			for (const auto& e : p.params())
			{
				out += indent + prefix + e.name + " = " + e.value;
				std::vector<std::string> notes;
				if (auto label = PropertiesDetail::findAttribute(e.attributes, "label"))
					notes.push_back(*label);
				if (auto list = PropertiesDetail::findAttribute(e.attributes, "rosList"))
				{
					auto type = PropertiesDetail::findAttribute(e.attributes, "rosMessageType");
					notes.push_back(*list == "topic" ? "a topic" + (type ? " of type " + *type : std::string()) : "a TF frame");
				}
				else if (auto values = PropertiesDetail::findAttribute(e.attributes, "values"))
					notes.push_back("one of: " + *values);
				for (size_t i = 0; i < notes.size(); ++i)
					out += (i == 0 ? "  (" : "; ") + notes[i] + (i + 1 == notes.size() ? ")" : "");
				out += "\n";
			}
			for (const Properties* sub : p.subPropertiesList())
				describeInto(*sub, prefix + sub->name() + "/", indent, out);
		}

		const Properties* findPath(const Properties& root, const std::vector<std::string>& parts)
		{
			const Properties* at = &root;
			for (size_t i = 0; at && i + 1 < parts.size(); ++i)
				at = at->subProperties(parts[i]);
			return at && at->hasParam(parts.back()) ? at : nullptr;
		}

		/// Why a key was not taken: unknown, or (for a key the algorithm dropped again) also
		/// a value it could not read.
		std::string unknownKey(const std::string& key, const Properties& configuration, const std::string& droppedValue = {})
		{
			std::string valid;
			for (const auto& path : keyPaths(configuration))
				valid += (valid.empty() ? "" : ", ") + path;
			return "has no parameter '" + key + "'" + (droppedValue.empty() ? std::string() : " that takes '" + droppedValue + "'") + " (valid keys: " +
				(valid.empty() ? "none" : valid) + ")";
		}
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
			parameters.setParamText(key, value, param->type());
		}
		if (!parameters.empty())
			algorithm.configure(&parameters);
		if (entries.empty())
			return {};

		Properties config;
		algorithm.configuration(&config);
		const Properties before = config;
		std::vector<std::vector<std::string>> written;
		for (const auto& [key, value] : entries)
		{
			std::vector<std::string> parts = split(key, "/");
			if (parts.empty())
				return unknownKey(key, before);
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
					return unknownKey(key, before);
				parts.insert(parts.begin(), holder->name());
			}
			Properties* target = &config;
			for (size_t i = 0; i + 1 < parts.size(); ++i)
				target = target->subProperties(parts[i], true);
			if (target->hasParam(parts.back()))
				target->setParamText(parts.back(), value);
			else
				target->setParamText(parts.back(), value, PropertiesDetail::String);
			written.push_back(parts);
		}
		algorithm.configure(&config);

		// What the algorithm did not take up is not one of its keys.
		Properties after;
		algorithm.configuration(&after);
		for (size_t i = 0; i < written.size(); ++i)
			if (!findPath(after, written[i]))
				return unknownKey(entries[i].first, before, entries[i].second);
		return {};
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
