/*
 * Serves one action over three services and two topics. A goal request is checked against the
 * goals already known and put to the goal callback; once accepted, the goal is recorded in goals_
 * and its handle is given to the accepted callback. The handle reports each change of state back
 * through on_goal_state, which stores the final result, answers get_result requests parked while
 * the goal ran, republishes the status list and prunes expired goals. goals_ is shared by executor
 * callbacks and the owner's threads under mutex_. Because on_goal_state takes mutex_ while a
 * handle's lock is held, this class calls into a handle only after releasing mutex_.
 */
#pragma once

// Action servers: answer send_goal, get_result and cancel_goal under "<name>/_action/", publish
// feedback and the state of every goal they know. A finished goal's result stays available for
// the options' result_timeout (15 minutes by default), then the goal is forgotten.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcl_action/types.h"
#include "rclcpp/logging.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp_action/client.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{
	enum class GoalResponse : int8_t
	{
		// REJECT answers the client with accepted = false and leaves no record of the goal.
		REJECT = 1,
		/// Accept and move the goal to EXECUTING at once.
		ACCEPT_AND_EXECUTE = 2,
		/// Accept; the goal stays ACCEPTED until its handle's execute().
		ACCEPT_AND_DEFER = 3,
	};

	// Only ACCEPT lets handle_cancel_request move a goal to CANCELING; REJECT leaves the goal in
	// its state.
	enum class CancelResponse : int8_t
	{
		REJECT = 1,
		ACCEPT = 2,
	};

	// Held by shared_ptr so that its service and timer callbacks can keep a weak_ptr and drop
	// requests that arrive after the server is gone.
	template <typename ActionT> class Server : public std::enable_shared_from_this<Server<ActionT>>
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Server)

		using Goal = typename ActionT::Goal;
		using Feedback = typename ActionT::Feedback;
		using Result = typename ActionT::Result;
		using GoalHandle = ServerGoalHandle<ActionT>;
		using GoalCallback = std::function<GoalResponse(const GoalUUID&, std::shared_ptr<const Goal>)>;
		using CancelCallback = std::function<CancelResponse(std::shared_ptr<GoalHandle>)>;
		using AcceptedCallback = std::function<void(std::shared_ptr<GoalHandle>)>;
		using SendGoalService = typename ActionT::Impl::SendGoalService;
		using GetResultService = typename ActionT::Impl::GetResultService;
		using CancelGoalService = typename ActionT::Impl::CancelGoalService;
		using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
		using GoalStatusMessage = typename ActionT::Impl::GoalStatusMessage;

		/// Use create_server(). `action_name` is expanded against the node's namespace.
		Server(rclcpp::Node::SharedPtr node, const std::string& action_name, const rcl_action_server_options_t& options,
		       GoalCallback handle_goal, CancelCallback handle_cancel, AcceptedCallback handle_accepted)
		    : node_(std::move(node)), options_(options), handle_goal_(std::move(handle_goal)), handle_cancel_(std::move(handle_cancel)),
		      handle_accepted_(std::move(handle_accepted))
		{
			action_name_ = node_->get_effective_topic_name(action_name);
		}

		/// Creates the middleware entities; create_server() calls it once the server is shared.
		void init(rclcpp::CallbackGroup::SharedPtr group)
		{
			auto names = detail::action_names(action_name_);
			// shared_from_this() needs an owning shared_ptr, which is why this is not done in the
			// constructor. The callbacks keep only a weak_ptr because the services that store them
			// belong to the server, and a strong pointer would form a cycle that keeps the server
			// alive.
			std::weak_ptr<Server> weak = this->shared_from_this();
			goal_service_ = node_->template create_service<SendGoalService>(
			    names.send_goal,
			    [weak](std::shared_ptr<rclcpp::Service<SendGoalService>> service, std::shared_ptr<rmw_request_id_t> header,
			           std::shared_ptr<typename SendGoalService::Request> request)
			    {
				    if (auto self = weak.lock())
					    self->handle_goal_request(*service, *header, *request);
			    },
			    options_.goal_service_qos, group);
			// The callback takes the request header so that a request for a running goal can be
			// parked and answered later through result_service_.
			result_service_ = node_->template create_service<GetResultService>(
			    names.get_result,
			    [weak](std::shared_ptr<rclcpp::Service<GetResultService>>, std::shared_ptr<rmw_request_id_t> header,
			           std::shared_ptr<typename GetResultService::Request> request)
			    {
				    if (auto self = weak.lock())
					    self->handle_result_request(*header, *request);
			    },
			    options_.result_service_qos, group);
			cancel_service_ = node_->template create_service<CancelGoalService>(
			    names.cancel_goal,
			    [weak](std::shared_ptr<typename CancelGoalService::Request> request,
			           std::shared_ptr<typename CancelGoalService::Response> response)
			    {
				    if (auto self = weak.lock())
					    self->handle_cancel_request(*request, *response);
			    },
			    options_.cancel_service_qos, group);
			feedback_publisher_ =
			    node_->template create_publisher<FeedbackMessage>(names.feedback, detail::to_qos(options_.feedback_topic_qos));
			status_publisher_ =
			    node_->template create_publisher<GoalStatusMessage>(names.status, detail::to_qos(options_.status_topic_qos));
			// A negative timeout keeps finished goals forever: no timer is made, and
			// expire_results() returns at once.
			if (options_.result_timeout.nanoseconds >= 0)
			{
				// Checked at least once a second, so a result outlives its time by at most that.
				auto period = std::chrono::nanoseconds(std::clamp<int64_t>(options_.result_timeout.nanoseconds, 10'000'000, 1'000'000'000));
				// For the 15-minute default the period clamps to 1 s; a 5 ms timeout gives 10 ms.
				expire_timer_ = node_->create_wall_timer(
				    period,
				    [weak]
				    {
					    if (auto self = weak.lock())
						    self->expire_results();
				    },
				    group);
			}
		}

		const std::string& get_action_name() const { return action_name_; }

	private:
		friend class ServerGoalHandle<ActionT>;

		// Everything the server keeps about one goal, keyed by the goal's id in goals_.
		struct Record
		{
			GoalInfo info;
			int8_t status = GoalStatus::STATUS_ACCEPTED;
			// Set only when the goal reaches a terminal state; a default-constructed Result when
			// the owner gave none.
			typename Result::SharedPtr result;
			// Headers of get_result requests that came while the goal was not terminal;
			// on_goal_state answers them.
			std::vector<rmw_request_id_t> waiting;
			// Time of the terminal state, which expire_results() compares with result_timeout.
			std::chrono::steady_clock::time_point finished;
			// Weak, so the record does not keep the handle alive. When the owner drops its last
			// reference, the handle's destructor cancels the goal.
			typename GoalHandle::WeakPtr handle;
		};

		// A goal is accepted only if its id is not in goals_ and a goal callback is set and
		// answers one of the ACCEPT values. The response stamp doubles as the goal's accept time,
		// both in the status list and in cancel-by-time matching.
		void handle_goal_request(rclcpp::Service<SendGoalService>& service, rmw_request_id_t& header,
		                         const typename SendGoalService::Request& request)
		{
			const GoalUUID& goal_id = request.goal_id.uuid;
			typename SendGoalService::Response response;
			response.stamp = node_->now();
			bool known;
			{
				// The lock covers only the lookup, so the goal callback runs without mutex_ held.
				std::lock_guard<std::mutex> lock(mutex_);
				known = goals_.count(goal_id) != 0;
			}
			GoalResponse decision = GoalResponse::REJECT;
			if (known)
				RCLCPP_WARN(node_->get_logger(), "Refused a goal whose id %s is in use on action %s", to_string(goal_id).c_str(),
				            action_name_.c_str());
			else if (handle_goal_)
				decision = handle_goal_(goal_id, std::make_shared<const Goal>(request.goal));
			if (decision == GoalResponse::REJECT)
			{
				response.accepted = false;
				service.send_response(header, response);
				return;
			}
			int8_t state = decision == GoalResponse::ACCEPT_AND_EXECUTE ? GoalStatus::STATUS_EXECUTING : GoalStatus::STATUS_ACCEPTED;
			auto handle = std::make_shared<GoalHandle>(goal_id, std::make_shared<const Goal>(request.goal), state, this->weak_from_this());
			{
				std::lock_guard<std::mutex> lock(mutex_);
				Record& record = goals_[goal_id];
				record.info.goal_id.uuid = goal_id;
				record.info.stamp = response.stamp;
				record.status = state;
				record.handle = handle;
			}
			// The client hears of the acceptance before the status list shows the goal and before
			// the accepted callback can start work on it.
			response.accepted = true;
			service.send_response(header, response);
			publish_status();
			if (handle_accepted_)
				handle_accepted_(handle);
		}

		// For a goal that is not yet terminal, the header is parked and no answer is sent. An
		// unknown id, including one already expired, is answered at once with STATUS_UNKNOWN and
		// an empty result; a finished goal is answered with its stored status and result.
		void handle_result_request(rmw_request_id_t& header, const typename GetResultService::Request& request)
		{
			typename GetResultService::Response response;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				auto it = goals_.find(request.goal_id.uuid);
				if (it != goals_.end() && !is_terminal_state(it->second.status))
				{
					it->second.waiting.push_back(header);
					return;
				}
				if (it == goals_.end())
					response.status = GoalStatus::STATUS_UNKNOWN;
				else
				{
					response.status = it->second.status;
					response.result = *it->second.result;
				}
			}
			result_service_->send_response(header, response);
		}

		// Matching goals are collected under the lock and then worked on without it. A handle
		// calls on_goal_state with its own lock held, so calling into a handle while holding
		// mutex_ would take the two locks in the opposite order.
		void handle_cancel_request(const typename CancelGoalService::Request& request, typename CancelGoalService::Response& response)
		{
			using CancelAnswer = typename CancelGoalService::Response;
			const GoalUUID& wanted = request.goal_info.goal_id.uuid;
			// An id equal to a value-initialized GoalUUID names no particular goal, and a stamp of
			// zero sets no time limit.
			const bool any_id = wanted == GoalUUID{};
			const auto& stamp = request.goal_info.stamp;
			const bool any_time = stamp.sec == 0 && stamp.nanosec == 0;
			auto at_or_before = [&stamp](const builtin_interfaces::msg::Time& t)
			{ return t.sec < stamp.sec || (t.sec == stamp.sec && t.nanosec <= stamp.nanosec); };
			response.return_code = CancelAnswer::ERROR_NONE;
			struct Candidate
			{
				GoalInfo info;
				int8_t status;
				typename GoalHandle::SharedPtr handle;
			};
			std::vector<Candidate> candidates;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				// A named id that is not known sets ERROR_UNKNOWN_GOAL_ID. Goals are then canceled
				// only if a stamp matches others.
				if (!any_id && goals_.count(wanted) == 0)
					response.return_code = CancelAnswer::ERROR_UNKNOWN_GOAL_ID;
				for (auto& [id, record] : goals_)
				{
					// Matches the named goal, every goal when neither id nor stamp is given, and,
					// when a stamp is given, every goal accepted at or before it. For example, id
					// X with stamp T matches X and all goals accepted up to T.
					bool match = (!any_id && id == wanted) || (any_id && any_time) || (!any_time && at_or_before(record.info.stamp));
					if (match)
						candidates.push_back({record.info, record.status, record.handle.lock()});
				}
			}
			// Stays true only if there were candidates and every one of them was already terminal.
			bool terminal_only = !candidates.empty();
			for (auto& candidate : candidates)
			{
				if (is_terminal_state(candidate.status))
					continue;
				terminal_only = false;
				// When lock() fails the handle is gone, and its destructor has already ended the
				// goal.
				if (!candidate.handle)
					continue;
				// The owner's callback runs without our lock: it may well finish the goal itself.
				if (candidate.status != GoalStatus::STATUS_CANCELING &&
				    (!handle_cancel_ || handle_cancel_(candidate.handle) != CancelResponse::ACCEPT))
					continue;
				// A goal already CANCELING skips the cancel callback and is listed again.
				// try_cancel() fails when the owner finished the goal in the meantime, and that
				// goal is left out.
				if (candidate.handle->try_cancel())
					response.goals_canceling.push_back(candidate.info);
			}
			// When no goal is listed, ERROR_GOAL_TERMINATED is given only for a named goal whose
			// matches had all finished; every other case gets ERROR_REJECTED. So a request with no
			// id and no known goals gets ERROR_REJECTED.
			if (response.return_code == CancelAnswer::ERROR_NONE && response.goals_canceling.empty())
				response.return_code = !any_id && terminal_only ? CancelAnswer::ERROR_GOAL_TERMINATED : CancelAnswer::ERROR_REJECTED;
		}

		/// Called by a goal handle, under its lock, after each change of state.
		void on_goal_state(const GoalUUID& goal_id, int8_t state, typename Result::SharedPtr result)
		{
			// Responses are sent after mutex_ is released. A failure to answer one client is
			// logged and does not stop the others.
			std::vector<rmw_request_id_t> waiting;
			typename GetResultService::Response response;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				auto it = goals_.find(goal_id);
				if (it == goals_.end())
					return;
				it->second.status = state;
				if (is_terminal_state(state))
				{
					it->second.result = result ? result : std::make_shared<Result>();
					it->second.finished = std::chrono::steady_clock::now();
					// The swap empties the record's list, so each parked request is answered once.
					waiting.swap(it->second.waiting);
					response.status = state;
					response.result = *it->second.result;
				}
			}
			for (auto& header : waiting)
			{
				try
				{
					result_service_->send_response(header, response);
				}
				catch (const std::exception& error)
				{
					RCLCPP_ERROR(node_->get_logger(), "Could not send the result of goal %s: %s", to_string(goal_id).c_str(), error.what());
				}
			}
			publish_status();
			// Pruning here means a zero result_timeout drops the goal as soon as its waiting
			// clients are answered.
			if (is_terminal_state(state))
				expire_results();
		}

		// Runs on the caller's thread without mutex_; the goal id is not checked against goals_.
		void publish_feedback(const GoalUUID& goal_id, const Feedback& feedback)
		{
			FeedbackMessage message;
			message.goal_id.uuid = goal_id;
			message.feedback = feedback;
			feedback_publisher_->publish(message);
		}

		void publish_status()
		{
			// Snapshot and publish under one lock, so the last message sent is the newest state.
			std::lock_guard<std::mutex> publish_lock(publish_mutex_);
			GoalStatusMessage message;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				for (const auto& [id, record] : goals_)
				{
					GoalStatus status;
					status.goal_info = record.info;
					status.status = record.status;
					message.status_list.push_back(status);
				}
			}
			// Sorted by accept stamp, oldest first. Goals with equal stamps keep goals_'s order by
			// id.
			std::stable_sort(message.status_list.begin(), message.status_list.end(),
			                 [](const GoalStatus& a, const GoalStatus& b)
			                 {
				                 return a.goal_info.stamp.sec != b.goal_info.stamp.sec
				                            ? a.goal_info.stamp.sec < b.goal_info.stamp.sec
				                            : a.goal_info.stamp.nanosec < b.goal_info.stamp.nanosec;
			                 });
			status_publisher_->publish(message);
		}

		// Erases each terminal goal that finished at least result_timeout ago. It runs from the
		// timer and after each terminal state, and republishes the status list only if something
		// was erased.
		void expire_results()
		{
			if (options_.result_timeout.nanoseconds < 0)
				return;
			auto now = std::chrono::steady_clock::now();
			auto keep = std::chrono::nanoseconds(options_.result_timeout.nanoseconds);
			bool removed = false;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				for (auto it = goals_.begin(); it != goals_.end();)
				{
					if (is_terminal_state(it->second.status) && now - it->second.finished >= keep)
					{
						it = goals_.erase(it);
						removed = true;
					}
					else
						++it;
				}
			}
			if (removed)
				publish_status();
		}

		rclcpp::Node::SharedPtr node_;
		rcl_action_server_options_t options_;
		std::string action_name_;
		GoalCallback handle_goal_;
		CancelCallback handle_cancel_;
		AcceptedCallback handle_accepted_;
		typename rclcpp::Service<SendGoalService>::SharedPtr goal_service_;
		typename rclcpp::Service<GetResultService>::SharedPtr result_service_;
		typename rclcpp::Service<CancelGoalService>::SharedPtr cancel_service_;
		typename rclcpp::Publisher<FeedbackMessage>::SharedPtr feedback_publisher_;
		typename rclcpp::Publisher<GoalStatusMessage>::SharedPtr status_publisher_;
		rclcpp::TimerBase::SharedPtr expire_timer_;
		// Taken before mutex_ in publish_status, never the other way round.
		std::mutex publish_mutex_;
		// Guards goals_ and every Record in it.
		std::mutex mutex_;
		// Ordered by id. Entries are made on acceptance and removed only by expire_results().
		std::map<GoalUUID, Record> goals_;
	};
} // namespace rclcpp_action
