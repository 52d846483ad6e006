/*
 * Filters and delivers log records for the whole process. One State, built on first use, holds the
 * global minimum level, per-category thresholds and an optional sink, and its mutex guards all of
 * them. log checks the threshold, copies the sink under the lock and calls it outside. Without a
 * sink, records go to stderr as formatted lines. CapturingSink swaps in a collecting sink and
 * lowers the minimum to Debug for its lifetime, restoring both when destroyed.
 */
#include <Tessaryn/Core/Log.h>

#include <cstdlib>
#include <iostream>
#include <map>

namespace Tessaryn::Log
{
	namespace
	{
		struct State
		{
			std::mutex mutex;
			Sink sink;
			int minimum = Info;
			std::map<std::string, int> categories;

			State()
			{
				if (const char* env = std::getenv("TESSARYN_LOG_LEVEL"))
				{
					const int v = std::atoi(env);
					// Error + 1 is allowed so the variable can raise the minimum above every
					// level; other out-of-range values keep Info.
					if (v >= Debug && v <= Error + 1)
						minimum = v;
				}
			}
		};

		State& state()
		{
			static State s;
			return s;
		}

		void defaultSink(const Record& r)
		{
			// The line and its end in one write: stderr is unbuffered, and a line that another
			// stream (stdout into the same pipe) splits is no longer one line.
			std::cerr << formatRecord(r) + '\n' << std::flush;
		}

		// With categories "Core" at Warning and "Core.Plugin" at Debug, "Core.PluginLoader" gets
		// Warning, because the character after "Core.Plugin" is 'L' and not a dot.
		int thresholdFor(const State& s, const std::string& category)
		{
			// The longest configured prefix that ends at a dot boundary wins.
			int threshold = s.minimum;
			size_t best = 0;
			for (const auto& [name, level] : s.categories)
			{
				const bool matches = category == name ||
					(category.size() > name.size() && category.compare(0, name.size(), name) == 0 && category[name.size()] == '.');
				if (matches && name.size() + 1 > best)
				{
					best = name.size() + 1;
					threshold = level;
				}
			}
			return threshold;
		}
	}

	// Yields text such as [WARNING] [Core.Properties] text (file:line); levels outside Debug to
	// Error print as ?, and the category and location parts are left out when empty.
	std::string formatRecord(const Record& r)
	{
		static const char* names[] = {"?", "DEBUG", "INFO", "WARNING", "ERROR"};
		const char* name = (r.level >= Debug && r.level <= Error) ? names[r.level] : names[0];
		std::string out = std::string("[") + name + "]";
		if (!r.category.empty())
			out += " [" + r.category + "]";
		out += " " + r.text;
		if (!r.file.empty())
			out += " (" + r.file + ":" + std::to_string(r.line) + ")";
		return out;
	}

	bool accepts(int level, const std::string& category)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		return level >= thresholdFor(s, category);
	}

	void log(int level, const std::string& category, const std::string& text, const std::string& file, int line)
	{
		auto& s = state();
		Sink sink;
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			if (level < thresholdFor(s, category))
				return;
			sink = s.sink;
		}
		// The sink runs outside the lock so that it may log or change the configuration itself.
		Record r{level, category, text, file, line};
		if (sink)
			sink(r);
		else
			defaultSink(r);
	}

	void setMinimumLevel(int level)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.minimum = level;
	}

	int minimumLevel()
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		return s.minimum;
	}

	void setCategoryLevel(const std::string& category, int level)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.categories[category] = level;
	}

	void clearCategoryLevels()
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		s.categories.clear();
	}

	// Returns the previous sink so a caller can put it back.
	Sink setSink(Sink sink)
	{
		auto& s = state();
		std::lock_guard<std::mutex> lock(s.mutex);
		std::swap(s.sink, sink);
		return sink;
	}

	// The minimum level is read before it is lowered, and the lambda holds its own reference to
	// the store, so records land there for as long as the sink is installed.
	CapturingSink::CapturingSink()
		: m_store(std::make_shared<Store>()), m_previousLevel(minimumLevel())
	{
		m_previous = setSink([store = m_store](const Record& r) {
			std::lock_guard<std::mutex> lock(store->mutex);
			store->records.push_back(r);
		});
		setMinimumLevel(Debug);
	}

	// Restores the state seen at construction, so nested capturing sinks must end in reverse
	// order.
	CapturingSink::~CapturingSink()
	{
		setSink(m_previous);
		setMinimumLevel(m_previousLevel);
	}

	std::vector<Record> CapturingSink::records() const
	{
		std::lock_guard<std::mutex> lock(m_store->mutex);
		return m_store->records;
	}

	// A level of 0 matches records of every level.
	std::vector<Record> CapturingSink::find(const std::string& part, int level) const
	{
		std::lock_guard<std::mutex> lock(m_store->mutex);
		std::vector<Record> out;
		for (const auto& r : m_store->records)
			if (r.text.find(part) != std::string::npos && (level == 0 || r.level == level))
				out.push_back(r);
		return out;
	}

	void CapturingSink::clear()
	{
		std::lock_guard<std::mutex> lock(m_store->mutex);
		m_store->records.clear();
	}
}
