/*
 * Reads a bag's messages in order, across all of its storage files. open reads metadata.yaml when
 * the uri has one; otherwise it treats the uri as a single storage file. Either way it resolves
 * the file list and opens the first file. has_next moves on to the next file when the current one
 * runs out. read_next undoes per-message compression, and whole-file compression is undone into a
 * temporary directory before a file is opened. The filter, the seek time and the payload allocator
 * are held by the reader and applied again to each file as load_file opens it. close clears every
 * per-bag member except those three, and open calls it first and again before throwing on a format
 * check.
 */
#include "rosbag2_cpp/readers/sequential_reader.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>

#include <stdlib.h>

#include <rosbag2_compression/compression_options.hpp>
#include <rosbag2_compression/zstd_decompressor.hpp>
#include <rosbag2_storage/metadata_io.hpp>
#include <rosbag2_storage/storage_factory.hpp>

namespace rosbag2_cpp
{
	namespace readers
	{
		namespace
		{
			namespace fs = std::filesystem;

			/// Paths in metadata.yaml are relative to the bag directory; files of bags before
			/// version 4 carry the directory's own name as well.
			std::vector<std::string> resolve_relative_paths(const std::string& base, const std::vector<std::string>& files, int version)
			{
				fs::path base_path(base);
				// For older bags the listed paths start with the folder's own name, so they are
				// joined to its parent: base "/bags/run1" and file "run1/run1_0.db3" give
				// "/bags/run1/run1_0.db3".
				if (version < 4)
					base_path = base_path.lexically_normal().parent_path();
				std::vector<std::string> resolved;
				for (const auto& file : files)
				{
					const fs::path path(file);
					// Absolute listed paths are kept as they are; only relative ones are joined to
					// the base.
					resolved.push_back(path.is_absolute() ? path.string() : (base_path / path).string());
				}
				return resolved;
			}

			/// Why a folder without metadata.yaml cannot be read, with the storage files in it
			/// that can be opened on their own.
			std::string no_metadata_message(const std::string& folder)
			{
				std::vector<std::string> files;
				std::error_code ec;
				// The error code ends the walk instead of throwing, so an unreadable folder yields
				// the "no storage file" message.
				for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
				{
					const std::string extension = it->path().extension().string();
					if (extension == ".db3" || extension == ".mcap" || extension == ".zstd")
						files.push_back(it->path().string());
				}
				// Sorted so that the listed files come in the same order on every run, whatever
				// order the directory walk gives.
				std::sort(files.begin(), files.end());
				std::string message = "The bag folder '" + folder + "' has no metadata.yaml";
				if (files.empty())
					return message + " and no storage file";
				message += "; its storage files can be opened one by one:";
				for (const auto& file : files)
					message += " '" + file + "'";
				return message;
			}
		}

		/// How the open bag is compressed, and the decompressed copies of its files.
		struct SequentialReader::Decompression
		{
			// FILE makes open_storage decompress each storage file before opening it; MESSAGE
			// makes read_next decompress each message; NONE does neither.
			rosbag2_compression::CompressionMode mode = rosbag2_compression::CompressionMode::NONE;
			rosbag2_compression::ZstdDecompressor zstd;
			// Made on the first decompress and removed with all its copies when this object is
			// destroyed; a failed removal is ignored.
			std::string temp_dir;

			~Decompression()
			{
				if (!temp_dir.empty())
				{
					std::error_code ec;
					fs::remove_all(temp_dir, ec);
				}
			}

			/// Decompressed copies by file index, kept until the reader closes: seeking starts
			/// again at the first file and must not decompress it again.
			std::map<size_t, std::string> copies;

