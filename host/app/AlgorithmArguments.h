#pragma once

#include <string>
#include <vector>

namespace Tessaryn
{
	class Algorithm;
	class DataList;
	class Properties;
}

namespace Tessaryn::HostApp
{
	/// Applies KEY=VALUE arguments to an algorithm. KEY names one of its parameters, or an
	/// entry of its (nested) sub-properties by its path "Sub/.../entry", or just "entry" when
	/// exactly one direct sub-properties holds it. Top-level values are checked against the
	/// parameter's type. Parameters are applied first, then the sub-properties entries as they
	/// are after that (a parameter may rebuild them). A path may name sub-properties that do
	/// not exist yet (an optional part of a nested record); the entry counts as accepted when
	/// the algorithm's configuration holds it after configuring. Returns an empty text on
	/// success, else why not; an unknown key's error names the valid ones.
	std::string applyArguments(Algorithm& algorithm, const std::vector<std::string>& keyValues);

	/// Whether the argument has the form KEY=VALUE.
	bool isKeyValue(const std::string& argument);

	/// Whether the argument is written as an option ("--name", "-x"); a negative number is not.
	bool looksLikeOption(const std::string& argument);

	/// The KEY=VALUE lines of a configuration file (blank lines and lines starting with '#'
	/// are skipped), appended to `keyValues`. Returns an empty text on success, else why not.
	std::string readArgumentFile(const std::string& path, std::vector<std::string>& keyValues);

	/// Every key the configuration offers: its parameters, then "Sub/.../entry" paths; an
	/// entry a record writes only once it is set counts when the record names it (attribute
	/// "optionalEntry.NAME", its value what the entry takes).
	std::vector<std::string> keyPaths(const Properties& configuration);

	/// Configures the algorithm with every optional part of its nested configuration that its
	/// `configure` looks for (a tracking source, say), empty, so that its configuration shows
	/// them with their defaults: what `run ID --help` lists. The algorithm is changed by it.
	void expandOptionalParts(Algorithm& algorithm);

	/// One line per key of the configuration: path, value, and the label and list kind its
	/// attributes name.
	std::string describeKeys(const Properties& configuration, const std::string& indent);

	/// Algorithms that accept `data` (for input/output algorithms on no data: only those) and
	/// offer `choice` in a list parameter (type 9, the alternatives in its "values" attribute):
	/// (algorithm id, parameter name). An empty choice lists every alternative.
	struct Offer
	{
		std::string algorithmId;
		std::string parameter;
		std::string choice;
	};
	std::vector<Offer> offersOf(const std::string& choice, const DataList& data);
}
