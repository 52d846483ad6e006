/*
 * Reads and writes the parts of a bag import specification from and to `Properties`. Each part
 * calls the `Configurable` base for its plain parameters, then handles nested sections and its
 * variant and optional members by hand. Absent sections leave members as they were.
 * `ROSBagSelection` also works out which message indices an import takes from an index range and a
 * skip count. The copy and move constructors copy the base parameters and each member.
 */
#include "bag/ROSBagImportSpecification.h"
#include "bag/BagHashing.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Config/PropertiesListValues.h>
#include <Tessaryn/Core/Log.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

namespace Tessaryn::ROS
{
	namespace
	{
		// Ranges are written as lists of 64-bit values; files written with 32-bit entries read
		// the same, each value widened with its sign.
		std::optional<std::pair<long long, long long>> readRange(const Properties& p, const std::string& key)
		{
			// A missing key or a value that is not a list returns empty silently; a list of the
			// wrong length logs an error and also returns empty.
			std::vector<long long> values;
			if (!p.param(key, values))
				return std::nullopt;
			if (values.size() != 2)
			{
				Log::log(Log::Error, "ROSBagSelection", "Invalid range size. Expected 2, got " + std::to_string(values.size()));
				return std::nullopt;
			}
			return std::make_pair(values[0], values[1]);
		}

		long long toSigned(std::uint64_t v)
		{
			// Clamps values above the signed maximum, so an index range ending at UINT64_MAX is
			// written as 9223372036854775807.
			return v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max()
																						  : static_cast<long long>(v);
		}
	}

	// ---- ROSBagSelection ------------------------------------------------------------------------

	bool ROSBagSelection::takesOffset(std::uint64_t offset) const
	{
		// With skip `s`, one message is kept and the next `s` are passed over: for s = 2, offsets
		// 0, 3, 6 … are taken.
		const std::uint64_t s = skip.value();
		// `s + 1` would wrap to 0 and the modulo would divide by zero, so the largest skip instead
		// takes only offset 0.
		if (s == std::numeric_limits<std::uint64_t>::max())
			return offset == 0;
		return offset % (s + 1) == 0;
	}

	std::optional<ROSBagSelection::IndexRange> ROSBagSelection::takenSpan(std::uint64_t messageCount) const
	{
		const IndexRange* r = indexRange();
		const std::uint64_t first = r ? r->first : 0;
		// Empty when there are no messages, when the range starts past the end, or when the range
		// is reversed.
		if (messageCount == 0 || first >= messageCount || (r && r->first > r->second))
			return std::nullopt;
		const std::uint64_t last = r ? std::min(r->second, messageCount - 1) : messageCount - 1;
		const std::uint64_t s = skip.value();
		if (s == std::numeric_limits<std::uint64_t>::max())
			return IndexRange(first, first);
		// The last taken index is the largest step of `s + 1` from `first` that does not pass
		// `last`. For example, 10 messages, range [2, 9] and s = 2 give (9 − 2) / 3 · 3 = 6, so
		// the span is [2, 8].
		return IndexRange(first, first + (last - first) / (s + 1) * (s + 1));
	}

	void ROSBagSelection::configure(const Properties* p)
	{
		if (!p)
			return;
		Configurable::configure(p);
		std::vector<long long> probe;
		// An index range takes precedence. Once `indexRange` is present as a list, the method
		// returns even if the list has the wrong length, so `timeRange` is never read. With
		// neither key, `range` keeps its previous value.
		if (p->hasParam("indexRange") && p->param("indexRange", probe))
		{
			if (auto r = readRange(*p, "indexRange"))
				range = IndexRange(static_cast<std::uint64_t>(r->first), static_cast<std::uint64_t>(r->second));
			return;
		}
		if (auto r = readRange(*p, "timeRange"))
			range = TimeRange(r->first, r->second);
	}

	void ROSBagSelection::configuration(Properties* p) const
	{
		if (!p)
			return;
		Configurable::configuration(p);
		// At most one of the two ranges is written; a `range` holding neither writes nothing.
		if (const auto* r = indexRange())
			p->setParam("indexRange", std::vector<long long>{toSigned(r->first), toSigned(r->second)});
		else if (const auto* t = timeRange())
			p->setParam("timeRange", std::vector<long long>{t->first, t->second});
	}

	// ---- FrameTransform -------------------------------------------------------------------------

