// CDR encoding compared byte for byte with Fast-CDR (the encoder under Fast-DDS's ROS 2 binding),
// written field by field the way that binding does it, and decoded back.

#include "cdr_test_support.hpp"

#include <geometry_msgs/msg/transform_stamped.hpp>
#include <rcl_interfaces/msg/parameter_event.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <test_interface_msgs/action/count.hpp>
#include <test_interface_msgs/msg/align_edge.hpp>
#include <test_interface_msgs/msg/all_kinds.hpp>
#include <test_interface_msgs/msg/nothing.hpp>
#include <test_interface_msgs/srv/compute.hpp>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <gtest/gtest.h>

#include <functional>

namespace
{
	using eprosima::fastcdr::Cdr;

	/// Runs `write` on a Fast-CDR stream set up as Fast-DDS's ROS binding sets it up.
	std::vector<uint8_t> fastcdr_bytes(const std::function<void(Cdr&)>& write)
	{
		// A fixed 64 KiB buffer, which every message these tests encode is assumed to fit in.
		std::vector<char> storage(1 << 16);
		eprosima::fastcdr::FastBuffer buffer(storage.data(), storage.size());
		// Host byte order in DDS_CDR mode, as Fast-DDS's ROS binding configures the stream.
		Cdr cdr(buffer, Cdr::DEFAULT_ENDIAN, Cdr::DDS_CDR);
		// Writes the 4-byte encapsulation header first, so the field writers below start at the
		// body.
		cdr.serialize_encapsulation();
		write(cdr);
		// Keeps only the bytes actually written, so the result can be compared with to_cdr's
		// output directly.
		return std::vector<uint8_t>(storage.begin(), storage.begin() + cdr.getSerializedDataLength());
	}

	std::wstring wide(const std::u16string& s)
	{
		return std::wstring(s.begin(), s.end());
	}

	// Each writer emits a message's fields in declaration order; the comparisons below depend on
	// that order matching the type support exactly.
	void write_time(Cdr& cdr, const builtin_interfaces::msg::Time& t)
	{
		cdr << t.sec << t.nanosec;
	}

	void write_header(Cdr& cdr, const std_msgs::msg::Header& h)
	{
		write_time(cdr, h.stamp);
		cdr << h.frame_id;
	}

	void write_point(Cdr& cdr, const geometry_msgs::msg::Point& p)
	{
		cdr << p.x << p.y << p.z;
	}

	void write_pose(Cdr& cdr, const geometry_msgs::msg::Pose& p)
	{
		write_point(cdr, p.position);
		cdr << p.orientation.x << p.orientation.y << p.orientation.z << p.orientation.w;
	}

	void write_nested(Cdr& cdr, const test_interface_msgs::msg::Nested& n)
	{
		cdr << n.tag << n.value << n.names;
	}

	// Gives every field a non-default value, including extremes such as u64 = 2^63 and i32 =
	// -2000000000, plus empty strings inside arrays and sequences, so each field kind leaves its
	// mark on the bytes.
	test_interface_msgs::msg::AllKinds sample_all_kinds()
	{
		test_interface_msgs::msg::AllKinds m;
		m.b = true;
		m.by = 0xab;
		m.ch = 'z';
		m.f32 = -1.25f;
		m.f64 = 3.5e100;
		m.i8 = -5;
		m.u8 = 250;
		m.i16 = -30000;
		m.u16 = 60000;
		m.i32 = -2000000000;
		m.u32 = 4000000000u;
		m.i64 = -(1LL << 60);
		m.u64 = 1ULL << 63;
		m.s = "text";
		m.ws = u"w\u00e9";
		m.bounded_s = "five5";
		m.fixed_i32 = {1, -2, 3};
		m.fixed_bool = {true, false};
		m.fixed_s = {"", "x"};
		m.fixed_points[1].z = 9.0;
		m.seq_u8 = {1, 2, 3};
		m.seq_f64 = {1.5};
		m.seq_bool = {false, true, true};
		m.seq_s = {"a", "", "bc"};
		m.seq_ws = {u"", u"q"};
		m.bounded_i16 = {7, 8};
		m.bounded_seq_bounded_s = {"abcd"};
		m.seq_poses.resize(2);
		m.seq_poses[1].position.y = -4.0;
		m.nested.tag = 3;
		m.nested.value = 0.5;
		m.nested.names = {"n"};
		m.seq_nested.resize(2);
		m.seq_nested[0].names = {"p", "q"};
		m.stamp.sec = 17;
		m.stamp.nanosec = 99;
		return m;
	}

