/*
 * Exercises the process-wide ROSBagConversionRegistry singleton: which ROS message types it lists
 * for each data kind, that the first converter registered for a name is kept, and how a
 * converter's deserialize turns one serialized payload into an element while assemble gathers
 * those elements into a one-item data list holding an image set or a tracking sequence. Payloads
 * come from real messages serialized with rclcpp, or from raw bytes for malformed input. Images
 * are read both through the converter's copying deserialize and through the shared deserializer
 * that takes rosbag2 serialized data, and both are compared with rosImageToMemImage. Registrations
 * made here persist in the singleton for every later test in the process.
 */
#include "BagTestSupport.h"

#include "bag/ROSBagConversionRegistry.h"

#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/DataComponents.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <geometry_msgs/msg/pose.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>
#include <geometry_msgs/msg/transform_stamped.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using Registry = ROSBagConversionRegistry;

namespace
{
	// Serializes a typed message with rclcpp into a new SerializedMessage, the same form a bag
	// stores, so converters get realistic input.
	template <typename Msg>
	rclcpp::SerializedMessage payloadOf(const Msg& message)
	{
		rclcpp::SerializedMessage serialized;
		rclcpp::Serialization<Msg>().serialize_message(&message, &serialized);
		return serialized;
	}

	// The constructor only reserves capacity; buffer_length is set after the copy because copying
	// into the buffer does not update it. An empty vector gives a zero-length payload.
	rclcpp::SerializedMessage bag_test_payload(const std::vector<std::uint8_t>& data)
	{
		rclcpp::SerializedMessage m(data.size());
		std::copy(data.begin(), data.end(), m.get_rcl_serialized_message().buffer);
		m.get_rcl_serialized_message().buffer_length = data.size();
		return m;
	}

	// A 2x2 image whose step of 6 bytes per row covers two pixels of 3 bytes each (as for rgb8),
	// so its data is 6 × 2 = 12 bytes, all of value 9. Only the encoding and the stamp vary
	// between calls.
	sensor_msgs::msg::Image imageMessage(const std::string& encoding, std::int32_t sec, std::uint32_t nanosec)
	{
		sensor_msgs::msg::Image m;
		m.header.stamp.sec = sec;
		m.header.stamp.nanosec = nanosec;
		m.width = 2;
		m.height = 2;
		m.encoding = encoding;
		m.step = 6;
		m.data.assign(12, 9);
		return m;
	}

	// Sorting makes the comparison independent of the order in which the registry returns its
	// types.
	std::vector<std::string> names(std::vector<ROSTypeName> types)
	{
		std::vector<std::string> out(types.begin(), types.end());
		std::sort(out.begin(), out.end());
		return out;
	}

	// Wall-clock milliseconds since the epoch; used to bracket the arrival time that an unstamped
	// pose receives.
	std::int64_t nowMs()
	{
		return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
	}
}

TEST(ROSBagConversionRegistry, BuiltInsAreListedByKind)
{
	const auto& registry = Registry::instance();
	EXPECT_EQ(names(registry.getSupportedROSTypesForKind(Data::ImageSet)), std::vector<std::string>{"sensor_msgs/Image"});
	EXPECT_EQ(names(registry.getSupportedROSTypesForKind(Data::TrackingSequenceKind)),
		(std::vector<std::string>{"geometry_msgs/Pose", "geometry_msgs/PoseStamped", "geometry_msgs/Transform", "geometry_msgs/TransformStamped"}));
	// This check depends on running before the next test, which registers a Mesh converter into
	// the same singleton.
	EXPECT_TRUE(registry.getSupportedROSTypesForKind(Data::Mesh).empty());
	// The ROS 2 form of a name finds the same converter.
	EXPECT_TRUE(registry.getConverter(ROSTypeName("sensor_msgs/msg/Image")));
}

TEST(ROSBagConversionRegistry, FirstRegistrationStaysAndNamesWithoutPackageNeedNoPreloader)
{
	auto& registry = Registry::instance();
	// Only the kind of this converter is read; its empty functions are never called.
	Registry::ROSBagConverter other{Data::Mesh, {}, {}};
	// A shared deserializer is refused for a type name that the registry does not already know.
	EXPECT_FALSE(registry.registerSharedDeserializer("unregistered_msgs/Type", [](const auto&) { return nullptr; }));
	// A second converter for a name that already has one is refused; the built-in ImageSet
	// converter stays, as the next line checks.
	EXPECT_FALSE(registry.registerConverter("sensor_msgs/Image", other));
	EXPECT_EQ(registry.getConverter("sensor_msgs/Image")->kind, Data::ImageSet);

	// A name without a package part is accepted. This entry stays in the singleton for later
	// tests.
	EXPECT_TRUE(registry.registerConverter("NoPackageType", other));
	ASSERT_TRUE(registry.getConverter("NoPackageType"));
	EXPECT_EQ(registry.getConverter("NoPackageType")->kind, Data::Mesh);
	EXPECT_FALSE(registry.getConverter("unknown_msgs/Nothing"));
}

