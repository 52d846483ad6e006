#pragma once

// What to take out of a bag: which topic, which of its messages, where tracking comes from
// and how a replayed stream is paced. The bag algorithms persist these records in their
// configuration.

#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/Parameter.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace Tessaryn::ROS
{
	/// A limit on the messages of one topic: an optional index or time range, and thinning.
	///
	/// Skip rule (the same in topic reads, seekable sources and the TF replay): of the
	/// messages inside the range, the first is taken, then every (skip + 1)-th after it; the
	/// count starts at the first message inside the range. A skip of the largest value takes
	/// only that first message.
	class ROSBagSelection : public Configurable
	{
	public:
		struct NoRange
		{
			bool operator==(const NoRange&) const { return true; }
		};
		/// 0-based message indices, both inclusive.
		using IndexRange = std::pair<std::uint64_t, std::uint64_t>;
		/// Nanoseconds since the epoch in bag time, both inclusive.
		using TimeRange = std::pair<std::int64_t, std::int64_t>;

		ROSBagSelection() = default;
		ROSBagSelection(const ROSBagSelection& other) : Configurable(other), range(other.range), skip(other.skip) {}
		ROSBagSelection& operator=(const ROSBagSelection& other)
		{
			range = other.range;
			skip = other.skip;
			return *this;
		}

		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

		/// Whether the message at `offset` after the first one inside the range is taken.
		bool takesOffset(std::uint64_t offset) const;
		/// The indices of the first and the last message taken of a topic of `messageCount`
		/// messages; none when the selection takes none of them (an index range that is
		/// reversed or starts after the last message).
		std::optional<IndexRange> takenSpan(std::uint64_t messageCount) const;
		const IndexRange* indexRange() const { return std::get_if<IndexRange>(&range); }
		const TimeRange* timeRange() const { return std::get_if<TimeRange>(&range); }

		std::variant<NoRange, IndexRange, TimeRange> range;
		Parameter<unsigned long> skip{"skip", 0, this};
	};

	/// One edge of the TF tree: parent (a TF header's frame id) to child.
	class FrameTransform : public Configurable
	{
	public:
		FrameTransform(const std::string& destFrameId = {}, const std::string& originFrameId = {}, bool isStatic = false);
		FrameTransform(const FrameTransform& other);
		FrameTransform& operator=(const FrameTransform& other);

		bool operator==(const FrameTransform& other) const;
		bool operator!=(const FrameTransform& other) const { return !(*this == other); }

		struct Hash
		{
			size_t operator()(const FrameTransform& t) const;
		};

		Parameter<std::string> destFrameId{"destFrameId", std::string(), this};
		Parameter<std::string> originFrameId{"originFrameId", std::string(), this};
		Parameter<bool> isStatic{"isStatic", false, this};
	};

	/// Tracking taken from the bag's TF data.
	class ROSBagTfSelection : public Configurable
	{
	public:
		ROSBagTfSelection() = default;
		ROSBagTfSelection(const ROSBagTfSelection& other)
			: Configurable(other), lookupTransform(other.lookupTransform), triggeringTransform(other.triggeringTransform)
		{
		}
		ROSBagTfSelection& operator=(const ROSBagTfSelection& other)
		{
			lookupTransform = other.lookupTransform;
			triggeringTransform = other.triggeringTransform;
			return *this;
		}

		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

		/// Reported for each sample: destFrameId is the reference, originFrameId the tracked frame.
		FrameTransform lookupTransform;
		/// The edge whose updates give the sample times; empty ids stand for the lookup's.
		FrameTransform triggeringTransform;
	};

	/// One topic to import.
	class ROSBagImportSpecification : public Configurable
	{
	public:
		class TrackingImportOptions : public Configurable
		{
		public:
			TrackingImportOptions() = default;
			TrackingImportOptions(const TrackingImportOptions& other);
			TrackingImportOptions(TrackingImportOptions&& other) noexcept;
			TrackingImportOptions& operator=(const TrackingImportOptions& other);
			TrackingImportOptions& operator=(TrackingImportOptions&& other) noexcept;

			void configure(const Properties* p) override;
			void configuration(Properties* p) const override;

			Parameter<std::string> trackingInstrumentName{"trackingInstrumentName", std::string(), this};
			/// A pose topic name, or the bag's TF data.
			std::variant<std::string, ROSBagTfSelection> trackingSource;
		};

		class ImageImportOptions : public Configurable
		{
		public:
			ImageImportOptions() = default;
			ImageImportOptions(const ImageImportOptions& other) : Configurable(other), imageTrackingSource(other.imageTrackingSource) {}
			ImageImportOptions& operator=(const ImageImportOptions& other)
			{
				imageTrackingSource = other.imageTrackingSource;
				return *this;
			}

			void configure(const Properties* p) override;
			void configuration(Properties* p) const override;

			/// Tracking that locates the images (a tracked image set).
			std::optional<TrackingImportOptions> imageTrackingSource;
		};

		class PlaybackOptions : public Configurable
		{
		public:
			PlaybackOptions() = default;
			PlaybackOptions(const PlaybackOptions& other) : Configurable(other), fps(other.fps) {}
			PlaybackOptions& operator=(const PlaybackOptions& other)
			{
				fps = other.fps;
				return *this;
			}

			Parameter<int> fps{"fps", 0, this};
		};

		explicit ROSBagImportSpecification(const std::string& topic = {}, ROSBagSelection selection = {});
		ROSBagImportSpecification(const ROSBagImportSpecification& other);
		ROSBagImportSpecification(ROSBagImportSpecification&& other) noexcept;
		ROSBagImportSpecification& operator=(const ROSBagImportSpecification& other);
		ROSBagImportSpecification& operator=(ROSBagImportSpecification&& other) noexcept;

		/// The specification that reads the tracking the options describe: topic "/tf" for TF
		/// data, else the pose topic.
		static ROSBagImportSpecification fromTrackingImportOptions(const TrackingImportOptions& options);

		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;

		/// The optional parts `configure` reads. A caller that knows what the topic holds reads
		/// only the parts that kind of topic uses: the others are then not taken, and a tool
		/// that explores the keys by what `configure` looks for is shown those alone.
		struct OptionParts
		{
			bool images = true;   ///< "ImageImportOptions"
			bool tracking = true; ///< "TrackingImportOptions"
			bool playback = true; ///< "PlaybackOptions"
		};
		void configure(const Properties* p, const OptionParts& parts);

		Parameter<std::string> selectedTopic{"selectedTopic", std::string(), this};
		ROSBagSelection selection;
		std::variant<std::monostate, ImageImportOptions, TrackingImportOptions> options;
		std::optional<PlaybackOptions> playbackOptions;
	};
}
