/*
 * Maps ROS type names to message and service type-support objects that libraries register through
 * add and withdraw through remove. A lookup first turns the name into "pkg/kind/Type" and checks
 * the table under `mutex`. On a miss it tries once per package to load that package's type-support
 * library, with `mutex` released, and then looks again. All state lives in a heap Impl reached
 * through impl().
 */
#include <rosidl_runtime_cpp/type_support.hpp>

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <set>

namespace rosidl_runtime_cpp
{
	namespace
	{
		struct TypeName
		{
			std::string package;
			std::string full;  // "pkg/<kind>/Type"
		};

		/// "pkg/msg/Type" or "pkg/Type" -> package and the long form; false when malformed.
		bool parse_type_name(const std::string& name, const char* default_kind, TypeName& out)
		{
			const size_t first = name.find('/');
			// Rejects a name with no slash, one with an empty package ("/Type"), or one that ends
			// in a slash.
			if (first == std::string::npos || first == 0)
				return false;
			const size_t last = name.rfind('/');
			if (last == name.size() - 1)
				return false;
			out.package = name.substr(0, first);
			// Example with kind "msg": "geometry_msgs/Point" becomes "geometry_msgs/msg/Point",
			// and a name already in the long form is kept. "a//b" and "a/b/c/d" fail the
			// middle-segment test and are rejected.
			if (first == last)
				out.full = out.package + "/" + default_kind + name.substr(first);
			else if (name.find('/', first + 1) == last && last > first + 1)
				out.full = name;
			else
				return false;
			return true;
		}

		/// Folder of this library's sibling plugins/ folder, where the build puts type-support libraries.
		std::string sibling_plugin_dir()
		{
			Dl_info info{};
			// dladdr on a function of this file yields the path of the shared object that contains
			// it. An empty result makes load_package skip its second attempt.
			if (dladdr(reinterpret_cast<void*>(&sibling_plugin_dir), &info) == 0 || info.dli_fname == nullptr)
				return {};
			std::string path = info.dli_fname;
			const size_t slash = path.rfind('/');
			if (slash == std::string::npos)
				return "../plugins";
			return path.substr(0, slash) + "/../plugins";
		}
	}

	struct TypeSupportRegistry::Impl
	{
		std::mutex mutex;
		std::map<std::string, const MessageTypeSupport*> messages;
		std::map<std::string, const ServiceTypeSupport*> services;
		// Serialises library loading; never held while `mutex` is wanted by a loading library.
		std::mutex load_mutex;
		std::set<std::string> tried_packages;

		void load_package(const std::string& package)
		{
			std::lock_guard<std::mutex> load_lock(load_mutex);
			// A package is tried at most once, whether or not its library loaded, so later misses
			// for an unknown type cost only a set lookup.
			if (!tried_packages.insert(package).second)
				return;
			const std::string file = "lib" + package + "__rosidl_typesupport_fastrtps_cpp.so";
			// The bare file name goes through the dynamic loader's usual search path, and RTLD_NOW
			// resolves every symbol at load time. If that fails, the plugins folder next to this
			// library is tried.
			if (dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr)
				return;
			const std::string dir = sibling_plugin_dir();
			if (!dir.empty())
				dlopen((dir + "/" + file).c_str(), RTLD_NOW | RTLD_GLOBAL);
		}

		template <typename Support>
		const Support* find(std::map<std::string, const Support*>& table, const std::string& type_name,
		                    const char* kind)
		{
			TypeName name;
			if (!parse_type_name(type_name, kind, name))
				return nullptr;
			{
				std::lock_guard<std::mutex> lock(mutex);
				auto it = table.find(name.full);
				if (it != table.end())
					return it->second;
			}
			// Runs with `mutex` released, because a library that registers while loading calls
			// add, which locks `mutex` itself.
			load_package(name.package);
			std::lock_guard<std::mutex> lock(mutex);
			auto it = table.find(name.full);
			return it == table.end() ? nullptr : it->second;
		}
	};

	TypeSupportRegistry& TypeSupportRegistry::instance()
	{
		static TypeSupportRegistry registry;
		return registry;
	}

	TypeSupportRegistry::Impl& TypeSupportRegistry::impl()
	{
		// Never destroyed: type-support libraries unregister from their own static destructors,
		// which may run after this library's.
		static Impl* impl = new Impl;
		return *impl;
	}

	void TypeSupportRegistry::add(const MessageTypeSupport* support)
	{
		std::lock_guard<std::mutex> lock(impl().mutex);
		// emplace keeps an existing entry with the same name, so the first registration wins.
		impl().messages.emplace(support->ros_name, support);
	}

	void TypeSupportRegistry::add(const ServiceTypeSupport* support)
	{
		std::lock_guard<std::mutex> lock(impl().mutex);
		impl().services.emplace(support->ros_name, support);
	}

	void TypeSupportRegistry::remove(const MessageTypeSupport* support)
	{
		std::lock_guard<std::mutex> lock(impl().mutex);
		auto it = impl().messages.find(support->ros_name);
		// Erases only when the entry is this very object. Removing a support that lost to an
		// earlier duplicate therefore leaves the winner registered.
		if (it != impl().messages.end() && it->second == support)
			impl().messages.erase(it);
	}

	void TypeSupportRegistry::remove(const ServiceTypeSupport* support)
	{
		std::lock_guard<std::mutex> lock(impl().mutex);
		auto it = impl().services.find(support->ros_name);
		if (it != impl().services.end() && it->second == support)
			impl().services.erase(it);
	}

	const MessageTypeSupport* TypeSupportRegistry::find_message(const std::string& type_name)
	{
		return impl().find(impl().messages, type_name, "msg");
	}

	const ServiceTypeSupport* TypeSupportRegistry::find_service(const std::string& type_name)
	{
		return impl().find(impl().services, type_name, "srv");
	}
}