TEST(ROSBagConversionRegistry, UnstampedPosesArePlacedAtArrivalStampedOnesAtTheirStampEvenZero)
{
	const auto& registry = Registry::instance();
	geometry_msgs::msg::Pose pose;
	pose.position.x = 0.25;
	pose.orientation.w = 1.0;
	const auto before = nowMs();
	// Pose has no header, so its element is stamped at the time of conversion, which is why it is
	// bracketed by before and after.
	auto poseElement = registry.getConverter("geometry_msgs/Pose")->deserialize(payloadOf(pose));
	const auto after = nowMs();

	geometry_msgs::msg::PoseStamped stamped;
	stamped.pose = pose;
	// The default header has a zero stamp, and that zero is kept rather than replaced by the
	// arrival time (checked at timestamp(1)).
	auto stampedElement = registry.getConverter("geometry_msgs/PoseStamped")->deserialize(payloadOf(stamped));

	std::vector<std::unique_ptr<Registry::ElementBase>> elements;
	elements.push_back(std::move(poseElement));
	elements.push_back(std::move(stampedElement));
	// The Pose converter assembles elements from both pose types into a single sequence.
	auto list = registry.getConverter("geometry_msgs/Pose")->assemble(elements);
	ASSERT_EQ(list.size(), 1);
	auto sequence = list.extractFirst<TrackingSequence>();
	ASSERT_TRUE(sequence);
	ASSERT_EQ(sequence->size(), 2);
	// Milliseconds divided by 1000 give seconds; the 1e-9 allows for floating-point rounding.
	EXPECT_GE(sequence->timestamp(0), before / 1000.0 - 1e-9);
	EXPECT_LE(sequence->timestamp(0), after / 1000.0 + 1e-9);
	EXPECT_EQ(sequence->timestamp(1), 0.0);
	// 0.25 m of x appears as 250 in the translation column of the 4x4 matrix, so metres become
	// millimetres.
	EXPECT_DOUBLE_EQ(sequence->matrix(0)(0, 3), 250.0);
	EXPECT_EQ(sequence->quality(1), 1.0);
}

TEST(ROSBagConversionRegistry, TransformStampedGivesMillimetresAtItsStamp)
{
	geometry_msgs::msg::TransformStamped t;
	t.header.stamp.sec = 12;
	t.header.stamp.nanosec = 345'678'901;
	t.transform.translation.z = -1.5;
	t.transform.rotation.w = 1.0;
	// The converter is copied by value out of the pointer the registry returns.
	const auto converter = *Registry::instance().getConverter("geometry_msgs/TransformStamped");
	std::vector<std::unique_ptr<Registry::ElementBase>> elements;
	elements.push_back(converter.deserialize(payloadOf(t)));
	auto sequence = converter.assemble(elements).extractFirst<TrackingSequence>();
	ASSERT_EQ(sequence->size(), 1);
	// 12 s + 345'678'901 ns is expected as 12.345 s, so the stamp is kept to whole milliseconds
	// and the remaining 678'901 ns are dropped.
	EXPECT_DOUBLE_EQ(sequence->timestamp(0), 12.345);
	// A z of -1.5 m becomes -1500 mm in row 2, column 3 of the matrix.
	EXPECT_DOUBLE_EQ(sequence->matrix(0)(2, 3), -1500.0);
}

// Even with no elements, assemble returns one item, an empty set or sequence, rather than an empty
// list.
TEST(ROSBagConversionRegistry, NoElementsGiveAnEmptySetOrSequenceInAOneItemList)
{
	const std::vector<std::unique_ptr<Registry::ElementBase>> none;
	auto images = Registry::instance().getConverter("sensor_msgs/Image")->assemble(none);
	ASSERT_EQ(images.size(), 1);
	auto set = images.extractFirstImage();
	ASSERT_TRUE(set);
	EXPECT_EQ(set->size(), 0);
	auto poses = Registry::instance().getConverter("geometry_msgs/Transform")->assemble(none);
	ASSERT_EQ(poses.size(), 1);
	EXPECT_EQ(poses.extractFirst<TrackingSequence>()->size(), 0);
}

