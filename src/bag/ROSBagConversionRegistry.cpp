/*
 * Builds the process-wide table that turns serialized bag messages into host data, and the helpers
 * that table uses. The constructor registers one converter for images and one for each of four
 * pose and transform types. Each converter has a `deserialize` that makes one element per message
 * and an `assemble` that turns all collected elements into an image set or a tracking sequence.
 * Image messages are first read in place and only fall back to full deserialization when that
 * fails. Encodings the import cannot read are counted by a thread-local `UnreadableImageEncodings`
 * collector when one is installed; without one, the conversion logs them.
 */
#include "bag/ROSBagConversionRegistry.h"
#include "bag/BagHashing.h"
#include "bag/ROSBagImagePayload.h"
#include "bag/ROSBagReaderImpl.h"

#include "runtime/LogThrottle.h"
#include "runtime/ROSConversions.h"

#include <Tessaryn/Data/DataComponents.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <geometry_msgs/msg/transform.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <rclcpp/serialization.hpp>
#include <sensor_msgs/image_encodings.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <chrono>

namespace Tessaryn::ROS
{
	namespace
	{
		using Registry = ROSBagConversionRegistry;

		// Wall-clock milliseconds since the epoch, used for `arrival`; per the element's contract,
		// bag reads replace it with the record time.
		std::int64_t nowMs()
		{
			return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
		}

		template <typename Msg>
		Msg deserializeAs(const rclcpp::SerializedMessage& payload)
		{
			Msg msg;
			rclcpp::Serialization<Msg>().deserialize_message(&payload, &msg);
			return msg;
		}

		std::int64_t stampMs(const builtin_interfaces::msg::Time& stamp)
		{
			return static_cast<std::int64_t>(rosTimeToTimestampMs(rclcpp::Time(stamp, RCL_ROS_TIME)));
		}

		/// An encoding the import cannot read, counted by the thread's collector when there is
		/// one (the image is then left out without a line of its own).
		bool countedAsUnreadable(const std::string& encoding)
		{
			// With no collector on this thread nothing is counted, so the caller goes on to the
			// conversion, which logs the encoding itself.
			auto* unreadable = UnreadableImageEncodings::current();
			if (!unreadable || importReadsImageEncoding(encoding))
				return false;
			unreadable->add(encoding);
			return true;
		}

		// Pixels that need no conversion are taken from the payload in place: shared with
		// `owner` when given, else copied once. Others go through the full conversion.
		std::unique_ptr<Registry::ElementBase> imageElementFrom(
			const rclcpp::SerializedMessage& payload, const std::shared_ptr<const void>& owner)
		{
			// `arrival` is set before any early return, so even an element left without an image
			// has one; a null `image` makes `assembleImageSet` drop it.
			auto element = std::make_unique<Registry::ImageSetElement>();
			element->arrival = nowMs();
			const auto& raw = payload.get_rcl_serialized_message();
			// The in-place path applies only when the payload is little-endian CDR on a
			// little-endian host; otherwise control falls through to the full deserialization
			// below.
			if (const auto view = viewImagePayload(raw.buffer, raw.buffer_length))
			{
				if (countedAsUnreadable(view->fields.encoding))
					return element;
				// An engaged optional ends the work here, even when it holds a null image because
				// the encoding was refused (stamp set, image null, later dropped). Only an empty
				// optional means the pixels need the full conversion below.
				if (auto image = imageOnPayload(*view, owner))
				{
					element->stamp = stampMs(view->fields.header.stamp);
					element->image = std::move(*image);
					return element;
				}
			}
			// The full message, pixels included, is deserialized here. The encoding is checked
			// again because the view may have failed before reaching that check.
			const auto msg = deserializeAs<sensor_msgs::msg::Image>(payload);
			if (countedAsUnreadable(msg.encoding))
				return element;
			element->stamp = stampMs(msg.header.stamp);
			element->image = bagImageToMemImage(msg);
			return element;
		}

		// With no owner, pixels that are usable in place are still copied once, into pixel-arena
		// memory.
		std::unique_ptr<Registry::ElementBase> imageElement(const rclcpp::SerializedMessage& payload)
		{
			return imageElementFrom(payload, nullptr);
		}

		// `data` is passed on as the owner, so an image made on the payload's pixels shares the
		// payload and keeps it alive.
		std::unique_ptr<Registry::ElementBase> sharedImageElement(const std::shared_ptr<rcutils_uint8_array_t>& data)
		{
			const detail::BorrowedPayload payload(data.get());
			return imageElementFrom(payload.get(), data);
		}

