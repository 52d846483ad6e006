// The three symbols through which the host finds a test plug-in; DESCRIPTOR may differ per
// library to exercise the loader's checks.
#pragma once

#include <Tessaryn/Core/TessarynLibPlugin.h>

// extern "C" keeps the three names unmangled so dlsym can find them, and default visibility
// exports them even when symbols are hidden by default. The descriptor is declared extern before
// it is defined because a namespace-scope const object would otherwise have internal linkage and
// would not be exported. The object returned by tessarynCreatePlugin is handed to the caller.
#define TESSARYN_TEST_PLUGIN_EXPORTS(PluginClass, Id, Descriptor)                                          \
	extern "C"                                                                                             \
	{                                                                                                      \
		__attribute__((visibility("default"))) const char* tessarynPluginId() { return Id; }               \
		__attribute__((visibility("default"))) Tessaryn::TessarynLibPlugin* tessarynCreatePlugin()         \
		{                                                                                                  \
			return new PluginClass();                                                                      \
		}                                                                                                  \
		__attribute__((visibility("default"))) extern const char* const tessarynPluginDescriptor;          \
		const char* const tessarynPluginDescriptor = Descriptor;                                           \
	}

// Shared by every well-formed test plug-in. WrongHostPlugin spells out the same text with only
// hostversion changed. The empty pluginversion value is what the loader test checks through the
// last 14 characters.
#define TESSARYN_TEST_DESCRIPTOR "__TESSARYN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion="
