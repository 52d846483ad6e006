/*
 * Converts between ROS messages and the host's types: times, poses and transforms, headers, images
 * and point clouds. Lengths cross with a factor of 1000, metres on the ROS side and millimetres on
 * the host side. The try conversions check data from a peer first. On failure they return an empty
 * optional or null after writing an error line through logLine, which honours the calling thread's
 * ScopedLogThrottle. The plain variants wrap them and fall back to a default value. Headers and
 * outgoing clouds without a frame take it from TessarynROSManager, or from ROSPluginSettings when
 * no manager is initialised.
 */
#include "runtime/ROSConversions.h"

#include "plugin/ROSPluginSettings.h"
#include "runtime/LogThrottle.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Util/DateTime.h>
#include <Tessaryn/Util/String.h>

#include <cv_bridge/cv_bridge.h>
#include <sensor_msgs/image_encodings.hpp>

#include <pcl/PCLPointCloud2.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace Tessaryn::ROS
{
	// Complete before any other static initialiser of the library can read it.
	__attribute__((init_priority(200))) const std::unordered_map<ROSTrackingType, std::string> ROSTrackingTypeNames = {
		{ROSTrackingType::Pose, "geometry_msgs/Pose"},
		{ROSTrackingType::PoseStamped, "geometry_msgs/PoseStamped"},
		{ROSTrackingType::Transform, "geometry_msgs/Transform"},
		{ROSTrackingType::TransformStamped, "geometry_msgs/TransformStamped"},
	};

	namespace
	{
		constexpr std::int64_t kNsPerMs = 1000000;
		constexpr std::int64_t kNsPerS = 1000000000;
		// The largest whole-millisecond count whose nanoseconds fit a signed 64-bit count.
		constexpr unsigned long long kMaxMs = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max() / kNsPerMs);
		// Compiler-predefined macros, compared with each image's is_bigendian flag to decide on a
		// byte swap.
		constexpr bool kHostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

		// Writes one line through the host log; the text is only built when the line is accepted.
		// While a message of a topic is handled under a throttle, a line that repeats with every
		// message is written once (see LogThrottle).
		template <typename MakeText>
		void logLine(int level, const std::string& category, MakeText&& makeText, const std::string& key = {})
		{
			// Log::accepts is asked first, so the text lambda never runs for a level or category
			// the log drops.
			if (Log::accepts(level, category))
				logThrottled(level, category, makeText(), key);
		}

		// Clamps before multiplying, so the product cannot overflow: kMaxMs is 9223372036854, and
		// any larger count gives 9223372036854000000 ns.
		std::int64_t msToNs(unsigned long long ms) { return static_cast<std::int64_t>(std::min(ms, kMaxMs)) * kNsPerMs; }

		// Negative counts become 0 and the rest are truncated: 1999999 ns gives 1 ms, and -5 ns
		// gives 0.
		unsigned long long nsToMs(std::int64_t ns) { return ns < 0 ? 0 : static_cast<unsigned long long>(ns / kNsPerMs); }
	}

	// ---- Times -------------------------------------------------------------------------------

	rclcpp::Time nanosecondsToROSTime(std::chrono::nanoseconds ns) { return rclcpp::Time(ns.count(), RCL_SYSTEM_TIME); }

	std::int64_t rosTimeToNanoseconds(const rclcpp::Time& time) { return time.nanoseconds(); }

	// Goes through nsToMs, so times before the epoch give 0 and sub-millisecond parts are dropped.
	std::int64_t rosTimeToTimestampMs(const rclcpp::Time& time) { return static_cast<std::int64_t>(nsToMs(time.nanoseconds())); }

	double rosTimeToTimestampSec(const rclcpp::Time& time) { return static_cast<double>(time.nanoseconds()) / 1e9; }

	rclcpp::Time timestampMsToROSTime(unsigned long long ms) { return rclcpp::Time(msToNs(ms), RCL_SYSTEM_TIME); }

	rclcpp::Time timestampSecToROSTime(double seconds)
	{
		// Example: 1.5 s gives 1.5e9, cast to 1500000000. 9223372036854775808.0 is 2^63, the first
		// value past the int64 range, so anything from there up saturates to the maximum.
		const double ns = seconds * 1e9;
		std::int64_t count = 0;
		// A double outside the 64-bit range (or NaN) must not reach the integer cast.
		if (std::isnan(ns))
			count = 0;
		else if (ns >= 9223372036854775808.0)
			count = std::numeric_limits<std::int64_t>::max();
		else if (ns < -9223372036854775808.0)
			count = std::numeric_limits<std::int64_t>::min();
		else
			count = static_cast<std::int64_t>(ns);
		return rclcpp::Time(count, RCL_SYSTEM_TIME);
	}

	unsigned long long timepointToTimestampMs(const std::chrono::system_clock::time_point& time)
	{
		// Nanoseconds since the system clock's epoch, then whole milliseconds; a time point before
		// the epoch gives 0.
		return nsToMs(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
	}

	rclcpp::Time timepointToROSTime(const std::chrono::system_clock::time_point& time)
	{
		// Goes through whole milliseconds, so 1000700000 ns since the epoch becomes a ROS time of
		// 1000000000 ns.
		return timestampMsToROSTime(timepointToTimestampMs(time));
	}

	std::chrono::system_clock::time_point timestampMsToTimepoint(unsigned long long ms)
	{
		return std::chrono::system_clock::time_point(
			std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(msToNs(ms))));
	}

	std::chrono::system_clock::time_point rosTimeToTimepoint(const rclcpp::Time& time)
	{
		// Goes through milliseconds too: 1234567890 ns gives 1234 ms, and a negative ROS time
		// gives the epoch.
		return timestampMsToTimepoint(nsToMs(time.nanoseconds()));
	}

	std::optional<rclcpp::Time> tryRosStampToROSTime(const builtin_interfaces::msg::Time& stamp)
	{
		// A stamp is taken only with non-negative seconds and a nanosecond part below one second;
		// the fixed log key makes stamps that differ per message one condition.
		if (stamp.sec < 0 || stamp.nanosec >= static_cast<std::uint32_t>(kNsPerS))
		{
			logLine(Log::Error, "", [&] {
				return "Invalid time stamp in message: " + std::to_string(stamp.sec) + " s " + std::to_string(stamp.nanosec) + " ns";
			}, "Invalid time stamp in message");
			return std::nullopt;
		}
		// Example: sec 2, nanosec 500000000 gives 2500000000 ns. This time carries RCL_ROS_TIME,
		// where the other helpers here use RCL_SYSTEM_TIME.
		return rclcpp::Time(static_cast<std::int64_t>(stamp.sec) * kNsPerS + stamp.nanosec, RCL_ROS_TIME);
	}

	// ---- Poses and transforms ------------------------------------------------------------------

	namespace
	{
		Eigen::Isometry3d toIsometry(double px, double py, double pz, double qx, double qy, double qz, double qw)
		{
			Eigen::Isometry3d result = Eigen::Isometry3d::Identity();
			// Deliberately not normalised: the message's quaternion is used as it stands.
			result.linear() = Eigen::Quaterniond(qw, qx, qy, qz).toRotationMatrix();
			// Metres to millimetres: a position of 0.25 m becomes 250.
			result.translation() = Eigen::Vector3d(px, py, pz) * 1000.0;
			return result;
		}

		bool allFinite(std::initializer_list<double> values)
		{
			// Any NaN or infinity in the list fails the whole check.
			return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
		}
	}

	Eigen::Isometry3d rosPoseToIsom3(const geometry_msgs::msg::Pose& pose)
	{
		const auto& p = pose.position;
		const auto& q = pose.orientation;
		// Unchecked: non-finite values or a zero-length quaternion pass straight through;
		// tryRosPoseToIsom3 is the checked form.
		return toIsometry(p.x, p.y, p.z, q.x, q.y, q.z, q.w);
	}

	Eigen::Isometry3d rosTransformToIsom3(const geometry_msgs::msg::Transform& transform)
	{
		const auto& t = transform.translation;
		const auto& q = transform.rotation;
		return toIsometry(t.x, t.y, t.z, q.x, q.y, q.z, q.w);
	}

	geometry_msgs::msg::Pose isom3ToROSPose(const Eigen::Isometry3d& isometry)
	{
		geometry_msgs::msg::Pose pose;
		// Millimetres back to metres, the inverse of toIsometry: 250 becomes 0.25.
		const Eigen::Vector3d t = isometry.translation() / 1000.0;
		pose.position.x = t.x();
		pose.position.y = t.y();
		pose.position.z = t.z();
		// Eigen extracts the quaternion from the rotation block, so its sign may differ from the
		// one that built the block; both describe the same rotation.
		const Eigen::Quaterniond q(isometry.linear());
		pose.orientation.x = q.x();
		pose.orientation.y = q.y();
		pose.orientation.z = q.z();
		pose.orientation.w = q.w();
		return pose;
	}

	geometry_msgs::msg::Transform isom3ToROSTransform(const Eigen::Isometry3d& isometry)
	{
		// Built from the pose, so both outgoing conversions share one scaling and one quaternion
		// extraction.
		const geometry_msgs::msg::Pose pose = isom3ToROSPose(isometry);
		geometry_msgs::msg::Transform transform;
		transform.translation.x = pose.position.x;
		transform.translation.y = pose.position.y;
		transform.translation.z = pose.position.z;
		transform.rotation = pose.orientation;
		return transform;
	}

	namespace
	{
		// A quaternion of zero length holds no rotation: the formula would make it the identity
		// (or, for a tiny one, a block that is no rotation at all), which is not what was sent.
		bool hasLength(const geometry_msgs::msg::Quaternion& q)
		{
			// Summed in double, so huge finite components can overflow: a component of 1e200
			// squares to infinity and is rejected, as is an all-zero quaternion.
			const double squaredNorm = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
			return std::isfinite(squaredNorm) && squaredNorm > 0.0;
		}
	}

	std::optional<Eigen::Isometry3d> tryRosPoseToIsom3(const geometry_msgs::msg::Pose& pose)
	{
		const auto& p = pose.position;
		const auto& q = pose.orientation;
		// Finiteness is checked before length, so a NaN is reported as non-finite rather than as
		// zero length.
		if (!allFinite({p.x, p.y, p.z, q.x, q.y, q.z, q.w}))
		{
			logLine(Log::Error, "", [] { return std::string("Invalid pose in message: non-finite position or orientation"); });
			return std::nullopt;
		}
		if (!hasLength(q))
		{
			logLine(Log::Error, "", [] { return std::string("Invalid pose in message: orientation quaternion of zero length"); });
			return std::nullopt;
		}
		return rosPoseToIsom3(pose);
	}

	std::optional<Eigen::Isometry3d> tryRosTransformToIsom3(const geometry_msgs::msg::Transform& transform)
	{
		const auto& t = transform.translation;
		const auto& q = transform.rotation;
		// The same checks in the same order as tryRosPoseToIsom3, on the Transform's translation
		// and rotation.
		if (!allFinite({t.x, t.y, t.z, q.x, q.y, q.z, q.w}))
		{
			logLine(Log::Error, "", [] { return std::string("Invalid transform in message: non-finite translation or rotation"); });
			return std::nullopt;
		}
		if (!hasLength(q))
		{
			logLine(Log::Error, "", [] { return std::string("Invalid transform in message: rotation quaternion of zero length"); });
			return std::nullopt;
		}
		return rosTransformToIsom3(transform);
	}

	// ---- Headers -------------------------------------------------------------------------------

	std_msgs::msg::Header makeHeader(const std::optional<std::string>& frameId,
		const std::optional<std::chrono::system_clock::time_point>& time, int /*counter*/)
	{
		std_msgs::msg::Header header;
		// A given frame id is used as it stands, even an empty one; only a missing one falls back
		// to the manager's world frame.
		if (frameId)
			header.frame_id = *frameId;
		else
		{
			TessarynROSManager::instance();
			header.frame_id = TessarynROSManager::worldTfFrameId();
		}

		// Precedence: the given time point, reduced to whole milliseconds by timepointToROSTime,
		// then the manager's node clock when there is one, then a fresh system clock.
		if (time)
			header.stamp = timepointToROSTime(*time);
		else if (auto clock = TessarynROSManager::instance()->clock())
			header.stamp = clock->now();
		else
			// Without ROS there is no node clock; its time source is the system clock anyway.
			header.stamp = rclcpp::Clock(RCL_SYSTEM_TIME).now();
		return header;
	}

	// ---- Images --------------------------------------------------------------------------------

	namespace
	{
		namespace enc = sensor_msgs::image_encodings;

		bool hasKnownChannelCount(const std::string& encoding)
		{
			// numChannels signals an encoding it cannot count by throwing; any exception is taken
			// as unknown.
			try
			{
				enc::numChannels(encoding);
				return true;
			}
			catch (const std::exception&)
			{
				return false;
			}
		}

		// One condition whatever the encoding: a peer that sends a new one with every message
		// still gets one line.
		void logUnknownEncoding(const std::string& encoding)
		{
			// The fixed key makes every unknown encoding one throttled condition; the encoding is
			// escaped because it comes from the peer.
			logLine(Log::Error, "", [&] { return "unknown image type " + escapedForLog(encoding); }, "unknown image type");
		}

		// A packed copy of the message's pixels in the host's byte order, for rows with padding
		// or big-endian values.
		std::unique_ptr<MemImage> repackedImage(const sensor_msgs::msg::Image& image, const ImageDescriptor& descriptor, size_t row, bool swap)
		{
			// row is the packed row length in bytes. The caller has checked that step is at least
			// row and that data holds height x step bytes, so each copy stays inside the message.
			const size_t rows = static_cast<size_t>(descriptor.height);
			std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[row * rows]);
			for (size_t r = 0; r < rows; ++r)
				std::memcpy(buffer.get() + r * row, image.data.data() + r * image.step, row);
			if (swap)
			{
				// Reverses each value of typeSize bytes in place: a 16-bit value stored as 0x01
				// 0x02 becomes 0x02 0x01.
				const size_t width = descriptor.typeSize();
				for (size_t at = 0; at + width <= row * rows; at += width)
					std::reverse(buffer.get() + at, buffer.get() + at + width);
			}
			// On success the MemImage owns the buffer and the unique_ptr lets go; on failure the
			// unique_ptr still frees it and null is returned.
			auto result = MemImage::create(descriptor, buffer.get(), MemImage::Ownership::Owned);
			if (result)
				buffer.release();
			return result;
		}

		// The colour encodings that arrive in blue-green-red order, and their red-green-blue twin.
		std::optional<std::string> rgbOrderOf(const std::string& encoding)
		{
			if (encoding == enc::BGR8)
				return std::string(enc::RGB8);
			if (encoding == enc::BGR16)
				return std::string(enc::RGB16);
			if (encoding == enc::BGRA8)
				return std::string(enc::RGBA8);
			if (encoding == enc::BGRA16)
				return std::string(enc::RGBA16);
			// Every other encoding, the rgb ones included, needs no reordering.
			return std::nullopt;
		}

		// "bgr8", "bgr16", "bgra8" and "bgra16" pixels in red-green-blue order; the result keeps the
		// converted buffer alive for as long as it lives.
		std::unique_ptr<MemImage> reorderedImage(const sensor_msgs::msg::Image& image, const ImageDescriptor& descriptor, const std::string& target)
		{
			cv_bridge::CvImageConstPtr converted;
			try
			{
				// A failure is logged with the escaped exception text, which also serves as the
				// throttling key.
				converted = cv_bridge::toCvShare(image, nullptr, target);
			}
			catch (const std::exception& e)
			{
				logLine(Log::Error, "", [&] { return std::string("Could not convert the colours of an image: ") + escapedForLog(e.what()); });
				return nullptr;
			}
			const cv::Mat& mat = converted->image;
			// The pixels are used as one block, so they must be contiguous and exactly
			// descriptor.byteSize() bytes: 921600 for a 640x480 rgb8 image.
			if (!mat.isContinuous() || mat.total() * mat.elemSize() != descriptor.byteSize())
			{
				logLine(Log::Error, "", [&] { return "Could not convert the colours of an image: unexpected layout from " + escapedForLog(image.encoding); });
				return nullptr;
			}
			void* pixels = const_cast<std::uint8_t*>(mat.data);
			return MemImage::create(descriptor, pixels, std::shared_ptr<const void>(converted));
		}
	}

	std::optional<PixelType> rosImageEncodingToPixelType(const std::string& encoding)
	{
		// Searched in order; the first prefix that begins the encoding decides. The 16-bit named
		// encodings and the 8-bit ones with alpha are accepted too, since cameras commonly send them.
		static const std::vector<std::pair<std::string, PixelType>> PREFIX_TO_TYPE_MAP = {
			{"8S", PixelType::Byte},
			{"8U", PixelType::UByte},
			{"mono8", PixelType::UByte},
			{"rgb8", PixelType::UByte},
			{"bgr8", PixelType::UByte},
			{"rgba8", PixelType::UByte},
			{"bgra8", PixelType::UByte},
			{"mono16", PixelType::UShort},
			{"rgb16", PixelType::UShort},
			{"bgr16", PixelType::UShort},
			{"rgba16", PixelType::UShort},
			{"bgra16", PixelType::UShort},
			{"16S", PixelType::Short},
			{"16U", PixelType::UShort},
			{"32S", PixelType::Int},
			{"32U", PixelType::UInt},
			{"32F", PixelType::Float},
			{"64F", PixelType::Double},
		};
		// Example: "16UC1" passes "16S" and matches "16U", giving UShort. "32FC3" gives Float, and
		// "yuv422" matches none and gives no type.
		for (const auto& [prefix, type] : PREFIX_TO_TYPE_MAP)
		{
			if (String::startsWith(encoding, prefix))
				return type;
		}
		return std::nullopt;
	}

	std::string rawCameraEncodingText(const std::string& encoding, const std::string& reader)
	{
		// An empty text means neither case applies; reader is inserted into the sentence as given.
		if (enc::isBayer(encoding))
			return "a Bayer mosaic, which " + reader + " does not demosaic";
		if (encoding == enc::YUV422 || encoding == enc::YUV422_YUY2)
			return "YUV, which " + reader + " does not convert to RGB";
		return {};
	}

	std::optional<ImageDescriptor> rosImageToImageDescriptor(const sensor_msgs::msg::Image& image)
	{
		const auto type = rosImageEncodingToPixelType(image.encoding);
		// A known prefix is not enough: "8U", "32UC1" or "mono8x" have no channel count.
		if (!type || !hasKnownChannelCount(image.encoding))
		{
			logUnknownEncoding(image.encoding);
			return std::nullopt;
		}
		// ImageDescriptor takes int sizes, so a width or height above INT_MAX is refused before
		// the cast.
		if (image.width > static_cast<std::uint32_t>(INT_MAX) || image.height > static_cast<std::uint32_t>(INT_MAX))
		{
			logLine(Log::Error, "", [&] { return "Image size out of range: " + std::to_string(image.width) + " x " + std::to_string(image.height); },
				"Image size out of range");
			return std::nullopt;
		}
		// One slice, with the channel count from the encoding: "rgb8" gives 3 and "16UC1" gives 1.
		return ImageDescriptor(*type, static_cast<int>(image.width), static_cast<int>(image.height), 1, enc::numChannels(image.encoding));
	}

	std::unique_ptr<MemImage> rosImageToMemImage(const sensor_msgs::msg::Image& image, bool copy)
	{
		// Fails on an unknown encoding or an out-of-range size, each already logged inside the
		// call.
		const auto descriptor = rosImageToImageDescriptor(image);
		if (!descriptor)
		{
			if (!rosImageEncodingToPixelType(image.encoding) || !hasKnownChannelCount(image.encoding))
				logUnknownEncoding(image.encoding);
			return nullptr;
		}
		// A zero width or height passes the descriptor and is refused only here.
		if (descriptor->width == 0 || descriptor->height == 0)
		{
			logLine(Log::Error, "", [&] { return "Image without pixels: " + std::to_string(image.width) + " x " + std::to_string(image.height); },
				"Image without pixels");
			return nullptr;
		}
		// The message comes from a peer: its data must hold every row it declares.
		const std::uint64_t row = static_cast<std::uint64_t>(descriptor->width) * descriptor->channels * descriptor->typeSize();
		if (image.step < row)
		{
			logLine(Log::Error, "", [&] {
				return "Image row step " + std::to_string(image.step) + " is shorter than a row of " + std::to_string(row) + " bytes";
			}, "Image row step too short");
			return nullptr;
		}
		// In 128 bits, so step x height cannot wrap before it is compared with data.size().
		const unsigned __int128 needed = static_cast<unsigned __int128>(image.step) * image.height;
		if (needed > image.data.size())
		{
			logLine(Log::Error, "", [&] {
				return "Image data holds " + std::to_string(image.data.size()) + " bytes, fewer than height x step = " +
					std::to_string(static_cast<unsigned long long>(needed));
			}, "Image data too short");
			return nullptr;
		}

		// The bgr encodings take this path whatever their step or is_bigendian flag, so the repack
		// and swap below never see them.
		if (const auto target = rgbOrderOf(image.encoding))
			return reorderedImage(image, *descriptor, *target); // owns its converted pixels, copy or not
		// Byte order matters only for values wider than a byte: on a little-endian host a
		// big-endian mono16 image is swapped and a big-endian mono8 image is not.
		const bool swap = (image.is_bigendian != 0) != kHostIsBigEndian && descriptor->typeSize() > 1;
		// Row padding or a swap needs a packed copy; otherwise the message's own buffer is
		// wrapped.
		if (image.step != row || swap)
			return repackedImage(image, *descriptor, static_cast<size_t>(row), swap);

		// Borrowed: the image points into image.data, so without copy the message must outlive the
		// returned image.
		auto wrapped = MemImage::create(*descriptor, const_cast<std::uint8_t*>(image.data.data()), MemImage::Ownership::Borrowed);
		if (!wrapped)
		{
			logLine(Log::Error, "", [&] { return "Could not wrap an image of encoding " + escapedForLog(image.encoding); });
			return nullptr;
		}
		return copy ? wrapped->clone() : std::move(wrapped);
	}

	std::string imageToROSImageEncoding(const Image& image)
	{
		const PixelType type = image.type();
		const bool eightBit = type == PixelType::Byte || type == PixelType::UByte;
		const bool sixteenBit = type == PixelType::Short || type == PixelType::UShort;
		const int channels = image.channels();
		// Tested in order. A one-channel Short image matches none and ends in the error, since
		// only UShort maps to 16UC1.
		if (channels == 1 && eightBit)
			return enc::MONO8;
		// Depth images, in ROS's depth conventions (millimetres as 16-bit, metres as float).
		if (channels == 1 && type == PixelType::UShort)
			return enc::TYPE_16UC1;
		if (channels == 1 && type == PixelType::Float)
			return enc::TYPE_32FC1;
		// Byte and Short also map to the unsigned rgb encodings, so signed values go out as their
		// bit patterns.
		if (channels == 3 && (eightBit || sixteenBit))
			return eightBit ? enc::RGB8 : enc::RGB16;
		if (channels == 4 && (eightBit || sixteenBit))
			return eightBit ? enc::RGBA8 : enc::RGBA16;
		logLine(Log::Error, "", [&] {
			return "Unsupported format! type: " + std::to_string(static_cast<unsigned>(type)) + ", channels: " + std::to_string(channels);
		});
		// The empty text is the failure value; tryImageToROSImage turns it into no message.
		return std::string();
	}

	std::optional<sensor_msgs::msg::Image> tryImageToROSImage(const MemImage& image)
	{
		// A null data pointer or any zero dimension means there is nothing to send.
		if (image.width() <= 0 || image.height() <= 0 || image.slices() <= 0 || image.byteSize() == 0 || !image.data())
		{
			logLine(Log::Error, "", [&] {
				return "Cannot convert an image without pixels: " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
					" x " + std::to_string(image.slices());
			});
			return std::nullopt;
		}
		// More slices are reported but not refused; only the first slice's bytes are copied below.
		if (image.slices() > 1)
			logLine(Log::Error, "ROSConversions",
				[] { return std::string("ROS only supports 2D images in sensor_msg/Image; the image will contain the first slice"); });
		std::string encoding = imageToROSImageEncoding(image);
		if (encoding.empty())
			return std::nullopt;
		// Bytes per row of one slice: a single-slice 640x480 rgb8 image of 921600 bytes gives
		// 1920.
		const size_t step = image.byteSize() / static_cast<size_t>(image.slices()) / static_cast<size_t>(image.height());
		// step must fit the message's 32-bit field.
		if (step > std::numeric_limits<std::uint32_t>::max())
		{
			logLine(Log::Error, "", [&] { return "Image rows are too long for a ROS image: " + std::to_string(step) + " bytes"; });
			return std::nullopt;
		}
		sensor_msgs::msg::Image message;
		message.height = static_cast<std::uint32_t>(image.height());
		message.width = static_cast<std::uint32_t>(image.width());
		message.encoding = std::move(encoding);
		message.is_bigendian = 0;
		message.step = static_cast<std::uint32_t>(step);
		const auto* pixels = static_cast<const std::uint8_t*>(image.data());
		// step x height bytes from the start of the pixels, which is the first slice.
		message.data.assign(pixels, pixels + step * static_cast<size_t>(image.height()));
		return message;
	}

	sensor_msgs::msg::Image imageToROSImage(const MemImage& image)
	{
		// On failure a default-built message: zero size, empty encoding and no data.
		return tryImageToROSImage(image).value_or(sensor_msgs::msg::Image());
	}

	// ---- Point clouds --------------------------------------------------------------------------

	namespace
	{
		size_t pointFieldSize(std::uint8_t datatype)
		{
			using Field = sensor_msgs::msg::PointField;
			// A return of 0 marks a datatype that the layout check refuses.
			switch (datatype)
			{
			case Field::INT8:
			case Field::UINT8: return 1;
			case Field::INT16:
			case Field::UINT16: return 2;
			case Field::INT32:
			case Field::UINT32:
			case Field::FLOAT32: return 4;
			case Field::FLOAT64: return 8;
			default: return 0;
			}
		}

		// What is wrong with the layout of a cloud from a peer, checked before anything reads it.
		std::optional<std::string> pointCloudLayoutError(const sensor_msgs::msg::PointCloud2& m)
		{
			if (m.is_bigendian)
				return std::string("big-endian data is not supported");
			// Width x height in 64 bits. A cloud without points skips the remaining checks, even
			// with a zero point_step.
			if (static_cast<std::uint64_t>(m.width) * m.height == 0)
				return std::nullopt; // no points, nothing is read
			if (m.point_step == 0)
				return std::string("point_step is 0");
			const std::uint64_t packedRow = static_cast<std::uint64_t>(m.width) * m.point_step;
			// Example: width 100 and point_step 16 need a row_step of at least 1600.
			if (m.row_step < packedRow)
				return "row_step " + std::to_string(m.row_step) + " is shorter than width x point_step = " + std::to_string(packedRow);
			// In 128 bits, as for images, so the product cannot wrap.
			const unsigned __int128 needed = static_cast<unsigned __int128>(m.row_step) * m.height;
			if (needed > m.data.size())
				return "data holds " + std::to_string(m.data.size()) + " bytes, fewer than height x row_step = " +
					std::to_string(static_cast<unsigned long long>(needed));
			for (const auto& field : m.fields)
			{
				const size_t size = pointFieldSize(field.datatype);
				if (size == 0)
					return "field '" + escapedForLog(field.name) + "' has the unknown datatype " + std::to_string(field.datatype);
				// A count of 0 counts as 1. Example: with point_step 16, a FLOAT32 field at offset
				// 12 needs 12 + 4 = 16 and fits, but at offset 13 it does not.
				const std::uint64_t count = field.count == 0 ? 1 : field.count;
				if (static_cast<std::uint64_t>(field.offset) + size * count > m.point_step)
					return "field '" + escapedForLog(field.name) + "' at offset " + std::to_string(field.offset) + " does not fit point_step " +
						std::to_string(m.point_step);
			}
			return std::nullopt;
		}

		// The world frame that headers made without a frame carry: the manager's copy of the
		// setting, or the setting itself while no manager has been initialised (a conversion
		// must not start ROS).
		std::string worldFrameId()
		{
			std::string frame = TessarynROSManager::worldTfFrameId();
			if (frame.empty() && !TessarynROSManager::isAlreadyInitialized())
				frame = ROSPluginSettings().worldTfFrame.value();
			return frame;
		}
	}

	std::optional<PointCloud> tryRosPointCloudToPointCloud(const sensor_msgs::msg::PointCloud2& message)
	{
		// The stamp is checked first; a bad one is logged there and ends the conversion.
		const auto stamp = tryRosStampToROSTime(message.header.stamp);
		if (!stamp)
			return std::nullopt;
		// Every size and offset the PCL conversion will read is checked against the data before
		// anything is copied.
		if (const auto error = pointCloudLayoutError(message))
		{
			logLine(Log::Error, "", [&] { return "Malformed point cloud message: " + *error; }, "Malformed point cloud message");
			return std::nullopt;
		}

		pcl::PCLPointCloud2 cloud;
		cloud.header.seq = 0;
		// PCL headers count microseconds: 2500000000 ns becomes 2500000. The stamp check above
		// keeps the value non-negative.
		cloud.header.stamp = static_cast<std::uint64_t>(stamp->nanoseconds()) / 1000;
		cloud.header.frame_id = message.header.frame_id;
		cloud.height = message.height;
		cloud.width = message.width;
		cloud.fields.reserve(message.fields.size());
		for (const auto& field : message.fields)
		{
			pcl::PCLPointField f;
			f.name = field.name;
			f.offset = field.offset;
			f.datatype = field.datatype;
			f.count = field.count;
			cloud.fields.push_back(std::move(f));
		}
		cloud.is_bigendian = message.is_bigendian;
		cloud.point_step = message.point_step;
		cloud.row_step = message.row_step;
		// Copied, since the message is const.
		cloud.data = message.data;
		cloud.is_dense = message.is_dense;

		std::unique_ptr<PointCloud> created;
		// Fails when convertFromPCL reports failure or leaves the pointer empty.
		if (!PointCloud::convertFromPCL(created, cloud, std::string(), true, -1) || !created)
		{
			logLine(Log::Error, "", [] { return std::string("Could not convert a point cloud message"); });
			return std::nullopt;
		}
		// Scales every point by 1000, from metres to millimetres; the homogeneous 1 keeps w
		// unchanged.
		created->transformPointCloud(Eigen::Vector4d(1000.0, 1000.0, 1000.0, 1.0).asDiagonal().toDenseMatrix());
		return std::optional<PointCloud>(std::move(*created));
	}

	PointCloud rosPointCloudToPointCloud(const sensor_msgs::msg::PointCloud2& message)
	{
		auto cloud = tryRosPointCloudToPointCloud(message);
		// On failure an empty PointCloud; the reason has already been logged.
		return cloud ? std::move(*cloud) : PointCloud();
	}

	namespace
	{
		void stampForSending(sensor_msgs::msg::PointCloud2& message, const std::optional<std::string>& frameId)
		{
			// The current UTC time in whole milliseconds; a missing frame id falls back to
			// worldFrameId().
			message.header.stamp = timestampMsToROSTime(DateTime::currentMillisecondsSinceEpochUtc());
			message.header.frame_id = frameId ? *frameId : worldFrameId();
		}
	}

	std::optional<sensor_msgs::msg::PointCloud2> tryPointCloudToROSPointCloudMessage(
		const PointCloud& cloud, const std::optional<std::string>& frameId)
	{
		// Works on a copy so the caller's cloud keeps its millimetres.
		PointCloud copy = cloud;
		// Points to metres: 250 mm becomes 0.25.
		copy.transformPointCloud(Eigen::Vector4d(0.001, 0.001, 0.001, 1.0).asDiagonal().toDenseMatrix());
		Eigen::Matrix4d placement = copy.matrix();
		// The translation column of the cloud's own matrix is scaled the same way; the rotation
		// block is left unchanged.
		placement.block<3, 1>(0, 3) /= 1000.0;
		copy.setMatrix(placement);

		pcl::PCLPointCloud2 converted;
		if (!PointCloud::convertToPCL(converted, copy.name(), copy, true))
		{
			logLine(Log::Error, "", [] { return std::string("Could not convert a point cloud for sending"); });
			return std::nullopt;
		}
		sensor_msgs::msg::PointCloud2 message;
		message.height = converted.height;
		message.width = converted.width;
		message.fields.reserve(converted.fields.size());
		for (const auto& f : converted.fields)
		{
			sensor_msgs::msg::PointField field;
			field.name = f.name;
			field.offset = f.offset;
			field.datatype = f.datatype;
			field.count = f.count;
			message.fields.push_back(std::move(field));
		}
		message.is_bigendian = converted.is_bigendian;
		message.point_step = converted.point_step;
		message.row_step = converted.row_step;
		message.data = std::move(converted.data);
		message.is_dense = converted.is_dense;
		// Stamped with the time of sending, not with any time the cloud holds.
		stampForSending(message, frameId);
		return message;
	}

	sensor_msgs::msg::PointCloud2 pointCloudToROSPointCloudMessage(const PointCloud& cloud, const std::optional<std::string>& frameId)
	{
		if (auto message = tryPointCloudToROSPointCloudMessage(cloud, frameId))
			return std::move(*message);
		// Even after a failed conversion, the empty message carries a stamp and a frame, like a
		// successful one.
		sensor_msgs::msg::PointCloud2 message;
		stampForSending(message, frameId);
		return message;
	}
}
