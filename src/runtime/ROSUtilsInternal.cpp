/*
 * Runs a program as a child process with its standard output and error captured through pipes,
 * locates the Python interpreter and installed ROS scripts, and reads the dynamic section of a
 * loaded ELF object to log its library search path. runChildProcess makes two close-on-exec pipes
 * and spawns the child with their write ends on descriptors 1 and 2. It then drops its own write
 * ends, drains both read ends with poll until each ends, and only then waits for the child.
 * logRunpathsOf finds the object through dl_iterate_phdr and reads RPATH or RUNPATH from its
 * string table.
 */
#include "runtime/ROSUtilsInternal.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Util/Platform.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tessaryn::ROS::Internal
{
	namespace
	{
		const char* const kUtilsLog = "ROS.ROSUtils";

		/// A file descriptor closed when it goes out of scope.
		class Fd
		{
		public:
			Fd() = default;
			~Fd() { reset(); }
			Fd(const Fd&) = delete;
			Fd& operator=(const Fd&) = delete;

			// Lets a raw call store a descriptor the Fd then owns; makePipe fills only freshly
			// made Fds, which hold nothing to close.
			int* receive() { return &m_fd; }
			int get() const { return m_fd; }
			void reset()
			{
				if (m_fd >= 0)
					::close(m_fd);
				m_fd = -1;
			}

		private:
			int m_fd = -1;
		};

		// On failure both Fds stay -1 and errno is left for the caller's message; if the second of
		// two calls fails, the first pipe is closed by its Fds' destructors.
		bool makePipe(Fd& readEnd, Fd& writeEnd)
		{
			int fds[2];
			// Close-on-exec, so that only the duplicates on 1 and 2 reach the child.
			if (::pipe2(fds, O_CLOEXEC) != 0)
				return false;
			*readEnd.receive() = fds[0];
			*writeEnd.receive() = fds[1];
			return true;
		}

		/// One pipe being drained: what is kept and whether more came than may be kept.
		struct Drain
		{
			Fd* fd;
			std::string* text;
			bool* truncated;
		};

		void drainBoth(Fd& out, Fd& err, ChildProcessResult& result, std::size_t maxKeptBytes)
		{
			Drain drains[2] = {{&out, &result.output, &result.outputTruncated}, {&err, &result.error, &result.errorTruncated}};
			char buffer[65536];
			for (;;)
			{
				pollfd fds[2];
				int open = 0;
				for (int i = 0; i < 2; ++i)
				{
					// poll ignores negative descriptors: a pipe at its end drops out.
					fds[i] = {drains[i].fd->get(), POLLIN, 0};
					open += drains[i].fd->get() >= 0 ? 1 : 0;
				}
				if (open == 0)
					return;
				// No timeout: poll returns only on data, end of stream (POLLHUP also sets revents)
				// or an error.
				if (::poll(fds, 2, -1) < 0)
				{
					if (errno == EINTR)
						continue;
					// Cannot wait on the pipes any more; closing them lets the child end
					// (with SIGPIPE at worst) instead of blocking on a full pipe forever.
					Log::log(Log::Error, kUtilsLog, std::string("Could not read the child's output: ") + std::strerror(errno));
					out.reset();
					err.reset();
					return;
				}
				for (int i = 0; i < 2; ++i)
				{
					if (fds[i].fd < 0 || fds[i].revents == 0)
						continue;
					// A read of 0 is the end of the stream, and errors other than EINTR or EAGAIN
					// end it too; both reset the Fd so poll skips it next round, while EINTR and
					// EAGAIN retry.
					const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
					if (n > 0)
					{
						// The min keeps the subtraction from wrapping: with a limit of 10, 8 bytes
						// kept and 5 read, room is 2, two bytes are appended and the stream is
						// marked truncated.
						const std::size_t room = maxKeptBytes - std::min(maxKeptBytes, drains[i].text->size());
						const std::size_t keep = std::min(room, static_cast<std::size_t>(n));
						drains[i].text->append(buffer, keep);
						if (keep < static_cast<std::size_t>(n))
							*drains[i].truncated = true;
					}
					else if (n == 0 || (errno != EINTR && errno != EAGAIN))
						drains[i].fd->reset();
				}
			}
		}
	}

	std::optional<Filesystem::File> rosPythonInterpreterPath() { return Filesystem::File(Filesystem::Path("/usr/bin/python3")); }

	std::optional<Filesystem::File> rosPythonScriptPath(const std::string& scriptName)
	{
		const Filesystem::Path libDir = Platform::libraryPath("TessarynLib").parentPath();
		const Filesystem::File candidate(libDir / "TessarynLib" / "ROS" / "bin" / scriptName);
		if (candidate.exists())
			return candidate;
		Log::log(Log::Error, "", "Could not find the ROS python script " + scriptName);
		Log::log(Log::Error, "", "Candidate path in the installer: " + candidate.path().string());
		return std::nullopt;
	}

	std::optional<ChildProcessResult> runChildProcess(
		const std::string& program, const std::vector<std::string>& arguments, std::size_t maxKeptBytes, std::string* startError)
	{
		// Every empty return goes through here, so a given startError always says why.
		const auto fail = [startError](const std::string& why) -> std::optional<ChildProcessResult> {
			if (startError)
				*startError = why;
			return std::nullopt;
		};
		Fd outRead, outWrite, errRead, errWrite;
		if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite))
			return fail(std::string("cannot create pipes: ") + std::strerror(errno));

		posix_spawn_file_actions_t actions;
		// The dup2 actions copy the write ends onto 1 and 2 in the child; the copies lose
		// close-on-exec, while the originals close at exec.
		if (::posix_spawn_file_actions_init(&actions) != 0)
			return fail("cannot prepare the child process");
		::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
		::posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
		// The host's other descriptors (sockets of the ROS middleware, open files) are none
		// of the child's business.
		::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

		// argv[0] is the program path, then each argument in order, then the null pointer
		// posix_spawn needs; the const_cast only meets its char* signature.
		std::vector<char*> argv;
		argv.reserve(arguments.size() + 2);
		argv.push_back(const_cast<char*>(program.c_str()));
		for (const auto& a : arguments)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);

		pid_t pid = -1;
		// posix_spawn returns an error number instead of setting errno, hence strerror(spawned)
		// below.
		const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
		::posix_spawn_file_actions_destroy(&actions);
		// Our copies of the write ends must go, or the pipes would never reach their end.
		outWrite.reset();
		errWrite.reset();
		if (spawned != 0)
			return fail(std::strerror(spawned));

		ChildProcessResult result;
		// Draining comes before waitpid, since a child blocked on a full pipe would never end.
		drainBoth(outRead, errRead, result, maxKeptBytes);

		int status = 0;
		while (::waitpid(pid, &status, 0) < 0)
		{
			if (errno != EINTR)
			{
				Log::log(Log::Error, kUtilsLog, std::string("Could not wait for the child process: ") + std::strerror(errno));
				return result; // neither exited nor signalled: not a success
			}
		}
		// With no options waitpid reports only ended children, so the status is an exit or a
		// signal; signal is set only in the second case.
		if (WIFEXITED(status))
		{
			result.exited = true;
			result.exitStatus = WEXITSTATUS(status);
		}
		else if (WIFSIGNALED(status))
			result.signal = WTERMSIG(status);
		return result;
	}

	namespace
	{
		struct ObjectSearch
		{
			ElfW(Addr) address;
			bool found = false;
			ElfW(Addr) base = 0;
			const ElfW(Dyn)* dynamic = nullptr;
		};

		// Returns 1 to stop at the first object with a PT_LOAD segment holding the address, after
		// recording its base and its PT_DYNAMIC address; 0 moves on. An object without PT_DYNAMIC
		// leaves dynamic null.
		int findObject(dl_phdr_info* info, size_t, void* data)
		{
			auto* search = static_cast<ObjectSearch*>(data);
			bool contains = false;
			const ElfW(Dyn)* dynamic = nullptr;
			for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
			{
				const ElfW(Phdr)& ph = info->dlpi_phdr[i];
				const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
				if (ph.p_type == PT_LOAD && search->address >= start && search->address < start + ph.p_memsz)
					contains = true;
				else if (ph.p_type == PT_DYNAMIC)
					dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
			}
			if (!contains)
				return 0;
			search->found = true;
			search->base = info->dlpi_addr;
			search->dynamic = dynamic;
			return 1;
		}
	}

	void logRunpathsOf(const void* address)
	{
		ObjectSearch search{reinterpret_cast<ElfW(Addr)>(address)};
		dl_iterate_phdr(&findObject, &search);
		const ElfW(Dyn)* rpath = nullptr;
		const ElfW(Dyn)* runpath = nullptr;
		const ElfW(Dyn)* strtab = nullptr;
		// An address in no loaded object, or one without a dynamic section, leaves dynamic null,
		// so the scan is skipped and the warning below follows.
		for (const ElfW(Dyn)* d = search.dynamic; d && d->d_tag != DT_NULL; ++d)
		{
			if (d->d_tag == DT_RPATH)
				rpath = d;
			else if (d->d_tag == DT_RUNPATH)
				runpath = d;
			else if (d->d_tag == DT_STRTAB)
				strtab = d;
		}
		if (!strtab)
		{
			Log::log(Log::Warning, kUtilsLog, "Could not access string table of ELF file");
			return;
		}
		// The loader usually relocates the table's address in place; where the section is
		// read-only it is still relative to the object's base.
		ElfW(Addr) table = strtab->d_un.d_ptr;
		if (table < search.base)
			table += search.base;
		const char* strings = reinterpret_cast<const char*>(table);
		// d_val of DT_RPATH or DT_RUNPATH is an offset into the string table; RPATH wins when both
		// are present, and neither logs nothing.
		if (rpath)
			Log::log(Log::Info, kUtilsLog, std::string("RPATH: ") + (strings + rpath->d_un.d_val));
		else if (runpath)
			Log::log(Log::Info, kUtilsLog, std::string("RUNPATH: ") + (strings + runpath->d_un.d_val));
	}
}
