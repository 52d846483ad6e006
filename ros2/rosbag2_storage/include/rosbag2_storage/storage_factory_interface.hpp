/*
 * Abstract factory for storages: one method opens a storage for reading only, the other for
 * reading and writing, both configured by StorageOptions and returned as shared pointers.
 */
#pragma once

#include <memory>

#include "rosbag2_storage/storage_interfaces/read_write_interface.hpp"
#include "rosbag2_storage/storage_options.hpp"

namespace rosbag2_storage
{
	class StorageFactoryInterface
	{
	public:
		virtual ~StorageFactoryInterface() = default;
		virtual std::shared_ptr<storage_interfaces::ReadOnlyInterface> open_read_only(const StorageOptions& storage_options) = 0;
		virtual std::shared_ptr<storage_interfaces::ReadWriteInterface> open_read_write(const StorageOptions& storage_options) = 0;
	};
}
