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
	/// piece of data, then `finishSave` or `abandonSave`. What reached the target is never
	/// removed: only a target that got nothing is.
	class IncrementalSave
	{
	public:
		virtual ~IncrementalSave();

		/// Creates the target at the algorithm's location for every input item. False, with
		/// the reason logged, when it cannot; nothing is then left at the location.
		virtual bool beginSave() = 0;
		/// The name under which input item `item` is saved once begun (also after the save
		/// ended); different items get different names.
		virtual std::string savedName(int item) const = 0;
		/// Saves `more`, data of input item `item`'s kind (an image set with the new images and
		/// their stamps, a tracking sequence with the new poses), after what the item got
		/// before. False, with the reason logged, when it could not: the save has then failed
		/// and further appends do nothing.
		virtual bool append(int item, const Data& more) = 0;
		/// While saving: how many elements of input item `item` have reached the target for
		/// sure. A target may hold appended data back for a while (to write it in larger
		/// pieces), and a failed append may lose what it held back.
		virtual long storedCount(int item) const = 0;
		/// Completes the target with what reached it. True when everything appended is saved;
		/// otherwise the reason is logged and the target keeps what reached it (one that got
		/// nothing is removed).
		virtual bool finishSave() = 0;
		/// Ends the save without waiting for anything more to be saved: the target keeps what
		/// reached it (one that got nothing is removed).
		virtual void abandonSave() = 0;
		/// Once the save ended: how many elements (images, poses) of input item `item` the
		/// target holds.
		virtual long savedCount(int item) const = 0;
	};
}
