/*
 * Checks the bag writer by writing images, poses, camera calibrations and strings into bags in
 * temporary folders and reading them back. It reads them both through the low-level rosbag2
 * sequential reader and through the project's ROSBagReader. Helpers decode raw CDR records into
 * typed ROS messages, build image sets at given stamps and run shell commands. A parameterized
 * fixture repeats the round trips for sqlite3 and MCAP storage. Most tests scope the writer in a
 * block so that its destructor finishes the bag before anything reads it.
 */
#include "BagTestSupport.h"

#include "bag/ROSBagReader.h"
#include "bag/ROSBagWriter.h"

#include <Tessaryn/Core/Log.h>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <rosbag2_cpp/readers/sequential_reader.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
namespace fs = std::filesystem;

namespace
{
	// One record as stored: topic, receive time in nanoseconds, and the undecoded message kept for
	// byte-level comparisons.
	struct RawMessage
	{
		std::string topic;
		std::int64_t time;
		std::shared_ptr<rosbag2_storage::SerializedBagMessage> message;
	};

	// Reads every message of a bag in storage order without deserializing; input and output
	// formats are both "cdr", so no conversion is asked for.
	std::vector<RawMessage> readRaw(const std::string& path)
	{
		rosbag2_cpp::readers::SequentialReader reader;
		rosbag2_storage::StorageOptions options;
		options.uri = path;
		reader.open(options, {"cdr", "cdr"});
		std::vector<RawMessage> out;
		while (reader.has_next())
		{
			auto m = reader.read_next();
			out.push_back({m->topic_name, m->time_stamp, m});
		}
		return out;
	}

	template <typename Msg>
	Msg decode(const RawMessage& raw)
	{
		// Copies the raw bytes into an rclcpp serialized message, the type deserialize_message
		// takes; the length is set explicitly after the copy because the constructor only sizes
		// the buffer's capacity.
		rclcpp::SerializedMessage serialized(raw.message->serialized_data->buffer_length);
		std::memcpy(serialized.get_rcl_serialized_message().buffer, raw.message->serialized_data->buffer,
			raw.message->serialized_data->buffer_length);
		serialized.get_rcl_serialized_message().buffer_length = raw.message->serialized_data->buffer_length;
		Msg msg;
		rclcpp::Serialization<Msg>().deserialize_message(&serialized, &msg);
		return msg;
	}

	// Returns the command's standard output gathered in 256-byte chunks, or an empty string when
	// the pipe cannot be opened.
	std::string run(const std::string& command)
	{
		std::string out;
		if (FILE* pipe = popen(command.c_str(), "r"))
		{
			char buffer[256];
			while (fgets(buffer, sizeof buffer, pipe))
				out += buffer;
			pclose(pipe);
		}
		return out;
	}

	// One 4 x 3 RGB image per stamp, seeded with its index so frames differ, stamped in seconds;
	// an empty vector gives an empty set.
	SharedImageSet imageSet(const std::vector<double>& stamps)
	{
		SharedImageSet set;
		for (size_t i = 0; i < stamps.size(); ++i)
		{
			set.add(bag_test::rgbImage(4, 3, static_cast<std::uint8_t>(i)));
			set.setTimestamp(set.size() - 1, stamps[i]);
		}
		return set;
	}

	/// Millisecond stamps near today's epoch seconds, every last digit represented.
	std::vector<double> millisecondStamps(int count)
	{
		std::vector<double> out;
		for (int i = 0; i < count; ++i)
			out.push_back(static_cast<double>(1'765'700'000'000LL + i * 37 + 1) / 1000.0);
		return out;
	}

	// Runs each test with GetParam() as the bag extension, "db3" or "mcap", in a fresh temporary
	// folder per test.
	class WriterOnStorage : public ::testing::TestWithParam<std::string>
	{
	protected:
		std::string bagPath() const { return dir / ("written." + GetParam()); }
		bag_test::TempDir dir;
	};
}

