#pragma once

#include <string>

namespace Tessaryn
{
	class Data;

	/// What an IO algorithm in save mode may offer besides saving its whole input at once:
	/// saving data as it arrives (a recording), so that nothing of it needs to stay in memory
	/// and a process that dies keeps what was saved so far. The algorithm is made for input
	/// items that name what will be saved and give its kind (image sets, tracking sequences);
	/// they may be empty. One thread at a time calls `beginSave` once, `append` for each new
	/// piece of data, then `finishSave` or `abandonSave`.
	class IncrementalSave
	{
	public:
		virtual ~IncrementalSave();

		/// Creates the target at the algorithm's location for every input item. False, with
		/// the reason logged, when it cannot; nothing is then left at the location.
		virtual bool beginSave() = 0;
		/// The name under which input item `item` is saved once begun; different items get
		/// different names.
		virtual std::string savedName(int item) const = 0;
		/// Saves `more`, data of input item `item`'s kind (an image set with the new images and
		/// their stamps, a tracking sequence with the new poses), after what the item got
		/// before. False, with the reason logged, when it could not: the save has then failed
		/// and further appends do nothing.
		virtual bool append(int item, const Data& more) = 0;
		/// Completes the target. True when everything appended is saved; otherwise the reason
		/// is logged and nothing is left at the location.
		virtual bool finishSave() = 0;
		/// Gives the save up: whatever was written is removed.
		virtual void abandonSave() = 0;
	};
}
