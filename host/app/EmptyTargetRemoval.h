#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// What a second stop signal removes before it ends the process: the files of a target this
	/// run made and has not written to yet, then its folder (only when that is empty then), so
	/// that an empty target does not block the next run at that place. Armed from construction
	/// until `disarm`, which comes before anything is written into the target.
	class EmptyTargetRemoval
	{
	public:
		EmptyTargetRemoval(std::vector<std::string> files, std::string folder);
		~EmptyTargetRemoval();
		EmptyTargetRemoval(const EmptyTargetRemoval&) = delete;
		EmptyTargetRemoval& operator=(const EmptyTargetRemoval&) = delete;
		void disarm();

	private:
		struct Armed;
		std::unique_ptr<Armed> m_armed;
	};

	/// Removes the armed target, if any, once; only async-signal-safe calls, for a signal handler.
	void removeArmedEmptyTarget();
}
