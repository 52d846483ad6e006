/*
 * Keeps all settings groups of the process in one Properties tree mirroring a single text file, by
 * default Tessaryn/settings.conf in the user configuration directory. Each public call takes the
 * store's mutex and runs refresh, which rereads the file only when its path, presence,
 * modification time or size changed, so groups stored by other processes are picked up. Writers
 * change the tree and save it whole through a temporary file, fsync and rename. The format is line
 * based: header, nested begin/end groups with attr, param, default and pattr lines of '='-prefixed
 * percent-escaped tokens, then footer.
 */
#include <Tessaryn/Config/GlobalSettings.h>

#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Util/String.h>

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>

namespace Tessaryn
{
	namespace
	{
		const char* const kCategory = "Core.GlobalSettings";
		const char* const kHeader = "TessarynSettings 1";
		// The footer lets deserialize tell a complete file from a truncated one.
		const char* const kFooter = "end-of-settings";

		// Guarded by mutex: root is the parsed tree, and stamp, size, present and loadedPath
		// describe the file root was last read from or written to.
		struct Store
		{
			std::mutex mutex;
			std::optional<Filesystem::Path> overridePath;
			Properties root;
			bool loaded = false;
			std::filesystem::file_time_type stamp{};
			std::uintmax_t size = 0;
			bool present = false;
			std::string loadedPath;
		};

		Store& theStore()
		{
			static Store s;
			return s;
		}

		Filesystem::Path currentPath(const Store& s) { return s.overridePath ? *s.overridePath : GlobalSettings::defaultFilePath(); }

		// The '=' prefix keeps even an empty value a non-empty token that survives splitting on
		// spaces; "a b" becomes "=a%20b".
		std::string escape(const std::string& text)
		{
			std::string out = "=";
			for (char c : text)
			{
				switch (c)
				{
				case '%': out += "%25"; break;
				case ' ': out += "%20"; break;
				case '\n': out += "%0A"; break;
				case '\r': out += "%0D"; break;
				case '\t': out += "%09"; break;
				default: out += c;
				}
			}
			return out;
		}