		// The flags pick the field access at compile time. A stamped message gives a header stamp
		// and a nested `transform` or `pose`. An unstamped message is itself the pose and leaves
		// `stamp` empty, so its time is its arrival.
		template <typename Msg, bool Stamped, bool IsTransform>
		std::unique_ptr<Registry::ElementBase> trackingElement(const rclcpp::SerializedMessage& payload)
		{
			auto element = std::make_unique<Registry::TrackingSequenceElement>();
			element->arrival = nowMs();
			const auto msg = deserializeAs<Msg>(payload);
			if constexpr (Stamped)
			{
				element->stamp = stampMs(msg.header.stamp);
				if constexpr (IsTransform)
					element->pose = rosTransformToIsom3(msg.transform);
				else
					element->pose = rosPoseToIsom3(msg.pose);
			}
			else if constexpr (IsTransform)
				element->pose = rosTransformToIsom3(msg);
			else
				element->pose = rosPoseToIsom3(msg);
			return element;
		}

		// Negative milliseconds clamp to 0; for example, 2999 ms gives 2.
		std::uint64_t wholeSeconds(std::int64_t ms) { return ms < 0 ? 0 : static_cast<std::uint64_t>(ms) / 1000; }

		// Images whose encoding could not be converted were logged by the conversion and are
		// left out here, together with their time stamps and components, so that every
		// stamp and component belongs to the image at the same index.
		OwningDataList assembleImageSet(const std::vector<std::unique_ptr<Registry::ElementBase>>& elements)
		{
			auto set = std::make_unique<SharedImageSet>();
			std::vector<TimestampDataComponent> stamps;
			for (const auto& base : elements)
			{
				// Elements of another type and images refused by the conversion are skipped, so
				// the image, its timestamp and its `stamps` entry are appended together and stay
				// at the same index.
				auto* element = dynamic_cast<Registry::ImageSetElement*>(base.get());
				if (!element || !element->image)
					continue;
				set->add(std::shared_ptr<MemImage>(std::move(element->image)));
				// `size() - 1` is the image just added.
				set->setTimestamp(set->size() - 1, Registry::elementTimeSeconds(element->stamp, element->arrival));
				// Whole seconds of the stamp (0 when there is none) and of the arrival: stamp 1700
				// ms and arrival 2500 ms give (1, 2).
				stamps.emplace_back(element->stamp ? wholeSeconds(*element->stamp) : 0, wholeSeconds(element->arrival));
			}
			// Relies on `stamps` holding exactly one entry per image added above.
			for (int i = 0; i < set->size(); ++i)
			{
				DataComponentList components;
				components.add(std::make_unique<TimestampDataComponent>(stamps[static_cast<size_t>(i)]));
				set->setElementComponents(i, std::move(components));
			}
			return OwningDataList(std::move(set));
		}

		OwningDataList assembleTrackingSequence(const std::vector<std::unique_ptr<Registry::ElementBase>>& elements)
		{
			auto sequence = std::make_unique<TrackingSequence>();
			for (const auto& base : elements)
				if (const auto* element = dynamic_cast<const Registry::TrackingSequenceElement*>(base.get()))
					sequence->add(element->pose.matrix(), Registry::elementTimeSeconds(element->stamp, element->arrival), 1.0);
			return OwningDataList(std::move(sequence));
		}
	}

	std::unique_ptr<MemImage> bagImageToMemImage(const sensor_msgs::msg::Image& message)
	{
		// The layout check logs an unknown encoding once; the conversion would log it again.
		if (!rosImageToImageDescriptor(message))
			return nullptr;
		return rosImageToMemImage(message, true);
	}

	bool importReadsImageEncoding(const std::string& encoding)
	{
		// An encoding is readable only when it maps to a pixel type and sensor_msgs can give its
		// channel count; `numChannels` throws for encodings it does not know.
		if (!rosImageEncodingToPixelType(encoding))
			return false;
		try
		{
			sensor_msgs::image_encodings::numChannels(encoding);
			return true;
		}
		catch (const std::exception&)
		{
			return false;
		}
	}

	namespace
	{
		// Top of a per-thread stack of collectors; each collector's `m_previous` links to the one
		// below it.
		thread_local UnreadableImageEncodings* t_unreadable = nullptr;

		std::string whyUnreadable(const std::string& encoding)
		{
			const std::string raw = rawCameraEncodingText(encoding, "the import");
			// Falls back to a generic reason when no raw-camera explanation exists.
			return raw.empty() ? "an encoding the import does not know" : raw;
		}
	}

	// Pushes this collector and the destructor pops it, so collectors nest on one thread and must
	// be destroyed in reverse order of creation on the thread that made them.
	UnreadableImageEncodings::UnreadableImageEncodings() : m_previous(t_unreadable) { t_unreadable = this; }

	UnreadableImageEncodings::~UnreadableImageEncodings() { t_unreadable = m_previous; }

	UnreadableImageEncodings* UnreadableImageEncodings::current() { return t_unreadable; }

	void UnreadableImageEncodings::add(const std::string& encoding)
	{
		// A linear search keeps encodings in the order first met, which `describe` reports.
		for (auto& [known, count] : m_counts)
			if (known == encoding)
			{
				++count;
				return;
			}
		m_counts.emplace_back(encoding, 1);
	}