			/// The decompressed copy of a storage file, made on first use.
			std::string decompress(const std::string& path, size_t index)
			{
				const auto known = copies.find(index);
				if (known != copies.end())
					return known->second;
				if (temp_dir.empty())
				{
					std::string pattern = (fs::temp_directory_path() / "rosbag2_decompressed_XXXXXX").string();
					// mkdtemp fills in the XXXXXX of pattern in place, so pattern then holds the
					// directory it made.
					if (!mkdtemp(pattern.data()))
						throw std::runtime_error("Cannot make a temporary directory to decompress '" + path + "' into");
					temp_dir = pattern;
				}
				std::string name = fs::path(path).filename().string();
				// The ".zstd" suffix is dropped and the file index put in front, so the copy keeps
				// the storage extension and same-named files cannot collide: index 0 and
				// "run_0.mcap.zstd" give "0_run_0.mcap".
				if (name.size() > 5 && name.compare(name.size() - 5, 5, ".zstd") == 0)
					name.resize(name.size() - 5);
				const std::string out = (fs::path(temp_dir) / (std::to_string(index) + "_" + name)).string();
				zstd.decompress_file(path, out);
				copies[index] = out;
				// The storage compares the copy with what the bag's metadata.yaml lists for the
				// compressed file, as it would the file itself: a metadata.yaml beside the copies
				// lists them so.
				if (const auto listed = rosbag2_storage::listed_message_count(path))
				{
					// The metadata is written again in full after each copy, so it always lists
					// every copy made so far.
					listed_copies.relative_file_paths.push_back(fs::path(out).filename().string());
					listed_copies.files.push_back({fs::path(out).filename().string(), {}, {}, static_cast<size_t>(*listed)});
					try
					{
						rosbag2_storage::MetadataIo().write_metadata(temp_dir, listed_copies);
					}
					catch (const std::exception&)
					{
						// Without it the copy is read all the same, only not compared.
					}
				}
				return out;
			}

			// Only copies whose compressed file has a listed message count appear here.
			rosbag2_storage::BagMetadata listed_copies;
		};

		// Only stores the factories; nothing is read until open.
		SequentialReader::SequentialReader(std::unique_ptr<rosbag2_storage::StorageFactoryInterface> storage_factory,
			std::shared_ptr<SerializationFormatConverterFactoryInterface> converter_factory,
			std::unique_ptr<rosbag2_storage::MetadataIo> metadata_io)
			: storage_factory_(std::move(storage_factory)), converter_factory_(std::move(converter_factory)),
			  metadata_io_(std::move(metadata_io))
		{
		}

		SequentialReader::~SequentialReader()
		{
			try
			{
				// Errors from close are printed rather than thrown, because a destructor must not
				// throw.
				close();
			}
			catch (const std::exception& e)
			{
				std::cerr << "[ERROR] [rosbag2_cpp]: closing the bag failed: " << e.what() << "\n";
			}
		}

		void SequentialReader::close()
		{
			// The storage goes first so the open file is closed before the decompression state
			// removes the temporary directory holding its copy. The filter and payload allocator
			// are left as they are, so they carry over to the next open.
			storage_.reset();
			decompression_.reset();
			file_paths_.clear();
			topics_metadata_.clear();
			metadata_ = rosbag2_storage::BagMetadata{};
			current_file_ = 0;
			seek_time_ = 0;
			truncated_files_.clear();
			file_warnings_.clear();
			warned_files_.clear();
		}