	// Mirrors AllKinds field by field: fixed arrays are written without a length, and the bool,
	// wide-string, pose and nested sequences are written as a uint32 count followed by each
	// element.
	void write_all_kinds(Cdr& cdr, const test_interface_msgs::msg::AllKinds& m)
	{
		cdr << m.b << m.by << m.ch << m.f32 << m.f64 << m.i8 << m.u8 << m.i16 << m.u16 << m.i32 << m.u32 << m.i64
		    << m.u64 << m.s << wide(m.ws) << m.bounded_s;
		cdr << m.fixed_i32 << m.fixed_bool << m.fixed_s;
		for (const auto& p : m.fixed_points)
			write_point(cdr, p);
		cdr << m.seq_u8 << m.seq_f64;
		cdr << static_cast<uint32_t>(m.seq_bool.size());
		for (bool b : m.seq_bool)
			cdr << b;
		cdr << m.seq_s;
		cdr << static_cast<uint32_t>(m.seq_ws.size());
		for (const auto& w : m.seq_ws)
			cdr << wide(w);
		cdr << m.bounded_i16 << m.bounded_seq_bounded_s;
		cdr << static_cast<uint32_t>(m.seq_poses.size());
		for (const auto& p : m.seq_poses)
			write_pose(cdr, p);
		write_nested(cdr, m.nested);
		cdr << static_cast<uint32_t>(m.seq_nested.size());
		for (const auto& n : m.seq_nested)
			write_nested(cdr, n);
		// The stamp is the last field, so it ends the payload.
		write_time(cdr, m.stamp);
	}
}

TEST(CdrEncoding, EveryFieldKindMatchesFastCdrAndRoundTrips)
{
	const auto m = sample_all_kinds();
	const auto ours = to_cdr(m);
	// Byte-for-byte equality with Fast-CDR proves both field order and padding; the decode below
	// proves the bytes read back to an equal message.
	EXPECT_EQ(ours, fastcdr_bytes([&](Cdr& cdr) { write_all_kinds(cdr, m); }));
	EXPECT_EQ(from_cdr<test_interface_msgs::msg::AllKinds>(ours), m);

	// Empty containers take other alignment paths than filled ones.
	test_interface_msgs::msg::AllKinds empty;
	// A default-constructed message has every sequence empty, so the padding around each length
	// word falls differently than in the filled sample.
	const auto empty_bytes = to_cdr(empty);
	EXPECT_EQ(empty_bytes, fastcdr_bytes([&](Cdr& cdr) { write_all_kinds(cdr, empty); }));
	EXPECT_EQ(from_cdr<test_interface_msgs::msg::AllKinds>(empty_bytes), empty);
}

