// Depends on the test plug-in: its start succeeds only when that plug-in was started first.
#include "PluginExports.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>

namespace
{
	class DependentPlugin : public Tessaryn::TessarynLibPlugin
	{
	public:
		std::string description() const override { return "Needs the host test plug-in."; }
		std::vector<std::string> dependencies() const override { return {"Tessaryn.HostTest", "Tessaryn.RGB-D"}; }
		int init() override { return Tessaryn::FactoryRegistry::get().algorithmDescriptor("Test.MakeImages") ? 0 : 1; }
	};
}

// "Aaa" sorts before the test plug-in, so the loader must reorder to honour the dependency.
TESSARYN_TEST_PLUGIN_EXPORTS(DependentPlugin, "Tessaryn.AaaDependent", TESSARYN_TEST_DESCRIPTOR)
