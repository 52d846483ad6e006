#include "detail/discovery_info.hpp"

#include <cstring>
#include <memory>

namespace rclcpp::detail
{
	namespace
	{
		// Humble's message layout: Gid is char[24]; node names are string<=256.
		constexpr size_t kMaxNameLength = 256;

		class CdrWriter
		{
		public:
			CdrWriter(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

			void header()
			{
				const uint8_t encapsulation[4] = {0x00, 0x01, 0x00, 0x00};
				bytes(encapsulation, 4);
			}
			void u32(uint32_t value)
			{
				align(4);
				uint8_t le[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
				bytes(le, 4);
			}
			void string(const std::string& s)
			{
				u32(static_cast<uint32_t>(s.size() + 1));
				bytes(reinterpret_cast<const uint8_t*>(s.c_str()), s.size() + 1);
			}
			void gid(const Gid& g) { bytes(g.data(), g.size()); }
			void gids(const std::vector<Gid>& list)
			{
				u32(static_cast<uint32_t>(list.size()));
				for (const auto& g : list)
					gid(g);
			}
			size_t size() const { return size_; }
			bool overflow() const { return overflow_; }

		private:
			void align(size_t n)
			{
				// Alignment counts from the end of the encapsulation header.
				while ((size_ - 4) % n != 0)
				{
					const uint8_t zero = 0;
					bytes(&zero, 1);
				}
			}
			void bytes(const uint8_t* data, size_t n)
			{
				if (buffer_)
				{
					if (size_ + n > capacity_)
						overflow_ = true;
					else
						std::memcpy(buffer_ + size_, data, n);
				}
				size_ += n;
			}

			uint8_t* buffer_;
			size_t capacity_;
			size_t size_ = 0;
			bool overflow_ = false;
		};

		class CdrReader
		{
		public:
			CdrReader(const uint8_t* data, size_t size) : data_(data), size_(size)
			{
				need(4);
				if (data_[1] != 0x01)
					throw rosidl_runtime_cpp::DeserializationError("ros_discovery_info: not little-endian plain CDR");
				offset_ = 4;
			}
			uint32_t u32()
			{
				align(4);
				need(4);
				const uint8_t* p = data_ + offset_;
				offset_ += 4;
				return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
			}
			std::string string()
			{
				uint32_t length = u32();
				if (length == 0 || length > kMaxNameLength + 1)
					throw rosidl_runtime_cpp::DeserializationError("ros_discovery_info: bad string length");
				need(length);
				std::string s(reinterpret_cast<const char*>(data_ + offset_), length - 1);
				offset_ += length;
				return s;
			}
			Gid gid()
			{
				need(24);
				Gid g;
				std::memcpy(g.data(), data_ + offset_, 24);
				offset_ += 24;
				return g;
			}
			std::vector<Gid> gids()
			{
				uint32_t count = u32();
				// Each element takes 24 bytes: a count beyond what is left is a lie.
				if (count > (size_ - offset_) / 24)
					throw rosidl_runtime_cpp::DeserializationError("ros_discovery_info: bad sequence length");
				std::vector<Gid> out;
				out.reserve(count);
				for (uint32_t i = 0; i < count; ++i)
					out.push_back(gid());
				return out;
			}
			uint32_t sequence_length(size_t min_element_size)
			{
				uint32_t count = u32();
				if (count > (size_ - offset_) / min_element_size)
					throw rosidl_runtime_cpp::DeserializationError("ros_discovery_info: bad sequence length");
				return count;
			}

		private:
			void align(size_t n)
			{
				while ((offset_ - 4) % n != 0)
					++offset_;
			}
			void need(size_t n)
			{
				if (offset_ > size_ || size_ - offset_ < n)
					throw rosidl_runtime_cpp::DeserializationError("ros_discovery_info: truncated");
			}

			const uint8_t* data_;
			size_t size_;
			size_t offset_ = 0;
		};

		size_t write(const ParticipantEntities& info, CdrWriter& out)
		{
			out.header();
			out.gid(info.gid);
			out.u32(static_cast<uint32_t>(info.nodes.size()));
			for (const auto& node : info.nodes)
			{
				out.string(node.node_namespace);
				out.string(node.node_name);
				out.gids(node.reader_gids);
				out.gids(node.writer_gids);
			}
			return out.size();
		}

		size_t serialized_size(const void* msg)
		{
			CdrWriter counter(nullptr, 0);
			return write(*static_cast<const ParticipantEntities*>(msg), counter);
		}

		size_t serialize_to(const void* msg, uint8_t* buffer, size_t capacity)
		{
			CdrWriter out(buffer, capacity);
			size_t size = write(*static_cast<const ParticipantEntities*>(msg), out);
			return out.overflow() ? 0 : size;
		}

		void deserialize(const uint8_t* data, size_t size, void* msg)
		{
			CdrReader in(data, size);
			ParticipantEntities info;
			info.gid = in.gid();
			// A node takes at least two string lengths, two characters and two sequence lengths.
			uint32_t nodes = in.sequence_length(16);
			for (uint32_t i = 0; i < nodes; ++i)
			{
				NodeEntities node;
				node.node_namespace = in.string();
				node.node_name = in.string();
				node.reader_gids = in.gids();
				node.writer_gids = in.gids();
				info.nodes.push_back(std::move(node));
			}
			*static_cast<ParticipantEntities*>(msg) = std::move(info);
		}

		std::shared_ptr<void> create()
		{
			return std::make_shared<ParticipantEntities>();
		}
	}

	const rosidl_runtime_cpp::MessageTypeSupport& participant_entities_info_type_support()
	{
		static const rosidl_runtime_cpp::MessageTypeSupport support{
			"rmw_dds_common/msg/ParticipantEntitiesInfo",
			"rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_",
			"Gid gid\nNodeEntitiesInfo[] node_entities_info_seq\n",
			&create,
			&serialized_size,
			&serialize_to,
			&deserialize,
		};
		return support;
	}
}