TEST(ROSBagConversionRegistry, ImagesOfUnknownEncodingAreLeftOutWithStampsAndComponentsAligned)
{
	const auto converter = *Registry::instance().getConverter("sensor_msgs/Image");
	// Collects the log messages written while it is alive, so the warning about the unknown
	// encoding can be counted.
	Log::CapturingSink log;
	std::vector<std::unique_ptr<Registry::ElementBase>> elements;
	elements.push_back(converter.deserialize(payloadOf(imageMessage("rgb8", 1'700'000'000, 123'000'000))));
	elements.push_back(converter.deserialize(payloadOf(imageMessage("no_such_encoding", 1'700'000'001, 0))));
	elements.push_back(converter.deserialize(payloadOf(imageMessage("rgb8", 1'700'000'002, 500'000'000))));
	auto set = converter.assemble(elements).extractFirstImage();
	ASSERT_TRUE(set);
	// Three messages go in and two come out: the one with the unknown encoding is dropped during
	// assembly.
	ASSERT_EQ(set->size(), 2);
	for (int i = 0; i < set->size(); ++i)
		EXPECT_NE(set->mem(i), nullptr);
	// 1'700'000'000 s + 123'000'000 ns gives …000.123 s; the second kept image is the third
	// message, at …002.5 s.
	EXPECT_DOUBLE_EQ(set->timestamp(0), 1'700'000'000.123);
	EXPECT_DOUBLE_EQ(set->timestamp(1), 1'700'000'002.5);
	const auto* first = set->elementComponents(0).get<TimestampDataComponent>();
	const auto* second = set->elementComponents(1).get<TimestampDataComponent>();
	ASSERT_TRUE(first && second);
	// The per-element components stay aligned with the kept images: the second one carries
	// 1'700'000'002, not the stamp of the dropped message.
	EXPECT_EQ(first->deviceTime(), 1'700'000'000u);
	EXPECT_EQ(second->deviceTime(), 1'700'000'002u);
	EXPECT_EQ(log.count("unknown image type no_such_encoding"), 1u);
}

TEST(ROSBagConversionRegistry, MalformedPayloadsThrowAndNeverCrash)
{
	// Each byte string is either too short or does not form a valid message; the labels are only
	// used in the trace.
	const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> payloads = {
		{"empty", {}},
		{"header only", {0, 1, 0, 0}},
		{"string length beyond the end", {0, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f}},
		{"random bytes", {0, 1, 0, 0, 0x13, 0x37, 0xde, 0xad, 0xbe, 0xef, 0x00, 0x10}},
	};
	for (const std::string type : {"sensor_msgs/Image", "geometry_msgs/PoseStamped", "geometry_msgs/Pose"})
		for (const auto& [name, data] : payloads)
		{
			SCOPED_TRACE(type + ": " + name);
			const auto converter = Registry::instance().getConverter(type);
			try
			{
				// Each payload must either throw or produce an element that assembles into a
				// one-item list.
				auto element = converter->deserialize(bag_test_payload(data));
				// A short Pose may still decode; what came out must be usable.
				std::vector<std::unique_ptr<Registry::ElementBase>> elements;
				elements.push_back(std::move(element));
				EXPECT_EQ(converter->assemble(elements).size(), 1);
			}
			catch (const std::exception& e)
			{
				// Any exception must carry a non-empty message.
				EXPECT_STRNE(e.what(), "");
			}
		}
}

namespace
{
	// Data size is step × height, filled with the pattern i*31+7 (wrapping at 256), so
	// neighbouring bytes differ and any misplaced row, colour channel or padding byte shows up in
	// a byte comparison.
	sensor_msgs::msg::Image layoutMessage(const std::string& encoding, std::uint32_t width, std::uint32_t height, std::uint32_t step,
		std::uint8_t bigEndian)
	{
		sensor_msgs::msg::Image m;
		m.header.stamp.sec = 77;
		m.header.stamp.nanosec = 5'000'000;
		m.header.frame_id = "camera_optical_frame";
		m.encoding = encoding;
		m.width = width;
		m.height = height;
		m.step = step;
		m.is_bigendian = bigEndian;
		m.data.resize(static_cast<size_t>(step) * height);
		for (size_t i = 0; i < m.data.size(); ++i)
			m.data[i] = static_cast<std::uint8_t>(i * 31 + 7);
		return m;
	}

	// With shared set, the payload bytes are wrapped as rosbag2 serialized data and read through
	// the registry's shared deserializer; otherwise they go through the converter's deserialize.
	std::unique_ptr<MemImage> viaRegistry(const rclcpp::SerializedMessage& payload, bool shared)
	{
		const auto converter = *Registry::instance().getConverter("sensor_msgs/Image");
		std::unique_ptr<Registry::ElementBase> element;
		if (shared)
		{
			const auto& raw = payload.get_rcl_serialized_message();
			auto data = rosbag2_storage::make_serialized_data(raw.buffer, raw.buffer_length);
			element = Registry::instance().getSharedDeserializer("sensor_msgs/Image")(data);
		}
		else
			element = converter.deserialize(payload);
		auto* image = dynamic_cast<Registry::ImageSetElement*>(element.get());
		EXPECT_NE(image, nullptr);
		// 77 s + 5'000'000 ns gives an element stamp of 77'005 milliseconds.
		EXPECT_EQ(image->stamp, 77'005);
		// The image is moved out of the element, which is destroyed when the function returns.
		return image ? std::move(image->image) : nullptr;
	}
}

TEST(ROSBagConversionRegistry, ImagesReadInPlaceMatchTheFullConversion)
{
	// In-place layouts and the ones that need converting (colour order, byte order, padding).
	const std::vector<sensor_msgs::msg::Image> messages = {
		layoutMessage("mono8", 5, 3, 5, 0),
		layoutMessage("rgb8", 4, 2, 12, 0),
		layoutMessage("16UC1", 3, 3, 6, 0),
		layoutMessage("bgr8", 4, 2, 12, 0),
		layoutMessage("mono16", 3, 2, 6, 1),
		layoutMessage("mono8", 5, 3, 7, 0),
	};
	// The list covers tight rows (mono8 5×3 step 5, rgb8 step 12 = 4×3, 16UC1 step 6 = 3×2),
	// colour order (bgr8), big-endian mono16, and mono8 with step 7 for width 5, which means 2
	// padding bytes per row.
	for (const auto& message : messages)
		for (bool shared : {false, true})
		{
			SCOPED_TRACE(message.encoding + (shared ? " shared" : " copied"));
			// The full conversion is the reference that both registry paths must match exactly.
			const auto expected = rosImageToMemImage(message, true);
			ASSERT_TRUE(expected);
			auto payload = payloadOf(message);
			auto image = viaRegistry(payload, shared);
			ASSERT_TRUE(image);
			EXPECT_EQ(image->descriptor(), expected->descriptor());
			EXPECT_EQ(std::memcmp(image->data(), expected->data(), expected->byteSize()), 0);
			// The image does not depend on the payload it was read from.
			std::memset(payload.get_rcl_serialized_message().buffer, 0xee, payload.size());
			EXPECT_EQ(std::memcmp(image->data(), expected->data(), expected->byteSize()), 0);
		}
}

TEST(ROSBagConversionRegistry, CutAndDamagedImagePayloadsNeverReadOutside)
{
	// rgb8 4×3 with step 12 gives 36 bytes of pixel data inside the serialized message.
	const auto message = layoutMessage("rgb8", 4, 3, 12, 0);
	const auto whole = payloadOf(message);
	const auto& raw = whole.get_rcl_serialized_message();
	const std::vector<std::uint8_t> bytes(raw.buffer, raw.buffer + raw.buffer_length);
	const auto converter = *Registry::instance().getConverter("sensor_msgs/Image");
	Log::CapturingSink quiet;
	// Both paths are tried on every input. Exceptions are accepted; a decoded image may not hold
	// more bytes than the input it came from.
	auto tryAll = [&](const std::vector<std::uint8_t>& data) {
		for (bool shared : {false, true})
			try
			{
				// Exactly sized buffers, so that the sanitizer sees any read past the end.
				auto copy = rosbag2_storage::make_serialized_data(data.data(), data.size());
				auto element = shared ? Registry::instance().getSharedDeserializer("sensor_msgs/Image")(copy)
									  : converter.deserialize(bag_test_payload(data));
				auto* image = dynamic_cast<Registry::ImageSetElement*>(element.get());
				if (image && image->image)
				{
					EXPECT_LE(image->image->byteSize(), data.size());
				}
			}
			catch (const std::exception&)
			{
			}
	};
	// Every prefix of the whole payload is tried, from zero bytes up to one byte short.
	for (size_t cut = 0; cut < bytes.size(); ++cut)
		tryAll(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
	// Each of the first 48 bytes, or all of them if the payload is shorter, is set in turn to
	// 0x00, 0xff and 0x7f, one byte at a time.
	for (size_t at = 0; at < 48 && at < bytes.size(); ++at)
		for (std::uint8_t value : {std::uint8_t(0x00), std::uint8_t(0xff), std::uint8_t(0x7f)})
		{
			auto damaged = bytes;
			damaged[at] = value;
			tryAll(damaged);
		}
}
