#include "AlgorithmArguments.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/ParameterBase.h>
#include <Tessaryn/Config/Properties.h>

namespace Tessaryn::HostApp
{
	namespace
	{
		std::vector<std::string> alternatives(const std::string& text)
		{
			std::vector<std::string> out;
			std::string current;
			for (char c : text)
			{
				if (c == ',' || c == ';')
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
	}

	bool isKeyValue(const std::string& argument)
	{
		const auto eq = argument.find('=');
		return eq != std::string::npos && eq > 0;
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
		for (const auto& [key, value] : entries)
		{
			Properties* target = nullptr;
			std::string entry = key;
			if (const auto slash = key.rfind('/'); slash != std::string::npos)
			{
				target = config.subProperties(key.substr(0, slash));
				entry = key.substr(slash + 1);
				if (!target || !target->hasParam(entry))
					return "has no parameter '" + key + "'";
			}
			else
			{
				for (Properties* sub : config.subPropertiesList())
					if (sub->hasParam(key))
					{
						if (target)
							return "'" + key + "' is ambiguous: name it as SUB/" + key;
						target = sub;
					}
				if (!target)
					return "has no parameter '" + key + "'";
			}
			target->setParamText(entry, value);
		}
		algorithm.configure(&config);
		return {};
	}

	std::vector<Offer> offersOf(const std::string& choice)
	{
		std::vector<Offer> offers;
		for (const auto* d : FactoryRegistry::get().algorithmDescriptors())
		{
			if (!d->isIoAlgorithm || !d->isCompatible || !d->isCompatible(DataList()))
				continue;
			auto algorithm = FactoryRegistry::get().instantiateAlgorithm(d->id, DataList());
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
				for (const auto& alternative : alternatives(*values))
					if (choice.empty() || alternative == choice)
						offers.push_back({d->id, param.name, alternative});
			}
		}
		return offers;
	}
}