TEST(CdrEncoding, AlignmentCountsFromAfterTheEncapsulationHeader)
{
	struct Case
	{
		std::vector<uint16_t> d;
		std::vector<double> f;
	};
	// Empty and filled uint16 and double sequences shift the offsets of the fields after them, so
	// each case pads the later fields differently.
	const Case cases[] = {{{}, {}}, {{1}, {}}, {{}, {2.0}}, {{1, 2, 3}, {2.0, 4.0}}};
	for (const Case& c : cases)
	{
		test_interface_msgs::msg::AlignEdge m;
		m.a = 1;
		m.b = 2.0;
		m.c = 3;
		m.d = c.d;
		m.e = 5;
		m.f = c.f;
		m.g = 7;
		const auto ours = to_cdr(m);
		// Fields a through g in declaration order.
		EXPECT_EQ(ours, fastcdr_bytes([&](Cdr& cdr) { cdr << m.a << m.b << m.c << m.d << m.e << m.f << m.g; }));
		EXPECT_EQ(from_cdr<test_interface_msgs::msg::AlignEdge>(ours), m);
	}
	// uint8 then float64: the double starts 8 bytes after the header, not at an absolute multiple of 8.
	test_interface_msgs::msg::AlignEdge m;
	m.a = 0x11;
	const auto bytes = to_cdr(m);
	ASSERT_GE(bytes.size(), 20u);
	// Bytes 0 to 3 are the encapsulation header {0, 1, 0, 0}, and byte 4 is a = 0x11 at body
	// offset 0.
	EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), (std::vector<uint8_t>{0, 1, 0, 0, 0x11}));
	// The double b aligns to body offset 8, which is absolute byte 12, so bytes 5 to 11 are
	// padding and b ends at byte 20, the minimum size asserted above.
	for (size_t i = 5; i < 12; ++i)
		EXPECT_EQ(bytes[i], 0) << "padding byte " << i;
}

TEST(CdrEncoding, UpstreamMessagesMatchFastCdr)
{
	sensor_msgs::msg::CameraInfo info;
	info.header.frame_id = "camera";
	info.header.stamp.sec = 5;
	info.height = 480;
	info.width = 640;
	info.distortion_model = "plumb_bob";
	info.d = {0.1, -0.2, 0.0, 0.0, 0.05};
	// k and r hold 0 to 8 and p holds 0, 0.5, ... 5.5, so the three fixed arrays differ.
	for (size_t i = 0; i < 9; ++i)
		info.k[i] = info.r[i] = static_cast<double>(i);
	for (size_t i = 0; i < 12; ++i)
		info.p[i] = static_cast<double>(i) / 2;
	info.binning_x = 2;
	info.roi.width = 10;
	info.roi.do_rectify = true;
	const auto info_bytes = to_cdr(info);
	// d is a sequence and carries a length; k, r and p are fixed arrays and are written bare.
	EXPECT_EQ(info_bytes, fastcdr_bytes([&](Cdr& cdr) {
		          write_header(cdr, info.header);
		          cdr << info.height << info.width << info.distortion_model << info.d << info.k << info.r << info.p
		              << info.binning_x << info.binning_y << info.roi.x_offset << info.roi.y_offset
		              << info.roi.height << info.roi.width << info.roi.do_rectify;
	          }));
	EXPECT_EQ(from_cdr<sensor_msgs::msg::CameraInfo>(info_bytes), info);

	rcl_interfaces::msg::ParameterEvent event;
	event.node = "/talker";
	event.new_parameters.resize(1);
	event.new_parameters[0].name = "use_sim_time";
	event.new_parameters[0].value.type = 1;
	event.new_parameters[0].value.bool_array_value = {true};
	event.new_parameters[0].value.string_array_value = {"s"};
	const auto event_bytes = to_cdr(event);
	EXPECT_EQ(event_bytes, fastcdr_bytes([&](Cdr& cdr) {
		          write_time(cdr, event.stamp);
		          cdr << event.node;
		          // All three parameter lists are written, even the two empty ones, each as a
		          // count followed by its parameters.
		          for (const auto* list : {&event.new_parameters, &event.changed_parameters, &event.deleted_parameters})
		          {
			          cdr << static_cast<uint32_t>(list->size());
			          for (const auto& p : *list)
			          {
				          const auto& v = p.value;
				          // The ParameterValue fields in declaration order, with the bool array
				          // written as a count then one bool per element.
				          cdr << p.name << v.type << v.bool_value << v.integer_value << v.double_value << v.string_value
				              << v.byte_array_value << static_cast<uint32_t>(v.bool_array_value.size());
				          for (bool b : v.bool_array_value)
					          cdr << b;
				          cdr << v.integer_array_value << v.double_array_value << v.string_array_value;
			          }
		          }
	          }));
	EXPECT_EQ(from_cdr<rcl_interfaces::msg::ParameterEvent>(event_bytes), event);
}

