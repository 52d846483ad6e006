#pragma once

#include <string>
#include <vector>

namespace Tessaryn
{
	class Algorithm;
}

namespace Tessaryn::HostApp
{
	/// Applies KEY=VALUE arguments to an algorithm. KEY names one of its parameters, or an
	/// entry of its sub-properties: "Sub/entry", or just "entry" when exactly one
	/// sub-properties holds it. Top-level values are checked against the parameter's type.
	/// Parameters are applied first, then the sub-properties entries as they are after that
	/// (a parameter may rebuild them). Returns an empty text on success, else why not.
	std::string applyArguments(Algorithm& algorithm, const std::vector<std::string>& keyValues);

	/// Whether the argument has the form KEY=VALUE.
	bool isKeyValue(const std::string& argument);

	/// IO algorithms that accept no data and offer `choice` in a list parameter (type 9, the
	/// alternatives in its "values" attribute): (algorithm id, parameter name).
	struct Offer
	{
		std::string algorithmId;
		std::string parameter;
		std::string choice;
	};
	std::vector<Offer> offersOf(const std::string& choice);
}
