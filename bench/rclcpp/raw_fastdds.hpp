#pragma once

// The baseline: a bare Fast-DDS participant with one writer and one reader of opaque CDR
// bytes, with the same endpoint QoS our layer gives a default-QoS ROS topic.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bench
{
	class RawEndpoints
	{
	public:
		/// Writes on `out_topic`, reads `in_topic`; both carry bytes under `type_name`.
		RawEndpoints(const std::string& out_topic, const std::string& in_topic, const std::string& type_name);
		~RawEndpoints();

		void write(const std::vector<uint8_t>& cdr);
		/// Waits up to `timeout_ms` for a sample and takes it.
		bool take(std::vector<uint8_t>& cdr, int timeout_ms);
		bool matched() const;
		/// The writer has matched a reader.
		bool matched_writer() const;

	private:
		struct Impl;
		std::unique_ptr<Impl> impl_;
	};
}