TEST(ROSBagWriter, ImagesAreWrittenAtTheirStampsCreatingTheTopicOnce)
{
	bag_test::TempDir dir;
	{
		ROSBagWriter writer(dir / "bag");
		// The second write to /camera appends to the existing topic, while the empty set and empty
		// sequence succeed without creating a topic, which the single metadata entry below
		// confirms.
		EXPECT_TRUE(writer.writeSharedImageSet("/camera", imageSet({1.5, 2.0, 2.5}), nullptr));
		EXPECT_TRUE(writer.writeSharedImageSet("/camera", imageSet({3.0}), nullptr));
		EXPECT_TRUE(writer.writeSharedImageSet("/nothing", imageSet({}), nullptr));
		EXPECT_TRUE(writer.writeTrackingSequence("/nothing_either", TrackingSequence(), nullptr));
	}
	// A path without extension that did not exist gives an sqlite3 bag folder.
	EXPECT_TRUE(fs::exists(fs::path(dir / "bag") / "metadata.yaml"));
	EXPECT_TRUE(fs::exists(fs::path(dir / "bag") / "bag_0.db3"));
	const auto raw = readRaw(dir / "bag");
	ASSERT_EQ(raw.size(), 4u);
	// Seconds become integer nanoseconds, e.g. 1.5 s is 1500000000 ns, used both as the bag
	// receive time and as the header stamp.
	const std::int64_t expected[] = {1'500'000'000, 2'000'000'000, 2'500'000'000, 3'000'000'000};
	for (size_t i = 0; i < raw.size(); ++i)
	{
		EXPECT_EQ(raw[i].topic, "/camera");
		EXPECT_EQ(raw[i].time, expected[i]);
		const auto image = decode<sensor_msgs::msg::Image>(raw[i]);
		EXPECT_EQ(static_cast<std::int64_t>(image.header.stamp.sec) * 1'000'000'000 + image.header.stamp.nanosec, expected[i]);
		EXPECT_EQ(image.encoding, "rgb8");
		EXPECT_EQ(image.width, 4u);
		// Step is the row length in bytes: width 4 times 3 bytes per rgb8 pixel gives 12.
		EXPECT_EQ(image.step, 12u);
	}
	ROSBagReader reader(dir / "bag");
	EXPECT_EQ(reader.topicMetadata().size(), 1u);
	EXPECT_EQ(std::string(reader.topicType("/camera")), "sensor_msgs/Image");
}

TEST(ROSBagWriter, CancelledOrIncompleteWritesAreNotReportedAsSuccess)
{
	bag_test::TempDir dir;
	{
		ROSBagWriter writer(dir / "bag.mcap");
		Progress cancelled;
		cancelled.cancel();
		// The progress is cancelled before the write starts, so no /camera message may reach the
		// bag.
		Progress::Task task(&cancelled, 3, "write");
		EXPECT_FALSE(writer.writeSharedImageSet("/camera", imageSet({1, 2, 3}), &task));

		// Cancels after two steps: the two poses written before that stay in the bag, yet the
		// write still returns false.
		bag_test::CancellingProgress afterTwo(2);
		Progress::Task poseTask(&afterTwo, 5, "write");
		TrackingSequence sequence;
		for (int i = 0; i < 5; ++i)
			sequence.add(Eigen::Matrix4d::Identity(), i + 1.0);
		EXPECT_FALSE(writer.writeTrackingSequence("/pose", sequence, &poseTask));

		// A float image has no ROS encoding: left out, and the write says so.
		SharedImageSet mixed = imageSet({1.0});
		// The float image is the second entry of /mixed; only the RGB one is written, giving one
		// /mixed message below.
		mixed.add(MemImage::create(ImageDescriptor(PixelType::Float, 2, 2, 1, 2)));
		mixed.setTimestamp(1, 2.0);
		Log::CapturingSink log;
		EXPECT_FALSE(writer.writeSharedImageSet("/mixed", mixed, nullptr));
		EXPECT_EQ(log.count("1 of 2 images of /mixed have no ROS encoding and were not written", Log::Error), 1u);
	}
	const auto raw = readRaw(dir / "bag.mcap");
	int poses = 0, mixed = 0;
	for (const auto& m : raw)
	{
		EXPECT_NE(m.topic, "/camera");
		poses += m.topic == "/pose";
		mixed += m.topic == "/mixed";
	}
	EXPECT_EQ(poses, 2);
	EXPECT_EQ(mixed, 1);
}

TEST(ROSBagWriter, TopicNamesFromDataNamesAreValidRosNames)
{
	// Characters outside the ROS name set become underscores, a leading digit gets an underscore
	// prefix, repeated and trailing slashes collapse, and an empty result falls back to /data; ü
	// is two UTF-8 bytes, hence two underscores.
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"/camera/image", "/camera/image"},
		{"Ultrasound sweep #2", "/Ultrasound_sweep__2"},
		{"2nd/tracker", "/_2nd/tracker"},
		{"//a///b/", "/a/b"},
		{"", "/data"},
		{"///", "/data"},
		{"ümlaut", "/__mlaut"},
	};
	for (const auto& [name, topic] : cases)
		EXPECT_EQ(rosTopicNameFromDataName(name), topic) << name;

	// Names given to the writer: valid ones (also relative) stay as they are, others are
	// rewritten once with a warning.
	struct Given
	{
		std::string topic, written;
	};
	const std::vector<Given> given = {
		{"my notes", "/my_notes"}, {"camera/info", "camera/info"}, {"/abs/name_2", "/abs/name_2"}, {"~/private", "/_/private"}};
	bag_test::TempDir dir;
	{
		ROSBagWriter writer(dir / "bag.db3");
		Log::CapturingSink log;
		for (const Given& g : given)
		{
			// Each topic is written twice, but a rewrite warning is expected at most once per
			// name.
			EXPECT_TRUE(writer.writeString(g.topic, std::chrono::nanoseconds(5), "first"));
			EXPECT_TRUE(writer.writeString(g.topic, std::chrono::nanoseconds(6), "second"));
			EXPECT_EQ(log.count("Topic name " + g.topic + " is not a valid ROS name; writing it as " + g.written, Log::Warning),
				g.topic == g.written ? 0u : 1u) << g.topic;
		}
		// Two of the four given names are invalid, so exactly two warnings appear in total.
		EXPECT_EQ(log.count("is not a valid ROS name"), 2u);
	}
	ROSBagReader reader(dir / "bag.db3");
	for (const Given& g : given)
		EXPECT_EQ(reader.readString(g.written, {}, nullptr), (std::vector<std::string>{"first", "second"})) << g.topic;
}

