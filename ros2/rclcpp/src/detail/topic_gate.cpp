/*
 * Implements TopicGate's turn-taking with per-thread bookkeeping. Each thread keeps a list of the
 * gates it is inside and a count of the Bypass objects it holds, so re-entry and bypassed writes
 * pass without touching the gate's mutex. Write and Match constructors wait on the gate's
 * condition variables and set held_ only when they really took a place. Their destructors undo
 * just that. A Match ending admits, as one batch, every write that waited for it, before the next
 * match.
 */
#include "detail/topic_gate.hpp"

#include <algorithm>
#include <vector>

#include "detail/thread_slot.hpp"

namespace rclcpp::detail
{
	namespace
	{
		struct GatesOfThisThread
		{
			/// The gates this thread is inside, innermost last.
			std::vector<const TopicGate*> inside;
			/// How many TopicGate::Bypass this thread holds.
			int bypasses = 0;
		};

		GatesOfThisThread& gates_of_this_thread()
		{
			// Tagged with its own type, so all callers on one thread share one instance.
			return this_thread_slot<GatesOfThisThread, GatesOfThisThread>();
		}

		bool is_inside(const GatesOfThisThread& gates, const TopicGate& gate)
		{
			return std::find(gates.inside.begin(), gates.inside.end(), &gate) != gates.inside.end();
		}

		void leave_gate(const TopicGate& gate)
		{
			auto& inside = gates_of_this_thread().inside;
			// Erases the innermost entry for this gate. std::next(it).base() turns the reverse
			// iterator into the forward one at that same element.
			auto it = std::find(inside.rbegin(), inside.rend(), &gate);
			if (it != inside.rend())
				inside.erase(std::next(it).base());
		}
	}

	TopicGate::Write::Write(TopicGate& gate) : gate_(gate)
	{
		auto& gates = gates_of_this_thread();
		// A bypassed or re-entering thread takes no count and leaves held_ false, so its
		// destructor does nothing.
		if (gates.bypasses > 0 || is_inside(gates, gate_))
			return;
		{
			std::unique_lock<std::mutex> lock(gate_.mutex_);
			if (gate_.matching_ || gate_.matches_waiting_ > 0)
			{
				// Counted in by the match that ends next, together with the other writes waiting.
				++gate_.writes_waiting_;
				// A snapshot of the counter. The next ~Match bumps it and has already added this
				// write to writing_, so there is no ++writing_ on this path.
				const uint64_t ended = gate_.matches_ended_;
				gate_.writes_may_pass_.wait(lock, [&] { return gate_.matches_ended_ != ended; });
			}
			else
			{
				++gate_.writing_;
			}
		}
		gates.inside.push_back(&gate_);
		held_ = true;
	}

	TopicGate::Write::~Write()
	{
		if (!held_)
			return;
		leave_gate(gate_);
		bool last = false;
		{
			std::lock_guard<std::mutex> lock(gate_.mutex_);
			// Only the last write out wakes a waiting match, since that match's predicate needs
			// writing_ == 0.
			last = --gate_.writing_ == 0 && gate_.matches_waiting_ > 0;
		}
		if (last)
			gate_.match_may_start_.notify_all();
	}

	TopicGate::Match::Match(TopicGate& gate) : gate_(gate)
	{
		auto& gates = gates_of_this_thread();
		if (is_inside(gates, gate_))
			return;
		{
			std::unique_lock<std::mutex> lock(gate_.mutex_);
			++gate_.matches_waiting_;
			gate_.match_may_start_.wait(lock, [&] { return !gate_.matching_ && gate_.writing_ == 0; });
			--gate_.matches_waiting_;
			gate_.matching_ = true;
		}
		gates.inside.push_back(&gate_);
		held_ = true;
	}

	TopicGate::Match::~Match()
	{
		if (!held_)
			return;
		leave_gate(gate_);
		bool writes = false;
		bool next_match = false;
		{
			std::lock_guard<std::mutex> lock(gate_.mutex_);
			gate_.matching_ = false;
			++gate_.matches_ended_;
			// The writes that waited for this match go next, before any match still waiting.
			gate_.writing_ += gate_.writes_waiting_;
			gate_.writes_waiting_ = 0;
			writes = gate_.writing_ > 0;
			// The writes just let in go first. A waiting match is woken here only if none came in;
			// otherwise the last of those writes wakes it in ~Write.
			next_match = !writes && gate_.matches_waiting_ > 0;
		}
		if (writes)
			gate_.writes_may_pass_.notify_all();
		if (next_match)
			gate_.match_may_start_.notify_all();
	}

	TopicGate::Bypass::Bypass()
	{
		++gates_of_this_thread().bypasses;
	}

	TopicGate::Bypass::~Bypass()
	{
		--gates_of_this_thread().bypasses;
	}

	size_t TopicGate::matches_waiting() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return matches_waiting_;
	}
}
