#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tessaryn
{
	using ByteBuffer = std::vector<std::uint8_t>;
}

namespace Tessaryn::Filesystem
{
	class File;

	/// A file-system path as the host writes it (forward slashes, no normalisation).
	class Path
	{
	public:
		Path() = default;
		Path(std::string text) : m_path(std::move(text)) {}
		Path(const char* text) : m_path(text) {}
		Path(std::filesystem::path p) : m_path(std::move(p)) {}

		std::string string() const { return m_path.string(); }
		operator std::string() const { return string(); }
		const std::filesystem::path& native() const { return m_path; }

		Path operator/(const Path& other) const { return Path(m_path / other.m_path); }
		Path parentPath() const { return Path(m_path.parent_path()); }
		Path parentDirectory() const { return parentPath(); }
		std::string filename() const { return m_path.filename().string(); }
		/// The extension without the dot ("db3"); empty when there is none.
		std::string extension() const;
		bool empty() const { return m_path.empty(); }
		bool exists() const;
		bool isFile() const;
		bool isDirectory() const;
		File asFile() const;

		bool operator==(const Path& other) const { return m_path == other.m_path; }
		bool operator!=(const Path& other) const { return !(*this == other); }

	private:
		std::filesystem::path m_path;
	};

	/// Thrown when a file cannot be read or written.
	class FileError : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	class File
	{
	public:
		File() = default;
		explicit File(Path path) : m_path(std::move(path)) {}

		const Path& path() const { return m_path; }
		Path parentPath() const { return m_path.parentPath(); }
		bool exists() const { return m_path.isFile(); }

		/// The whole content; throws FileError when the file cannot be read (a failure is
		/// never reported as empty data).
		ByteBuffer readBinary() const;
		std::string readText() const;
		/// As above, but an empty optional on failure.
		std::optional<ByteBuffer> tryReadBinary() const;
		/// Replaces the file's content; throws FileError on failure.
		void writeBinary(const ByteBuffer& data) const;
		void writeText(const std::string& text) const;

	private:
		Path m_path;
	};

	namespace Directory
	{
		bool exists(const Path& path);
	}
	bool createDirectories(const Path& path);
	/// The system's temporary directory (TMPDIR, else /tmp).
	Path tempDirectory();
	/// The user's configuration directory: XDG_CONFIG_HOME, else ~/.config.
	Path userConfigDirectory();
}
