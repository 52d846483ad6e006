#pragma once

// Process-wide map from ROS message type to the converter that turns the serialized messages
// of a bag topic into host data. Built-ins: images to an image set, the four pose and
// transform types to a tracking sequence; other plug-ins may register more.

#include "communication/ROSMsgDLLPreloader.h"
#include "runtime/ROSUtils.h"

#include <Tessaryn/Data/Data.h>
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Data/Image.h>

#include <rclcpp/serialized_message.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <Eigen/Geometry>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

namespace Tessaryn::ROS
{
	/// An owning host image of a bag's image message; null after one log line when the
	/// message cannot be converted.
	std::unique_ptr<MemImage> bagImageToMemImage(const sensor_msgs::msg::Image& message);

	/// Whether images of `encoding` become host images (Bayer, YUV and unknown encodings do not).
	bool importReadsImageEncoding(const std::string& encoding);

	/// While one lives on a thread, the image messages that the bag reads of this thread meet in
	/// an encoding the import cannot read are counted here instead of each logging a line, so
	/// that the import can say once per topic what it holds and why it is left out.
	class UnreadableImageEncodings
	{
	public:
		UnreadableImageEncodings();
		~UnreadableImageEncodings();
		UnreadableImageEncodings(const UnreadableImageEncodings&) = delete;
		UnreadableImageEncodings& operator=(const UnreadableImageEncodings&) = delete;

		/// The collector of this thread, or null.
		static UnreadableImageEncodings* current();

		void add(const std::string& encoding);
		bool empty() const { return m_counts.empty(); }
		std::uint64_t messages() const;
		/// The encodings met, in the order first met, with their number of messages and why
		/// each cannot be read: "bayer_rggb8 images (12 messages), a Bayer mosaic, ...".
		std::string describe() const;

	private:
		std::vector<std::pair<std::string, std::uint64_t>> m_counts;
		UnreadableImageEncodings* m_previous;
	};

	class ROSBagConversionRegistry
	{
	public:
		/// One converted message waiting for assembly.
		struct ElementBase
		{
			virtual ~ElementBase() = default;
		};

		/// Times in milliseconds since the epoch. `arrival` is when the message was taken in;
		/// bag reads set it to the message's record time in the bag.
		struct ImageSetElement : ElementBase
		{
			std::unique_ptr<MemImage> image;
			std::optional<std::int64_t> stamp;
			std::int64_t arrival = 0;
		};

		struct TrackingSequenceElement : ElementBase
		{
			Eigen::Isometry3d pose = Eigen::Isometry3d::Identity(); ///< translation in millimetres
			std::optional<std::int64_t> stamp;
			std::int64_t arrival = 0;
		};

		struct ROSBagConverter
		{
			Data::Kind kind = Data::Unknown;
			std::function<std::unique_ptr<ElementBase>(const rclcpp::SerializedMessage&)> deserialize;
			std::function<OwningDataList(const std::vector<std::unique_ptr<ElementBase>>&)> assemble;
		};

		/// A converter's `deserialize` from a payload the element may keep a share of, so that
		/// large data (pixels) need not be copied.
		using SharedDeserializer = std::function<std::unique_ptr<ElementBase>(const std::shared_ptr<rcutils_uint8_array_t>&)>;

		static ROSBagConversionRegistry& instance();

		/// Adds the converter and keeps the type support of the type's package loaded; false
		/// (nothing changed) when the type has a converter already.
		bool registerConverter(const ROSTypeName& type, const ROSBagConverter& converter);
		std::optional<ROSBagConverter> getConverter(const ROSTypeName& type) const;
		/// Adds a shared-payload deserializer for a type whose converter is registered; bag
		/// reads that can share payloads use it in place of the converter's `deserialize`.
		/// False when the type has none registered or already has one.
		bool registerSharedDeserializer(const ROSTypeName& type, const SharedDeserializer& deserializer);
		SharedDeserializer getSharedDeserializer(const ROSTypeName& type) const;
		std::vector<ROSTypeName> getSupportedROSTypes() const;
		std::vector<ROSTypeName> getSupportedROSTypesForKind(Data::Kind kind) const;

		/// Seconds of an element: its stamp when present, else its arrival.
		static double elementTimeSeconds(const std::optional<std::int64_t>& stamp, std::int64_t arrival);

	private:
		ROSBagConversionRegistry();

		struct TypeNameHash
		{
			size_t operator()(const ROSTypeName& type) const;
		};

		std::unordered_map<ROSTypeName, ROSBagConverter, TypeNameHash> m_converters;
		std::unordered_map<ROSTypeName, ROSMsgDLLPreloader, TypeNameHash> m_preloaders;
		std::unordered_map<ROSTypeName, SharedDeserializer, TypeNameHash> m_sharedDeserializers;
	};
}
