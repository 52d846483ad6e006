#pragma once

// Bags written message by message with the bag layer itself (topics of any type, stamps chosen
// by the test), a progress that cancels, test images. Temporary folders and the recorded bags
// in ../shared/testdata come from the bag layer's own test helpers.

#include "bag_test_helpers.hpp"

#include <Tessaryn/Core/Progress.h>
#include <Tessaryn/Data/Image.h>

#include <rclcpp/serialization.hpp>
#include <rclcpp/serialized_message.hpp>
#include <rosbag2_cpp/writers/sequential_writer.hpp>
#include <rosbag2_storage/serialized_bag_message.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bag_test
{
	template <typename Msg>
	std::vector<std::uint8_t> serialize(const Msg& message)
	{
		rclcpp::SerializedMessage serialized;
		rclcpp::Serialization<Msg>().serialize_message(&message, &serialized);
		const auto& raw = serialized.get_rcl_serialized_message();
		return std::vector<std::uint8_t>(raw.buffer, raw.buffer + raw.buffer_length);
	}

	/// Writes a bag folder with the bag layer directly, messages in the order given.
	class RawBagWriter
	{
	public:
		RawBagWriter(const std::string& path, const std::string& storageId)
		{
			rosbag2_storage::StorageOptions options;
			options.uri = path;
			options.storage_id = storageId;
			m_writer.open(options, {"cdr", "cdr"});
		}
		void addTopic(const std::string& topic, const std::string& type)
		{
			m_writer.create_topic({topic, type, "cdr", ""});
		}
		void writeBytes(const std::string& topic, std::int64_t timeNs, const std::vector<std::uint8_t>& bytes)
		{
			auto m = std::make_shared<rosbag2_storage::SerializedBagMessage>();
			m->topic_name = topic;
			m->time_stamp = timeNs;
			m->serialized_data = rosbag2_storage::make_serialized_data(bytes.data(), bytes.size());
			m_writer.write(m);
		}
		template <typename Msg>
		void write(const std::string& topic, std::int64_t timeNs, const Msg& message)
		{
			writeBytes(topic, timeNs, serialize(message));
		}

	private:
		rosbag2_cpp::writers::SequentialWriter m_writer;
	};

	/// A 2 x 1 mono8 image whose pixels are `value` and `value` + 1.
	inline sensor_msgs::msg::Image twoPixelImage(std::uint8_t value)
	{
		sensor_msgs::msg::Image m;
		m.width = 2;
		m.height = 1;
		m.encoding = "mono8";
		m.step = 2;
		m.data = {value, static_cast<std::uint8_t>(value + 1)};
		return m;
	}

	/// A progress whose user cancels once `afterSteps` steps were reported.
	class CancellingProgress : public Tessaryn::Progress
	{
	public:
		explicit CancellingProgress(int afterSteps) : m_afterSteps(afterSteps) {}

	protected:
		void taskChanged(const Task& task) override
		{
			if (task.currentStep() >= m_afterSteps)
				cancel();
		}

	private:
		int m_afterSteps;
	};

	inline std::unique_ptr<Tessaryn::MemImage> rgbImage(int width, int height, std::uint8_t seed)
	{
		auto image = Tessaryn::MemImage::create(Tessaryn::ImageDescriptor(Tessaryn::PixelType::UByte, width, height, 1, 3));
		auto* p = static_cast<std::uint8_t*>(image->data());
		for (size_t i = 0; i < image->byteSize(); ++i)
			p[i] = static_cast<std::uint8_t>(seed + i * 7);
		return image;
	}
}