	std::uint64_t UnreadableImageEncodings::messages() const
	{
		std::uint64_t n = 0;
		for (const auto& entry : m_counts)
			n += entry.second;
		return n;
	}

	std::string UnreadableImageEncodings::describe() const
	{
		std::string out;
		// Entries are joined by "; ". For example, counts 1 and 3 give "A images (1 message),
		// reason; B images (3 messages), reason".
		for (const auto& [encoding, count] : m_counts)
			out += (out.empty() ? "" : "; ") + escapedForLog(encoding) + " images (" + std::to_string(count) +
				(count == 1 ? " message), " : " messages), ") + whyUnreadable(encoding);
		return out;
	}

	size_t ROSBagConversionRegistry::TypeNameHash::operator()(const ROSTypeName& type) const
	{
		// The hash uses only `m_ros1Name`; names differing only in other fields share a bucket and
		// are told apart by the map's equality.
		size_t seed = 0;
		BagHashing::hashCombine(seed, std::hash<std::string>{}(type.m_ros1Name));
		return seed;
	}

	double ROSBagConversionRegistry::elementTimeSeconds(const std::optional<std::int64_t>& stamp, std::int64_t arrival)
	{
		// Example: no stamp and an arrival of 2500 ms give 2.5 seconds.
		return static_cast<double>(static_cast<std::uint64_t>(stamp ? *stamp : arrival)) / 1000.0;
	}

	ROSBagConversionRegistry& ROSBagConversionRegistry::instance()
	{
		// A function-local static, initialized once and thread-safely on first use.
		static ROSBagConversionRegistry registry;
		return registry;
	}

	ROSBagConversionRegistry::ROSBagConversionRegistry()
	{
		registerConverter("sensor_msgs/Image", {Data::ImageSet, &imageElement, &assembleImageSet});
		// Must come after the image converter is registered, because `registerSharedDeserializer`
		// refuses types without a converter.
		registerSharedDeserializer("sensor_msgs/Image", &sharedImageElement);
		registerConverter("geometry_msgs/Pose",
			{Data::TrackingSequenceKind, &trackingElement<geometry_msgs::msg::Pose, false, false>, &assembleTrackingSequence});
		registerConverter("geometry_msgs/PoseStamped",
			{Data::TrackingSequenceKind, &trackingElement<geometry_msgs::msg::PoseStamped, true, false>, &assembleTrackingSequence});
		registerConverter("geometry_msgs/Transform",
			{Data::TrackingSequenceKind, &trackingElement<geometry_msgs::msg::Transform, false, true>, &assembleTrackingSequence});
		registerConverter("geometry_msgs/TransformStamped",
			{Data::TrackingSequenceKind, &trackingElement<geometry_msgs::msg::TransformStamped, true, true>, &assembleTrackingSequence});
	}

	bool ROSBagConversionRegistry::registerConverter(const ROSTypeName& type, const ROSBagConverter& converter)
	{
		// The preloader is kept for the type even when the converter emplace below fails as a
		// duplicate.
		if (!m_preloaders.count(type))
			if (auto preloader = ROSMsgDLLPreloader::fromTopicType(type))
				m_preloaders.emplace(type, std::move(*preloader));
		// `emplace` never overwrites, so a second registration of a type returns false and the
		// first converter stays.
		return m_converters.emplace(type, converter).second;
	}

	std::optional<ROSBagConversionRegistry::ROSBagConverter> ROSBagConversionRegistry::getConverter(const ROSTypeName& type) const
	{
		auto it = m_converters.find(type);
		if (it == m_converters.end())
			return std::nullopt;
		// Returns a copy of the stored converter.
		return it->second;
	}

	bool ROSBagConversionRegistry::registerSharedDeserializer(const ROSTypeName& type, const SharedDeserializer& deserializer)
	{
		// An empty function is refused as well as a type with no converter.
		if (!m_converters.count(type) || !deserializer)
			return false;
		return m_sharedDeserializers.emplace(type, deserializer).second;
	}

	ROSBagConversionRegistry::SharedDeserializer ROSBagConversionRegistry::getSharedDeserializer(const ROSTypeName& type) const
	{
		auto it = m_sharedDeserializers.find(type);
		// Returns an empty function when there is none, which callers can test.
		return it == m_sharedDeserializers.end() ? SharedDeserializer() : it->second;
	}

	std::vector<ROSTypeName> ROSBagConversionRegistry::getSupportedROSTypes() const
	{
		std::vector<ROSTypeName> out;
		// The order is the unordered map's iteration order, which is unspecified.
		for (const auto& [type, converter] : m_converters)
			out.push_back(type);
		return out;
	}

	std::vector<ROSTypeName> ROSBagConversionRegistry::getSupportedROSTypesForKind(Data::Kind kind) const
	{
		std::vector<ROSTypeName> out;
		for (const auto& [type, converter] : m_converters)
			if (converter.kind == kind)
				out.push_back(type);
		return out;
	}
}