	FrameTransform::FrameTransform(const std::string& dest, const std::string& origin, bool isStaticEdge)
	{
		// The parameters are assigned after the base is constructed.
		destFrameId = dest;
		originFrameId = origin;
		isStatic = isStaticEdge;
	}

	FrameTransform::FrameTransform(const FrameTransform& other)
		: Configurable(other), destFrameId(other.destFrameId), originFrameId(other.originFrameId), isStatic(other.isStatic)
	{
	}

	FrameTransform& FrameTransform::operator=(const FrameTransform& other)
	{
		// Assignment copies the three values only.
		destFrameId = other.destFrameId;
		originFrameId = other.originFrameId;
		isStatic = other.isStatic;
		return *this;
	}

	bool FrameTransform::operator==(const FrameTransform& other) const
	{
		return destFrameId.value() == other.destFrameId.value() && originFrameId.value() == other.originFrameId.value() &&
			isStatic.value() == other.isStatic.value();
	}

	size_t FrameTransform::Hash::operator()(const FrameTransform& t) const
	{
		size_t seed = 0;
		// Combines the same three fields that `operator==` compares, so equal transforms hash
		// equally; origin then destination, so swapping them changes the hash.
		BagHashing::hashCombine(seed, std::hash<std::string>{}(t.originFrameId.value()));
		BagHashing::hashCombine(seed, std::hash<std::string>{}(t.destFrameId.value()));
		BagHashing::hashCombine(seed, t.isStatic.value() ? 1 : 0);
		return seed;
	}

	// ---- ROSBagTfSelection ----------------------------------------------------------------------

	void ROSBagTfSelection::configure(const Properties* p)
	{
		if (!p)
			return;
		Configurable::configure(p);
		// `subProperties` of an absent section is passed on, and `configure` returns early on
		// null, so missing transforms keep their defaults.
		lookupTransform.configure(p->subProperties("lookupTransform"));
		triggeringTransform.configure(p->subProperties("triggeringTransform"));
	}

	void ROSBagTfSelection::configuration(Properties* p) const
	{
		if (!p)
			return;
		Configurable::configuration(p);
		lookupTransform.configuration(p->addSubProperties("lookupTransform"));
		triggeringTransform.configuration(p->addSubProperties("triggeringTransform"));
	}

	// ---- TrackingImportOptions ------------------------------------------------------------------

	using TrackingImportOptions = ROSBagImportSpecification::TrackingImportOptions;
	using ImageImportOptions = ROSBagImportSpecification::ImageImportOptions;

	TrackingImportOptions::TrackingImportOptions(const TrackingImportOptions& other)
		: Configurable(other), trackingInstrumentName(other.trackingInstrumentName), trackingSource(other.trackingSource)
	{
	}

	TrackingImportOptions::TrackingImportOptions(TrackingImportOptions&& other) noexcept
		: Configurable(other), trackingInstrumentName(other.trackingInstrumentName), trackingSource(std::move(other.trackingSource))
	{
	}

	TrackingImportOptions& TrackingImportOptions::operator=(const TrackingImportOptions& other)
	{
		trackingInstrumentName = other.trackingInstrumentName;
		trackingSource = other.trackingSource;
		return *this;
	}

	TrackingImportOptions& TrackingImportOptions::operator=(TrackingImportOptions&& other) noexcept
	{
		trackingInstrumentName = other.trackingInstrumentName;
		trackingSource = std::move(other.trackingSource);
		return *this;
	}

	void TrackingImportOptions::configure(const Properties* p)
	{
		if (!p)
			return;
		Configurable::configure(p);
		// The source becomes a tf selection only when its section exists; otherwise
		// `trackingSource` keeps its current alternative.
		if (const Properties* source = p->subProperties("trackingSource"))
		{
			ROSBagTfSelection tf;
			tf.configure(source);
			trackingSource = std::move(tf);
		}
	}

	void TrackingImportOptions::configuration(Properties* p) const
	{
		if (!p)
			return;
		Configurable::configuration(p);
		// Only a tf selection is written here; any other alternative of `trackingSource` writes no
		// section.
		if (const auto* tf = std::get_if<ROSBagTfSelection>(&trackingSource))
			tf->configuration(p->addSubProperties("trackingSource"));
	}

	// ---- ImageImportOptions ---------------------------------------------------------------------

