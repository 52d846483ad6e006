// Writes an MCAP bag with the plug-in's bag writer and prints "<storage file> <expectation>"
// for check_written_bag.mjs, which reads it with the MCAP project's own library.
// Usage: write_bag_fixtures <empty folder>

#include "bag/ROSBagWriter.h"

#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <Eigen/Geometry>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace Tessaryn;

int main(int argc, char** argv)
{
	// Exits with 2 on a wrong argument count, distinct from 1 for a failed write.
	if (argc != 2)
	{
		std::cerr << "usage: write_bag_fixtures <folder>\n";
		return 2;
	}
	const std::filesystem::path folder(argv[1]);
	// The writer creates a bag folder named written.mcap inside the given folder; the storage file
	// within it is located at the end.
	const std::string bag = (folder / "written.mcap").string();

	SharedImageSet images;
	for (int i = 0; i < 2; ++i)
	{
		auto image = MemImage::create(ImageDescriptor(PixelType::UByte, 3, 2, 1, 3));
		auto* p = static_cast<std::uint8_t*>(image->data());
		// Pixel bytes are 10 * i + k, so image i starts with byte 10 * i, the firstByte in the
		// expectation.
		for (size_t k = 0; k < image->byteSize(); ++k)
			p[k] = static_cast<std::uint8_t>(10 * i + k);
		images.add(std::move(image));
		// Stamps 1765700000.001 + i s appear as logTime 1765700000001000000 + i * 1000000000 ns
		// below.
		images.setTimestamp(i, 1'765'700'000.001 + i);
	}
	TrackingSequence poses;
	for (int i = 0; i < 3; ++i)
		poses.add((Eigen::Translation3d(100.0 * i, 20.0, -3.0) * Eigen::Isometry3d::Identity()).matrix(), 1'765'700'000.5 + i);
	CameraCalibrationDataComponent calibration;
	calibration.imageSize = Eigen::Vector2i(3, 2);
	Eigen::Matrix3d K;
	K << 100, 0, 1.5, 0, 110, 1, 0, 0, 1;
	calibration.K = K;
	calibration.distortion = (Eigen::Matrix<double, 5, 1>() << 0.1, 0.2, 0.3, 0.4, 0.5).finished();
	{
		ROS::ROSBagWriter writer(bag);
		// "/probe pose" contains a space, so the writer stores it as "/probe_pose", the topic the
		// expectation names.
		if (!writer.writeSharedImageSet("/camera/image", images, nullptr) || !writer.writeTrackingSequence("/probe pose", poses, nullptr) ||
			!writer.writeCameraCalibrationDataComponent("/camera/info", std::chrono::nanoseconds(1'765'700'000'000'000'000LL), calibration) ||
			!writer.writeString("/note", std::chrono::nanoseconds(1'765'700'000'250'000'000LL), "written by the plug-in"))
		{
			std::cerr << "a write failed\n";
			return 1;
		}
	}

	std::ostringstream json;
	json << "{\"messages\": [";
	for (int i = 0; i < 2; ++i)
		json << (i ? "," : "") << "{\"topic\":\"/camera/image\",\"schema\":\"sensor_msgs/Image\",\"logTime\":\""
			 << 1'765'700'000'001'000'000LL + i * 1'000'000'000LL << "\",\"fields\":{\"width\":3,\"height\":2,\"encoding\":\"rgb8\",\"step\":9,\"firstByte\":"
			 << 10 * i << "}}";
	for (int i = 0; i < 3; ++i)
		json << ",{\"topic\":\"/probe_pose\",\"schema\":\"geometry_msgs/PoseStamped\",\"logTime\":\"" << 1'765'700'000'500'000'000LL + i * 1'000'000'000LL
			 << "\",\"fields\":{\"x\":" << 0.1 * i << ",\"y\":0.02,\"z\":-0.003}}";
	json << ",{\"topic\":\"/camera/info\",\"schema\":\"sensor_msgs/CameraInfo\",\"logTime\":\"1765700000000000000\",\"fields\":"
			"{\"width\":3,\"height\":2,\"distortion_model\":\"plumb_bob\",\"d\":[0.1,0.2,0.3,0.4,0.5],\"k\":[100,0,1.5,0,110,1,0,0,1],"
			"\"r\":[1,0,0,0,1,0,0,0,1],\"p\":[100,0,1.5,0,0,110,1,0,0,0,1,0]}}";
	json << ",{\"topic\":\"/note\",\"schema\":\"std_msgs/String\",\"logTime\":\"1765700000250000000\",\"fields\":{\"data\":\"written by the plug-in\"}}";
	json << "]}";
	const std::string expectation = (folder / "expected.json").string();
	// The expectation is written next to the bag folder, not inside it.
	std::ofstream(expectation) << json.str();

	// Prints one line per .mcap file in the bag folder, pairing it with the expectation for the
	// checking script.
	for (const auto& entry : std::filesystem::directory_iterator(bag))
		if (entry.path().extension() == ".mcap")
			std::cout << entry.path().string() << " " << expectation << "\n";
	return 0;
}
