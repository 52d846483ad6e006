#pragma once

// The gate between the writes to one topic of a participant and the making of a reader of it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rclcpp::detail
{
	/// Writes to one topic of a participant pass it side by side; a reader of the topic is made
	/// with none of them under way. Fast-DDS 2.9 matches a new reader with the writers of its
	/// own participant writer side first: a sample written in between reaches a reader that
	/// does not know the writer yet, and with it goes the gap that tells the reader where the
	/// writer's history starts. A writer that still holds an older sample then keeps the reader
	/// waiting for that one, which it never sends again: the reader gets nothing, for good.
	///
	/// Taken in turns: a reader's making waits only for the writes already under way, and writes
	/// that come while it waits or runs go next, all together, before another reader's making.
	/// A reader-preferring lock (glibc's std::shared_mutex) let overlapping writes of a few
	/// threads keep a reader's making out for seconds or for good.
	///
	/// A thread already inside the gate passes straight through: a write from within a write of
	/// the same topic (a delivery within the process calls back in the writing thread), a write
	/// from a callback that runs while its thread makes a reader, or a reader made from within a
	/// write. A write never waits for anything a reader's making holds: the making takes the
	/// participant's locks only once it is alone in the gate, and a write that blocks (a full
	/// keep-all history) gives up after the writer's max_blocking_time. The other way round, a
	/// write from a middleware callback passes every gate (see Bypass).
	class TopicGate
	{
	public:
		/// Held while a sample is written.
		class Write
		{
		public:
			explicit Write(TopicGate& gate);
			~Write();
			Write(const Write&) = delete;
			Write& operator=(const Write&) = delete;

		private:
			TopicGate& gate_;
			bool held_ = false;
		};

		/// Held while a reader of the topic is made.
		class Match
		{
		public:
			explicit Match(TopicGate& gate);
			~Match();
			Match(const Match&) = delete;
			Match& operator=(const Match&) = delete;

		private:
			TopicGate& gate_;
			bool held_ = false;
		};

		/// While one lives, the writes of its thread pass every gate without waiting. For user
		/// code that runs in a middleware callback: that callback may run inside the making of a
		/// reader of another topic (with the participant's endpoint lock held) or hold Fast-DDS's
		/// discovery locks, which a making that waits at the gate goes on to need; a write from
		/// there would wait for the making, and the making for the write's thread, for good.
		class Bypass
		{
		public:
			Bypass();
			~Bypass();
			Bypass(const Bypass&) = delete;
			Bypass& operator=(const Bypass&) = delete;
		};

		/// How many readers' makings wait to go in (for tests).
		size_t matches_waiting() const;

	private:
		mutable std::mutex mutex_;
		std::condition_variable writes_may_pass_;
		std::condition_variable match_may_start_;
		/// Writes inside, including those let in all together when a match ended.
		size_t writing_ = 0;
		/// Writes waiting for the match running or waiting now to end.
		size_t writes_waiting_ = 0;
		size_t matches_waiting_ = 0;
		bool matching_ = false;
		/// Counts the matches that ended: a waiting write goes in once it changes.
		uint64_t matches_ended_ = 0;
	};
}
