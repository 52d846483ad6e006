/*
 * Wraps the log's sink so that warnings and errors are kept in one shared list under a mutex,
 * while each record still reaches the sink installed before, or the error stream when there was
 * none.
 */
#include "LoggedErrors.h"

#include <Tessaryn/Core/Log.h>

#include <iostream>
#include <memory>
#include <mutex>

namespace Tessaryn::HostApp
{
	namespace
	{
		struct Store
		{
			std::mutex mutex;
			std::vector<std::pair<int, std::string>> lines;
		};

		// Shared with the sink, which a logging thread may still run while the process ends.
		std::shared_ptr<Store>& store()
		{
			// Allocated and never deleted, so the returned reference stays usable during static
			// destruction at exit.
			static auto* s = new std::shared_ptr<Store>(std::make_shared<Store>());
			return *s;
		}
	}

	void watchLoggedErrors()
	{
		auto kept = store();
		// Boxed so that the lambda can capture it before setSink returns the sink it replaces.
		auto previous = std::make_shared<Log::Sink>();
		*previous = Log::setSink([kept, previous](const Log::Record& record) {
			if (record.level >= Log::Warning)
			{
				std::lock_guard<std::mutex> lock(kept->mutex);
				kept->lines.emplace_back(record.level, record.text);
			}
			if (*previous)
				(*previous)(record);
			else
				std::cerr << Log::formatRecord(record) + '\n' << std::flush;
		});
	}

	std::vector<std::string> loggedErrors(int minimumLevel)
	{
		auto kept = store();
		std::lock_guard<std::mutex> lock(kept->mutex);
		std::vector<std::string> out;
		for (const auto& [level, text] : kept->lines)
			if (level >= minimumLevel)
				out.push_back(text);
		return out;
	}

	int fail(const std::string& message, int code)
	{
		std::cerr << "tessaryn-host: " << message << "\n";
		return code;
	}
}
