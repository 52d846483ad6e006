#pragma once

// The approximate-time policy: groups one message of every input so that the group's time
// spread (latest minus earliest header stamp) is as small as possible, with these rules:
// - each message is used at most once, and messages of one input are used in stamp order;
// - groups follow one another: once a group is emitted, every message older than it is dropped;
// - a group is emitted as soon as no later message could give a smaller spread (a message of
//   an input never comes earlier than the last one seen, plus that input's lower bound);
// - each input keeps at most `queue_size` messages; beyond that its oldest message is dropped;
// - nothing is emitted before every input has a message.
// A later candidate replaces the current one only if it is better by more than the age
// penalty allows (default 0.1: a later group must be 10 % tighter, in proportion to how much
// later it ends).

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <rclcpp/duration.hpp>
#include <rclcpp/logging.hpp>

#include "message_filters/message_event.h"
#include "message_filters/message_traits.h"

namespace message_filters
{
	template <class Policy>
	class Synchronizer;

	namespace sync_policies
	{
		template <typename... Ms>
		struct ApproximateTime
		{
			static_assert(sizeof...(Ms) >= 2, "ApproximateTime needs at least two inputs");
			static constexpr std::size_t N_MESSAGES = sizeof...(Ms);

			using Sync = Synchronizer<ApproximateTime>;
			using Messages = std::tuple<Ms...>;
			using Events = std::tuple<MessageEvent<Ms const>...>;
			using Tuple = Events;

			explicit ApproximateTime(uint32_t queue_size) : queue_size_(queue_size)
			{
				if (queue_size == 0)
					throw std::invalid_argument("ApproximateTime needs a queue size of at least 1");
				inter_message_lower_bounds_.fill(0);
				has_dropped_messages_.fill(false);
				warned_about_incorrect_bound_.fill(false);
			}

			ApproximateTime(const ApproximateTime& other) : ApproximateTime(other.queue_size_)
			{
				age_penalty_ = other.age_penalty_;
				max_interval_duration_ = other.max_interval_duration_;
				inter_message_lower_bounds_ = other.inter_message_lower_bounds_;
			}

			ApproximateTime& operator=(const ApproximateTime& other)
			{
				std::lock_guard<std::mutex> lock(data_mutex_);
				queue_size_ = other.queue_size_;
				age_penalty_ = other.age_penalty_;
				max_interval_duration_ = other.max_interval_duration_;
				inter_message_lower_bounds_ = other.inter_message_lower_bounds_;
				return *this;
			}

			void initParent(Sync* parent) { parent_ = parent; }

			template <int i>
			void add(const typename std::tuple_element<i, Events>::type& event)
			{
				using M = typename std::tuple_element<i, Messages>::type;
				std::lock_guard<std::mutex> lock(data_mutex_);
				if (!event.getMessage())
					return;
				Item item;
				try
				{
					item.stamp = message_traits::TimeStamp<M>::value(*event.getMessage()).nanoseconds();
				}
				catch (const std::exception& e)
				{
					// A stamp that is no time point (negative seconds) must not escape into the
					// thread that delivers messages: the message is dropped.
					RCLCPP_WARN(rclcpp::get_logger("message_filters"),
						"Dropping a message of input %d with an invalid stamp: %s", i, e.what());
					return;
				}
				item.message = event.getMessage();
				item.receipt_time = event.getReceiptTime();
				auto& deque = deques_[i];
				deque.push_back(std::move(item));
				if (deque.size() == 1)
				{
					++num_non_empty_deques_;
					if (num_non_empty_deques_ == N_MESSAGES)
						process();
				}
				else
					checkInterMessageBound(i);

				// During process() above this input may have held one message more than allowed.
				if (deque.size() + past_[i].size() > queue_size_)
				{
					// Cancel the running candidate search and start over without the oldest message.
					num_non_empty_deques_ = 0;
					for (std::size_t k = 0; k < N_MESSAGES; ++k)
						recover(k);
					deque.pop_front();
					if (deque.empty())
						--num_non_empty_deques_;
					has_dropped_messages_[i] = true;
					if (pivot_ != NO_PIVOT)
					{
						candidate_.fill(Item());
						pivot_ = NO_PIVOT;
						process();
					}
				}
			}

			void setAgePenalty(double age_penalty)
			{
				if (age_penalty < 0)
					throw std::invalid_argument("the age penalty must not be negative");
				age_penalty_ = age_penalty;
			}

