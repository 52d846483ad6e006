/*
 * Checks the data layer from several sides: whether MemImage owns, borrows or keeps alive its
 * pixel buffer, whether PointCloud pose matrices read whole while another thread writes them, how
 * DataList and OwningDataList query and hand out items, whether data components copy fully, and
 * how PointCloud converts to and from pcl::PCLPointCloud2. Each test builds its own objects and
 * shares no state with the others. The point-cloud tests all start from makeCloud, a valid x/y/z
 * float cloud, and then reshape or corrupt it.
 */
#include <Tessaryn/Data/DataComponents.h>
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Data/PointCloud.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <pcl/PCLPointCloud2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace Tessaryn;

TEST(MemImage, BorrowedOwnedKeptAliveAndCloned)
{
	// The expected 300 bytes is 2 bytes per UShort times 10·5·1·3 = 150 elements.
	ImageDescriptor d(PixelType::UShort, 10, 5, 1, 3);
	EXPECT_EQ(d.byteSize(), 300u);
	std::vector<std::uint8_t> buffer(d.byteSize(), 7);
	auto borrowed = MemImage::create(d, buffer.data(), MemImage::Ownership::Borrowed);
	ASSERT_NE(borrowed, nullptr);
	EXPECT_FALSE(borrowed->ownsData());
	// The clone is taken before the buffer changes, so it must hold its own copy: writing 9
	// afterwards must not reach it.
	auto copy = borrowed->clone();
	buffer[0] = 9;
	EXPECT_TRUE(copy->ownsData());
	EXPECT_EQ(copy->typedData<std::uint8_t>()[0], 7);
	EXPECT_EQ(copy->descriptor(), d);

	auto shared = std::make_shared<std::vector<std::uint8_t>>(d.byteSize(), 1);
	// The third argument keeps the shared vector alive for as long as the image exists, while the
	// pixels are read through the raw pointer.
	auto kept = MemImage::create(d, shared->data(), std::shared_ptr<const void>(shared));
	std::weak_ptr<std::vector<std::uint8_t>> watch = shared;
	// Dropping the local reference leaves the image as the only owner, so expiry now depends only
	// on the image.
	shared.reset();
	EXPECT_FALSE(watch.expired()) << "the image keeps its buffer alive";
	kept.reset();
	EXPECT_TRUE(watch.expired());

	// A cast value that is not a known pixel type, and a borrowed null pointer, both make create
	// return nullptr instead of an image.
	EXPECT_EQ(MemImage::create(ImageDescriptor(static_cast<PixelType>(0x1234), 2, 2)), nullptr);
	EXPECT_EQ(MemImage::create(d, nullptr, MemImage::Ownership::Borrowed), nullptr);
	// Four factors of 2^30 give 2^120 bytes, beyond 64 bits, so byteSize reports 0 rather than a
	// wrapped value.
	EXPECT_EQ(ImageDescriptor(PixelType::UByte, 1 << 30, 1 << 30, 1 << 30, 1 << 30).byteSize(), 0u) << "overflowing sizes are invalid";
}

TEST(DataMatrix, ReadsWhileAnotherThreadSetsItSeeWholeMatrices)
{
	PointCloud data;
	data.setMatrix(Eigen::Matrix4d::Zero());
	std::atomic<bool> done{false};
	// Every matrix the writer sets has all entries equal (k, or -k for the world matrix), so any
	// read mixing two writes shows unequal entries.
	std::thread writer([&] {
		for (int k = 0; !done; k = (k + 1) % 1000)
		{
			data.setMatrix(Eigen::Matrix4d::Constant(k));
			data.setMatrixToWorld(Eigen::Matrix4d::Constant(-k));
		}
	});
	int torn = 0;
	// Reads alternate between the two getters and stop at the first torn matrix or after 200000
	// reads.
	for (int i = 0; i < 200000 && torn == 0; ++i)
	{
		const Eigen::Matrix4d m = (i % 2) ? data.matrix() : data.matrixToWorld();
		torn += (m.array() != m(0, 0)).any() ? 1 : 0;
	}
	// The writer only checks done, so it must be set before join or join never returns.
	done = true;
	writer.join();
	EXPECT_EQ(torn, 0) << "a read mixed two poses";
	// The copy constructor must carry the matrix over.
	PointCloud copy(data);
	EXPECT_EQ(copy.matrix(), data.matrix());
}

