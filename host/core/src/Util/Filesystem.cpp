/*
 * Wraps std::filesystem paths with queries that report false instead of throwing. Files get
 * whole-file binary and text reads, and truncating writes, which throw FileError on failure. Also
 * finds the temp and user config directories from environment variables.
 */
#include <Tessaryn/Util/Filesystem.h>

#include <Tessaryn/Util/Platform.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace Tessaryn::Filesystem
{
	std::string Path::extension() const
	{
		auto ext = m_path.extension().string();
		// Drops the leading dot, so "scan.nii" gives "nii"; a path with no extension gives an
		// empty string.
		return ext.empty() ? ext : ext.substr(1);
	}

	bool Path::exists() const
	{
		std::error_code ec;
		// The error_code overload turns filesystem errors into a false result instead of an
		// exception.
		return std::filesystem::exists(m_path, ec);
	}

	bool Path::isFile() const
	{
		std::error_code ec;
		return std::filesystem::is_regular_file(m_path, ec);
	}

	bool Path::isDirectory() const
	{
		std::error_code ec;
		return std::filesystem::is_directory(m_path, ec);
	}

	File Path::asFile() const { return File(*this); }

	std::optional<ByteBuffer> File::tryReadBinary() const
	{
		std::ifstream in(m_path.native(), std::ios::binary);
		// A directory is rejected even if the stream opened.
		if (!in || m_path.isDirectory())
			return std::nullopt;
		ByteBuffer data;
		char buf[65536];
		// Reads in 64 KiB chunks. The gcount check keeps the last partial chunk, whose read sets
		// failbit.
		while (in.read(buf, sizeof(buf)) || in.gcount() > 0)
			data.insert(data.end(), buf, buf + in.gcount());
		if (in.bad())
			return std::nullopt;
		return data;
	}

	ByteBuffer File::readBinary() const
	{
		auto data = tryReadBinary();
		if (!data)
			throw FileError("Cannot read file " + m_path.string() + ": " + std::strerror(errno));
		return std::move(*data);
	}

	std::string File::readText() const
	{
		auto data = readBinary();
		return std::string(data.begin(), data.end());
	}

	void File::writeBinary(const ByteBuffer& data) const
	{
		std::ofstream out(m_path.native(), std::ios::binary | std::ios::trunc);
		if (!out)
			throw FileError("Cannot write file " + m_path.string() + ": " + std::strerror(errno));
		out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
		out.flush();
		if (!out)
			throw FileError("Cannot write file " + m_path.string());
	}

	void File::writeText(const std::string& text) const { writeBinary(ByteBuffer(text.begin(), text.end())); }

	bool Directory::exists(const Path& path) { return path.isDirectory(); }

	bool createDirectories(const Path& path)
	{
		std::error_code ec;
		std::filesystem::create_directories(path.native(), ec);
		// create_directories reports no error for a directory that already exists, so true means
		// the directory exists afterwards.
		return !ec && path.isDirectory();
	}

	Path tempDirectory()
	{
		const auto tmp = Platform::getEnvironmentVariable("TMPDIR");
		// Falls back to /tmp when TMPDIR is unset or empty.
		return Path(tmp.empty() ? std::string("/tmp") : tmp);
	}

	Path userConfigDirectory()
	{
		const auto xdg = Platform::getEnvironmentVariable("XDG_CONFIG_HOME");
		if (!xdg.empty())
			return Path(xdg);
		// Without XDG_CONFIG_HOME, uses .config under HOME.
		return Path(Platform::getEnvironmentVariable("HOME", "/tmp")) / ".config";
	}
}
