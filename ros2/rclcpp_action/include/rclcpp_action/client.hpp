#pragma once

// Action clients. An action "<name>" is three services and two topics under
// "<name>/_action/": send_goal, get_result and cancel_goal, and the feedback and status topics,
// all run by the executor that spins the client's node.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rcl_action/types.h"
#include "rclcpp/node.hpp"
#include "rclcpp/utilities.hpp"
#include "rclcpp_action/client_goal_handle.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{
	namespace detail
	{
		/// The service and topic names of an action whose name is already expanded.
		struct ActionNames
		{
			std::string send_goal;
			std::string get_result;
			std::string cancel_goal;
			std::string feedback;
			std::string status;
		};
		ActionNames action_names(const std::string& expanded_action_name);

		inline rclcpp::QoS to_qos(const rmw_qos_profile_t& profile)
		{
			return rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(profile), profile);
		}

		/// Polls `ready` until it holds, the timeout passes (negative: no limit) or the
		/// context shuts down.
		bool wait_for(const std::function<bool()>& ready, std::chrono::nanoseconds timeout);
	} // namespace detail

	template <typename ActionT> class Client : public std::enable_shared_from_this<Client<ActionT>>
	{
	public:
		RCLCPP_SMART_PTR_DEFINITIONS(Client)

		using Goal = typename ActionT::Goal;
		using Feedback = typename ActionT::Feedback;
		using Result = typename ActionT::Result;
		using GoalHandle = ClientGoalHandle<ActionT>;
		using WrappedResult = typename GoalHandle::WrappedResult;
		using GoalResponseCallback = std::function<void(typename GoalHandle::SharedPtr)>;
		using FeedbackCallback = typename GoalHandle::FeedbackCallback;
		using ResultCallback = typename GoalHandle::ResultCallback;
		using SendGoalService = typename ActionT::Impl::SendGoalService;
		using GetResultService = typename ActionT::Impl::GetResultService;
		using CancelGoalService = typename ActionT::Impl::CancelGoalService;
		using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
		using GoalStatusMessage = typename ActionT::Impl::GoalStatusMessage;
		using CancelRequest = typename CancelGoalService::Request;
		using CancelResponse = typename CancelGoalService::Response;
		using CancelCallback = std::function<void(typename CancelResponse::SharedPtr)>;

		struct SendGoalOptions
		{
			/// Runs once the server has answered: the goal handle, or null when it refused.
			GoalResponseCallback goal_response_callback;
			FeedbackCallback feedback_callback;
			/// Set: the result is asked for as soon as the goal is accepted.
			ResultCallback result_callback;
		};

		/// Use create_client(). `action_name` is expanded against the node's namespace.
		Client(rclcpp::Node::SharedPtr node, const std::string& action_name,
		       const rcl_action_client_options_t& options = rcl_action_client_get_default_options())
		    : node_(std::move(node)), options_(options)
		{
			action_name_ = node_->get_effective_topic_name(action_name);
		}

		/// Creates the middleware entities; create_client() calls it once the client is shared.
		void init(rclcpp::CallbackGroup::SharedPtr group)
		{
			auto names = detail::action_names(action_name_);
			goal_client_ = node_->template create_client<SendGoalService>(names.send_goal, options_.goal_service_qos, group);
			result_client_ = node_->template create_client<GetResultService>(names.get_result, options_.result_service_qos, group);
			cancel_client_ = node_->template create_client<CancelGoalService>(names.cancel_goal, options_.cancel_service_qos, group);
			std::weak_ptr<Client> weak = this->shared_from_this();
			rclcpp::SubscriptionOptions sub_options;
			sub_options.callback_group = group;
			feedback_subscription_ = node_->template create_subscription<FeedbackMessage>(
			    names.feedback, detail::to_qos(options_.feedback_topic_qos),
			    [weak](std::shared_ptr<FeedbackMessage> message)
			    {
				    if (auto self = weak.lock())
					    self->handle_feedback(*message);
			    },
			    sub_options);
			status_subscription_ = node_->template create_subscription<GoalStatusMessage>(
			    names.status, detail::to_qos(options_.status_topic_qos),
			    [weak](std::shared_ptr<GoalStatusMessage> message)
			    {
				    if (auto self = weak.lock())
					    self->handle_status(*message);
			    },
			    sub_options);
		}

		/// Goals still running end for this client: their result futures report
		/// exceptions::UnawareGoalHandleError rather than waiting for good.
		~Client()
		{
			std::lock_guard<std::mutex> lock(mutex_);
			for (auto& [id, weak] : goal_handles_)
				if (auto goal_handle = weak.lock())
					goal_handle->invalidate();
			goal_handles_.clear();
		}

		const std::string& get_action_name() const { return action_name_; }

		/// True when a server's three services and its feedback and status topics have matched
		/// this client, so that no early feedback of a goal sent now is lost.
		bool action_server_is_ready() const
		{
			return goal_client_->service_is_ready() && result_client_->service_is_ready() && cancel_client_->service_is_ready() &&
			       feedback_subscription_->get_publisher_count() > 0 && status_subscription_->get_publisher_count() > 0;
		}

		/// Waits up to `timeout` (negative: without limit) for a server; false on timeout or
		/// when the context shuts down.
		template <typename RepT = int64_t, typename RatioT = std::milli>
		bool wait_for_action_server(std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
		{
			return detail::wait_for([this] { return action_server_is_ready(); },
			                        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
		}

		/// Sends a goal under a fresh id. The future gives the goal handle once the server has
		/// accepted the goal, or null when it refused it; it reports a broken promise when this
		/// client is destroyed first. Throws rclcpp::exceptions::RCLError when the request
		/// cannot be sent.
		std::shared_future<typename GoalHandle::SharedPtr> async_send_goal(const Goal& goal,
		                                                                   const SendGoalOptions& options = SendGoalOptions())
		{
			GoalUUID goal_id;
			return async_send_goal(goal, options, goal_id);
		}

		/// As above, and gives the id the goal is sent under, so that the goal may be canceled
		/// (async_cancel_goal_id) before its answer arrives. Not in upstream.
		std::shared_future<typename GoalHandle::SharedPtr> async_send_goal(const Goal& goal, const SendGoalOptions& options,
		                                                                   GoalUUID& sent_goal_id)
		{
			auto promise = std::make_shared<std::promise<typename GoalHandle::SharedPtr>>();
			auto future = promise->get_future().share();
			auto request = std::make_shared<typename SendGoalService::Request>();
			request->goal_id.uuid = generate_goal_id();
			request->goal = goal;
			std::weak_ptr<Client> weak = this->shared_from_this();
			GoalUUID goal_id = request->goal_id.uuid;
			sent_goal_id = goal_id;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				early_feedback_[goal_id];
			}
			try
			{
				goal_client_->async_send_request(
				    request,
				    [weak, promise, options, goal_id](typename rclcpp::Client<SendGoalService>::SharedFuture response)
				    {
					    auto self = weak.lock();
					    if (!self)
						    return;
					    self->handle_goal_response(goal_id, response.get(), promise, options);
				    });
			}
			catch (...)
			{
				std::lock_guard<std::mutex> lock(mutex_);
				early_feedback_.erase(goal_id);
				throw;
			}
			return future;
		}

		/// The result of a goal this client sent; with a callback, it replaces the one of the
		/// goal's options. Throws exceptions::UnknownGoalHandleError for a foreign goal handle.
		std::shared_future<WrappedResult> async_get_result(typename GoalHandle::SharedPtr goal_handle,
		                                                   ResultCallback result_callback = nullptr)
		{
			check_known(goal_handle);
			if (result_callback)
				goal_handle->set_result_callback(std::move(result_callback));
			make_result_aware(goal_handle);
			return goal_handle->async_get_result();
		}

		/// Asks the server to cancel the goal. The future (and callback) give the server's
		/// answer. Throws exceptions::UnknownGoalHandleError for a foreign goal handle.
		std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goal(typename GoalHandle::SharedPtr goal_handle,
		                                                                         CancelCallback cancel_callback = nullptr)
		{
			check_known(goal_handle);
			auto request = std::make_shared<CancelRequest>();
			request->goal_info.goal_id.uuid = goal_handle->get_goal_id();
			return send_cancel_request(request, std::move(cancel_callback));
		}

		/// Asks the server to cancel the goal of this id, whether or not its answer has arrived.
		/// A server that has not accepted the goal yet answers ERROR_UNKNOWN_GOAL_ID (or
		/// ERROR_REJECTED) and does not remember the request. Not in upstream.
		std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goal_id(const GoalUUID& goal_id,
		                                                                            CancelCallback cancel_callback = nullptr)
		{
			auto request = std::make_shared<CancelRequest>();
			request->goal_info.goal_id.uuid = goal_id;
			return send_cancel_request(request, std::move(cancel_callback));
		}

		/// Cancels every goal of the action, whoever sent it.
		std::shared_future<typename CancelResponse::SharedPtr> async_cancel_all_goals(CancelCallback cancel_callback = nullptr)
		{
			return send_cancel_request(std::make_shared<CancelRequest>(), std::move(cancel_callback));
		}

		/// Cancels every goal accepted at or before `stamp`.
		std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goals_before(const rclcpp::Time& stamp,
		                                                                                 CancelCallback cancel_callback = nullptr)
		{
			auto request = std::make_shared<CancelRequest>();
			request->goal_info.stamp = stamp;
			return send_cancel_request(request, std::move(cancel_callback));
		}

	private:
		void check_known(const typename GoalHandle::SharedPtr& goal_handle)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			auto it = goal_handles_.find(goal_handle ? goal_handle->get_goal_id() : GoalUUID{});
			if (!goal_handle || it == goal_handles_.end() || it->second.lock() != goal_handle)
				throw exceptions::UnknownGoalHandleError();
		}

		std::shared_future<typename CancelResponse::SharedPtr> send_cancel_request(std::shared_ptr<CancelRequest> request,
		                                                                           CancelCallback callback)
		{
			auto promise = std::make_shared<std::promise<typename CancelResponse::SharedPtr>>();
			auto future = promise->get_future().share();
			cancel_client_->async_send_request(request,
			                                   [promise, callback](typename rclcpp::Client<CancelGoalService>::SharedFuture response)
			                                   {
				                                   auto answer = response.get();
				                                   promise->set_value(answer);
				                                   if (callback)
					                                   callback(answer);
			                                   });
			return future;
		}

		void handle_goal_response(const GoalUUID& goal_id, const std::shared_ptr<typename SendGoalService::Response>& response,
		                          const std::shared_ptr<std::promise<typename GoalHandle::SharedPtr>>& promise,
		                          const SendGoalOptions& options)
		{
			std::vector<std::shared_ptr<const Feedback>> early;
			int8_t early_status = GoalStatus::STATUS_UNKNOWN;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				auto it = early_feedback_.find(goal_id);
				if (it != early_feedback_.end())
				{
					early.swap(it->second);
					early_feedback_.erase(it);
				}
				auto status = early_status_.find(goal_id);
				if (status != early_status_.end())
				{
					early_status = status->second;
					early_status_.erase(status);
				}
			}
			if (!response->accepted)
			{
				promise->set_value(nullptr);
				if (options.goal_response_callback)
					options.goal_response_callback(nullptr);
				return;
			}
			GoalInfo info;
			info.goal_id.uuid = goal_id;
			info.stamp = response->stamp;
			auto goal_handle = std::make_shared<GoalHandle>(info, options.feedback_callback, options.result_callback);
			if (early_status != GoalStatus::STATUS_UNKNOWN)
				goal_handle->set_status(early_status);
			{
				std::lock_guard<std::mutex> lock(mutex_);
				goal_handles_[goal_id] = goal_handle;
			}
			promise->set_value(goal_handle);
			if (options.goal_response_callback)
				options.goal_response_callback(goal_handle);
			if (options.feedback_callback)
				for (const auto& feedback : early)
					options.feedback_callback(goal_handle, feedback);
			if (options.result_callback)
				make_result_aware(goal_handle);
		}

		void make_result_aware(const typename GoalHandle::SharedPtr& goal_handle)
		{
			if (!goal_handle->set_result_awareness(true))
				return;
			auto request = std::make_shared<typename GetResultService::Request>();
			request->goal_id.uuid = goal_handle->get_goal_id();
			std::weak_ptr<Client> weak = this->shared_from_this();
			// The callback holds the goal handle, so its result arrives even when the caller let go of it.
			result_client_->async_send_request(request,
			                                   [weak, goal_handle](typename rclcpp::Client<GetResultService>::SharedFuture future)
			                                   {
				                                   auto response = future.get();
				                                   WrappedResult wrapped;
				                                   wrapped.goal_id = goal_handle->get_goal_id();
				                                   wrapped.code = static_cast<ResultCode>(response->status);
				                                   wrapped.result = std::make_shared<Result>(response->result);
				                                   if (auto self = weak.lock())
				                                   {
					                                   std::lock_guard<std::mutex> lock(self->mutex_);
					                                   self->goal_handles_.erase(wrapped.goal_id);
				                                   }
				                                   goal_handle->set_result(wrapped);
			                                   });
		}

		void handle_feedback(const FeedbackMessage& message)
		{
			typename GoalHandle::SharedPtr goal_handle;
			{
				std::lock_guard<std::mutex> lock(mutex_);
				auto it = goal_handles_.find(message.goal_id.uuid);
				if (it == goal_handles_.end())
				{
					// Feedback may overtake the answer to its goal (they travel on different
					// endpoints): it is kept for the goal handle the answer will make.
					auto early = early_feedback_.find(message.goal_id.uuid);
					if (early != early_feedback_.end() && early->second.size() < MAX_EARLY_FEEDBACK)
						early->second.push_back(std::make_shared<const Feedback>(message.feedback));
					return;
				}
				goal_handle = it->second.lock();
			}
			if (!goal_handle)
				return;
			auto callback = goal_handle->feedback_callback();
			if (callback)
				callback(goal_handle, std::make_shared<const Feedback>(message.feedback));
		}

		void handle_status(const GoalStatusMessage& message)
		{
			std::lock_guard<std::mutex> lock(mutex_);
			for (const auto& status : message.status_list)
			{
				auto it = goal_handles_.find(status.goal_info.goal_id.uuid);
				if (it == goal_handles_.end())
				{
					// The state of a goal whose answer is still on its way.
					if (early_feedback_.count(status.goal_info.goal_id.uuid))
						early_status_[status.goal_info.goal_id.uuid] = status.status;
					continue;
				}
				auto goal_handle = it->second.lock();
				if (!goal_handle)
				{
					goal_handles_.erase(it);
					continue;
				}
				// A finished goal stays known while its handle lives, so that its result may
				// still be asked for; it is forgotten once its result arrived or its handle is gone.
				goal_handle->set_status(status.status);
			}
		}

		rclcpp::Node::SharedPtr node_;
		rcl_action_client_options_t options_;
		std::string action_name_;
		typename rclcpp::Client<SendGoalService>::SharedPtr goal_client_;
		typename rclcpp::Client<GetResultService>::SharedPtr result_client_;
		typename rclcpp::Client<CancelGoalService>::SharedPtr cancel_client_;
		typename rclcpp::Subscription<FeedbackMessage>::SharedPtr feedback_subscription_;
		typename rclcpp::Subscription<GoalStatusMessage>::SharedPtr status_subscription_;
		static constexpr size_t MAX_EARLY_FEEDBACK = 100;
		std::mutex mutex_;
		std::map<GoalUUID, typename GoalHandle::WeakPtr> goal_handles_;
		/// Goals sent and not yet answered, with the feedback that came before the answer.
		std::map<GoalUUID, std::vector<std::shared_ptr<const Feedback>>> early_feedback_;
		std::map<GoalUUID, int8_t> early_status_;
	};
} // namespace rclcpp_action