TEST(DataList, QueriesByKindAndModalityAndExtraction)
{
	OwningDataList owned;
	auto set = std::make_unique<SharedImageSet>();
	set->setModality(Modality::Depth);
	set->add(MemImage::create(ImageDescriptor(PixelType::UByte, 2, 2)));
	set->setTimestamp(0, 1700000000.123);
	set->elementComponents(0).add(std::make_unique<TimestampDataComponent>(1700000000, 1700000001));
	owned.add(std::make_unique<TrackingSequence>("poses"));
	owned.add(std::move(set));
	// A null pointer is not stored, which is why the list size is 2.
	owned.add(std::unique_ptr<Data>()); // ignored

	const DataList list = owned.getList();
	EXPECT_EQ(list.size(), 2);
	EXPECT_EQ(list.getFirst()->kind(), Data::TrackingSequenceKind);
	EXPECT_EQ(list.getImages(Data::ImageSet).size(), 1u);
	// Data::Unknown combined with a modality filter finds nothing, because the only image set is
	// Depth.
	EXPECT_EQ(list.getImages(Data::Unknown, Modality::Photographic).size(), 0u);
	EXPECT_EQ(list.getAll(Data::TrackingSequenceKind).size(), 1u);
	EXPECT_EQ(list.getItem(5), nullptr);

	// Extraction moves ownership out of owned; after both items are taken the owning list is
	// empty.
	auto image = owned.extractFirstImage();
	ASSERT_NE(image, nullptr);
	EXPECT_DOUBLE_EQ(image->timestamp(0), 1700000000.123);
	EXPECT_EQ(image->elementComponents(0).get<TimestampDataComponent>()->deviceTime(), 1700000000u);
	// With one image, index -1 yields the same image as 0, and index 1 is out of range and yields
	// nullptr.
	EXPECT_EQ(image->mem(-1), image->mem(0));
	EXPECT_EQ(image->mem(1), nullptr);
	auto seq = owned.extractFirst<TrackingSequence>();
	ASSERT_NE(seq, nullptr);
	EXPECT_EQ(seq->name(), "poses");
	EXPECT_TRUE(owned.empty());
}

TEST(CameraCalibration, CopyTakesAllParameters)
{
	CameraCalibrationDataComponent a;
	a.imageSize = Eigen::Vector2i(640, 480);
	Eigen::Matrix3d k;
	k << 500, 0, 320, 0, 500, 240, 0, 0, 1;
	a.K = k;
	DataComponentList list;
	// getOrCreate returns a reference to the stored component, so the assignment copies every
	// parameter of a into the list.
	list.getOrCreate<CameraCalibrationDataComponent>() = a;
	const auto* c = list.get<CameraCalibrationDataComponent>();
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->K.value(), k);
	Properties p;
	c->configuration(&p);
	EXPECT_EQ(p.param<Eigen::Vector2i>("imageSize"), Eigen::Vector2i(640, 480));
	// Copying the list must copy its components too, so the copy still reports 640×480.
	DataComponentList copy = list;
	EXPECT_EQ(copy.get<CameraCalibrationDataComponent>()->imageSize.value(), Eigen::Vector2i(640, 480));
}

namespace
{
	// Builds one row of tightly named x, y, z float fields at offsets 0, 4 and 8, with each point
	// taking 16 bytes.
	pcl::PCLPointCloud2 makeCloud(const std::vector<std::array<float, 3>>& pts)
	{
		pcl::PCLPointCloud2 c;
		const char* names[] = {"x", "y", "z"};
		for (std::uint32_t i = 0; i < 3; ++i)
		{
			pcl::PCLPointField f;
			f.name = names[i];
			f.offset = 4 * i;
			f.datatype = pcl::PCLPointField::FLOAT32;
			f.count = 1;
			c.fields.push_back(f);
		}
		// Only 12 of the 16 bytes hold coordinates, so a reader must advance by point_step rather
		// than by field size.
		c.point_step = 16; // padded, as many drivers send it
		c.width = static_cast<std::uint32_t>(pts.size());
		c.height = 1;
		c.row_step = c.point_step * c.width;
		c.data.resize(c.row_step);
		for (size_t i = 0; i < pts.size(); ++i)
			std::memcpy(c.data.data() + i * 16, pts[i].data(), 12);
		return c;
	}
}

