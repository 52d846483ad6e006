#pragma once

// Image messages of a bag without copying their pixels: the fields of a serialized
// sensor_msgs/Image are read in place, and an image whose pixels need no conversion refers to
// the payload, which it keeps alive.

#include <Tessaryn/Data/Image.h>

#include <sensor_msgs/msg/image.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace Tessaryn::ROS
{
	/// The fields of a serialized image message: every field but `data` in `fields`, the pixel
	/// bytes as a range inside the payload.
	struct ImagePayloadView
	{
		sensor_msgs::msg::Image fields;
		const std::uint8_t* data = nullptr;
		std::size_t dataSize = 0;
	};

	/// Reads the fields of a little-endian CDR sensor_msgs/Image in place; empty when the bytes
	/// are not one (the caller then deserialises the usual way, which reports the fault).
	std::optional<ImagePayloadView> viewImagePayload(const std::uint8_t* payload, std::size_t size);

	/// A host image on the view's pixels when they need no conversion (no colour reordering,
	/// byte swapping or row padding): sharing `owner` (which holds the payload) when given and
	/// the pixels lie aligned to their type, else a copy. A null image when the encoding is refused (after one log line); empty when the
	/// pixels need the full conversion.
	std::optional<std::unique_ptr<MemImage>> imageOnPayload(const ImagePayloadView& view, const std::shared_ptr<const void>& owner);
}
