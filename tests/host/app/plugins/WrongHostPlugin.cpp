// Built for another host version: the loader must refuse it.
#include "PluginExports.h"

namespace
{
	class WrongHostPlugin : public Tessaryn::TessarynLibPlugin
	{
	public:
		int init() override { return 0; }
	};
}

TESSARYN_TEST_PLUGIN_EXPORTS(WrongHostPlugin, "Tessaryn.WrongHost",
	"__TESSARYN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=")