		// Rejects a token without the leading '=' or with a '%' not followed by two hex digits;
		// "=a%20b" gives "a b".
		bool unescape(const std::string& token, std::string& out)
		{
			if (token.empty() || token[0] != '=')
				return false;
			out.clear();
			for (size_t i = 1; i < token.size(); ++i)
			{
				if (token[i] != '%')
				{
					out += token[i];
					continue;
				}
				if (i + 2 >= token.size())
					return false;
				const std::string hex = token.substr(i + 1, 2);
				if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) || !std::isxdigit(static_cast<unsigned char>(hex[1])))
					return false;
				out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
				i += 2;
			}
			return true;
		}

		// default and pattr lines follow their param line because deserialize accepts them only
		// for a parameter it has already read.
		void write(const Properties& p, std::ostringstream& out)
		{
			out << "begin " << escape(p.name()) << "\n";
			for (const auto& a : p.attributes())
				out << "attr " << escape(a.name) << " " << escape(a.value) << "\n";
			for (const auto& e : p.params())
			{
				// The type code is written unescaped, so deserialize takes the second argument of
				// a param line raw.
				out << "param " << escape(e.name) << " " << e.type << " " << escape(e.value) << "\n";
				if (e.defaultValue)
					out << "default " << escape(e.name) << " " << escape(*e.defaultValue) << "\n";
				for (const auto& a : e.attributes)
					out << "pattr " << escape(e.name) << " " << escape(a.name) << " " << escape(a.value) << "\n";
			}
			for (const auto* c : p.subPropertiesList())
				write(*c, out);
			out << "end\n";
		}

		// Refreshes the in-memory store from the file when the file changed (or at first use).
		void refresh(Store& s)
		{
			const auto path = currentPath(s);
			std::error_code ec;
			const bool present = std::filesystem::is_regular_file(path.native(), ec);
			std::filesystem::file_time_type stamp{};
			std::uintmax_t size = 0;
			if (present)
			{
				stamp = std::filesystem::last_write_time(path.native(), ec);
				size = std::filesystem::file_size(path.native(), ec);
			}
			// A file that is still missing also matches, so nothing is reread.
			if (s.loaded && s.loadedPath == path.string() && present == s.present && stamp == s.stamp && size == s.size)
				return;
			s.loaded = true;
			s.loadedPath = path.string();
			s.present = present;
			s.stamp = stamp;
			s.size = size;
			// Cleared first so a missing or unreadable file leaves empty settings.
			s.root = Properties();
			if (!present)
				return;
			auto data = Filesystem::File(path).tryReadBinary();
			std::string error;
			Properties parsed;
			if (!data)
				error = "cannot read the file";
			else if (GlobalSettings::deserialize(std::string(data->begin(), data->end()), parsed, error))
			{
				s.root = std::move(parsed);
				return;
			}
			// Keep the broken file for inspection, out of the way of the next write.
			const std::string aside = path.string() + ".corrupt";
			std::filesystem::rename(path.native(), aside, ec);
			Log::log(Log::Error, kCategory,
				"Settings file " + path.string() + " is unreadable (" + error + "); " +
					(ec ? std::string("could not move it aside: ") + ec.message() : "moved aside to " + aside) + ", starting with empty settings");
			// Marked absent to match the path after the move; if the move failed, the next refresh
			// finds the file present and reads it again.
			s.present = false;
		}

		bool save(Store& s)
		{
			const auto path = currentPath(s);
			if (!Filesystem::createDirectories(path.parentPath()))
			{
				Log::log(Log::Error, kCategory, "Cannot create the settings directory " + path.parentPath().string());
				return false;
			}
			static std::atomic<unsigned> counter{0};
			// Process id and counter keep temporary names apart for writers in this and other
			// processes.
			const std::string tmp = path.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
			const std::string text = GlobalSettings::serialize(s.root);
			const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
			bool ok = fd >= 0;
			size_t written = 0;
			while (ok && written < text.size())
			{
				const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
				// An interrupted write is retried; any other error or a zero-byte write ends the
				// loop with ok false.
				if (n < 0 && errno == EINTR)
					continue;
				ok = n > 0;
				if (ok)
					written += static_cast<size_t>(n);
			}
			// The data must be on disk before the rename makes it the store.
			ok = ok && ::fsync(fd) == 0;
			if (fd >= 0)
				ok = (::close(fd) == 0) && ok;
			// rename replaces the target in one step, so readers see the old or the new complete
			// file.
			ok = ok && ::rename(tmp.c_str(), path.string().c_str()) == 0;
			if (!ok)
			{
				// The in-memory tree keeps the change even though the file does not.
				Log::log(Log::Error, kCategory, "Cannot write settings file " + path.string() + ": " + std::strerror(errno));
				::unlink(tmp.c_str());
				return false;
			}
			std::error_code ec;
			// Recording the new stamp and size stops the next refresh from rereading what was just
			// written.
			s.present = true;
			s.stamp = std::filesystem::last_write_time(path.native(), ec);
			s.size = std::filesystem::file_size(path.native(), ec);
			return true;
		}
	}

	std::string GlobalSettings::demangle(const char* mangled)
	{
		int status = 0;
		std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
		// When demangling fails the mangled text is returned unchanged; the demangled buffer is
		// released with std::free.
		return status == 0 && name ? std::string(name.get()) : std::string(mangled);
	}

	std::string GlobalSettings::serialize(const Properties& root)
	{
		std::ostringstream out;
		out << kHeader << "\n";
		write(root, out);
		out << kFooter << "\n";
		return out.str();
	}

	bool GlobalSettings::deserialize(const std::string& text, Properties& root, std::string& error)
	{
		// split drops empty parts, so blank lines and the final newline vanish and lines.back() is
		// the footer of a complete file.
		auto lines = String::split(text, "\n");
		if (lines.size() < 2 || lines.front() != kHeader)
		{
			error = "missing header";
			return false;
		}
		if (lines.back() != kFooter)
		{
			error = "incomplete file";
			return false;
		}
		std::vector<Properties*> stack;
		Properties result;
		bool rootSeen = false;
		for (size_t i = 1; i + 1 < lines.size(); ++i)
		{
			const auto tokens = String::split(lines[i], " ");
			const auto fail = [&](const std::string& why) {
				error = why + " at line " + std::to_string(i + 1);
				return false;
			};
			if (tokens.empty())
				return fail("empty line");
			std::vector<std::string> args(tokens.size() - 1);
			const std::string& kw = tokens[0];
			const bool numericType = kw == "param";
			for (size_t k = 1; k < tokens.size(); ++k)
			{
				if (numericType && k == 2)
				{
					args[k - 1] = tokens[k];
					continue;
				}
				if (!unescape(tokens[k], args[k - 1]))
					return fail("bad token");
			}
			if (kw == "begin" && args.size() == 1)
			{
				// The first begin opens the root; a second top-level begin is rejected, and nested
				// ones add subgroups to the innermost open group.
				if (stack.empty())
				{
					if (rootSeen)
						return fail("second root");
					rootSeen = true;
					result.setName(args[0]);
					stack.push_back(&result);
				}
				else
					stack.push_back(stack.back()->addSubProperties(args[0]));
				continue;
			}
			if (stack.empty())
				return fail("entry outside a group");
			Properties& p = *stack.back();
			if (kw == "end" && args.empty())
				stack.pop_back();
			else if (kw == "attr" && args.size() == 2)
				p.setAttribute(args[0], args[1]);
			else if (kw == "param" && args.size() == 3)
			{
				long long type = 0;
				// Non-numeric codes and codes outside 0..1000 are rejected; "param =x 7 =1" sets x
				// to "1" with type 7.
				if (!PropertiesDetail::textToInt64(args[1], type) || type < 0 || type > 1000)
					return fail("bad type code");
				p.setParamText(args[0], args[2], static_cast<int>(type));
				p.setParamType(args[0], static_cast<int>(type));
			}
			else if (kw == "default" && args.size() == 2 && p.hasParam(args[0]))
				p.setParamDefaultText(args[0], args[1]);
			else if (kw == "pattr" && args.size() == 3 && p.hasParam(args[0]))
				p.setParamAttribute(args[0], args[1], args[2]);
			else
				return fail("unknown entry");
		}
		if (!rootSeen || !stack.empty())
		{
			error = "unbalanced groups";
			return false;
		}
		// root is only assigned after the whole text parsed, so a failure leaves the caller's tree
		// unchanged.
		root = std::move(result);
		return true;
	}

	void GlobalSettings::load(const std::string& groupName, Configurable& target)
	{
		auto g = group(groupName);
		if (g)
			target.configure(&*g); // outside the lock: configure may use the store itself
	}

	void GlobalSettings::store(const std::string& groupName, const Configurable& source)
	{
		Properties p(groupName);
		source.configuration(&p);
		setGroup(groupName, p);
	}

	std::optional<Properties> GlobalSettings::group(const std::string& name)
	{
		auto& s = theStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		refresh(s);
		// A copy, so callers keep no reference into the tree once the lock is released.
		if (const Properties* g = s.root.subProperties(name))
			return *g;
		return std::nullopt;
	}

	void GlobalSettings::setGroup(const std::string& name, const Properties& properties)
	{
		auto& s = theStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		refresh(s); // keep what other processes stored in other groups
		Properties copy(properties);
		// The stored group always carries the requested name, whatever name properties had.
		copy.setName(name);
		if (Properties* g = s.root.subProperties(name))
		{
			// Settings objects store on every destruction; an unchanged group costs no write.
			if (*g == copy)
				return;
			*g = std::move(copy);
		}
		else
			s.root.addSubProperties(std::make_unique<Properties>(std::move(copy)));
		// A failed save is only logged; the change stays in memory until a refresh sees a changed
		// file and rereads it.
		save(s);
	}

	bool GlobalSettings::remove(const std::string& keyPath)
	{
		auto& s = theStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		refresh(s);
		// Group names hold "::" but no "/", so the first "/" ends the group name.
		const auto slash = keyPath.find('/');
		const std::string groupName = keyPath.substr(0, slash);
		bool removed = false;
		if (slash == std::string::npos)
			removed = s.root.removeSubProperties(groupName);
		else if (Properties* p = s.root.subProperties(groupName))
		{
			// The remaining parts name nested subgroups; the last one removes a subgroup, else a
			// parameter, e.g. "A::B/x/y" removes y inside subgroup x of group A::B.
			auto parts = String::split(keyPath.substr(slash + 1), "/");
			for (size_t i = 0; p && i + 1 < parts.size(); ++i)
				p = p->subProperties(parts[i]);
			if (p && !parts.empty())
				removed = p->removeSubProperties(parts.back()) || p->removeParam(parts.back());
		}
		if (removed)
			save(s);
		return removed;
	}

	std::vector<std::string> GlobalSettings::groupNames()
	{
		auto& s = theStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		refresh(s);
		std::vector<std::string> out;
		for (const auto* g : s.root.subPropertiesList())
			out.push_back(g->name());
		return out;
	}

	Filesystem::Path GlobalSettings::defaultFilePath() { return Filesystem::userConfigDirectory() / "Tessaryn" / "settings.conf"; }

	Filesystem::Path GlobalSettings::filePath()
	{
		auto& s = theStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		return currentPath(s);
	}

	void GlobalSettings::setFilePath(const Filesystem::Path& path)
	{
		auto& s = theStore();
		std::lock_guard<std::mutex> lock(s.mutex);
		// An empty path restores the default file; clearing loaded makes the next call read the
		// new file even when stamp and size match.
		s.overridePath = path.empty() ? std::nullopt : std::optional<Filesystem::Path>(path);
		s.loaded = false;
	}
}
