// The message-facing half of BufferCore: geometry_msgs in and out, the tree itself works on tf2 types.
#include "tf2/buffer_core.h"

#include "tf2/detail/stamp.h"

namespace tf2
{
	namespace
	{
		// Builds the outgoing message from tf2 types: the target frame becomes header.frame_id and
		// the source frame child_frame_id, and the given time is converted into the header stamp.
		geometry_msgs::msg::TransformStamped toMessage(const Quaternion& rotation, const Vector3& translation, const TimePoint& time,
		                                               const std::string& target_frame, const std::string& source_frame)
		{
			geometry_msgs::msg::TransformStamped msg;
			msg.header.stamp = detail::timePointToStamp(time);
			msg.header.frame_id = target_frame;
			msg.child_frame_id = source_frame;
			msg.transform.translation.x = translation.x();
			msg.transform.translation.y = translation.y();
			msg.transform.translation.z = translation.z();
			msg.transform.rotation.x = rotation.x();
			msg.transform.rotation.y = rotation.y();
			msg.transform.rotation.z = rotation.z();
			msg.transform.rotation.w = rotation.w();
			return msg;
		}
	} // namespace

	// Unpacks the message into tf2 types and converts its stamp, then hands everything to
	// setTransformImpl and returns its result; header.frame_id is passed before child_frame_id.
	bool BufferCore::setTransform(const geometry_msgs::msg::TransformStamped& transform, const std::string& authority, bool is_static)
	{
		const auto& t = transform.transform;
		return setTransformImpl(Quaternion(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w),
		                        Vector3(t.translation.x, t.translation.y, t.translation.z), transform.header.frame_id,
		                        transform.child_frame_id, detail::stampToTimePoint(transform.header.stamp), authority, is_static);
	}

	geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(const std::string& target_frame, const std::string& source_frame,
	                                                                 const TimePoint& time) const
	{
		Quaternion rotation;
		Vector3 translation;
		TimePoint timeOut;
		// The returned message is stamped with timeOut, the time lookupTransformImpl writes back,
		// and not with the requested time.
		lookupTransformImpl(target_frame, source_frame, time, rotation, translation, timeOut);
		return toMessage(rotation, translation, timeOut, target_frame, source_frame);
	}

	geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(const std::string& target_frame, const TimePoint& target_time,
	                                                                 const std::string& source_frame, const TimePoint& source_time,
	                                                                 const std::string& fixed_frame) const
	{
		Quaternion rotation;
		Vector3 translation;
		TimePoint timeOut;
		// Packs the result the same way as the single-time overload; the fixed frame is used only
		// by lookupTransformImpl and does not appear in the message, which names only the target
		// and source frames.
		lookupTransformImpl(target_frame, target_time, source_frame, source_time, fixed_frame, rotation, translation, timeOut);
		return toMessage(rotation, translation, timeOut, target_frame, source_frame);
	}
} // namespace tf2
