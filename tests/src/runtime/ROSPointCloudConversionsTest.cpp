/*
 * Tests the conversion between ROS PointCloud2 messages and the host PointCloud. Incoming clouds
 * in metres become millimetres, and outgoing clouds go back to metres stamped with the current
 * time. makeCloud builds an organised float cloud whose points and rows can be padded, so the
 * reader has to honour point_step and row_step. kGood is one such cloud, and each malformed case
 * changes a single field of a copy of it through changed. For a bad message,
 * tryRosPointCloudToPointCloud must give nothing and rosPointCloudToPointCloud an empty cloud, and
 * each call must log the expected error.
 */
#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Util/DateTime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	namespace
	{
		using Field = sensor_msgs::msg::PointField;

		// Builds one PointField; datatype defaults to FLOAT32 and count to 1, which is the shape
		// of each coordinate field makeCloud declares.
		Field makeField(const std::string& name, std::uint32_t offset, std::uint8_t datatype = Field::FLOAT32, std::uint32_t count = 1)
		{
			Field f;
			f.name = name;
			f.offset = offset;
			f.datatype = datatype;
			f.count = count;
			return f;
		}

		// An organised cloud of float x, y, z in metres; each point padded to `pointStep` bytes and
		// each row to `rowStep` bytes.
		sensor_msgs::msg::PointCloud2 makeCloud(const std::vector<Eigen::Vector3f>& points, std::uint32_t width, std::uint32_t pointStep = 16,
			std::uint32_t rowPadding = 0)
		{
			sensor_msgs::msg::PointCloud2 m;
			m.header.stamp.sec = 1;
			m.header.stamp.nanosec = 500000000;
			m.header.frame_id = "lidar";
			m.width = width;
			// Height is the point count divided by width, so the points must fill whole rows; a
			// width of 0 gives height 0, which avoids dividing by zero when building the empty
			// cloud.
			m.height = width == 0 ? 0 : static_cast<std::uint32_t>(points.size()) / width;
			m.fields = {makeField("x", 0), makeField("y", 4), makeField("z", 8)};
			m.point_step = pointStep;
			m.row_step = width * pointStep + rowPadding;
			m.is_dense = true;
			// Every byte starts as 0xEE, so row padding and the bytes after z in each point hold
			// filler; a reader that skipped point_step or row_step would read that filler instead
			// of coordinates.
			m.data.assign(static_cast<size_t>(m.row_step) * m.height, 0xEE);
			for (size_t i = 0; i < points.size(); ++i)
			{
				// Example: with width 2, pointStep 20 and rowPadding 6, row_step is 46, so point 3
				// (row 1, column 1) is copied to byte 46 + 20 = 66; only its 12 bytes of x, y, z
				// are written.
				const size_t row = i / width;
				const size_t column = i % width;
				std::memcpy(m.data.data() + row * m.row_step + column * pointStep, points[i].data(), 12);
			}
			return m;
		}

		// Reads point i at i * point_step and ignores row_step, so it only fits messages without
		// row padding; the outgoing test checks that row_step equals width * point_step.
		Eigen::Vector3f pointAt(const sensor_msgs::msg::PointCloud2& m, size_t i)
		{
			Eigen::Vector3f p;
			std::memcpy(p.data(), m.data.data() + i * m.point_step, 12);
			return p;
		}

		TEST(ROSPointCloudConversions, IncomingMetresBecomeMillimetres)
		{
			// Two points at width 2 make a single row of 16-byte points stamped 1.5 s, a valid
			// stamp.
			const auto message = makeCloud({{1, 2, 3}, {-0.5f, 0, 0.25f}}, 2);
			Log::CapturingSink log;
			const auto cloud = tryRosPointCloudToPointCloud(message);
			ASSERT_TRUE(cloud);
			ASSERT_EQ(cloud->size(), 2);
			EXPECT_TRUE(cloud->points()[0].isApprox(Eigen::Vector3f(1000, 2000, 3000)));
			EXPECT_TRUE(cloud->points()[1].isApprox(Eigen::Vector3f(-500, 0, 250)));
			// The non-try form must yield the same points as the try form.
			EXPECT_EQ(rosPointCloudToPointCloud(message).points(), cloud->points());
			// A well-formed message must log nothing at all.
			EXPECT_TRUE(log.records().empty());
		}

		TEST(ROSPointCloudConversions, IncomingRowsAreReadByRowStep)
		{
			// 2 x 2 organised cloud with 20-byte points and 6 bytes of padding after each row.
			const std::vector<Eigen::Vector3f> points = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
			// row_step is 2 * 20 + 6 = 46 and the data is 92 bytes, so a reader that stepped by
			// width * point_step would land in padding from the second row on.
			const auto cloud = tryRosPointCloudToPointCloud(makeCloud(points, 2, 20, 6));
			ASSERT_TRUE(cloud);
			ASSERT_EQ(cloud->size(), 4);
			for (size_t i = 0; i < points.size(); ++i)
				EXPECT_TRUE(cloud->points()[i].isApprox(points[i] * 1000.f)) << i;
		}

		TEST(ROSPointCloudConversions, IncomingFrameIdIsOptional)
		{
			auto message = makeCloud({{1, 2, 3}}, 1);
			// A cleared frame id must not make the message invalid.
			message.header.frame_id.clear();
			const auto cloud = tryRosPointCloudToPointCloud(message);
			ASSERT_TRUE(cloud);
			EXPECT_EQ(cloud->size(), 1);
		}

		TEST(ROSPointCloudConversions, IncomingEmptyCloudIsAnEmptyHostCloud)
		{
			// Width 0 gives height 0 and no data; the result must exist and be empty, not be a
			// failure.
			const auto cloud = tryRosPointCloudToPointCloud(makeCloud({}, 0));
			ASSERT_TRUE(cloud);
			EXPECT_TRUE(cloud->empty());
		}

		// name becomes the test name; line is a substring that must appear in the logged error.
		struct MalformedCloudCase
		{
			const char* name;
			sensor_msgs::msg::PointCloud2 message;
			const char* line;
		};

		class MalformedIncomingClouds : public ::testing::TestWithParam<MalformedCloudCase>
		{
		};

		TEST_P(MalformedIncomingClouds, AreRefusedWithALogLine)
		{
			const auto& c = GetParam();
			Log::CapturingSink log;
			// Both the try form and the plain form are called, so the error is expected twice.
			EXPECT_FALSE(tryRosPointCloudToPointCloud(c.message));
			EXPECT_TRUE(rosPointCloudToPointCloud(c.message).empty());
			const auto lines = log.find(c.line, Log::Error);
			// Exactly two matching Error lines, one per call; on failure the first captured record
			// is printed to show what was logged instead.
			ASSERT_EQ(lines.size(), 2u) << (log.records().empty() ? std::string() : log.records()[0].text);
			EXPECT_EQ(lines[0].category, "");
			EXPECT_EQ(lines[0].line, -1);
		}

		// Takes the message by value, so each case changes its own copy and kGood stays as built.
		sensor_msgs::msg::PointCloud2 changed(sensor_msgs::msg::PointCloud2 m, const std::function<void(sensor_msgs::msg::PointCloud2&)>& change)
		{
			change(m);
			return m;
		}

		// Four points at width 2 form a 2 x 2 cloud: point_step 16, row_step 32, 64 data bytes.
		const sensor_msgs::msg::PointCloud2 kGood = makeCloud({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}}, 2);

		// Each case breaks one rule of kGood. RowStepShorterThanPoints sets row_step to 31, one
		// byte under width * point_step = 32. FieldBeyondPoint moves z to offset 13, so its 4
		// bytes end at 17, past the 16-byte point. FieldCountBeyondPoint adds 5 UINT8 bytes at
		// offset 12, ending at 17. NoCoordinates drops z, which is expected to fail the conversion
		// itself rather than a size check.
		INSTANTIATE_TEST_SUITE_P(ROSPointCloudConversions, MalformedIncomingClouds,
			::testing::Values(
				MalformedCloudCase{"NegativeStamp", changed(kGood, [](auto& m) { m.header.stamp.sec = -1; }), "Invalid time stamp in message"},
				MalformedCloudCase{"NanosecondsBeyondASecond", changed(kGood, [](auto& m) { m.header.stamp.nanosec = 1000000000; }),
					"Invalid time stamp in message"},
				MalformedCloudCase{"DataShorterThanRows", changed(kGood, [](auto& m) { m.data.pop_back(); }), "fewer than height x row_step"},
				MalformedCloudCase{"NoData", changed(kGood, [](auto& m) { m.data.clear(); }), "fewer than height x row_step"},
				MalformedCloudCase{"HugeSizes", changed(kGood, [](auto& m) {
					// height times row_step far exceeds 32 and even 64-bit sizes of real data, and
					// the case expects the data-size error rather than a wrapped product that
					// happens to fit.
					m.width = 0xFFFFFFFFu;
					m.height = 0xFFFFFFFFu;
					m.row_step = 0xFFFFFFFFu;
					m.point_step = 1;
				}), "fewer than height x row_step"},
				MalformedCloudCase{"RowStepShorterThanPoints", changed(kGood, [](auto& m) { m.row_step = 31; }), "row_step 31 is shorter"},
				MalformedCloudCase{"RowStepZero", changed(kGood, [](auto& m) { m.row_step = 0; }), "row_step 0 is shorter"},
				MalformedCloudCase{"PointStepZero", changed(kGood, [](auto& m) { m.point_step = 0; }), "point_step is 0"},
				MalformedCloudCase{"FieldBeyondPoint", changed(kGood, [](auto& m) { m.fields[2].offset = 13; }), "field 'z' at offset 13"},
				MalformedCloudCase{"FieldOffsetHuge", changed(kGood, [](auto& m) { m.fields[0].offset = 0xFFFFFFFFu; }), "field 'x' at offset"},
				MalformedCloudCase{"FieldCountBeyondPoint", changed(kGood, [](auto& m) { m.fields.push_back(makeField("rgb", 12, Field::UINT8, 5)); }),
					"field 'rgb' at offset 12"},
				MalformedCloudCase{"FieldCountHuge", changed(kGood, [](auto& m) { m.fields.push_back(makeField("w", 12, Field::FLOAT64, 0xFFFFFFFFu)); }),
					"field 'w' at offset 12"},
				MalformedCloudCase{"UnknownFieldType", changed(kGood, [](auto& m) { m.fields[1].datatype = 9; }), "unknown datatype 9"},
				MalformedCloudCase{"BigEndian", changed(kGood, [](auto& m) { m.is_bigendian = true; }), "big-endian"},
				MalformedCloudCase{"NoCoordinates", changed(kGood, [](auto& m) { m.fields.pop_back(); }), "Could not convert a point cloud message"}),
			[](const auto& info) { return std::string(info.param.name); });

		// Outgoing points are divided by 1000, the frame id is copied, and the stamp is the
		// current time in whole milliseconds, bracketed by readings taken just before and just
		// after the call.
		TEST(ROSPointCloudConversions, OutgoingMillimetresBecomeMetresStampedNow)
		{
			PointCloud cloud;
			cloud.points() = {{1000, 0, -500}, {0, 2500, 10}};
			const auto before = DateTime::currentMillisecondsSinceEpochUtc();
			const auto message = pointCloudToROSPointCloudMessage(cloud, std::string("camera"));
			const auto after = DateTime::currentMillisecondsSinceEpochUtc();

			EXPECT_EQ(message.header.frame_id, "camera");
			// The nanosecond part must be a multiple of 1000000, that is, the stamp carries no
			// sub-millisecond part.
			EXPECT_EQ(message.header.stamp.nanosec % 1000000, 0u) << "whole milliseconds";
			const auto stampMs = rosTimeToTimestampMs(rclcpp::Time(message.header.stamp));
			EXPECT_GE(stampMs, static_cast<std::int64_t>(before));
			EXPECT_LE(stampMs, static_cast<std::int64_t>(after));

			ASSERT_EQ(message.width * message.height, 2u);
			ASSERT_GE(message.data.size(), 2u * message.point_step);
			EXPECT_TRUE(pointAt(message, 0).isApprox(Eigen::Vector3f(1, 0, -0.5f)));
			EXPECT_TRUE(pointAt(message, 1).isApprox(Eigen::Vector3f(0, 2.5f, 0.01f)));
			EXPECT_EQ(message.fields.at(0).name, "x");
			// Outgoing messages have no row padding.
			EXPECT_EQ(message.row_step, message.width * message.point_step);
		}

		TEST(ROSPointCloudConversions, OutgoingWithoutFrameIdUsesTheWorldFrame)
		{
			PointCloud cloud;
			cloud.points() = {{1, 2, 3}};
			// std::nullopt selects the default world frame, while an explicit empty string is kept
			// as given.
			EXPECT_EQ(pointCloudToROSPointCloudMessage(cloud, std::nullopt).header.frame_id, "tessaryn_world");
			EXPECT_EQ(pointCloudToROSPointCloudMessage(cloud, std::string()).header.frame_id, "");
		}

		TEST(ROSPointCloudConversions, OutgoingLeavesTheCallersCloudAlone)
		{
			PointCloud cloud;
			cloud.points() = {{1000, 0, -500}};
			// A placement with a 500 z offset; the conversion must leave both that matrix and the
			// points in millimetres untouched.
			Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
			placement(2, 3) = 500;
			cloud.setMatrix(placement);
			pointCloudToROSPointCloudMessage(cloud, std::string("camera"));
			EXPECT_EQ(cloud.matrix(), placement);
			EXPECT_EQ(cloud.points()[0], Eigen::Vector3f(1000, 0, -500));
		}

		TEST(ROSPointCloudConversions, RoundTripKeepsPointsAndColours)
		{
			PointCloud cloud;
			cloud.points() = {{1000, 0, -500}, {12.5f, -3, 4}};
			cloud.colors() = {{1, 0, 0, 1}, {0, 1, 0, 1}};
			// Millimetres go to metres and back through float arithmetic, so points are compared
			// with a relative tolerance of 1e-5; colours must survive the round trip as well.
			const auto back = tryRosPointCloudToPointCloud(pointCloudToROSPointCloudMessage(cloud, std::string("camera")));
			ASSERT_TRUE(back);
			ASSERT_EQ(back->size(), 2);
			for (int i = 0; i < 2; ++i)
			{
				EXPECT_TRUE(back->points()[i].isApprox(cloud.points()[i], 1e-5f)) << i;
				EXPECT_TRUE(back->colors()[i].isApprox(cloud.colors()[i])) << i;
			}
		}
	}
}