			void setInterMessageLowerBound(int i, rclcpp::Duration lower_bound)
			{
				if (i < 0 || static_cast<std::size_t>(i) >= N_MESSAGES)
					throw std::out_of_range("no such input");
				if (lower_bound.nanoseconds() < 0)
					throw std::invalid_argument("the lower bound must not be negative");
				inter_message_lower_bounds_[static_cast<std::size_t>(i)] = lower_bound.nanoseconds();
			}

			void setMaxIntervalDuration(rclcpp::Duration max_interval_duration)
			{
				if (max_interval_duration.nanoseconds() < 0)
					throw std::invalid_argument("the maximal interval must not be negative");
				max_interval_duration_ = max_interval_duration.nanoseconds();
			}

		private:
			static constexpr std::size_t NO_PIVOT = std::numeric_limits<std::size_t>::max();

			struct Item
			{
				int64_t stamp = 0;
				std::shared_ptr<const void> message;
				rclcpp::Time receipt_time = rclcpp::Time(int64_t{0});
			};

			/// `(later_end - candidate_end) * (1 + age penalty) >= bound`, in whole nanoseconds.
			bool notBetter(int64_t end, int64_t start_difference) const
			{
				auto scaled = static_cast<int64_t>(static_cast<long double>(end - candidate_end_) *
					(1.0L + static_cast<long double>(age_penalty_)));
				return scaled >= start_difference;
			}

			void checkInterMessageBound(std::size_t i)
			{
				if (warned_about_incorrect_bound_[i])
					return;
				const auto& deque = deques_[i];
				int64_t previous;
				if (deque.size() == 1)
				{
					if (past_[i].empty())
						return;
					previous = past_[i].back().stamp;
				}
				else
					previous = deque[deque.size() - 2].stamp;
				int64_t stamp = deque.back().stamp;
				if (stamp < previous)
				{
					RCLCPP_WARN(rclcpp::get_logger("message_filters"),
						"Messages of type %zu arrived out of order (will print only once)", i);
					warned_about_incorrect_bound_[i] = true;
				}
				else if (stamp - previous < inter_message_lower_bounds_[i])
				{
					RCLCPP_WARN(rclcpp::get_logger("message_filters"),
						"Messages of type %zu arrived closer (%g) than the lower bound you provided (%g) "
						"(will print only once)",
						i, static_cast<double>(stamp - previous) * 1e-9,
						static_cast<double>(inter_message_lower_bounds_[i]) * 1e-9);
					warned_about_incorrect_bound_[i] = true;
				}
			}

			void dequeDeleteFront(std::size_t i)
			{
				deques_[i].pop_front();
				if (deques_[i].empty())
					--num_non_empty_deques_;
			}

			void dequeMoveFrontToPast(std::size_t i)
			{
				past_[i].push_back(std::move(deques_[i].front()));
				dequeDeleteFront(i);
			}

			/// Puts the messages set aside during a search back in front of their queues.
			void recover(std::size_t i, std::size_t count = std::numeric_limits<std::size_t>::max())
			{
				auto& past = past_[i];
				auto& deque = deques_[i];
				while (count > 0 && !past.empty())
				{
					deque.push_front(std::move(past.back()));
					past.pop_back();
					--count;
				}
				if (!deque.empty())
					++num_non_empty_deques_;
			}

			void makeCandidate()
			{
				for (std::size_t i = 0; i < N_MESSAGES; ++i)
				{
					candidate_[i] = deques_[i].front();
					// Messages set aside before a better candidate can no longer be used.
					past_[i].clear();
				}
			}

			void publishCandidate()
			{
				Events events = toEvents(std::make_index_sequence<N_MESSAGES>());
				candidate_.fill(Item());
				pivot_ = NO_PIVOT;
				// Recover the messages set aside and drop the ones just used.
				num_non_empty_deques_ = 0;
				for (std::size_t i = 0; i < N_MESSAGES; ++i)
				{
					recover(i);
					if (deques_[i].empty())
						continue;  // cannot happen: the candidate's message is there
					deques_[i].pop_front();
					if (deques_[i].empty())
						--num_non_empty_deques_;
				}
				if (parent_)
					parent_->signal(events);
			}

			template <std::size_t... I>
			Events toEvents(std::index_sequence<I...>) const
			{
				return Events(typename std::tuple_element<I, Events>::type(
					std::static_pointer_cast<const typename std::tuple_element<I, Messages>::type>(
						candidate_[I].message),
					candidate_[I].receipt_time)...);
			}

			/// The input whose front message is latest (end) or earliest (start). Ties go to
			/// the later input for the end and to the earlier input for the start.
			void getCandidateBoundary(std::size_t& index, int64_t& time, bool end) const
			{
				index = 0;
				time = deques_[0].front().stamp;
				for (std::size_t i = 1; i < N_MESSAGES; ++i)
				{
					int64_t t = deques_[i].front().stamp;
					if ((t < time) != end)
					{
						time = t;
						index = i;
					}
				}
			}