TEST(CdrEncoding, EmptyMessagesServicesAndActions)
{
	// An empty message is the one placeholder byte.
	EXPECT_EQ(to_cdr(test_interface_msgs::msg::Nothing{}), (std::vector<uint8_t>{0, 1, 0, 0, 0}));

	test_interface_msgs::srv::Compute::Request request;
	request.x = -3;
	request.op = "inc";
	// A service request encodes like a plain message with fields x then op.
	EXPECT_EQ(to_cdr(request), fastcdr_bytes([&](Cdr& cdr) { cdr << request.x << request.op; }));

	using Count = test_interface_msgs::action::Count;
	Count::Impl::GetResultService::Response result;
	result.status = 4;
	result.result.sequence = {1, 2};
	// The action's result response is the status followed by the result's fields, and the goal
	// request is the fixed-size uuid without a length, then the goal's fields.
	EXPECT_EQ(to_cdr(result), fastcdr_bytes([&](Cdr& cdr) { cdr << result.status << result.result.sequence; }));
	Count::Impl::SendGoalService::Request goal;
	goal.goal_id.uuid[0] = 0xfe;
	goal.goal.target = 9;
	EXPECT_EQ(to_cdr(goal), fastcdr_bytes([&](Cdr& cdr) { cdr << goal.goal_id.uuid << goal.goal.target; }));
	EXPECT_EQ(from_cdr<Count::Impl::SendGoalService::Request>(to_cdr(goal)), goal);
}

TEST(CdrEncoding, BoundsAreEnforcedWhenWriting)
{
	test_interface_msgs::msg::AllKinds m;
	// Each assignment breaks exactly one bound, and the field is cleared before the next check, so
	// each throw comes from one field: six characters against the five that "five5" fills, four
	// elements against the two that pass, and "toolong" inside a sequence whose "abcd" element
	// passes.
	m.bounded_s = "sixsix";
	EXPECT_THROW(to_cdr(m), std::runtime_error);
	m.bounded_s.clear();
	m.bounded_i16 = {1, 2, 3, 4};
	EXPECT_THROW(to_cdr(m), std::runtime_error);
	m.bounded_i16.clear();
	m.bounded_seq_bounded_s = {"ok", "toolong"};
	EXPECT_THROW(to_cdr(m), std::runtime_error);
}

TEST(CdrEncoding, SerializeToRefusesSmallBuffersAndDecodingReplacesOldContent)
{
	sensor_msgs::msg::Image image;
	image.encoding = "rgb8";
	image.data.assign(30, 7);
	const auto& support = rosidl_runtime_cpp::get_message_type_support<sensor_msgs::msg::Image>();
	const size_t size = support.serialized_size(&image);
	std::vector<uint8_t> buffer(size);
	// A buffer one byte short yields 0 and writes nothing usable; an exact-size buffer yields the
	// byte count written.
	EXPECT_EQ(support.serialize_to(&image, buffer.data(), size - 1), 0u);
	EXPECT_EQ(support.serialize_to(&image, buffer.data(), size), size);

	sensor_msgs::msg::Image target;
	// The target starts with 1000 data bytes and frame id "old"; equality after decoding shows
	// that the decoder replaces old content instead of appending to it.
	target.data.assign(1000, 1);
	target.header.frame_id = "old";
	support.deserialize(buffer.data(), buffer.size(), &target);
	EXPECT_EQ(target, image);
}