		void SequentialReader::open(const rosbag2_storage::StorageOptions& storage_options, const ConverterOptions& converter_options)
		{
			// Clears whatever the previous bag left, so a reader can be opened again.
			close();
			storage_options_ = storage_options;
			decompression_ = std::make_unique<Decompression>();
			if (metadata_io_->metadata_file_exists(storage_options.uri))
			{
				metadata_ = metadata_io_->read_metadata(storage_options.uri);
				// The bag names its storage: an id the caller took from the folder's name
				// (renamed, or a recorder told to write MCAP into "x.db3") does not count. An
				// id that names no storage stays, to be refused.
				if (!metadata_.storage_identifier.empty() &&
					(storage_options_.storage_id.empty() || rosbag2_storage::StorageFactory::is_known_storage_id(storage_options_.storage_id)))
					storage_options_.storage_id = metadata_.storage_identifier;
				if (metadata_.relative_file_paths.empty())
					throw std::runtime_error("No storage files are listed in the metadata of bag '" + storage_options.uri + "'");
				if (!metadata_.compression_format.empty() && metadata_.compression_format != "zstd")
					throw std::runtime_error("Bag '" + storage_options.uri + "' is compressed with '" + metadata_.compression_format +
						"', which cannot be read (only zstd)");
				try
				{
					// An unknown mode string surfaces as invalid_argument and is rethrown as
					// runtime_error naming the bag.
					decompression_->mode = rosbag2_compression::compression_mode_from_string(metadata_.compression_mode);
				}
				catch (const std::invalid_argument& e)
				{
					throw std::runtime_error("Bag '" + storage_options.uri + "': " + e.what());
				}
				// Without a compression format, any mode string is ignored; a format with mode
				// "none" is refused.
				if (metadata_.compression_format.empty())
					decompression_->mode = rosbag2_compression::CompressionMode::NONE;
				else if (decompression_->mode == rosbag2_compression::CompressionMode::NONE)
					throw std::runtime_error("Bag '" + storage_options.uri + "' names compression '" + metadata_.compression_format +
						"' but no compression mode");
				file_paths_ = resolve_relative_paths(storage_options.uri, metadata_.relative_file_paths, metadata_.version);
				// Opening the first file here makes open fail at once when that file cannot be
				// read.
				load_file(0);
			}
			else
			{
				// A single storage file, or one the recorder compressed as a whole.
				std::error_code ec;
				// A folder without metadata.yaml is refused with a message listing the storage
				// files inside it.
				if (fs::is_directory(storage_options.uri, ec))
					throw std::runtime_error(no_metadata_message(storage_options.uri));
				file_paths_ = {storage_options.uri};
				// The file's content decides: a zstd file is decompressed whole before the storage
				// opens it.
				if (rosbag2_compression::ZstdDecompressor::file_is_zstd(storage_options.uri))
				{
					decompression_->mode = rosbag2_compression::CompressionMode::FILE;
					metadata_.compression_format = "zstd";
				}
				load_file(0);
				// Kept aside because the storage's own metadata replaces metadata_ and knows
				// nothing of the compression.
				const auto compression_format = metadata_.compression_format;
				metadata_ = storage_->get_metadata();
				metadata_.relative_file_paths = file_paths_;
				for (auto& file : metadata_.files)
					file.path = storage_options.uri;
				if (!compression_format.empty())
				{
					metadata_.compression_format = compression_format;
					metadata_.compression_mode = rosbag2_compression::compression_mode_to_string(decompression_->mode);
				}
			}
			topics_metadata_.clear();
			for (const auto& topic : metadata_.topics_with_message_count)
				topics_metadata_.push_back(topic.topic_metadata);

			// Only "cdr" exists here: every topic must use it, or whatever the caller asks for.
			std::string storage_format;
			for (const auto& topic : topics_metadata_)
			{
				if (storage_format.empty())
					storage_format = topic.serialization_format;
				else if (topic.serialization_format != storage_format)
				{
					// The reader is closed before throwing so that it is not left half open on a
					// bag it refuses.
					close();
					throw std::runtime_error("Topics with different rmw serialization format have been found in bag '" + storage_options.uri +
						"'. All topics must have the same serialization format.");
				}
			}
			const std::string& wanted = converter_options.output_serialization_format;
			// The check is skipped when either format is empty: no conversion was asked for, or
			// the bag has no topics.
			if (!wanted.empty() && !storage_format.empty() && !converter_factory_->supports(storage_format, wanted))
			{
				close();
				throw std::runtime_error("No converter from serialization format '" + storage_format + "' to '" + wanted + "' for bag '" +
					storage_options.uri + "'");
			}
		}

		std::shared_ptr<rosbag2_storage::storage_interfaces::ReadOnlyInterface> SequentialReader::open_storage(size_t index)
		{
			// Each file gets the reader's options with only the uri changed, so the storage id
			// taken from the metadata applies to all of them.
			rosbag2_storage::StorageOptions options = storage_options_;
			options.uri = file_paths_.at(index);
			if (decompression_ && decompression_->mode == rosbag2_compression::CompressionMode::FILE)
				options.uri = decompression_->decompress(options.uri, index);
			auto storage = storage_factory_->open_read_only(options);
			const std::string opened = options.uri;
			// The original path is put back, so errors, the truncated list and warnings name the
			// bag's file rather than its temporary copy.
			options.uri = file_paths_.at(index);
			if (!storage)
				throw std::runtime_error("No storage could be initialized for '" + options.uri + "' with storage id '" +
					options.storage_id + "'. Abort");
			storage->set_payload_allocator(payload_allocator_);
			// Each truncated file is listed only once, although seek and get_message_times may
			// open the same file again.
			if (storage->is_truncated() &&
				std::find(truncated_files_.begin(), truncated_files_.end(), options.uri) == truncated_files_.end())
				truncated_files_.push_back(options.uri);
			// A decompressed copy is named as the file it was made from.
			std::string warning = storage->get_read_warning();
			// Every mention of the copy's path is rewritten. at moves past each replacement so
			// replaced text is not searched again, and the loop does nothing when no copy was
			// used.
			for (size_t at = 0; opened != options.uri && (at = warning.find(opened, at)) != std::string::npos; at += options.uri.size())
				warning.replace(at, opened.size(), options.uri);
			// Only the first warning for each file is kept.
			if (!warning.empty() && std::find(warned_files_.begin(), warned_files_.end(), options.uri) == warned_files_.end())
			{
				warned_files_.push_back(options.uri);
				file_warnings_.push_back(warning);
			}
			return storage;
		}