			/// The earliest time the next message of input i can have: its front, or for an
			/// empty queue the last message seen plus its lower bound, but not before the pivot.
			int64_t getVirtualTime(std::size_t i) const
			{
				if (!deques_[i].empty())
					return deques_[i].front().stamp;
				int64_t bound = past_[i].back().stamp + inter_message_lower_bounds_[i];
				return bound > pivot_time_ ? bound : pivot_time_;
			}

			void getVirtualCandidateBoundary(std::size_t& index, int64_t& time, bool end) const
			{
				index = 0;
				time = getVirtualTime(0);
				for (std::size_t i = 1; i < N_MESSAGES; ++i)
				{
					int64_t t = getVirtualTime(i);
					if ((t < time) != end)
					{
						time = t;
						index = i;
					}
				}
			}

			void process()
			{
				while (num_non_empty_deques_ == N_MESSAGES)
				{
					std::size_t end_index, start_index;
					int64_t end_time, start_time;
					getCandidateBoundary(end_index, end_time, true);
					getCandidateBoundary(start_index, start_time, false);
					for (std::size_t i = 0; i < N_MESSAGES; ++i)
						if (i != end_index)
							// No dropped message could have been better than the ones we have,
							// so this input may become the pivot again.
							has_dropped_messages_[i] = false;
					if (pivot_ == NO_PIVOT)
					{
						if (end_time - start_time > max_interval_duration_)
						{
							dequeDeleteFront(start_index);
							continue;
						}
						if (has_dropped_messages_[end_index])
						{
							// A dropped message of the would-be pivot could have been better.
							dequeDeleteFront(start_index);
							continue;
						}
						makeCandidate();
						candidate_start_ = start_time;
						candidate_end_ = end_time;
						pivot_ = end_index;
						pivot_time_ = end_time;
						dequeMoveFrontToPast(start_index);
					}
					else
					{
						if (notBetter(end_time, start_time - candidate_start_))
							dequeMoveFrontToPast(start_index);
						else
						{
							makeCandidate();
							candidate_start_ = start_time;
							candidate_end_ = end_time;
							dequeMoveFrontToPast(start_index);
						}
					}

					if (start_index == pivot_)
						// Every candidate for this pivot has been seen.
						publishCandidate();
					else if (notBetter(end_time, pivot_time_ - candidate_start_))
						// Any later candidate spans [pivot, end_time] at least: already worse.
						publishCandidate();
					else if (num_non_empty_deques_ < N_MESSAGES)
						searchVirtually();
				}
			}

			/// Tries to prove the candidate optimal with the earliest stamps that messages not
			/// yet received can have; undoes its moves when it cannot.
			void searchVirtually()
			{
				std::array<std::size_t, N_MESSAGES> num_virtual_moves{};
				for (;;)
				{
					std::size_t end_index, start_index;
					int64_t end_time, start_time;
					getVirtualCandidateBoundary(end_index, end_time, true);
					getVirtualCandidateBoundary(start_index, start_time, false);
					if (notBetter(end_time, pivot_time_ - candidate_start_))
					{
						publishCandidate();
						return;
					}
					if (!notBetter(end_time, start_time - candidate_start_))
					{
						// An optimistic candidate would be better: wait for more messages.
						num_non_empty_deques_ = 0;
						for (std::size_t i = 0; i < N_MESSAGES; ++i)
							recover(i, num_virtual_moves[i]);
						return;
					}
					// start_index is not the pivot here, and its queue is not empty.
					dequeMoveFrontToPast(start_index);
					++num_virtual_moves[start_index];
				}
			}

			Sync* parent_ = nullptr;
			uint32_t queue_size_;
			std::array<std::deque<Item>, N_MESSAGES> deques_;
			std::array<std::vector<Item>, N_MESSAGES> past_;
			std::array<Item, N_MESSAGES> candidate_;
			std::size_t num_non_empty_deques_ = 0;
			int64_t candidate_start_ = 0;
			int64_t candidate_end_ = 0;
			int64_t pivot_time_ = 0;
			std::size_t pivot_ = NO_PIVOT;
			double age_penalty_ = 0.1;
			int64_t max_interval_duration_ = std::numeric_limits<int64_t>::max();
			std::array<int64_t, N_MESSAGES> inter_message_lower_bounds_;
			std::array<bool, N_MESSAGES> has_dropped_messages_;
			std::array<bool, N_MESSAGES> warned_about_incorrect_bound_;
			std::mutex data_mutex_;
		};
	}
}
