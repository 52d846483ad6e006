/*
 * Keeps a process-wide registry of named path handlers, guarded by a mutex; registering a name
 * again replaces the earlier handler. A path goes to the first registered handler whose canHandle
 * accepts it. If no handler accepts it, it is treated as a plain filesystem path.
 */
#include <Tessaryn/Robotics/PathHandler.h>

#include <algorithm>
#include <mutex>

namespace Tessaryn::Robotics::IO
{
	namespace
	{
		std::mutex g_mutex;
		std::vector<PathHandler>& registry()
		{
			static std::vector<PathHandler> handlers;
			return handlers;
		}
	}

	void registerPathHandler(const PathHandler& handler)
	{
		std::lock_guard<std::mutex> lock(g_mutex);
		auto& handlers = registry();
		// Replacement happens in place, so a re-registered handler keeps its original position in
		// the lookup order.
		auto it = std::find_if(handlers.begin(), handlers.end(), [&](const PathHandler& h) { return h.name == handler.name; });
		if (it != handlers.end())
			*it = handler;
		else
			handlers.push_back(handler);
	}

	bool unregisterPathHandler(const std::string& name)
	{
		std::lock_guard<std::mutex> lock(g_mutex);
		auto& handlers = registry();
		const auto before = handlers.size();
		handlers.erase(std::remove_if(handlers.begin(), handlers.end(), [&](const PathHandler& h) { return h.name == name; }), handlers.end());
		// Returns true if at least one handler with that name was removed.
		return handlers.size() != before;
	}

	std::vector<PathHandler> pathHandlers()
	{
		std::lock_guard<std::mutex> lock(g_mutex);
		return registry();
	}

	std::optional<PathHandler> handlerFor(const std::string& path)
	{
		// Copies are called outside the lock: a handler may take its time or register others.
		for (const auto& h : pathHandlers())
			if (h.canHandle && h.canHandle(path))
				return h;
		return std::nullopt;
	}

	std::optional<Filesystem::Path> resolvePath(const std::string& path)
	{
		if (auto h = handlerFor(path))
			return h->resolve ? h->resolve(path) : std::nullopt;
		return Filesystem::Path(path);
	}

	std::optional<ByteBuffer> readPath(const std::string& path)
	{
		if (auto h = handlerFor(path))
			return h->read ? h->read(path) : std::nullopt;
		// As with resolve, a matching handler without a read function yields nullopt rather than
		// reading the file.
		return Filesystem::File(Filesystem::Path(path)).tryReadBinary();
	}
}
