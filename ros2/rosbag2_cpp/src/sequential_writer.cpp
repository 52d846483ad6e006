/*
 * Writes a bag as a new folder of storage files plus a metadata.yaml. open refuses an existing
 * path, creates the folder and opens the first file. create_topic registers topics in order. write
 * checks the current file against the size and duration limits, splits to a new file when one is
 * reached, and keeps message counts and time ranges as it goes. close finalizes the last file and
 * writes the metadata. If a write or the storage close failed, the counts are read back from the
 * files instead. abandon closes the bag and removes it when it surely holds no message.
 */
#include "rosbag2_cpp/writers/sequential_writer.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace rosbag2_cpp
{
	namespace writers
	{
		namespace fs = std::filesystem;

		SequentialWriter::SequentialWriter(std::unique_ptr<rosbag2_storage::StorageFactoryInterface> storage_factory,
			std::shared_ptr<SerializationFormatConverterFactoryInterface> converter_factory,
			std::unique_ptr<rosbag2_storage::MetadataIo> metadata_io)
			: storage_factory_(std::move(storage_factory)), converter_factory_(std::move(converter_factory)),
			  metadata_io_(std::move(metadata_io))
		{
		}

		SequentialWriter::~SequentialWriter()
		{
			try
			{
				close();
			}
			catch (const std::exception& e)
			{
				std::cerr << "[ERROR] [rosbag2_cpp]: closing the bag failed: " << e.what() << "\n";
			}
		}

		std::string SequentialWriter::storage_uri(size_t index) const
		{
			// A trailing slash leaves an empty filename, so the parent is used: "/bags/run1/" and
			// index 0 give "/bags/run1/run1_0".
			fs::path base = fs::path(base_folder_).lexically_normal();
			if (base.filename().empty())
				base = base.parent_path();
			return (base / (base.filename().string() + "_" + std::to_string(index))).string();
		}

		void SequentialWriter::open(const rosbag2_storage::StorageOptions& storage_options, const ConverterOptions& converter_options)
		{
			// Reopening closes the previous bag first, which writes its metadata.
			if (storage_)
				close();
			const std::string& in = converter_options.input_serialization_format;
			const std::string& out = converter_options.output_serialization_format;
			// The converter is checked before anything is created on disk.
			if (!in.empty() && !out.empty() && !converter_factory_->supports(in, out))
				throw std::runtime_error("No converter from serialization format '" + in + "' to '" + out + "'");
			base_folder_ = storage_options.uri;
			metadata_ = rosbag2_storage::BagMetadata{};
			// Cleared before the folder exists, so a failure here never makes remove_empty_bag
			// delete a folder this open did not create.
			made_folder_ = false;
			has_messages_ = false;
			std::error_code ec;
			if (fs::exists(base_folder_, ec))
				throw std::runtime_error("Bag directory already exists (" + base_folder_ + "), can't overwrite existing bag");
			if (!fs::create_directories(base_folder_, ec))
				throw std::runtime_error("Failed to create bag directory (" + base_folder_ + "): " + ec.message());
			made_folder_ = true;
			storage_options_ = storage_options;
			// The first file is index 0; split numbers the later files from the count of files so
			// far.
			storage_options_.uri = storage_uri(0);
			try
			{
				storage_ = storage_factory_->open_read_write(storage_options_);
				if (!storage_)
					throw std::runtime_error("No storage could be initialized for '" + base_folder_ + "' with storage id '" +
						storage_options.storage_id + "'. Abort");
			}
			catch (...)
			{
				// A bag that could not be made leaves nothing behind, so that a retry at the
				// same place is not refused: only what this open made goes.
				storage_.reset();
				remove_empty_bag();
				throw;
			}
			write_failed_ = false;
			counted_ = false;
			metadata_.storage_identifier = storage_->get_storage_identifier();
			// Only the file name is kept, because metadata paths are relative to the bag folder.
			metadata_.relative_file_paths = {fs::path(storage_->get_relative_file_path()).filename().string()};
			topics_.clear();
			topic_order_.clear();
			has_messages_ = file_has_messages_ = false;
			file_messages_ = 0;
			file_topic_messages_.clear();
			earlier_files_messages_.clear();
		}

		void SequentialWriter::create_topic(const rosbag2_storage::TopicMetadata& topic_with_type)
		{
			if (!storage_)
				throw std::runtime_error("Bag is not open. Call open() before writing.");
			// A topic already created is ignored, and its first metadata stays.
			if (topics_.count(topic_with_type.name))
				return;
			storage_->create_topic(topic_with_type);
			topics_[topic_with_type.name] = rosbag2_storage::TopicInformation{topic_with_type, 0};
			// Creation order is what split uses to recreate topics and what the metadata lists.
			topic_order_.push_back(topic_with_type.name);
		}

		void SequentialWriter::remove_topic(const rosbag2_storage::TopicMetadata& topic_with_type)
		{
			if (!storage_)
				throw std::runtime_error("Bag is not open. Call open() before removing.");
			// Removing an unknown topic does nothing. A removed topic is left out of topic_order_,
			// so its count is dropped from the metadata too.
			if (!topics_.erase(topic_with_type.name))
				return;
			topic_order_.erase(std::remove(topic_order_.begin(), topic_order_.end(), topic_with_type.name), topic_order_.end());
			storage_->remove_topic(topic_with_type);
		}

		void SequentialWriter::finalize_file()
		{
			rosbag2_storage::FileInformation file;
			// Describes the newest listed file, the one being closed; its start and duration are
			// set only when it got a message.
			file.path = metadata_.relative_file_paths.back();
			file.message_count = file_messages_;
			if (file_has_messages_)
			{
				file.starting_time = rosbag2_storage::time_point(std::chrono::nanoseconds(file_first_));
				file.duration = std::chrono::nanoseconds(file_last_ - file_first_);
			}
			metadata_.files.push_back(file);
		}

		void SequentialWriter::split()
		{
			// The file's entry is recorded before its storage closes. The next index is the number
			// of files so far, so the second file is "<name>_1".
			finalize_file();
			storage_->close();
			storage_.reset();
			storage_options_.uri = storage_uri(metadata_.relative_file_paths.size());
			storage_ = storage_factory_->open_read_write(storage_options_);
			if (!storage_)
				throw std::runtime_error("No storage could be initialized for the next file of '" + base_folder_ + "'. Abort");
			metadata_.relative_file_paths.push_back(fs::path(storage_->get_relative_file_path()).filename().string());
			// Each file carries its own topic list, so every topic is created again in the new
			// file, in creation order.
			for (const auto& name : topic_order_)
				storage_->create_topic(topics_.at(name).topic_metadata);
			file_has_messages_ = false;
			file_messages_ = 0;
			// The file before was closed: everything written into it is there.
			for (const auto& [topic, count] : file_topic_messages_)
				earlier_files_messages_[topic] += count;
			file_topic_messages_.clear();
		}

		void SequentialWriter::write(std::shared_ptr<rosbag2_storage::SerializedBagMessage> message)
		{
			if (!storage_)
				throw std::runtime_error("Bag is not open. Call open() before writing.");
			const auto topic = topics_.find(message->topic_name);
			if (topic == topics_.end())
				throw std::runtime_error("Failed to write on topic '" + message->topic_name + "'. Call create_topic() before first write.");

			// Limits are checked only once the current file holds a message, so no file is ever
			// left empty.
			if (file_messages_ > 0)
			{
				// The size is checked before the write, so a file may pass the limit by one
				// message.
				const bool too_big = storage_options_.max_bagfile_size != 0 && storage_->get_bagfile_size() >= storage_options_.max_bagfile_size;
				// The limit is in seconds and compared in nanoseconds: a limit of 60 splits at the
				// first message 60e9 ns or more after the file's first one.
				const bool too_long = storage_options_.max_bagfile_duration != 0 &&
					static_cast<uint64_t>(message->time_stamp - file_first_) >= storage_options_.max_bagfile_duration * 1000000000ull;
				if (too_big || too_long)
					split();
			}
			try
			{
				storage_->write(message);
			}
			catch (...)
			{
				// The storage may have lost more than this message (MCAP: the open chunk).
				write_failed_ = true;
				throw;
			}

			const auto t = message->time_stamp;
			++topic->second.message_count;
			// Minimum and maximum are used, so the range holds even when messages arrive out of
			// time order.
			first_ = has_messages_ ? std::min(first_, t) : t;
			last_ = has_messages_ ? std::max(last_, t) : t;
			has_messages_ = true;
			file_first_ = file_has_messages_ ? std::min(file_first_, t) : t;
			file_last_ = file_has_messages_ ? std::max(file_last_, t) : t;
			file_has_messages_ = true;
			++file_messages_;
			++file_topic_messages_[message->topic_name];
		}

		size_t SequentialWriter::messages_in_files(const std::string& topic) const
		{
			const auto earlier = earlier_files_messages_.find(topic);
			const auto written = file_topic_messages_.find(topic);
			const size_t inFile = written == file_topic_messages_.end() ? 0 : written->second;
			const auto held = storage_ ? storage_->messages_in_file(topic) : std::nullopt;
			return (earlier == earlier_files_messages_.end() ? 0 : earlier->second) + (held ? std::min<size_t>(*held, inFile) : inFile);
		}

		void SequentialWriter::abandon()
		{
			// Closing writes the metadata when it can. Errors are printed, because abandoning
			// should not throw.
			if (storage_)
			{
				try
				{
					close();
				}
				catch (const std::exception& e)
				{
					std::cerr << "[ERROR] [rosbag2_cpp]: " << e.what() << "\n";
				}
			}
			// Empty for sure: no message was ever taken, or the files were counted and hold none.
			if (!has_messages_ || (counted_ && metadata_.message_count == 0))
				remove_empty_bag();
		}

		void SequentialWriter::close()
		{
			if (!storage_)
				return;
			// The current file's entry is recorded before the storage closes.
			finalize_file();
			// Closed once, whatever happens: a failure is reported, and not again on destruction.
			const auto storage = std::move(storage_);
			std::string failure;
			try
			{
				storage->close();
			}
			catch (const std::exception& e)
			{
				failure = e.what();
			}
			// After a failure the counts kept here may claim more than reached the files.
			const bool counted = failure.empty() && !write_failed_;
			if (!counted && !count_from_files())
			{
				throw std::runtime_error((failure.empty() ? std::string() : failure + "; ") + "the storage files of " + base_folder_ +
					" could not be read back, so no metadata.yaml describes them");
			}
			if (counted)
				count_from_writes();
			// Tells abandon that message_count now reflects the files.
			counted_ = true;
			metadata_.bag_size = 0;
			for (const auto& file : metadata_.relative_file_paths)
			{
				std::error_code ec;
				// A file whose size cannot be read adds 0 instead of failing the close.
				const auto size = fs::file_size(fs::path(base_folder_) / file, ec);
				metadata_.bag_size += ec ? 0 : size;
			}
			try
			{
				// A failed metadata write is added to any close failure and thrown at the end,
				// after the files are complete.
				metadata_io_->write_metadata(base_folder_, metadata_);
			}
			catch (const std::exception& e)
			{
				failure += (failure.empty() ? "" : "; ") + std::string(e.what()) + " (the storage files hold " +
					std::to_string(metadata_.message_count) + " message(s) and open on their own)";
			}
			if (!failure.empty())
				throw std::runtime_error(failure);
		}

		void SequentialWriter::count_from_writes()
		{
			metadata_.message_count = 0;
			metadata_.topics_with_message_count.clear();
			for (const auto& name : topic_order_)
			{
				metadata_.topics_with_message_count.push_back(topics_.at(name));
				metadata_.message_count += topics_.at(name).message_count;
			}
			if (has_messages_)
			{
				metadata_.starting_time = rosbag2_storage::time_point(std::chrono::nanoseconds(first_));
				metadata_.duration = std::chrono::nanoseconds(last_ - first_);
			}
		}

		bool SequentialWriter::count_from_files()
		{
			std::map<std::string, size_t> counts;
			bool any = false;
			rosbag2_storage::time_point first{}, last{};
			try
			{
				for (auto& file : metadata_.files)
				{
					rosbag2_storage::StorageOptions options = storage_options_;
					options.uri = (fs::path(base_folder_) / file.path).string();
					const auto storage = storage_factory_->open_read_only(options);
					if (!storage)
						return false;
					const auto held = storage->get_metadata();
					file.message_count = held.message_count;
					file.starting_time = held.starting_time;
					file.duration = held.duration;
					for (const auto& topic : held.topics_with_message_count)
						counts[topic.topic_metadata.name] += topic.message_count;
					if (held.message_count == 0)
						continue;
					// A file's range ends at its start plus its duration; the bag spans from the
					// earliest start to the latest end.
					const auto end = held.starting_time + held.duration;
					first = any ? std::min(first, held.starting_time) : held.starting_time;
					last = any ? std::max(last, end) : end;
					any = true;
				}
			}
			catch (const std::exception&)
			{
				return false;
			}
			metadata_.message_count = 0;
			metadata_.topics_with_message_count.clear();
			for (const auto& name : topic_order_)
			{
				auto topic = topics_.at(name);
				topic.message_count = counts[name];
				metadata_.topics_with_message_count.push_back(topic);
				metadata_.message_count += topic.message_count;
			}
			if (any)
			{
				metadata_.starting_time = first;
				metadata_.duration = last - first;
			}
			return true;
		}

		void SequentialWriter::remove_empty_bag()
		{
			// The storage files this writer made, with what SQLite keeps beside them, then the
			// folder when nothing else is in it: a bag holding no message is no loss.
			if (!made_folder_)
				return;
			// Cleared first, so a second call does nothing.
			made_folder_ = false;
			const std::string stem = fs::path(storage_uri(0)).filename().string();
			std::vector<fs::path> made;
			std::error_code ec;
			for (const auto& entry : fs::directory_iterator(base_folder_, ec))
			{
				const std::string name = entry.path().filename().string();
				if (name.rfind(stem + ".", 0) == 0 || name == "metadata.yaml")
					made.push_back(entry.path());
			}
			for (const auto& path : made)
				fs::remove(path, ec);
			fs::remove(base_folder_, ec);
		}
	}
}
