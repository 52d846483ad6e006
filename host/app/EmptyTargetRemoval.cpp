#include "EmptyTargetRemoval.h"

#include <atomic>

#include <unistd.h>

namespace Tessaryn::HostApp
{
	namespace
	{
		/// Null-terminated paths, so that a signal handler walks them without allocating.
		struct Removal
		{
			const char* const* files = nullptr;
			const char* folder = nullptr;
		};
		std::atomic<const Removal*> g_armed{nullptr};
	}

	struct EmptyTargetRemoval::Armed
	{
		std::vector<std::string> files;
		std::string folder;
		std::vector<const char*> paths;
		Removal removal;
	};

	EmptyTargetRemoval::EmptyTargetRemoval(std::vector<std::string> files, std::string folder)
		: m_armed(std::make_unique<Armed>(Armed{std::move(files), std::move(folder), {}, {}}))
	{
		for (const auto& file : m_armed->files)
			m_armed->paths.push_back(file.c_str());
		m_armed->paths.push_back(nullptr);
		m_armed->removal = Removal{m_armed->paths.data(), m_armed->folder.c_str()};
		g_armed = &m_armed->removal;
	}

	EmptyTargetRemoval::~EmptyTargetRemoval() { disarm(); }

	void EmptyTargetRemoval::disarm()
	{
		if (!m_armed)
			return;
		// Taken by a signal handler meanwhile: it ends the process, and reads these paths until then.
		if (g_armed.exchange(nullptr) != &m_armed->removal)
			for (;;)
				pause();
		m_armed.reset();
	}

	void removeArmedEmptyTarget()
	{
		if (const Removal* removal = g_armed.exchange(nullptr))
		{
			for (const char* const* file = removal->files; *file; ++file)
				unlink(*file);
			rmdir(removal->folder);
		}
	}
}
