#pragma once

#include <string>
#include <vector>

namespace Tessaryn
{
	/// Base class of every plug-in library's plug-in object. The host creates it through the
	/// library's exported `tessarynCreatePlugin`, calls `init` once and deletes it.
	class TessarynLibPlugin
	{
	public:
		virtual ~TessarynLibPlugin() = default;
		virtual std::string author() const { return {}; }
		virtual std::string description() const { return {}; }
		virtual std::vector<std::string> dependencies() const { return {}; }
		virtual int init() { return 0; }
	};
}
