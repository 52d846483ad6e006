#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tessaryn::Log
{
	/// Severity of a line; a line is written when its level reaches the threshold of its category.
	enum Level : int
	{
		Debug = 1,
		Info = 2,
		Warning = 3,
		Error = 4
	};

	struct Record
	{
		int level = Info;
		std::string category;
		std::string text;
		std::string file;
		int line = -1;
	};

	using Sink = std::function<void(const Record&)>;

	/// Whether a line of this level and category would be written. Callers test this before
	/// building an expensive text.
	bool accepts(int level, const std::string& category);

	/// Writes one line to the current sink when it is accepted.
	void log(int level, const std::string& category, const std::string& text, const std::string& file = {}, int line = -1);

	/// Threshold for every category without a threshold of its own (default Info, or the
	/// value of the environment variable TESSARYN_LOG_LEVEL).
	void setMinimumLevel(int level);
	int minimumLevel();
	/// Threshold for a category and its sub-categories ("Core" covers "Core.Threading").
	void setCategoryLevel(const std::string& category, int level);
	void clearCategoryLevels();

	/// Replaces the sink; an empty sink restores the default one, which prints to stderr.
	/// Returns the previous sink.
	Sink setSink(Sink sink);
	std::string formatRecord(const Record& record);

	/// Collects every line while it lives (all levels); restores the previous sink and
	/// threshold when destroyed. For tests.
	class CapturingSink
	{
	public:
		CapturingSink();
		~CapturingSink();
		CapturingSink(const CapturingSink&) = delete;
		CapturingSink& operator=(const CapturingSink&) = delete;

		std::vector<Record> records() const;
		/// Lines whose text contains `part` (and, when given, whose level matches).
		std::vector<Record> find(const std::string& part, int level = 0) const;
		size_t count(const std::string& part, int level = 0) const { return find(part, level).size(); }
		void clear();

	private:
		// Shared with the installed sink, which a logging thread may still hold briefly
		// after this object is gone.
		struct Store
		{
			std::mutex mutex;
			std::vector<Record> records;
		};
		std::shared_ptr<Store> m_store;
		Sink m_previous;
		int m_previousLevel;
	};
}
