/*
 * Wraps one rmw_qos_profile_t that every setter writes into and every getter reads from, and
 * exposes it through get_rmw_qos_profile() for rmw calls. Construction copies a whole profile
 * (rmw_qos_profile_default unless another is given) and then overwrites its history and depth from
 * a QoSInitialization, which is why KeepLast and KeepAll carry only those two fields. Setters
 * return *this so calls can be chained, and the enum-class overloads cast to the rmw constants
 * those enums are defined from. Each named subclass uses one preset rmw profile both as its base
 * and as its default history and depth.
 */
#pragma once

// QoS settings in rclcpp's builder form over an rmw_qos_profile_t.

#include <cstddef>

#include "rclcpp/duration.hpp"
#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp
{
	// Each enumerator equals its rmw constant, so the casts between these enums and the rmw types
	// in QoS keep the value unchanged in both directions.
	enum class HistoryPolicy
	{
		KeepLast = RMW_QOS_POLICY_HISTORY_KEEP_LAST,
		KeepAll = RMW_QOS_POLICY_HISTORY_KEEP_ALL,
		SystemDefault = RMW_QOS_POLICY_HISTORY_SYSTEM_DEFAULT,
		Unknown = RMW_QOS_POLICY_HISTORY_UNKNOWN,
	};
	enum class ReliabilityPolicy
	{
		BestEffort = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT,
		Reliable = RMW_QOS_POLICY_RELIABILITY_RELIABLE,
		SystemDefault = RMW_QOS_POLICY_RELIABILITY_SYSTEM_DEFAULT,
		Unknown = RMW_QOS_POLICY_RELIABILITY_UNKNOWN,
	};
	enum class DurabilityPolicy
	{
		Volatile = RMW_QOS_POLICY_DURABILITY_VOLATILE,
		TransientLocal = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL,
		SystemDefault = RMW_QOS_POLICY_DURABILITY_SYSTEM_DEFAULT,
		Unknown = RMW_QOS_POLICY_DURABILITY_UNKNOWN,
	};
	enum class LivelinessPolicy
	{
		Automatic = RMW_QOS_POLICY_LIVELINESS_AUTOMATIC,
		ManualByTopic = RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC,
		SystemDefault = RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT,
		Unknown = RMW_QOS_POLICY_LIVELINESS_UNKNOWN,
	};

	/// How the history part of a QoS starts out: keep the last `depth` samples, or all.
	struct QoSInitialization
	{
		rmw_qos_history_policy_t history_policy;
		// KeepAll stores 0 here, as keep_all() does.
		size_t depth;

		QoSInitialization(rmw_qos_history_policy_t history_policy_arg, size_t depth_arg)
		: history_policy(history_policy_arg), depth(depth_arg)
		{
		}
		// Copies only history and depth from a full profile. The preset subclasses use it as their
		// default argument, so their depth matches their own profile.
		static QoSInitialization from_rmw(const rmw_qos_profile_t& rmw_qos)
		{
			return QoSInitialization(rmw_qos.history, rmw_qos.depth);
		}
	};

	struct KeepAll : public QoSInitialization
	{
		KeepAll() : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0) {}
	};

	struct KeepLast : public QoSInitialization
	{
		explicit KeepLast(size_t depth) : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_LAST, depth) {}
	};

	class QoS
	{
	public:
		// The initialization overrides the profile's history and depth. For example,
		// QoS(KeepLast(10), rmw_qos_profile_sensor_data) keeps the sensor-data reliability but
		// uses depth 10.
		explicit QoS(const QoSInitialization& qos_initialization,
			const rmw_qos_profile_t& initial_profile = rmw_qos_profile_default)
		: rmw_qos_profile_(initial_profile)
		{
			// History and depth are written after the profile is copied, so the profile's own
			// values for these two never survive construction.
			rmw_qos_profile_.history = qos_initialization.history_policy;
			rmw_qos_profile_.depth = qos_initialization.depth;
		}
		// Implicit, so an integer such as 10 converts to QoS(KeepLast(10)) over the default
		// profile wherever a QoS is expected.
		QoS(size_t history_depth) : QoS(KeepLast(history_depth)) {}  // NOLINT: implicit as upstream

		// The mutable overload lets callers edit the stored profile directly, without going
		// through the setters.
		rmw_qos_profile_t& get_rmw_qos_profile() { return rmw_qos_profile_; }
		const rmw_qos_profile_t& get_rmw_qos_profile() const { return rmw_qos_profile_; }

		QoS& history(rmw_qos_history_policy_t history) { rmw_qos_profile_.history = history; return *this; }
		QoS& history(HistoryPolicy history) { return this->history(static_cast<rmw_qos_history_policy_t>(history)); }
		// Sets history and depth together. Calling history() alone leaves whatever depth was there
		// before.
		QoS& keep_last(size_t depth)
		{
			rmw_qos_profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
			rmw_qos_profile_.depth = depth;
			return *this;
		}
		QoS& keep_all()
		{
			rmw_qos_profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
			rmw_qos_profile_.depth = 0;
			return *this;
		}
		QoS& reliability(rmw_qos_reliability_policy_t r) { rmw_qos_profile_.reliability = r; return *this; }
		QoS& reliability(ReliabilityPolicy r) { return reliability(static_cast<rmw_qos_reliability_policy_t>(r)); }
		QoS& reliable() { return reliability(RMW_QOS_POLICY_RELIABILITY_RELIABLE); }
		QoS& best_effort() { return reliability(RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT); }
		QoS& durability(rmw_qos_durability_policy_t d) { rmw_qos_profile_.durability = d; return *this; }
		QoS& durability(DurabilityPolicy d) { return durability(static_cast<rmw_qos_durability_policy_t>(d)); }
		QoS& durability_volatile() { return durability(RMW_QOS_POLICY_DURABILITY_VOLATILE); }
		QoS& transient_local() { return durability(RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL); }
		QoS& deadline(rmw_time_t deadline) { rmw_qos_profile_.deadline = deadline; return *this; }
		QoS& deadline(const Duration& deadline) { return this->deadline(deadline.to_rmw_time()); }
		QoS& lifespan(rmw_time_t lifespan) { rmw_qos_profile_.lifespan = lifespan; return *this; }
		QoS& lifespan(const Duration& lifespan) { return this->lifespan(lifespan.to_rmw_time()); }
		QoS& liveliness(rmw_qos_liveliness_policy_t l) { rmw_qos_profile_.liveliness = l; return *this; }
		QoS& liveliness(LivelinessPolicy l) { return liveliness(static_cast<rmw_qos_liveliness_policy_t>(l)); }
		QoS& liveliness_lease_duration(rmw_time_t d) { rmw_qos_profile_.liveliness_lease_duration = d; return *this; }
		QoS& liveliness_lease_duration(const Duration& d) { return liveliness_lease_duration(d.to_rmw_time()); }
		QoS& avoid_ros_namespace_conventions(bool avoid)
		{
			rmw_qos_profile_.avoid_ros_namespace_conventions = avoid;
			return *this;
		}

		// The getters cast the stored rmw value back to the enum class, the inverse of the setter
		// overloads.
		HistoryPolicy history() const { return static_cast<HistoryPolicy>(rmw_qos_profile_.history); }
		size_t depth() const { return rmw_qos_profile_.depth; }
		ReliabilityPolicy reliability() const { return static_cast<ReliabilityPolicy>(rmw_qos_profile_.reliability); }
		DurabilityPolicy durability() const { return static_cast<DurabilityPolicy>(rmw_qos_profile_.durability); }
		LivelinessPolicy liveliness() const { return static_cast<LivelinessPolicy>(rmw_qos_profile_.liveliness); }
		bool avoid_ros_namespace_conventions() const { return rmw_qos_profile_.avoid_ros_namespace_conventions; }

		// Compares the listed profile fields one by one. Deadline, lifespan and lease duration
		// count as equal only when both sec and nsec match, so 1 s + 0 ns differs from 0 s +
		// 1000000000 ns even though both are the same length of time.
		bool operator==(const QoS& other) const
		{
			const auto& a = rmw_qos_profile_;
			const auto& b = other.rmw_qos_profile_;
			auto same_time = [](const rmw_time_t& x, const rmw_time_t& y) { return x.sec == y.sec && x.nsec == y.nsec; };
			return a.history == b.history && a.depth == b.depth && a.reliability == b.reliability &&
				a.durability == b.durability && same_time(a.deadline, b.deadline) && same_time(a.lifespan, b.lifespan) &&
				a.liveliness == b.liveliness && same_time(a.liveliness_lease_duration, b.liveliness_lease_duration) &&
				a.avoid_ros_namespace_conventions == b.avoid_ros_namespace_conventions;
		}
		bool operator!=(const QoS& other) const { return !(*this == other); }

	private:
		rmw_qos_profile_t rmw_qos_profile_;
	};

	// Both the base profile and the default history and depth come from
	// rmw_qos_profile_sensor_data. Passing an init replaces only history and depth, as in
	// SensorDataQoS(KeepLast(1)).
	class SensorDataQoS : public QoS
	{
	public:
		explicit SensorDataQoS(const QoSInitialization& init = QoSInitialization::from_rmw(rmw_qos_profile_sensor_data))
		: QoS(init, rmw_qos_profile_sensor_data)
		{
		}
	};

	// Same pattern as SensorDataQoS, over rmw_qos_profile_parameters.
	class ParametersQoS : public QoS
	{
	public:
		explicit ParametersQoS(const QoSInitialization& init = QoSInitialization::from_rmw(rmw_qos_profile_parameters))
		: QoS(init, rmw_qos_profile_parameters)
		{
		}
	};

	// Same pattern, over rmw_qos_profile_services_default.
	class ServicesQoS : public QoS
	{
	public:
		explicit ServicesQoS(
			const QoSInitialization& init = QoSInitialization::from_rmw(rmw_qos_profile_services_default))
		: QoS(init, rmw_qos_profile_services_default)
		{
		}
	};

	// Same pattern, over rmw_qos_profile_parameter_events.
	class ParameterEventsQoS : public QoS
	{
	public:
		explicit ParameterEventsQoS(
			const QoSInitialization& init = QoSInitialization::from_rmw(rmw_qos_profile_parameter_events))
		: QoS(init, rmw_qos_profile_parameter_events)
		{
		}
	};

	// Same pattern, over rmw_qos_profile_system_default.
	class SystemDefaultsQoS : public QoS
	{
	public:
		explicit SystemDefaultsQoS(
			const QoSInitialization& init = QoSInitialization::from_rmw(rmw_qos_profile_system_default))
		: QoS(init, rmw_qos_profile_system_default)
		{
		}
	};
}
