#pragma once

#include <optional>

#include "io.hpp"

namespace rosbag2_storage
{
	namespace mcap
	{
		/// The record for `opcode` with its body in `r`; nothing for chunks, message indexes
		/// and unknown opcodes.
		std::optional<Record> decode_record(uint8_t opcode, FieldReader& r);
	}
}
