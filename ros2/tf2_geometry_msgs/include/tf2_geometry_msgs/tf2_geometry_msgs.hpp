/*
 * Converts geometry_msgs points, vectors, quaternions, poses and transforms to and from tf2's
 * Vector3, Quaternion and Transform. It also specialises doTransform so that each of those message
 * types can be moved into another frame by a TransformStamped. Each doTransform first turns the
 * stamped transform into a tf2 Transform through detail::fromTransformStamped, applies it with tf2
 * arithmetic, and writes the result back with the toMsg overloads. The stamped variants delegate
 * to the unstamped ones and then copy the transform's header, so the output's frame and stamp are
 * always the transform's, not the input's.
 */
#pragma once

// Conversions between geometry_msgs and tf2's linear algebra, and doTransform for the geometry_msgs types,
// so that tf2::convert and tf2_ros::Buffer::transform work on them.

#include <chrono>
#include <string>

#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/point_stamped.hpp"
#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "geometry_msgs/msg/vector3_stamped.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/convert.h"
#include "tf2/detail/stamp.h"
#include "tf2/time.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{
	namespace detail
	{
		// Only rotation and translation are used; header and child frame are dropped, so each
		// stamped doTransform copies the header itself.
		inline Transform fromTransformStamped(const geometry_msgs::msg::TransformStamped& t)
		{
			const auto& r = t.transform.rotation;
			const auto& v = t.transform.translation;
			return Transform(Quaternion(r.x, r.y, r.z, r.w), Vector3(v.x, v.y, v.z));
		}
	} // namespace detail

	// Vector3 and Point

	inline geometry_msgs::msg::Vector3 toMsg(const Vector3& in)
	{
		geometry_msgs::msg::Vector3 out;
		out.x = in.x();
		out.y = in.y();
		out.z = in.z();
		return out;
	}

	inline void fromMsg(const geometry_msgs::msg::Vector3& in, Vector3& out)
	{
		out = Vector3(in.x, in.y, in.z);
	}

	// Fills the caller's Point in place and returns it, which lets doTransform for Point and toMsg
	// for Pose write straight into an existing field.
	inline geometry_msgs::msg::Point& toMsg(const Vector3& in, geometry_msgs::msg::Point& out)
	{
		out.x = in.x();
		out.y = in.y();
		out.z = in.z();
		return out;
	}

	inline void fromMsg(const geometry_msgs::msg::Point& in, Vector3& out)
	{
		out = Vector3(in.x, in.y, in.z);
	}

	// Quaternion

	inline geometry_msgs::msg::Quaternion toMsg(const Quaternion& in)
	{
		geometry_msgs::msg::Quaternion out;
		out.x = in.x();
		out.y = in.y();
		out.z = in.z();
		out.w = in.w();
		return out;
	}

	inline void fromMsg(const geometry_msgs::msg::Quaternion& in, Quaternion& out)
	{
		out = Quaternion(in.x, in.y, in.z, in.w);
	}

	// Transform and Pose

	inline geometry_msgs::msg::Transform toMsg(const Transform& in)
	{
		geometry_msgs::msg::Transform out;
		// Translation goes through the Vector3 overload and rotation through the Quaternion one.
		out.translation = toMsg(in.getOrigin());
		out.rotation = toMsg(in.getRotation());
		return out;
	}

	inline void fromMsg(const geometry_msgs::msg::Transform& in, Transform& out)
	{
		// Origin and rotation are set separately from the message fields, and the quaternion
		// components are passed on as given.
		out.setOrigin(Vector3(in.translation.x, in.translation.y, in.translation.z));
		out.setRotation(Quaternion(in.rotation.x, in.rotation.y, in.rotation.z, in.rotation.w));
	}

	inline geometry_msgs::msg::Pose& toMsg(const Transform& in, geometry_msgs::msg::Pose& out)
	{
		// Position reuses the in-place Point overload, writing directly into out.position.
		toMsg(in.getOrigin(), out.position);
		out.orientation = toMsg(in.getRotation());
		return out;
	}

	inline void fromMsg(const geometry_msgs::msg::Pose& in, Transform& out)
	{
		out.setOrigin(Vector3(in.position.x, in.position.y, in.position.z));
		out.setRotation(Quaternion(in.orientation.x, in.orientation.y, in.orientation.z, in.orientation.w));
	}

	// Stamped transforms

	inline geometry_msgs::msg::TransformStamped toMsg(const Stamped<Transform>& in)
	{
		geometry_msgs::msg::TransformStamped out;
		// Stamp and frame come from Stamped's own fields; child_frame_id is left at its default.
		out.header.stamp = detail::timePointToStamp(in.stamp_);
		out.header.frame_id = in.frame_id_;
		// The cast selects the plain Transform overload instead of recursing into this stamped
		// one.
		out.transform = toMsg(static_cast<const Transform&>(in));
		return out;
	}

	inline void fromMsg(const geometry_msgs::msg::TransformStamped& in, Stamped<Transform>& out)
	{
		out.stamp_ = detail::stampToTimePoint(in.header.stamp);
		out.frame_id_ = in.header.frame_id;
		Transform t;
		fromMsg(in.transform, t);
		// Stores the converted transform as out's data; stamp and frame were set separately just
		// above.
		out.setData(t);
	}

	// doTransform specialisations: in is in the transform's child frame, out in its header frame.

	template <>
	inline void doTransform(const geometry_msgs::msg::Point& in, geometry_msgs::msg::Point& out,
	                        const geometry_msgs::msg::TransformStamped& transform)
	{
		// Applying a Transform to a Vector3 rotates first and then translates. With identity
		// rotation and translation (1,0,0), the point (2,3,4) becomes (3,3,4).
		toMsg(detail::fromTransformStamped(transform)(Vector3(in.x, in.y, in.z)), out);
	}

	template <>
	inline void doTransform(const geometry_msgs::msg::PointStamped& in, geometry_msgs::msg::PointStamped& out,
	                        const geometry_msgs::msg::TransformStamped& transform)
	{
		doTransform(in.point, out.point, transform);
		// The header comes from the transform, so out is expressed in the transform's header frame
		// at the transform's stamp, not at in's stamp.
		out.header = transform.header;
	}

	/// A free vector: rotated only.
	template <>
	inline void doTransform(const geometry_msgs::msg::Vector3& in, geometry_msgs::msg::Vector3& out,
	                        const geometry_msgs::msg::TransformStamped& transform)
	{
		// Only the basis is applied, so with translation (1,0,0) and identity rotation, the vector
		// (2,3,4) stays (2,3,4).
		out = toMsg(detail::fromTransformStamped(transform).getBasis() * Vector3(in.x, in.y, in.z));
	}

	template <>
	inline void doTransform(const geometry_msgs::msg::Vector3Stamped& in, geometry_msgs::msg::Vector3Stamped& out,
	                        const geometry_msgs::msg::TransformStamped& transform)
	{
		doTransform(in.vector, out.vector, transform);
		out.header = transform.header;
	}

	template <>
	inline void doTransform(const geometry_msgs::msg::Quaternion& in, geometry_msgs::msg::Quaternion& out,
	                        const geometry_msgs::msg::TransformStamped& transform)
	{
		const auto& r = transform.transform.rotation;
		// Left-multiplying applies in's rotation first and the transform's second; the translation
		// plays no part.
		out = toMsg(Quaternion(r.x, r.y, r.z, r.w) * Quaternion(in.x, in.y, in.z, in.w));
	}

	template <>
	inline void doTransform(const geometry_msgs::msg::Pose& in, geometry_msgs::msg::Pose& out,
	                        const geometry_msgs::msg::TransformStamped& transform)
	{
		Transform pose;
		fromMsg(in, pose);
		// The pose is read as a Transform and left-multiplied, so its position and orientation
		// both move. With identity rotation and translation (1,0,0), a pose at (2,3,4) ends at
		// (3,3,4) with its orientation kept.
		toMsg(detail::fromTransformStamped(transform) * pose, out);
	}

	template <>
	inline void doTransform(const geometry_msgs::msg::PoseStamped& in, geometry_msgs::msg::PoseStamped& out,
	                        const geometry_msgs::msg::TransformStamped& transform)
	{
		doTransform(in.pose, out.pose, transform);
		out.header = transform.header;
	}

	/// Composes: the result maps in's child frame into transform's header frame.
	template <>
	inline void doTransform(const geometry_msgs::msg::TransformStamped& in, geometry_msgs::msg::TransformStamped& out,
	                        const geometry_msgs::msg::TransformStamped& transform)
	{
		// The order matters: in maps its child frame to its header frame, and transform then
		// carries that on to transform's header frame.
		const Transform composed = detail::fromTransformStamped(transform) * detail::fromTransformStamped(in);
		out.transform = toMsg(composed);
		out.header = transform.header;
		// The child frame stays in's, because the composed transform still starts from it.
		out.child_frame_id = in.child_frame_id;
	}
} // namespace tf2
