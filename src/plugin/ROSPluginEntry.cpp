// The three symbols through which the host finds and creates the plug-in.
#include <Tessaryn/Core/TessarynLibPlugin.h>

namespace Tessaryn::ROS
{
	// The plug-in object the host creates; it adds only an id and a description to
	// TessarynLibPlugin.
	class ROSPlugin : public TessarynLibPlugin
	{
	public:
		static const char* id() { return "Tessaryn.ROS"; }
		std::string description() const override { return "Plugin for ROS and MoveIt integration."; }
	};
}

extern "C"
{
	__attribute__((visibility("default"))) const char* tessarynPluginId() { return Tessaryn::ROS::ROSPlugin::id(); }

	// Creates the plug-in on the heap and hands the pointer to the caller.
	__attribute__((visibility("default"))) Tessaryn::TessarynLibPlugin* tessarynCreatePlugin()
	{
		return new Tessaryn::ROS::ROSPlugin();
	}

	// Declared extern with default visibility so the constant text is exported under its C name.
	__attribute__((visibility("default"))) extern const char* const tessarynPluginDescriptor;
	const char* const tessarynPluginDescriptor =
		"__TESSARYN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=";
}
