// The process-wide registry: this program links no message package, so every type it finds was
// registered by a type-support library the registry opened by name.

#include <rosidl_runtime_cpp/type_support.hpp>
#include <rosidl_typesupport_introspection_cpp/message_introspection.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using rosidl_runtime_cpp::TypeSupportRegistry;

namespace
{
	// Splits the text at each '\n', cuts every line from its first '#', trims trailing spaces and
	// tabs, and keeps only lines left non-empty, each followed by '\n'; for example "# Debug\nbyte
	// DEBUG=10 \n\n" becomes "byte DEBUG=10\n".
	std::string strip_comments(const std::string& text)
	{
		std::string out, line;
		// A last line without '\n' ends at text.size(), and start then becomes size + 1, which
		// ends the loop.
		for (size_t start = 0; start < text.size();)
		{
			size_t end = text.find('\n', start);
			if (end == std::string::npos)
				end = text.size();
			line = text.substr(start, end - start);
			start = end + 1;
			const size_t hash = line.find('#');
			if (hash != std::string::npos)
				line.erase(hash);
			while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
				line.pop_back();
			// Blank lines and lines that held only a comment are dropped here, so the output never
			// contains an empty line.
			if (!line.empty())
				out += line + "\n";
		}
		return out;
	}
}

TEST(TypeSupportRegistry, LoadsPackagesByNameAndAcceptsBothNameForms)
{
	auto& registry = TypeSupportRegistry::instance();
	const auto* image = registry.find_message("sensor_msgs/msg/Image");
	ASSERT_NE(image, nullptr);
	EXPECT_STREQ(image->ros_name, "sensor_msgs/msg/Image");
	EXPECT_STREQ(image->dds_name, "sensor_msgs::msg::dds_::Image_");
	// The short form without the "msg" segment must give the very same pointer, not an equal copy.
	EXPECT_EQ(registry.find_message("sensor_msgs/Image"), image);
	// The library it came from is the one the plug-in's preloader opens by the same name.
	EXPECT_NE(dlopen("libsensor_msgs__rosidl_typesupport_fastrtps_cpp.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
	// Its dependencies came along.
	EXPECT_NE(registry.find_message("std_msgs/msg/Header"), nullptr);

	// A service entry carries its request and response message type supports.
	const auto* trigger = registry.find_service("std_srvs/srv/Trigger");
	ASSERT_NE(trigger, nullptr);
	EXPECT_EQ(registry.find_service("std_srvs/Trigger"), trigger);
	EXPECT_STREQ(trigger->request->dds_name, "std_srvs::srv::dds_::Trigger_Request_");
	EXPECT_STREQ(trigger->response->dds_name, "std_srvs::srv::dds_::Trigger_Response_");
	// The response type of a service is also found as a message, through the same pointer the
	// service holds.
	EXPECT_EQ(registry.find_message("std_srvs/srv/Trigger_Response"), trigger->response);
}

TEST(TypeSupportRegistry, UnknownAndMalformedNamesGiveNull)
{
	auto& registry = TypeSupportRegistry::instance();
	// Covers an unknown package, an unknown type in a known package, missing segments, an empty
	// name, an extra segment and an empty middle segment; each must give null, and the name is
	// printed on failure.
	for (const char* name : {"no_such_pkg/msg/Thing", "sensor_msgs/msg/NoSuchType", "sensor_msgs", "", "/",
	                         "sensor_msgs/", "/Image", "sensor_msgs/msg/x/Image", "sensor_msgs//Image"})
		EXPECT_EQ(registry.find_message(name), nullptr) << name;
	// A message name is not accepted where a service is asked for.
	EXPECT_EQ(registry.find_service("sensor_msgs/msg/Image"), nullptr);
}

TEST(TypeSupportRegistry, ConcurrentLookupsAgree)
{
	std::vector<std::thread> threads;
	// Each thread writes only its own slot, so no lock is needed, and the joins below make the
	// writes visible before they are read.
	std::vector<const rosidl_runtime_cpp::MessageTypeSupport*> found(8);
	for (size_t i = 0; i < found.size(); ++i)
		threads.emplace_back([&found, i] {
			// Odd indices use the full name and even ones the short form, so both forms race on
			// the first load.
			found[i] = TypeSupportRegistry::instance().find_message(i % 2 ? "rcl_interfaces/msg/Log" : "rcl_interfaces/Log");
		});
	for (auto& t : threads)
		t.join();
	// All eight must hold one pointer, which shows concurrent first lookups did not register the
	// type twice.
	ASSERT_NE(found[0], nullptr);
	for (const auto* f : found)
		EXPECT_EQ(f, found[0]);
}

TEST(TypeSupportRegistry, AddAndRemove)
{
	auto& registry = TypeSupportRegistry::instance();
	// Only the two names are set; the definition is empty and every other field is null, which is
	// enough for lookups.
	rosidl_runtime_cpp::MessageTypeSupport fake{"local_only_msgs/msg/Fake", "local_only_msgs::msg::dds_::Fake_", "",
	                                            nullptr, nullptr, nullptr, nullptr};
	registry.add(&fake);
	EXPECT_EQ(registry.find_message("local_only_msgs/Fake"), &fake);
	// The fake lives on the stack, so it is removed before the test returns; afterwards neither
	// name form finds it.
	registry.remove(&fake);
	EXPECT_EQ(registry.find_message("local_only_msgs/msg/Fake"), nullptr);
}

TEST(TypeSupportRegistry, DefinitionTextMatchesWhatRos2BagRecordsWrite)
{
	// The schema rosbag2 stored for rcl_interfaces/msg/Log in the recorded MCAP file, with the
	// comments and blank lines that our definitions leave out.
	const char* recorded =
	    "##\n## Severity level constants\n##\n\n# Debug\nbyte DEBUG=10\nbyte INFO=20\nbyte WARN=30\n"
	    "byte ERROR=40\nbyte FATAL=50\n\n##\n## Fields\n##\n# Timestamp\nbuiltin_interfaces/Time stamp\n"
	    "uint8 level\nstring name\nstring msg\nstring file\nstring function\nuint32 line\n"
	    "================================================================================\n"
	    "MSG: builtin_interfaces/Time\n# This message communicates ROS Time\n\nint32 sec\n\nuint32 nanosec\n";
	const auto* log = TypeSupportRegistry::instance().find_message("rcl_interfaces/msg/Log");
	ASSERT_NE(log, nullptr);
	// The registry's definition must equal the recorded schema once its comments and blank lines
	// are stripped.
	EXPECT_EQ(log->definition, strip_comments(recorded));

	const auto* tf = TypeSupportRegistry::instance().find_message("sensor_msgs/msg/CameraInfo");
	ASSERT_NE(tf, nullptr);
	const std::string text = tf->definition;
	// Eighty '=' and a newline: the line that opens each dependency's block.
	const std::string separator = std::string(80, '=') + "\n";
	// rfind with position 0 is a prefix test: the definition must begin with these two field
	// lines.
	EXPECT_EQ(text.rfind("std_msgs/Header header\nuint32 height\n", 0), 0u);
	for (const char* dep : {"MSG: std_msgs/Header\n", "MSG: builtin_interfaces/Time\n", "MSG: sensor_msgs/RegionOfInterest\n"})
	{
		const size_t at = text.find(separator + dep);
		EXPECT_NE(at, std::string::npos) << dep;
		// Searching again from one past the first hit must fail, so each dependency block appears
		// exactly once.
		EXPECT_EQ(text.find(separator + dep, at + 1), std::string::npos) << "listed twice: " << dep;
	}
}

TEST(TypeSupportRegistry, IntrospectionLibraryDescribesFields)
{
	// Opened from the plugins folder, by the name the plug-in's preloader uses. (A bare name would
	// not do here: under ASan the dlopen caller is the sanitizer runtime, without our run path.)
	const char* build_dir = std::getenv("TESSARYN_BUILD_DIR");
	// The build directory comes from the environment; without it the test stops here.
	ASSERT_NE(build_dir, nullptr);
	const std::string path = std::string(build_dir) + "/plugins/libsensor_msgs__rosidl_typesupport_introspection_cpp.so";
	void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(library, nullptr) << dlerror();
	using Lookup = const rosidl_typesupport_introspection_cpp::MessageMembers* (*)(const char*);
	// The library's lookup takes a full type name and returns its field description, or null for
	// an unknown type.
	auto lookup = reinterpret_cast<Lookup>(dlsym(library, "sensor_msgs__get_message_members"));
	ASSERT_NE(lookup, nullptr);
	EXPECT_EQ(lookup("sensor_msgs/msg/NoSuchType"), nullptr);
	const auto* info = lookup("sensor_msgs/msg/CameraInfo");
	ASSERT_NE(info, nullptr);
	EXPECT_STREQ(info->message_namespace_, "sensor_msgs::msg");
	EXPECT_STREQ(info->message_name_, "CameraInfo");
	// Asserted before indexing, since members_[10] is read below.
	ASSERT_EQ(info->member_count_, 11u);
	EXPECT_STREQ(info->members_[0].name_, "header");
	EXPECT_STREQ(info->members_[0].type_name_, "std_msgs/Header");
	EXPECT_STREQ(info->members_[4].name_, "d");
	EXPECT_TRUE(info->members_[4].is_array_);
	// An array flag with size 0 marks a sequence of any length.
	EXPECT_EQ(info->members_[4].array_size_, 0u);
	EXPECT_STREQ(info->members_[5].name_, "k");
	// A size of 9 with no upper-bound flag marks a fixed-size array.
	EXPECT_EQ(info->members_[5].array_size_, 9u);
	EXPECT_FALSE(info->members_[5].is_upper_bound_);
	EXPECT_STREQ(info->members_[10].type_name_, "sensor_msgs/RegionOfInterest");
	// Closed only after the last read of info, which points into the library.
	dlclose(library);
}