TEST(PointCloud, ConvertsFromAndToPclAndScales)
{
	std::unique_ptr<PointCloud> cloud;
	// Three points go in and two come out, because the NaN point is not kept.
	ASSERT_TRUE(PointCloud::convertFromPCL(cloud, makeCloud({{1, 2, 3}, {NAN, 0, 0}, {1, 0, -0.5f}}), "", true, -1));
	ASSERT_EQ(cloud->size(), 2);
	// The diagonal scales every coordinate by 1000, turning (1,2,3) into (1000,2000,3000).
	cloud->transformPointCloud(Eigen::Vector4d(1000, 1000, 1000, 1).asDiagonal());
	EXPECT_TRUE(cloud->points()[0].isApprox(Eigen::Vector3f(1000, 2000, 3000)));

	pcl::PCLPointCloud2 out;
	ASSERT_TRUE(PointCloud::convertToPCL(out, "camera", *cloud, true));
	EXPECT_EQ(out.header.frame_id, "camera");
	EXPECT_EQ(out.width, 2u);
	std::unique_ptr<PointCloud> back;
	// The last argument caps the points read at one, so only the first point returns.
	ASSERT_TRUE(PointCloud::convertFromPCL(back, out, "", true, 1));
	ASSERT_EQ(back->size(), 1) << "maxPoints limits the points taken";
	EXPECT_TRUE(back->points()[0].isApprox(Eigen::Vector3f(1000, 2000, 3000)));
}

TEST(PointCloud, OrganisedCloudWithPaddedRowsIsReadRowByRow)
{
	auto c = makeCloud({{1, 2, 3}, {4, 5, 6}});
	// Two rows of one point each; row_step 20 is the 16-byte point plus 4 padding bytes, so the
	// second point starts at byte 20, not 16.
	c.width = 1;
	c.height = 2;
	c.row_step = 20; // 4 bytes of padding after each row
	c.data.assign(40, 0);
	const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
	std::memcpy(c.data.data(), a, 12);
	std::memcpy(c.data.data() + 20, b, 12);
	std::unique_ptr<PointCloud> cloud;
	ASSERT_TRUE(PointCloud::convertFromPCL(cloud, c, "", true, -1));
	ASSERT_EQ(cloud->size(), 2);
	EXPECT_EQ(cloud->points()[1], Eigen::Vector3f(4, 5, 6));
}

TEST(PointCloud, MalformedCloudsAreRefused)
{
	auto rowStepTooSmall = makeCloud({{1, 2, 3}, {4, 5, 6}});
	// row_step 8 is smaller than one row needs (16 bytes × 2 points = 32).
	rowStepTooSmall.row_step = 8;
	auto shortData = makeCloud({{1, 2, 3}, {4, 5, 6}});
	// 20 bytes cannot hold the 32 bytes that two 16-byte points declare.
	shortData.data.resize(20);
	auto fieldOutside = makeCloud({{1, 2, 3}});
	// A 4-byte z at offset 14 ends at byte 18, past the 16-byte point.
	fieldOutside.fields[2].offset = 14;
	auto noZ = makeCloud({{1, 2, 3}});
	noZ.fields.pop_back();
	auto hugeDeclared = makeCloud({{1, 2, 3}});
	// Width × height far exceeds the data actually present.
	hugeDeclared.width = 0xffffffffu;
	hugeDeclared.height = 0xffffffffu;
	for (const auto* bad : {&shortData, &fieldOutside, &noZ, &hugeDeclared, &rowStepTooSmall})
	{
		// out starts non-null, so each refusal must also reset it to nullptr.
		std::unique_ptr<PointCloud> out = std::make_unique<PointCloud>();
		EXPECT_FALSE(PointCloud::convertFromPCL(out, *bad, ""));
		EXPECT_EQ(out, nullptr);
	}
}