		void SequentialReader::load_file(size_t index)
		{
			current_file_ = index;
			// The previous file is closed before the next one opens. If opening fails, storage_
			// stays empty and check_open reports the bag as not open.
			storage_.reset();
			storage_ = open_storage(index);
			if (!filter_.topics.empty())
				storage_->set_filter(filter_);
			// The seek time is reapplied, so a file reached after a seek skips its messages from
			// before that time.
			if (seek_time_ != 0)
				storage_->seek(seek_time_);
		}

		void SequentialReader::check_open() const
		{
			if (!storage_)
				throw std::runtime_error("Bag is not open. Call open() before reading.");
		}

		void SequentialReader::set_payload_allocator(rosbag2_storage::PayloadAllocator allocator)
		{
			// Kept for files opened later, and passed to the open one at once.
			payload_allocator_ = std::move(allocator);
			if (storage_)
				storage_->set_payload_allocator(payload_allocator_);
		}

		bool SequentialReader::has_next()
		{
			check_open();
			// Loops past files that have nothing left to read: with three files and an empty
			// second one, it goes from file 0 straight to file 2.
			for (;;)
			{
				if (storage_->has_next())
					return true;
				// The last file is exhausted, so the whole bag is at its end.
				if (current_file_ + 1 >= file_paths_.size())
					return false;
				load_file(current_file_ + 1);
			}
		}

		std::shared_ptr<rosbag2_storage::SerializedBagMessage> SequentialReader::read_next()
		{
			if (!has_next())
				throw std::runtime_error("Bag is at end. No next message.");
			auto message = storage_->read_next();
			// Message-compressed bags have their payloads decompressed in place before the message
			// is returned.
			if (decompression_ && decompression_->mode == rosbag2_compression::CompressionMode::MESSAGE)
				decompression_->zstd.decompress_serialized_bag_message(message.get());
			return message;
		}

		const rosbag2_storage::BagMetadata& SequentialReader::get_metadata() const
		{
			return metadata_;
		}

		std::vector<rosbag2_storage::TopicMetadata> SequentialReader::get_all_topics_and_types() const
		{
			// Returns a copy of the topic list built at open.
			return topics_metadata_;
		}

		void SequentialReader::set_filter(const rosbag2_storage::StorageFilter& storage_filter)
		{
			// Stored so every file loaded later gets the same filter.
			filter_ = storage_filter;
			if (storage_)
				storage_->set_filter(filter_);
		}

		void SequentialReader::reset_filter()
		{
			// The stored filter is cleared too, so later files are read unfiltered.
			filter_ = rosbag2_storage::StorageFilter{};
			if (storage_)
				storage_->reset_filter();
		}

		std::vector<rosbag2_storage::MessageTime> SequentialReader::get_message_times()
		{
			check_open();
			std::vector<rosbag2_storage::MessageTime> times;
			for (size_t i = 0; i < file_paths_.size(); ++i)
			{
				// The current file reuses its open storage, so the read position is kept. Other
				// files are opened only for this call. Times are appended in file order and not
				// sorted.
				auto storage = i == current_file_ ? storage_ : open_storage(i);
				auto file_times = storage->get_message_times();
				if (times.empty())
					times = std::move(file_times);
				else
					times.insert(times.end(), std::make_move_iterator(file_times.begin()), std::make_move_iterator(file_times.end()));
			}
			return times;
		}

		void SequentialReader::seek(const rcutils_time_point_value_t& timestamp)
		{
			check_open();
			// Stored so that each file loaded later seeks to the same time.
			seek_time_ = timestamp;
			// Files are in time order; start again from the first one (open already: no need
			// to open it again).
			if (current_file_ == 0)
				storage_->seek(seek_time_);
			else
				load_file(0);
		}
	}
}