	void ImageImportOptions::configure(const Properties* p)
	{
		if (!p)
			return;
		Configurable::configure(p);
		if (const Properties* tracking = p->subProperties("imageTrackingSource"))
		{
			// The optional is created only when its section exists, and an existing value is
			// configured over rather than reset.
			if (!imageTrackingSource)
				imageTrackingSource.emplace();
			imageTrackingSource->configure(tracking);
		}
	}

	void ImageImportOptions::configuration(Properties* p) const
	{
		if (!p)
			return;
		Configurable::configuration(p);
		if (imageTrackingSource)
			imageTrackingSource->configuration(p->addSubProperties("imageTrackingSource"));
	}

	// ---- ROSBagImportSpecification --------------------------------------------------------------

	ROSBagImportSpecification::ROSBagImportSpecification(const std::string& topic, ROSBagSelection sel)
		: selection(std::move(sel))
	{
		selectedTopic = topic;
	}

	ROSBagImportSpecification::ROSBagImportSpecification(const ROSBagImportSpecification& other)
		: Configurable(other), selectedTopic(other.selectedTopic), selection(other.selection), options(other.options),
		  playbackOptions(other.playbackOptions)
	{
	}

	ROSBagImportSpecification::ROSBagImportSpecification(ROSBagImportSpecification&& other) noexcept
		: Configurable(other), selectedTopic(other.selectedTopic), selection(other.selection), options(std::move(other.options)),
		  playbackOptions(std::move(other.playbackOptions))
	{
	}

	ROSBagImportSpecification& ROSBagImportSpecification::operator=(const ROSBagImportSpecification& other)
	{
		selectedTopic = other.selectedTopic;
		selection = other.selection;
		options = other.options;
		playbackOptions = other.playbackOptions;
		return *this;
	}

	ROSBagImportSpecification& ROSBagImportSpecification::operator=(ROSBagImportSpecification&& other) noexcept
	{
		selectedTopic = other.selectedTopic;
		selection = other.selection;
		options = std::move(other.options);
		playbackOptions = std::move(other.playbackOptions);
		return *this;
	}

	ROSBagImportSpecification ROSBagImportSpecification::fromTrackingImportOptions(const TrackingImportOptions& trackingOptions)
	{
		ROSBagImportSpecification spec;
		// A tf selection reads the "/tf" topic. A plain topic is used as given. Any other source
		// returns a specification with default topic and options.
		if (std::holds_alternative<ROSBagTfSelection>(trackingOptions.trackingSource))
			spec.selectedTopic = std::string("/tf");
		else if (const auto* topic = std::get_if<std::string>(&trackingOptions.trackingSource))
			spec.selectedTopic = *topic;
		else
			return spec;
		spec.options = trackingOptions;
		return spec;
	}

	void ROSBagImportSpecification::configure(const Properties* p)
	{
		configure(p, OptionParts());
	}

	void ROSBagImportSpecification::configure(const Properties* p, const OptionParts& parts)
	{
		if (!p)
			return;
		Configurable::configure(p);
		selection.configure(p->subProperties("Selection"));
		// Image options take precedence: when both parts are enabled and both sections exist, only
		// the image options are read. With neither, `options` is left unchanged.
		if (const Properties* image = parts.images ? p->subProperties("ImageImportOptions") : nullptr)
		{
			ImageImportOptions o;
			o.configure(image);
			options = std::move(o);
		}
		else if (const Properties* tracking = parts.tracking ? p->subProperties("TrackingImportOptions") : nullptr)
		{
			TrackingImportOptions o;
			o.configure(tracking);
			options = std::move(o);
		}
		if (const Properties* playback = parts.playback ? p->subProperties("PlaybackOptions") : nullptr)
		{
			PlaybackOptions o;
			o.configure(playback);
			// The playback options are replaced whole, not merged into the previous ones.
			playbackOptions = o;
		}
	}

	void ROSBagImportSpecification::configuration(Properties* p) const
	{
		if (!p)
			return;
		Configurable::configuration(p);
		selection.configuration(p->addSubProperties("Selection"));
		// Exactly one section is written, for whichever alternative `options` holds; any other
		// alternative writes none.
		if (const auto* image = std::get_if<ImageImportOptions>(&options))
			image->configuration(p->addSubProperties("ImageImportOptions"));
		else if (const auto* tracking = std::get_if<TrackingImportOptions>(&options))
			tracking->configuration(p->addSubProperties("TrackingImportOptions"));
		if (playbackOptions)
			playbackOptions->configuration(p->addSubProperties("PlaybackOptions"));
	}
}