TEST(ROSBagWriter, CloseFinishesTheBagWhileTheWriterLives)
{
	bag_test::TempDir dir;
	ROSBagWriter writer(dir / "bag.mcap");
	EXPECT_TRUE(writer.writeSharedImageSet("/camera", imageSet({1.0, 2.0}), nullptr));
	// close must finalize the bag so that a reader can open it while the writer object still
	// exists; any later write throws.
	writer.close();
	ROSBagReader reader(dir / "bag.mcap");
	ASSERT_TRUE(reader.isOpen());
	EXPECT_EQ(reader.topicMetadata().at("/camera").messageCount, 2u);
	EXPECT_THROW(writer.writeString("/late", std::chrono::nanoseconds(3), "x"), std::exception);
}

TEST(ROSBagWriter, CameraInfoCarriesPlumbBobIdentityRectificationAndProjection)
{
	bag_test::TempDir dir;
	CameraCalibrationDataComponent calibration;
	calibration.imageSize = Eigen::Vector2i(640, 480);
	Eigen::Matrix3d K;
	// K is [fx 0 cx; 0 fy cy; 0 0 1] with fx 500, fy 510, cx 320, cy 240.
	K << 500, 0, 320, 0, 510, 240, 0, 0, 1;
	calibration.K = K;
	calibration.distortion = (Eigen::Matrix<double, 5, 1>() << -0.1, 0.01, 0.001, 0.002, -0.003).finished();
	{
		ROSBagWriter writer(dir / "bag.mcap");
		EXPECT_TRUE(writer.writeCameraCalibrationDataComponent("/camera/info", std::chrono::nanoseconds(42), calibration));
	}
	const auto raw = readRaw(dir / "bag.mcap");
	ASSERT_EQ(raw.size(), 1u);
	EXPECT_EQ(raw[0].time, 42);
	const auto info = decode<sensor_msgs::msg::CameraInfo>(raw[0]);
	EXPECT_EQ(info.width, 640u);
	EXPECT_EQ(info.height, 480u);
	EXPECT_EQ(info.distortion_model, "plumb_bob");
	EXPECT_EQ(info.d, (std::vector<double>{-0.1, 0.01, 0.001, 0.002, -0.003}));
	EXPECT_EQ(info.k, (std::array<double, 9>{500, 0, 320, 0, 510, 240, 0, 0, 1}));
	EXPECT_EQ(info.r, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
	// P is K with a zero fourth column, rows [500 0 320 0], [0 510 240 0], [0 0 1 0], matching the
	// identity rectification above.
	EXPECT_EQ(info.p, (std::array<double, 12>{500, 0, 320, 0, 0, 510, 240, 0, 0, 0, 1, 0}));
	EXPECT_EQ(info.binning_x, 0u);
}

TEST(ROSBagWriter, AnExistingPathIsTheBagLibrarysError)
{
	bag_test::TempDir dir;
	{
		ROSBagWriter first(dir / "bag.mcap");
	}
	// A second writer on a path that already holds a bag throws instead of overwriting it.
	EXPECT_THROW(ROSBagWriter(dir / "bag.mcap"), std::exception);
}

TEST_P(WriterOnStorage, HostDataRoundTripsThroughABag)
{
	// With 200 millisecond stamps, the double-to-nanosecond conversion and back is exercised on
	// many last digits, and the ASSERT_EQ on timestamps below needs it to be exact.
	const auto stamps = millisecondStamps(200);
	const SharedImageSet images = imageSet(stamps);
	TrackingSequence sequence;
	for (size_t i = 0; i < stamps.size(); ++i)
	{
		// Each pose combines a growing translation with a growing rotation about a fixed axis, so
		// matrices are compared with a 1e-9 tolerance rather than exactly.
		Eigen::Isometry3d pose = Eigen::Translation3d(10.0 * i, -250.5, 1234.125) *
			Eigen::AngleAxisd(0.01 * static_cast<double>(i), Eigen::Vector3d(1, 2, 3).normalized());
		sequence.add(pose.matrix(), stamps[i]);
	}
	CameraCalibrationDataComponent calibration;
	calibration.imageSize = Eigen::Vector2i(4, 3);
	Eigen::Matrix3d K;
	K << 2.5, 0, 1.5, 0, 2.75, 1.25, 0, 0, 1;
	calibration.K = K;
	calibration.distortion = (Eigen::Matrix<double, 5, 1>() << 0.1, -0.2, 0.3, -0.4, 0.5).finished();
	{
		ROSBagWriter writer(bagPath());
		ASSERT_TRUE(writer.writeSharedImageSet("/images", images, nullptr));
		ASSERT_TRUE(writer.writeTrackingSequence("/poses", sequence, nullptr));
		ASSERT_TRUE(writer.writeCameraCalibrationDataComponent("/info", std::chrono::nanoseconds(1'765'700'000'000'000'000LL), calibration));
	}

	// The bag folder, and the storage file inside it as a file dialog would pick it.
	std::string storageFile;
	// Finds the storage file inside the bag folder by its extension.
	for (const auto& entry : fs::directory_iterator(bagPath()))
		if (entry.path().extension() == (GetParam() == "mcap" ? ".mcap" : ".db3"))
			storageFile = entry.path().string();
	ASSERT_FALSE(storageFile.empty());
	// The bag is opened once by its folder and once by the storage file; both must yield the same
	// content.
	for (const std::string& path : {bagPath(), storageFile})
	{
		SCOPED_TRACE(path);
		ROSBagReader reader(path);
		ASSERT_TRUE(reader.isOpen());
		EXPECT_EQ(reader.topicMetadata().at("/images").messageCount, stamps.size());

		auto readImages = reader.readSharedImageSet(ROSBagImportSpecification("/images"), nullptr);
		ASSERT_TRUE(readImages);
		ASSERT_EQ(readImages->size(), images.size());
		for (int i = 0; i < images.size(); ++i)
		{
			ASSERT_EQ(readImages->timestamp(i), images.timestamp(i)) << i;
			ASSERT_EQ(readImages->mem(i)->descriptor(), images.mem(i)->descriptor());
			ASSERT_EQ(std::memcmp(readImages->mem(i)->data(), images.mem(i)->data(), images.mem(i)->byteSize()), 0);
		}

		auto readPoses = reader.readTrackingSequence(ROSBagImportSpecification("/poses"), nullptr);
		ASSERT_TRUE(readPoses);
		ASSERT_EQ(readPoses->size(), sequence.size());
		for (int i = 0; i < sequence.size(); ++i)
		{
			ASSERT_EQ(readPoses->timestamp(i), sequence.timestamp(i)) << i;
			ASSERT_TRUE(readPoses->matrix(i).isApprox(sequence.matrix(i), 1e-9)) << i;
		}

		std::vector<CameraCalibrationDataComponent> calibrations;
		reader.readCameraCalibrationDataComponent("/info", calibrations, {}, nullptr);
		ASSERT_EQ(calibrations.size(), 1u);
		EXPECT_EQ(calibrations[0].imageSize.value(), calibration.imageSize.value());
		EXPECT_EQ(calibrations[0].K.value(), calibration.K.value());
		EXPECT_EQ(calibrations[0].distortion.value(), calibration.distortion.value());
	}
}

TEST_P(WriterOnStorage, CameraSizedImagesRoundTripAndOutliveTheReader)
{
	// More than one slab's worth of the import's pixel memory (32 MiB): 40 VGA frames.
	constexpr int count = 40;
	SharedImageSet images;
	for (int i = 0; i < count; ++i)
	{
		images.add(bag_test::rgbImage(640, 480, static_cast<std::uint8_t>(i)));
		images.setTimestamp(i, 100.0 + i);
	}
	{
		ROSBagWriter writer(bagPath());
		ASSERT_TRUE(writer.writeSharedImageSet("/camera", images, nullptr));
	}
	std::unique_ptr<SharedImageSet> read;
	{
		ROSBagReader reader(bagPath());
		read = reader.readSharedImageSet(ROSBagImportSpecification("/camera"), nullptr);
	}
	// The pixels live in memory of the import's own, not in the file.
	fs::remove_all(bagPath());
	ASSERT_TRUE(read);
	ASSERT_EQ(read->size(), images.size());
	for (int i = 0; i < images.size(); ++i)
		ASSERT_EQ(std::memcmp(read->mem(i)->data(), images.mem(i)->data(), images.mem(i)->byteSize()), 0) << i;
	// Images taken out of the set keep their pixels when the rest goes.
	auto kept = read->get(count - 1);
	read.reset();
	EXPECT_EQ(std::memcmp(kept->data(), images.mem(count - 1)->data(), images.mem(count - 1)->byteSize()), 0);
}

TEST(ROSBagWriter, SqliteBagsAreReadableBySqliteItself)
{
	// `command -v` prints nothing when sqlite3 is not on the path.
	if (run("command -v sqlite3").empty())
		GTEST_SKIP() << "sqlite3 tool not installed";
	bag_test::TempDir dir;
	{
		ROSBagWriter writer(dir / "bag.db3");
		ASSERT_TRUE(writer.writeSharedImageSet("/images", imageSet({1.0, 2.0}), nullptr));
		TrackingSequence sequence;
		sequence.add(Eigen::Matrix4d::Identity(), 3.0);
		ASSERT_TRUE(writer.writeTrackingSequence("/poses", sequence, nullptr));
	}
	std::string db;
	for (const auto& entry : fs::directory_iterator(dir / "bag.db3"))
		if (entry.path().extension() == ".db3")
			db = entry.path().string();
	ASSERT_FALSE(db.empty());
	// integrity_check prints a single "ok" for an intact database.
	EXPECT_EQ(run("sqlite3 -readonly '" + db + "' 'PRAGMA integrity_check;'"), "ok\n");
	EXPECT_EQ(run("sqlite3 -readonly '" + db + "' 'SELECT name, type, serialization_format FROM topics ORDER BY name;'"),
		"/images|sensor_msgs/Image|cdr\n/poses|geometry_msgs/PoseStamped|cdr\n");
	// The tool sees the same records, byte for byte, as the bag layer reads back.
	std::string expected;
	for (const auto& m : readRaw(dir / "bag.db3"))
	{
		expected += m.topic + "|" + std::to_string(m.time) + "|";
		char hex[3];
		for (size_t k = 0; k < m.message->serialized_data->buffer_length; ++k)
		{
			// Two uppercase hex digits per byte, the same form SQLite's hex() returns; hex holds
			// the two digits plus the terminator.
			std::snprintf(hex, sizeof hex, "%02X", m.message->serialized_data->buffer[k]);
			expected += hex;
		}
		expected += "\n";
	}
	// Both sides are ordered by timestamp: the images at 1 and 2 s come before the pose at 3 s.
	EXPECT_EQ(run("sqlite3 -readonly '" + db +
				  "' 'SELECT t.name, m.timestamp, hex(m.data) FROM messages m JOIN topics t ON t.id = m.topic_id ORDER BY m.timestamp;'"),
		expected);
	// The pose stamped 3.0 s is stored as 3000000000 ns.
	EXPECT_NE(expected.find("/poses|3000000000|"), std::string::npos);
}

// Instantiates every WriterOnStorage test once per storage format.
INSTANTIATE_TEST_SUITE_P(BothStorages, WriterOnStorage, ::testing::Values("db3", "mcap"));
