#pragma once

#include <Tessaryn/Util/Filesystem.h>
#include <Tessaryn/Util/Hashing.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QComboBox;

namespace Tessaryn::ROS
{
	// ---- ROS message type names ----------------------------------------------------------------

	/// A ROS message type name in the short form "package/Type". Names from the ROS graph
	/// ("package/msg/Type"), from bags and from our own constants all reduce to that form, so
	/// they compare equal and key hash maps alike. The text is not validated otherwise; the
	/// empty name stands for no type.
	class ROSTypeName
	{
	public:
		ROSTypeName(const std::string& name); // NOLINT: converts implicitly, like the texts it stands for
		ROSTypeName(const char* name);		  // NOLINT

		/// The short form.
		operator std::string() const { return m_ros1Name; }
		/// The ROS 2 form "package/msg/Type".
		std::string ros2Name() const;

		/// The short form; public so that hash maps can hash by it (`ROSTypeNameHasher`).
		std::string m_ros1Name;
	};

	bool operator==(const ROSTypeName& a, const ROSTypeName& b);
	inline bool operator!=(const ROSTypeName& a, const ROSTypeName& b) { return !(a == b); }

	/// The hasher of every hash map keyed by a type name (with std::equal_to<ROSTypeName>).
	using ROSTypeNameHasher = Tessaryn::Hashing::GenericHasher<ROSTypeName, &ROSTypeName::m_ros1Name>;

	// ---- Package paths, xacro and small utilities ----------------------------------------------

	/// Splits "package://<name>/<path inside the package>" into the package name and the inner
	/// path (possibly empty). Every occurrence of the prefix is dropped first. Empty for a text
	/// that does not start with "package://" or has no "/" after the package name.
	std::optional<std::pair<std::string, std::string>> extractPackageNameAndPath(const std::string& path);

	/// The file a "package://" path names: the inner path below the package's share directory
	/// from the ROS package index. Whether the file exists is not checked. Empty for a text
	/// that is no package path (no log line); empty after a log line for an unknown package,
	/// an empty package name, and an inner path that is absolute or leaves the share directory.
	/// Other errors of the package index (such as an unset AMENT_PREFIX_PATH) are thrown on.
	std::optional<Filesystem::Path> pathToROSFile(const std::string& path);

	/// The arguments a xacro file declares (`<xacro:arg name=".." default=".."/>` children of
	/// its "robot" element): name -> default value, or "no default". Empty when the file does
	/// not exist. Throws boost::property_tree::ptree_error (its xml_parser_error or
	/// ptree_bad_path) for a file that is not XML, has no "robot" element, or declares an
	/// argument without a name.
	std::optional<std::unordered_map<std::string, std::string>> getXacroArgs(const Filesystem::Path& xacroFile);

	/// Expands a xacro file by running the installed ROS xacro script with the system Python
	/// interpreter, `xacroArgs` (such as "name:=value") before the file, each as an argument of
	/// its own. Blocks until the child has ended. Returns its standard output unchanged (blank
	/// lines and line ends included) when it exits with status 0 and wrote something; what it
	/// wrote to standard error is then logged as a warning. Empty, after log lines, when the
	/// file or script is missing, the child cannot start, or it fails.
	std::optional<std::string> loadXacroFile(const Filesystem::Path& xacroFile, const std::vector<std::string>& xacroArgs);

	/// Makes the entry whose text is exactly `text` (UTF-8) current, appending it first when
	/// the box has none.
	void selectOrAddToComboBox(QComboBox* box, const std::string& text);

	/// Replaces the entries of the box with `items` (UTF-8), sorted byte-wise when `sort`.
	void resetComboBoxAlternatives(QComboBox* box, const std::vector<std::string>& items, bool sort);

	/// Logs LD_LIBRARY_PATH and the plug-in library's own run-time search path (RPATH, else
	/// RUNPATH), to diagnose which libraries it picks up.
	void printRunpaths();
}
