// The package index on fake install prefixes in a temporary directory.

#include <ament_index_cpp/get_package_prefix.hpp>
#include <ament_index_cpp/get_package_share_directory.hpp>
#include <ament_index_cpp/get_package_share_path.hpp>
#include <ament_index_cpp/get_packages_with_prefixes.hpp>
#include <ament_index_cpp/get_resource.hpp>
#include <ament_index_cpp/get_resources.hpp>
#include <ament_index_cpp/get_search_paths.hpp>
#include <ament_index_cpp/has_resource.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace
{
	class PackageIndexTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Remembers whether the variable existed at all, not just its value, so TearDown can
			// unset it again instead of leaving it set to an empty string.
			if (const char* value = std::getenv("AMENT_PREFIX_PATH"))
				m_savedPath = value;
			// mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so after the
			// call pattern holds the name of the directory it created.
			std::string pattern = (fs::temp_directory_path() / "ament_index_XXXXXX").string();
			// A fatal assertion here stops SetUp, and gtest then skips the test body.
			ASSERT_NE(mkdtemp(pattern.data()), nullptr);
			m_root = pattern;
			// The prefixes are kept as strings because tests join them with ":" to build
			// AMENT_PREFIX_PATH.
			m_overlay = (m_root / "overlay").string();
			m_underlay = (m_root / "underlay").string();
			fs::create_directories(m_overlay);
			fs::create_directories(m_underlay);
		}

		// The variable is put back before the temporary tree is deleted, so the next test starts
		// from the original environment.
		void TearDown() override
		{
			if (m_savedPath)
				setenv("AMENT_PREFIX_PATH", m_savedPath->c_str(), 1);
			else
				unsetenv("AMENT_PREFIX_PATH");
			fs::remove_all(m_root);
		}

		static void setPrefixPath(const std::string& value) { setenv("AMENT_PREFIX_PATH", value.c_str(), 1); }

		// Creates <prefix>/share/ament_index/resource_index/<type>/<name> holding content; for
		// example addResource(m_overlay, "rviz_plugins", "tools", "x") gives
		// overlay/share/ament_index/resource_index/rviz_plugins/tools containing "x".
		static void addResource(const std::string& prefix, const std::string& type, const std::string& name, const std::string& content = "")
		{
			fs::path directory = fs::path(prefix) / "share/ament_index/resource_index" / type;
			fs::create_directories(directory);
			// The temporary stream writes and closes the file at the end of this statement, so the
			// file exists when the function returns.
			std::ofstream(directory / name) << content;
		}

		// A package is only an empty marker file of type "packages"; no share directory is
		// created.
		static void addPackage(const std::string& prefix, const std::string& name) { addResource(prefix, "packages", name); }

		fs::path m_root;
		std::string m_overlay;
		std::string m_underlay;
		// Empty when AMENT_PREFIX_PATH was unset before the test.
		std::optional<std::string> m_savedPath;
	};

	TEST_F(PackageIndexTest, SearchPathsKeepOrderAndDropEmptyMissingAndNonDirectoryEntries)
	{
		std::string file = (m_root / "plain_file").string();
		std::ofstream(file) << "x";
		// The value holds, in order, overlay, an empty entry, a nonexistent directory, a regular
		// file, underlay and a trailing empty entry; only the two real directories may survive, in
		// that order.
		setPrefixPath(m_overlay + "::" + (m_root / "missing").string() + ":" + file + ":" + m_underlay + ":");
		EXPECT_EQ(ament_index_cpp::get_search_paths(), (std::list<std::string>{m_overlay, m_underlay}));

		// Read again at every call.
		setPrefixPath(m_underlay);
		EXPECT_EQ(ament_index_cpp::get_search_paths(), (std::list<std::string>{m_underlay}));
	}

	// Each of the six lookups must throw a plain std::runtime_error whose message names
	// AMENT_PREFIX_PATH, once with the variable unset and once set to "".
	TEST_F(PackageIndexTest, EveryLookupThrowsRuntimeErrorWithoutPrefixPath)
	{
		const std::vector<std::pair<const char*, std::function<void()>>> lookups = {
			{"get_search_paths", [] { ament_index_cpp::get_search_paths(); }},
			{"get_package_prefix", [] { ament_index_cpp::get_package_prefix("pkg"); }},
			{"get_package_share_directory", [] { ament_index_cpp::get_package_share_directory("pkg"); }},
			{"get_resource",
				[]
				{
					std::string content;
					ament_index_cpp::get_resource("packages", "pkg", content);
				}},
			{"has_resource", [] { ament_index_cpp::has_resource("packages", "pkg"); }},
			{"get_resources", [] { ament_index_cpp::get_resources("packages"); }},
		};
		for (bool unset : {true, false})
		{
			if (unset)
				unsetenv("AMENT_PREFIX_PATH");
			else
				setPrefixPath("");
			for (const auto& [name, lookup] : lookups)
			{
				// Labels any failure with the lookup and the environment state that produced it.
				SCOPED_TRACE(std::string(name) + (unset ? " with AMENT_PREFIX_PATH unset" : " with AMENT_PREFIX_PATH empty"));
				// The PackageNotFoundError handler comes first, so a missing-package error is
				// reported as a failure even if that type also derives from std::runtime_error; an
				// exception of any other type escapes and fails the test.
				try
				{
					lookup();
					ADD_FAILURE() << "no exception";
				}
				catch (const ament_index_cpp::PackageNotFoundError&)
				{
					ADD_FAILURE() << "PackageNotFoundError instead of std::runtime_error";
				}
				catch (const std::runtime_error& error)
				{
					EXPECT_NE(std::string(error.what()).find("AMENT_PREFIX_PATH"), std::string::npos) << error.what();
				}
			}
		}
	}

	TEST_F(PackageIndexTest, FirstPrefixListingThePackageWins)
	{
		addPackage(m_overlay, "shadowed");
		addPackage(m_underlay, "shadowed");
		addPackage(m_underlay, "underlay_only");

		// With overlay first, "shadowed" resolves to the overlay, while "underlay_only" is still
		// found further down the list.
		setPrefixPath(m_overlay + ":" + m_underlay);
		EXPECT_EQ(ament_index_cpp::get_package_prefix("shadowed"), m_overlay);
		// The share directory is the prefix followed by "/share/<name>", returned as a string here
		// and as a filesystem path at the next line.
		EXPECT_EQ(ament_index_cpp::get_package_share_directory("shadowed"), m_overlay + "/share/shadowed");
		EXPECT_EQ(ament_index_cpp::get_package_share_path("shadowed"), fs::path(m_overlay) / "share" / "shadowed");
		EXPECT_EQ(ament_index_cpp::get_package_share_directory("underlay_only"), m_underlay + "/share/underlay_only");

		// Reversing the order makes the underlay win the same lookup.
		setPrefixPath(m_underlay + ":" + m_overlay);
		EXPECT_EQ(ament_index_cpp::get_package_share_directory("shadowed"), m_underlay + "/share/shadowed");

		// The map gives each package the prefix that wins under the current order, so "shadowed"
		// maps to the underlay here.
		EXPECT_EQ(ament_index_cpp::get_packages_with_prefixes(),
			(std::map<std::string, std::string>{{"shadowed", m_underlay}, {"underlay_only", m_underlay}}));
	}

	TEST_F(PackageIndexTest, ShareDirectoryIsNotNeededOnlyTheIndexEntry)
	{
		// A share directory without an index entry is not a package ...
		fs::create_directories(fs::path(m_overlay) / "share" / "unlisted");
		// ... and an index entry is enough even when the share directory is missing.
		addPackage(m_overlay, "listed");
		setPrefixPath(m_overlay);
		// Only the index entry makes a package: the bare share directory is not found, and
		// "listed" resolves without one.
		EXPECT_THROW(ament_index_cpp::get_package_prefix("unlisted"), ament_index_cpp::PackageNotFoundError);
		EXPECT_EQ(ament_index_cpp::get_package_prefix("listed"), m_overlay);
	}

	TEST_F(PackageIndexTest, MissingPackageRaisesPackageNotFoundErrorNamingPackageAndPrefixes)
	{
		addPackage(m_overlay, "present");
		setPrefixPath(m_overlay + ":" + m_underlay);
		try
		{
			ament_index_cpp::get_package_share_directory("absent");
			FAIL() << "no exception";
		}
		catch (const ament_index_cpp::PackageNotFoundError& error)
		{
			EXPECT_EQ(error.package_name, "absent");
			// The message lists every searched prefix in search order, separated by ", " and
			// enclosed in brackets.
			EXPECT_EQ(std::string(error.what()), "package 'absent' not found, searching: [" + m_overlay + ", " + m_underlay + "]");
		}
		// Callers that know only the standard exceptions catch it as std::out_of_range.
		EXPECT_THROW(ament_index_cpp::get_package_prefix("absent"), std::out_of_range);
	}

	TEST_F(PackageIndexTest, NamesThatAreNotOnePathComponentAreNeverFound)
	{
		// Reachable through "..": a file outside the packages index, and a nested file.
		addResource(m_overlay, "other", "secret");
		fs::create_directories(fs::path(m_overlay) / "share/ament_index/resource_index/packages/dir");
		std::ofstream(fs::path(m_overlay) / "share/ament_index/resource_index/packages/dir/nested") << "";
		addPackage(m_overlay, "real");
		setPrefixPath(m_overlay);

		// The names include a path into another resource type, nested and directory entries, "."
		// and "..", "./real" (which reaches an existing entry), and a 6-character string with an
		// embedded NUL, which the length argument keeps intact.
		for (const std::string& name : std::vector<std::string>{"../other/secret", "dir/nested", "dir", ".", "..", "./real", std::string("real\0x", 6)})
		{
			SCOPED_TRACE(name);
			EXPECT_THROW(ament_index_cpp::get_package_prefix(name), ament_index_cpp::PackageNotFoundError);
			EXPECT_FALSE(ament_index_cpp::has_resource("packages", name));
		}
		// The type argument is checked too: a type containing ".." cannot reach the "other"
		// directory.
		EXPECT_FALSE(ament_index_cpp::has_resource("packages/../other", "secret"));
		// "..", taken as a type, would name the index's parent directory, which holds the
		// resource_index directory itself; the result must still be empty.
		EXPECT_TRUE(ament_index_cpp::get_resources("..").empty());
	}

	TEST_F(PackageIndexTest, ResourcesCarryContentAndPrefix)
	{
		addResource(m_overlay, "rviz_plugins", "tools", "overlay content\n");
		addResource(m_underlay, "rviz_plugins", "tools", "underlay content\n");
		addResource(m_underlay, "rviz_plugins", "displays", "");
		// A hidden file and a subdirectory are added to check that neither is reported as a
		// resource.
		addResource(m_underlay, "rviz_plugins", ".hidden", "");
		fs::create_directories(fs::path(m_underlay) / "share/ament_index/resource_index/rviz_plugins/subdir");
		setPrefixPath(m_overlay + ":" + m_underlay);

		std::string content;
		std::string prefix;
		// The prefix out-parameter receives the first prefix that has the entry, so the overlay's
		// content and prefix win over the underlay's.
		ASSERT_TRUE(ament_index_cpp::get_resource("rviz_plugins", "tools", content, &prefix));
		EXPECT_EQ(content, "overlay content\n");
		EXPECT_EQ(prefix, m_overlay);
		EXPECT_FALSE(ament_index_cpp::get_resource("rviz_plugins", "absent", content));

		// "displays" exists only in the underlay, so the prefix reported is the underlay's.
		EXPECT_TRUE(ament_index_cpp::has_resource("rviz_plugins", "displays", &prefix));
		EXPECT_EQ(prefix, m_underlay);
		EXPECT_FALSE(ament_index_cpp::has_resource("rviz_plugins", "subdir"));

		// Each listed name maps to its winning prefix; ".hidden" and "subdir" are absent from the
		// map.
		EXPECT_EQ(ament_index_cpp::get_resources("rviz_plugins"),
			(std::map<std::string, std::string>{{"tools", m_overlay}, {"displays", m_underlay}}));
		EXPECT_TRUE(ament_index_cpp::get_resources("no_such_type").empty());
	}

	TEST_F(PackageIndexTest, EmptyResourceTypeOrNameIsRejected)
	{
		setPrefixPath(m_overlay);
		std::string content;
		// An empty type or name is a usage error and raises std::runtime_error, not a false
		// return.
		EXPECT_THROW(ament_index_cpp::get_resource("", "x", content), std::runtime_error);
		EXPECT_THROW(ament_index_cpp::get_resource("packages", "", content), std::runtime_error);
		EXPECT_THROW(ament_index_cpp::has_resource("", "x"), std::runtime_error);
		EXPECT_THROW(ament_index_cpp::get_resources(""), std::runtime_error);
		// As upstream: an empty package name is a usage error, not a missing package.
		try
		{
			ament_index_cpp::get_package_prefix("");
			FAIL() << "no exception";
		}
		catch (const ament_index_cpp::PackageNotFoundError&)
		{
			FAIL() << "PackageNotFoundError for an empty name";
		}
		catch (const std::runtime_error&)
		{
		}
	}
}
