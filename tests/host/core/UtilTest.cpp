/*
 * Checks utility helpers by example. The cases cover string splitting and joining, and file reads
 * that tell a missing file from an empty one. They also cover environment variables, library
 * lookup with overrides, a hasher built from one member, the path-handler registry and millisecond
 * timestamps. The Platform and PathHandler tests change process-wide state and undo it before they
 * end.
 */
#include <Tessaryn/Robotics/PathHandler.h>
#include <Tessaryn/Util/DateTime.h>
#include <Tessaryn/Util/Filesystem.h>
#include <Tessaryn/Util/Hashing.h>
#include <Tessaryn/Util/Platform.h>
#include <Tessaryn/Util/String.h>

#include <gtest/gtest.h>

#include <unordered_map>

using namespace Tessaryn;

TEST(String, SplitJoinAndReplace)
{
	// Empty pieces are dropped by default, so "/a::b:" yields "/a" and "b" and the trailing colon
	// adds nothing; passing true keeps the empty piece between the two colons.
	EXPECT_EQ(String::split("/a::b:", ":"), (std::vector<std::string>{"/a", "b"}));
	EXPECT_EQ(String::split("a::b", ":", true), (std::vector<std::string>{"a", "", "b"}));
	EXPECT_TRUE(String::split("", ":").empty());
	EXPECT_EQ(String::join({}, ":"), "");
	EXPECT_EQ(String::join({"a", "b"}, ":"), "a:b");
	EXPECT_EQ(String::replaceAllCopy("sensor_msgs/msg/Image", "/msg/", "/"), "sensor_msgs/Image");
	EXPECT_EQ(String::ltrimCopy("//node/param", "/"), "node/param");
	const std::string path = "/node//a/b";
	// The leading and the doubled slash add no parts, so "/node//a/b" gives node, a and b.
	const auto parts = String::splitRef(path, "/");
	ASSERT_EQ(parts.size(), 3u);
	EXPECT_EQ(parts[0], "node");
	EXPECT_TRUE(String::startsWith("package://pkg", "package://"));
	EXPECT_FALSE(String::startsWith("package:/pkg", "package://"));
}

TEST(Filesystem, FailedReadIsAFailureNotEmptyData)
{
	// The process id in the directory name keeps concurrent runs from sharing files.
	const auto dir = Filesystem::tempDirectory() / ("tessaryn-fs-" + std::to_string(::getpid()));
	ASSERT_TRUE(Filesystem::createDirectories(dir));
	const auto empty = dir / "empty.bin";
	empty.asFile().writeBinary({});
	EXPECT_TRUE(empty.asFile().readBinary().empty());
	// An empty file gives an engaged optional holding no bytes. A missing file or a directory
	// gives no value, and readBinary throws FileError for the missing file.
	EXPECT_TRUE(empty.asFile().tryReadBinary().has_value());
	EXPECT_THROW((dir / "missing.bin").asFile().readBinary(), Filesystem::FileError);
	EXPECT_FALSE((dir / "missing.bin").asFile().tryReadBinary().has_value());
	EXPECT_FALSE(dir.asFile().tryReadBinary().has_value()) << "a directory is no file";
	// extension returns the text after the dot, without the dot, and an empty string when there is
	// no dot.
	EXPECT_EQ(Filesystem::Path("bag/x.mcap").extension(), "mcap");
	EXPECT_EQ(Filesystem::Path("noext").extension(), "");
	std::filesystem::remove_all(dir.native());
}

TEST(Platform, EnvironmentAndLibraryPath)
{
	EXPECT_TRUE(Platform::setEnvironmentVariable("TESSARYN_TEST_VAR", "a:b"));
	EXPECT_EQ(Platform::getEnvironmentVariable("TESSARYN_TEST_VAR", "", false), "a:b");
	EXPECT_TRUE(Platform::unsetEnvironmentVariable("TESSARYN_TEST_VAR"));
	EXPECT_EQ(Platform::getEnvironmentVariable("TESSARYN_TEST_VAR", "fallback"), "fallback");

	const auto core = Platform::libraryPath("TessarynLib");
	// The name TessarynLib resolves to the libTessarynCore.so file, and that file must exist on
	// disk.
	EXPECT_NE(core.path().filename().find("libTessarynCore.so"), std::string::npos) << core.path().string();
	EXPECT_TRUE(core.path().exists());
	Platform::setLibraryPathOverride("TessarynLib", "/opt/fake/lib/libTessarynLib.so");
	// Two parentPath steps from /opt/fake/lib/libTessarynLib.so leave /opt/fake.
	EXPECT_EQ(Platform::libraryPath("TessarynLib").parentPath().parentPath().string(), "/opt/fake");
	// An empty override brings back the path that was found before the override was set.
	Platform::setLibraryPathOverride("TessarynLib", {});
	EXPECT_EQ(Platform::libraryPath("TessarynLib").path(), core.path());
	EXPECT_TRUE(Platform::libraryPath("DoesNotExist").path().empty());
}

namespace
{
	struct TypeName
	{
		std::string m_text;
		bool operator==(const TypeName& o) const { return m_text == o.m_text; }
	};
}

TEST(Hashing, GenericHasherHashesTheMember)
{
	Hashing::GenericHasher<TypeName, &TypeName::m_text> h;
	// GenericHasher hashes only the chosen member, so the result equals std::hash of that string;
	// with operator== this makes TypeName usable as an unordered_map key.
	EXPECT_EQ(h(TypeName{"sensor_msgs/Image"}), std::hash<std::string>{}("sensor_msgs/Image"));
	std::unordered_map<TypeName, int, Hashing::GenericHasher<TypeName, &TypeName::m_text>> map;
	map[{"a/B"}] = 1;
	EXPECT_EQ(map.count({"a/B"}), 1u);
}

TEST(PathHandler, RegistryKeepsACopyAndPicksTheAcceptingHandler)
{
	{
		Robotics::IO::PathHandler h;
		h.name = "Res";
		h.canHandle = [](const std::string& p) { return String::startsWith(p, "res://"); };
		h.resolve = [](const std::string& p) { return std::optional<Filesystem::Path>("/share/" + p.substr(6)); };
		h.read = [](const std::string&) { return std::optional<ByteBuffer>(ByteBuffer{1, 2}); };
		Robotics::IO::registerPathHandler(h);
	} // the caller's handler is gone; the registry holds its own copy
	EXPECT_EQ(Robotics::IO::resolvePath("res://a/b.stl")->string(), "/share/a/b.stl");
	EXPECT_EQ(Robotics::IO::readPath("res://x")->size(), 2u);
	// A path that no registered handler accepts comes back unchanged.
	EXPECT_EQ(Robotics::IO::resolvePath("/plain/file")->string(), "/plain/file");
	EXPECT_TRUE(Robotics::IO::unregisterPathHandler("Res"));
	EXPECT_FALSE(Robotics::IO::handlerFor("res://x").has_value());
}

TEST(DateTime, MillisecondsRoundTrip)
{
	const auto now = DateTime::currentMillisecondsSinceEpochUtc();
	EXPECT_GT(now, 1600000000000u);
	EXPECT_EQ(DateTime::timepointToTimestampMs(DateTime::timestampMsToTimepoint(1500)), 1500u);
	// 1500 ms prints as one second and 500 milliseconds past the epoch, with a Z suffix for UTC.
	EXPECT_EQ(DateTime::toIsoString(1500), "1970-01-01T00:00:01.500Z");
}
