#pragma once

#include <Tessaryn/Util/Filesystem.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tessaryn::Robotics::IO
{
	/// Resolves and reads resource paths of a scheme the host does not know itself (e.g.
	/// "package://"), for robot descriptions and their meshes.
	struct PathHandler
	{
		std::string name;
		std::function<bool(const std::string&)> canHandle;
		std::function<std::optional<Filesystem::Path>(const std::string&)> resolve;
		std::function<std::optional<ByteBuffer>(const std::string&)> read;
	};

	/// Keeps a copy of the handler; a handler with the name of a registered one replaces it.
	void registerPathHandler(const PathHandler& handler);
	bool unregisterPathHandler(const std::string& name);
	/// Copies of the registered handlers, in registration order.
	std::vector<PathHandler> pathHandlers();
	/// The first registered handler that accepts the path, or empty.
	std::optional<PathHandler> handlerFor(const std::string& path);
	/// A handler's resolution of the path; a plain file path when no handler accepts it.
	std::optional<Filesystem::Path> resolvePath(const std::string& path);
	/// A handler's read of the path; without a handler the file itself (empty on failure).
	std::optional<ByteBuffer> readPath(const std::string& path);
}
