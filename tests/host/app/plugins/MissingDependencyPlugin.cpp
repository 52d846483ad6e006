// Needs a plug-in nobody provides: the loader must refuse it without starting it.
#include "PluginExports.h"

#include <cstdlib>

namespace
{
	class MissingDependencyPlugin : public Tessaryn::TessarynLibPlugin
	{
	public:
		std::vector<std::string> dependencies() const override { return {"Tessaryn.Stream", "Tessaryn.Nonexistent"}; }
		int init() override { std::abort(); }
	};
}

TESSARYN_TEST_PLUGIN_EXPORTS(MissingDependencyPlugin, "Tessaryn.MissingDependency", TESSARYN_TEST_DESCRIPTOR)
