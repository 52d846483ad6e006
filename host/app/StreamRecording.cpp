#include "StreamRecording.h"

#include "EmptyTargetRemoval.h"
#include "IoArguments.h"
#include "LoggedErrors.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Algorithms/IncrementalSave.h>
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Data/DataComponents.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Data/TypedImage.h>
#include <Tessaryn/Streams/RGBDStream.h>
#include <Tessaryn/Streams/StreamData.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>

namespace Tessaryn::HostApp
{
	namespace
	{
		std::string lastLoggedError()
		{
			const auto errors = loggedErrors();
			return errors.empty() ? std::string("no reason given") : errors.back();
		}

		std::string parameterText(const Stream& stream, const std::string& name)
		{
			Properties p;
			stream.configuration(&p);
			return p.paramText(name).value_or("");
		}

		/// Where the camera poses of an RGB-D stream go: beside its depth images.
		std::string cameraPoseName(const std::string& depthTopic)
		{
			const auto slash = depthTopic.find_last_of('/');
			return (slash == std::string::npos ? std::string() : depthTopic.substr(0, slash)) + "/camera_pose";
		}

		std::unique_ptr<SharedImageSet> imageSetOf(const std::shared_ptr<MemImage>& image, double seconds)
		{
			if (!image)
				return nullptr;
			auto set = std::make_unique<SharedImageSet>();
			set->add(image);
			set->setTimestamp(0, seconds);
			return set;
		}

		std::unique_ptr<SharedImageSet> imageSetOf(const std::shared_ptr<SharedImage>& image, double seconds)
		{
			return image ? imageSetOf(image->memShared(), seconds) : nullptr;
		}

		/// A depth image as ROS tools read depth: whole millimetres as 16-bit ("16UC1", what
		/// depth cameras send and the stream received, kept exactly), anything else (fractions,
		/// values past 65535 mm, NaN) as metres in float ("32FC1"). `millimetresPerValue`
		/// is the stream's depth unit. Images of more than one channel stay as they are.
		std::shared_ptr<MemImage> depthForSaving(const std::shared_ptr<SharedImage>& depth, double millimetresPerValue)
		{
			if (!depth || !depth->mem() || depth->mem()->channels() != 1)
				return depth ? depth->memShared() : nullptr;
			std::shared_ptr<const FloatTypedImage> values = std::dynamic_pointer_cast<const FloatTypedImage>(depth->memShared());
			if (!values)
				values = FloatTypedImage::convertFrom(*depth->mem());
			if (!values)
				return depth->memShared();
			const float* in = values->pixels();
			const size_t count = values->descriptor().pixelCount();
			bool wholeMillimetres = true;
			for (size_t i = 0; i < count && wholeMillimetres; ++i)
			{
				const double mm = in[i] * millimetresPerValue;
				wholeMillimetres = mm >= 0 && mm <= 65535 && mm == std::floor(mm);
			}
			if (wholeMillimetres)
			{
				std::shared_ptr<UShortTypedImage> out = UShortTypedImage::create(values->width(), values->height(), 1, values->slices());
				if (out)
					for (size_t i = 0; i < count; ++i)
						out->pixels()[i] = static_cast<std::uint16_t>(in[i] * millimetresPerValue);
				return out;
			}
			std::shared_ptr<FloatTypedImage> out = FloatTypedImage::create(values->width(), values->height(), 1, values->slices());
			if (out)
				for (size_t i = 0; i < count; ++i)
					out->pixels()[i] = static_cast<float>(in[i] * millimetresPerValue / 1000.0);
			return out;
		}
	}

	/// One data item of the save: a stream's images or poses. `kept` names the item and
	/// holds the samples when they are saved at the end. Per item: pieces received, dropped
	/// for want of room in the buffer, known not to be saved, and appended (or kept).
	struct StreamRecording::Track
	{
		std::string label;
		std::unique_ptr<Data> kept;
		long received = 0;
		long dropped = 0;
		long notSaved = 0;
		long appended = 0;
	};

	/// Sample numbers as ranges of consecutive numbers, in order.
	using SampleRanges = std::vector<std::pair<long, long>>;

	/// A stream of the recording: its items, the samples it dropped for want of buffer room and
	/// those it lost to a failed save (said as ranges at the end), and while it drops samples
	/// (since the buffer last ran empty) the first sample it dropped then.
	struct StreamRecording::Source
	{
		std::string label;
		std::vector<size_t> tracks;
		SampleRanges dropped;
		SampleRanges notSaved;
		bool dropping = false;
		long droppingFrom = 0;
	};

	/// A sample appended whose line waits until the target holds it: per piece, its item and
	/// its place among the item's pieces (from 1).
	struct StreamRecording::Appended
	{
		Source* source = nullptr;
		long sample = 0;
		std::string line;
		std::vector<std::pair<size_t, long>> pieces;
	};

	/// A sample waiting for the writer thread.
	struct StreamRecording::Pending
	{
		Source* source = nullptr;
		long sample = 0;
		std::string line;
		Pieces pieces;
		size_t bytes = 0;
	};

	namespace
	{
		/// What a piece waiting to be written holds in memory (its pixels, or its poses),
		/// with a share for the bookkeeping around it.
		size_t bytesOf(const Data& piece)
		{
			size_t bytes = 512;
			if (auto* set = dynamic_cast<const SharedImageSet*>(&piece))
			{
				for (int i = 0; i < set->size(); ++i)
					if (const MemImage* image = set->mem(i))
						bytes += image->byteSize();
			}
			else if (auto* sequence = dynamic_cast<const TrackingSequence*>(&piece))
				bytes += static_cast<size_t>(sequence->size()) * 256;
			return bytes;
		}

		std::string mebibytes(size_t bytes)
		{
			char text[32];
			std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
			return text;
		}

		/// Adds a sample number to ranges, wherever it falls among them.
		void addSample(SampleRanges& ranges, long sample)
		{
			auto at = std::lower_bound(ranges.begin(), ranges.end(), sample, [](const auto& range, long n) { return range.second < n; });
			if (at != ranges.end() && at->first <= sample)
				return;
			if (at != ranges.begin() && std::prev(at)->second + 1 == sample)
			{
				std::prev(at)->second = sample;
				if (at != ranges.end() && at->first == sample + 1)
				{
					std::prev(at)->second = at->second;
					ranges.erase(at);
				}
			}
			else if (at != ranges.end() && at->first == sample + 1)
				at->first = sample;
			else
				ranges.insert(at, {sample, sample});
		}

		/// The ranges from sample `from` on.
		SampleRanges rangesFrom(const SampleRanges& ranges, long from)
		{
			SampleRanges part;
			for (const auto& [first, last] : ranges)
				if (last >= from)
					part.emplace_back(std::max(first, from), last);
			return part;
		}

		long sampleCount(const SampleRanges& ranges)
		{
			long count = 0;
			for (const auto& [first, last] : ranges)
				count += last - first + 1;
			return count;
		}

		/// "sample 12", "samples 12 to 40, 45"; past `limit` ranges (0: no limit) the rest is
		/// counted.
		std::string samplesText(const SampleRanges& ranges, size_t limit = 0)
		{
			if (ranges.empty())
				return "no sample";
			std::string text;
			const size_t shown = limit && ranges.size() > limit ? limit : ranges.size();
			for (size_t k = 0; k < shown; ++k)
			{
				const auto& [first, last] = ranges[k];
				text += (text.empty() ? "" : ", ") + std::to_string(first) + (last > first ? " to " + std::to_string(last) : std::string());
			}
			if (shown < ranges.size())
				text += " and " + std::to_string(ranges.size() - shown) + " more run(s)";
			return (ranges.size() > 1 || ranges[0].first != ranges[0].second ? "samples " : "sample ") + text;
		}

		/// What a target just made at `location` is on disk: its files (with the files SQLite may
		/// add beside them) and its folder, or the file itself.
		std::unique_ptr<EmptyTargetRemoval> emptyTargetRemovalOf(const std::string& location)
		{
			std::vector<std::string> files;
			std::error_code ec;
			if (!std::filesystem::is_directory(location, ec))
				return std::make_unique<EmptyTargetRemoval>(std::vector<std::string>{location}, std::string());
			const std::vector<std::string> sqliteFiles = {"-wal", "-shm", "-journal"};
			auto add = [&files](const std::string& file) {
				if (std::find(files.begin(), files.end(), file) == files.end())
					files.push_back(file);
			};
			for (const auto& entry : std::filesystem::directory_iterator(location, ec))
			{
				const std::string file = entry.path().string();
				add(file);
				if (std::none_of(sqliteFiles.begin(), sqliteFiles.end(),
						[&file](const std::string& s) { return file.size() > s.size() && file.compare(file.size() - s.size(), s.size(), s) == 0; }))
					for (const auto& suffix : sqliteFiles)
						add(file + suffix);
			}
			return std::make_unique<EmptyTargetRemoval>(std::move(files), location);
		}

		// While a target holds appended samples back, whether it wrote them is looked at this often.
		constexpr std::chrono::milliseconds kStoredCheck{100};
	}

	StreamRecording::StreamRecording(std::string algorithmId, std::string location, size_t bufferBytes, Say say)
		: m_algorithmId(std::move(algorithmId)), m_location(std::move(location)), m_bufferBytes(bufferBytes), m_say(std::move(say))
	{
		if (!m_say)
			m_say = [](const std::string& line, bool error) {
				static std::mutex printing;
				std::lock_guard<std::mutex> lock(printing);
				(error ? std::cerr : std::cout) << (error ? "tessaryn-host: " : "") << line << "\n" << std::flush;
			};
	}

	StreamRecording::~StreamRecording()
	{
		// Not finished (an exception on the way out): what waits is not written, the target
		// keeps what reached it.
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_closing = m_abandoning = true;
		}
		m_wake.notify_all();
		if (m_writer.joinable())
			m_writer.join();
		if (m_saver && m_begun)
			m_saver->abandonSave();
		if (m_emptyTarget)
			m_emptyTarget->disarm();
	}

	void StreamRecording::addStream(const Stream& stream, const std::string& label)
	{
		auto source = std::make_unique<Source>();
		source->label = label;
		auto add = [&](const std::string& name, bool poses) {
			auto track = std::make_unique<Track>();
			track->label = name;
			if (poses)
				track->kept = std::make_unique<TrackingSequence>(name);
			else
			{
				track->kept = std::make_unique<SharedImageSet>();
				track->kept->setName(name);
			}
			source->tracks.push_back(m_tracks.size());
			m_tracks.push_back(std::move(track));
		};
		if (dynamic_cast<const RGBDStream*>(&stream))
		{
			const std::string depth = parameterText(stream, "depthImageTopicName");
			add(label, false);
			add(depth.empty() ? label + "/depth" : depth, false);
			add(cameraPoseName(depth.empty() ? label + "/depth" : depth), true);
			// The camera poses are saved in the world frame of the stream.
			m_tracks.back()->kept->components().add(std::make_unique<ReferenceFrameDataComponent>(parameterText(stream, "worldTfFrame")));
		}
		else
			add(label, dynamic_cast<const TrackingStream*>(&stream) != nullptr);
		m_sources[&stream] = std::move(source);
	}

	std::string StreamRecording::prepare()
	{
		const auto* descriptor = FactoryRegistry::get().algorithmDescriptor(m_algorithmId);
		if (!descriptor)
			return "unknown algorithm '" + m_algorithmId + "' for --save (see 'tessaryn-host algorithms')";
		std::error_code ec;
		if (std::filesystem::exists(m_location, ec))
			return m_location + " already exists: --save needs a new location";
		DataList data;
		for (const auto& track : m_tracks)
			data.add(track->kept.get());
		m_algorithm = descriptor->isCompatible && descriptor->isCompatible(data) ? FactoryRegistry::get().instantiateAlgorithm(m_algorithmId, data) : nullptr;
		auto* io = dynamic_cast<IoAlgorithm*>(m_algorithm.get());
		if (!io || io->ioMode() != IoAlgorithm::IoMode::Save)
			return "algorithm '" + m_algorithmId + "' cannot save what the streams receive";
		io->setLocation(m_location);
		m_saver = dynamic_cast<IncrementalSave*>(m_algorithm.get());
		if (!m_saver)
			return {};
		// The target is made now, so that a place where it cannot be is found before recording.
		if (!(m_begun = m_saver->beginSave()))
			return "cannot save to " + m_location + ": " + lastLoggedError();
		m_emptyTarget = emptyTargetRemovalOf(m_location);
		std::cout << "saving to " << m_location << " with " << m_algorithmId << ":";
		for (size_t i = 0; i < m_tracks.size(); ++i)
			std::cout << (i ? ", " : " ") << m_tracks[i]->label << " as " << m_saver->savedName(static_cast<int>(i));
		std::cout << "\n" << std::flush;
		m_writer = std::thread([this] { writeQueued(); });
		return {};
	}

	StreamRecording::Pieces StreamRecording::piecesOf(const Source& source, const Stream& stream, const StreamData& data) const
	{
		const std::vector<size_t>& tracks = source.tracks;
		const double seconds = static_cast<double>(data.timestampDevice()) / 1000.0;
		// Each piece is a one-sample image set or tracking sequence for the track at that index.
		Pieces pieces;
		if (auto* frame = dynamic_cast<const RGBDFrame*>(&data); frame && tracks.size() == 3)
		{
			if (auto colour = imageSetOf(frame->colorImage(), seconds))
				pieces.emplace_back(tracks[0], std::move(colour));
			const auto* rgbd = dynamic_cast<const RGBDStream*>(&stream);
			if (auto depth = imageSetOf(depthForSaving(frame->depthImage(), rgbd ? rgbd->depthScale() : 1.0), seconds))
				pieces.emplace_back(tracks[1], std::move(depth));
			// The frame's camera pose maps world into camera coordinates; saved is its inverse,
			// the camera's pose in the world frame, as TF gives it.
			auto pose = std::make_unique<TrackingSequence>();
			pose->add(Eigen::Isometry3d(frame->cameraPose()).inverse(Eigen::Isometry).matrix(), seconds);
			pose->components() = m_tracks[tracks[2]]->kept->components();
			pieces.emplace_back(tracks[2], std::move(pose));
		}
		else if (auto* images = dynamic_cast<const ImageStreamData*>(&data); images && !images->images().empty())
		{
			if (auto set = imageSetOf(images->images()[0], seconds))
				pieces.emplace_back(tracks[0], std::move(set));
		}
		else if (auto* tracking = dynamic_cast<const TrackingStreamData*>(&data); tracking && !tracking->instruments().empty())
		{
			const TrackingInstrument& instrument = tracking->instruments().front();
			auto pose = std::make_unique<TrackingSequence>();
			pose->add(instrument.matrix, instrument.timestamp > 0 ? static_cast<double>(instrument.timestamp) / 1000.0 : seconds, instrument.quality);
			pieces.emplace_back(tracks[0], std::move(pose));
		}
		return pieces;
	}

	StreamRecording::Outcome StreamRecording::record(const Stream& stream, const StreamData& data, long sample, const std::string& savedLine)
	{
		const auto found = m_sources.find(&stream);
		if (found == m_sources.end())
			return Outcome::Kept;
		Source& source = *found->second;
		// Converted here (the depth units), so that what waits is what gets written.
		Pieces pieces = piecesOf(source, stream, data);
		size_t bytes = 0;
		for (const auto& [index, piece] : pieces)
			bytes += bytesOf(*piece);

		std::unique_lock<std::mutex> lock(m_mutex);
		for (const auto& [index, piece] : pieces)
			++m_tracks[index]->received;
		if (!m_saver)
		{
			keep(pieces);
			if (!savedLine.empty())
				m_say(savedLine, false);
			return Outcome::Kept;
		}
		if (m_failed || m_closing || !m_begun)
		{
			markNotSaved(source, sample, tracksOf(pieces));
			return Outcome::NotSaved;
		}
		// A sample always fits into an empty buffer: one larger than the buffer is not lost
		// for good, and memory stays within the buffer and one sample.
		if (m_queuedBytes > 0 && m_queuedBytes + bytes > m_bufferBytes)
		{
			for (const auto& [index, piece] : pieces)
				++m_tracks[index]->dropped;
			addSample(source.dropped, sample);
			if (!source.dropping)
			{
				// Samples that find room meanwhile are still saved: which were dropped is said
				// once the buffer ran empty, and at the end.
				source.dropping = true;
				source.droppingFrom = sample;
				m_say(source.label + ": the recording's buffer is full (" + mebibytes(m_queuedBytes) +
						" waiting to be written): from sample " + std::to_string(sample) +
						" on, samples that do not fit are dropped until it has room (--save-buffer sets its size)",
					false);
			}
			return Outcome::Dropped;
		}
		m_queuedBytes += bytes;
		m_queue.push_back(Pending{&source, sample, savedLine, std::move(pieces), bytes});
		lock.unlock();
		m_wake.notify_all();
		return Outcome::Queued;
	}

	void StreamRecording::keep(const Pieces& pieces)
	{
		for (const auto& [index, piece] : pieces)
		{
			Track& track = *m_tracks[index];
			if (auto* set = dynamic_cast<SharedImageSet*>(track.kept.get()); set && dynamic_cast<SharedImageSet*>(piece.get()))
			{
				auto& one = static_cast<SharedImageSet&>(*piece);
				set->add(one.get(0));
				set->setTimestamp(set->size() - 1, one.timestamp(0));
			}
			else if (auto* sequence = dynamic_cast<TrackingSequence*>(track.kept.get()); sequence && dynamic_cast<TrackingSequence*>(piece.get()))
			{
				auto& one = static_cast<TrackingSequence&>(*piece);
				sequence->add(one.matrix(0), one.timestamp(0), one.quality(0));
			}
			++track.appended;
		}
	}

	std::vector<size_t> StreamRecording::tracksOf(const Pieces& pieces)
	{
		std::vector<size_t> tracks;
		for (const auto& [index, piece] : pieces)
			tracks.push_back(index);
		return tracks;
	}

	std::vector<long> StreamRecording::storedCounts() const
	{
		std::vector<long> stored;
		for (size_t i = 0; i < m_tracks.size(); ++i)
			stored.push_back(m_saver->storedCount(static_cast<int>(i)));
		return stored;
	}

	void StreamRecording::sayStored(const std::vector<long>& stored)
	{
		auto held = [&stored](const Appended& sample) {
			for (const auto& [index, place] : sample.pieces)
				if (place > stored[index])
					return true;
			return false;
		};
		for (auto it = m_unconfirmed.begin(); it != m_unconfirmed.end();)
			if (held(*it))
				++it;
			else
			{
				if (!it->line.empty())
					m_say(it->line, false);
				it = m_unconfirmed.erase(it);
			}
	}

	void StreamRecording::markLost(const std::vector<long>& stored)
	{
		for (const Appended& sample : m_unconfirmed)
		{
			std::vector<size_t> lost;
			for (const auto& [index, place] : sample.pieces)
				if (place > stored[index])
					lost.push_back(index);
			markNotSaved(*sample.source, sample.sample, lost);
		}
		m_unconfirmed.clear();
	}

	void StreamRecording::writeQueued()
	{
		const auto ready = [this] { return !m_queue.empty() || m_closing; };
		std::unique_lock<std::mutex> lock(m_mutex);
		for (;;)
		{
			if (m_unconfirmed.empty())
				m_wake.wait(lock, ready);
			else if (!m_wake.wait_for(lock, kStoredCheck, ready))
			{
				// The target may have written what it held back meanwhile.
				lock.unlock();
				const std::vector<long> stored = storedCounts();
				lock.lock();
				sayStored(stored);
				continue;
			}
			// What the target still holds back is accounted for once the save is finished.
			if (m_queue.empty() || m_abandoning)
				return;
			Pending next = std::move(m_queue.front());
			m_queue.pop_front();
			lock.unlock();
			// Only this thread appends, and the save is finished after it ended. From now on
			// the target may hold a sample: a second stop signal leaves it as it is.
			m_emptyTarget->disarm();
			size_t written = 0;
			while (written < next.pieces.size() && m_saver->append(static_cast<int>(next.pieces[written].first), *next.pieces[written].second))
				++written;
			const std::string reason = written < next.pieces.size() ? lastLoggedError() : std::string();
			const std::vector<long> stored = storedCounts();
			lock.lock();
			m_queuedBytes -= next.bytes;
			// A sample's line is said once the target holds all of it, which may be later (MCAP
			// keeps its open chunk in memory for up to a second).
			Appended appended{next.source, next.sample, std::move(next.line), {}};
			for (size_t k = 0; k < written; ++k)
				appended.pieces.emplace_back(next.pieces[k].first, ++m_tracks[next.pieces[k].first]->appended);
			if (written == next.pieces.size())
			{
				m_unconfirmed.push_back(std::move(appended));
				sayStored(stored);
			}
			else
			{
				// The save is over: this sample, every one waiting and those the target held
				// back and lost with the failed write are not saved.
				m_failed = true;
				m_say("saving to " + m_location + " failed: " + reason + "; the recording ends", true);
				sayStored(stored);
				m_unconfirmed.push_back(std::move(appended));
				for (size_t k = written; k < next.pieces.size(); ++k)
					m_unconfirmed.back().pieces.emplace_back(next.pieces[k].first, std::numeric_limits<long>::max());
				markLost(stored);
				for (Pending& waiting : m_queue)
					markNotSaved(*waiting.source, waiting.sample, tracksOf(waiting.pieces));
				m_queue.clear();
				m_queuedBytes = 0;
			}
			if (m_queue.empty() && !m_failed)
				endDropping();
		}
	}

	void StreamRecording::markNotSaved(Source& source, long sample, const std::vector<size_t>& tracks)
	{
		for (size_t index : tracks)
			++m_tracks[index]->notSaved;
		addSample(source.notSaved, sample);
	}

	void StreamRecording::endDropping()
	{
		// The writer caught up: a stream that lost samples meanwhile records again. Between
		// dropped samples some may have found room: the line names those dropped.
		for (auto& [stream, source] : m_sources)
			if (source->dropping)
			{
				m_say(source->label + ": the buffer has room again (" + samplesText(rangesFrom(source->dropped, source->droppingFrom), 10) + " dropped, " +
						std::to_string(sampleCount(source->dropped)) + " sample(s) so far)",
					false);
				source->dropping = false;
			}
	}

	bool StreamRecording::failed() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_failed;
	}

	std::string StreamRecording::summary() const
	{
		std::string text;
		for (const auto& track : m_tracks)
			if (const long count = track->received - track->dropped - track->notSaved; count > 0)
				text += (text.empty() ? "" : ", ") + std::to_string(count) + " of " + track->label;
		return text;
	}

	int StreamRecording::finish(int result, bool interrupted)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		const std::string saving = summary();
		if (saving.empty() && !m_failed)
		{
			// Nothing to keep: a target made for it goes.
			m_closing = true;
			lock.unlock();
			m_wake.notify_all();
			if (m_writer.joinable())
				m_writer.join();
			if (m_saver && m_begun)
				m_saver->abandonSave();
			m_begun = false;
			if (m_emptyTarget)
				m_emptyTarget->disarm();
			fail("nothing received to save", 6);
			return result != 0 ? result : 6;
		}
		if (!saving.empty())
		{
			std::cout << "saving " << saving << " to " << m_location;
			if (interrupted)
				std::cout << " (a second Ctrl-C or SIGTERM ends at once: the bag keeps what reached the disk, without metadata.yaml)";
			std::cout << "\n" << std::flush;
		}
		// What waits is written first; nothing more comes in.
		m_closing = true;
		lock.unlock();
		m_wake.notify_all();
		if (m_writer.joinable())
			m_writer.join();
		if (m_emptyTarget)
			m_emptyTarget->disarm();
		lock.lock();

		bool saved = false;
		if (m_saver)
		{
			// Also after a failed append: what reached the target is finished and kept.
			m_begun = false;
			saved = m_saver->finishSave() && !m_failed;
			// The target is finished: samples it held back are in it now, or were lost.
			const std::vector<long> stored = storedCounts();
			sayStored(stored);
			markLost(stored);
		}
		else
		{
			// Everything at once, for an algorithm that cannot save as data arrives.
			DataList data;
			for (const auto& track : m_tracks)
				if (track->received > 0)
					data.add(track->kept.get());
			m_algorithm = FactoryRegistry::get().instantiateAlgorithm(m_algorithmId, data);
			auto* io = dynamic_cast<IoAlgorithm*>(m_algorithm.get());
			if (!io)
				return fail("algorithm '" + m_algorithmId + "' cannot save what the streams received", 6);
			io->setLocation(m_location);
			io->compute();
			saved = io->status() == 0;
		}
		MainThread::processPending();
		for (const auto& [stream, source] : m_sources)
		{
			if (!source->dropped.empty())
				std::cout << source->label << ": " << samplesText(source->dropped) << " dropped while the buffer was full\n";
			if (!source->notSaved.empty())
				std::cout << source->label << ": " << samplesText(source->notSaved) << " not saved\n";
		}
		std::cout << "saved with " << m_algorithmId << " to " << m_location << ": status " << m_algorithm->status() << "\n";
		long kept = 0, dropped = 0;
		for (size_t i = 0; i < m_tracks.size(); ++i)
		{
			const Track& track = *m_tracks[i];
			const long count = m_saver ? m_saver->savedCount(static_cast<int>(i)) : track.received;
			kept += count;
			dropped += track.dropped;
			if (count == 0 && track.received == 0)
				continue;
			std::cout << "  " << (m_saver ? m_saver->savedName(static_cast<int>(i)) : track.label) << ": ";
			if (!m_saver)
			{
				std::cout << describeOutput(*track.kept) << "\n";
				continue;
			}
			// Every piece received is saved, dropped or not saved (a failed write, or one
			// the storage lost with it).
			std::cout << count << (dynamic_cast<const TrackingSequence*>(track.kept.get()) ? " pose(s)" : " image(s)");
			if (count < track.received)
			{
				std::cout << " of " << track.received << " received";
				if (track.dropped > 0)
					std::cout << ", " << track.dropped << " dropped while the buffer was full";
				if (const long lost = track.received - count - track.dropped; lost > 0)
					std::cout << ", " << lost << " not saved";
			}
			std::cout << "\n";
		}
		std::cout << std::flush;
		if (!saved)
		{
			if (!m_saver)
				return fail("saving failed", 6);
			// The reason was said when it happened.
			if (kept == 0)
				return fail("saving failed: nothing reached " + m_location + ", so nothing is left there", 6);
			return fail("saving failed: " + m_location + " keeps the " + std::to_string(kept) + " message(s) listed above", 6);
		}
		if (dropped > 0)
			return fail("the recording is incomplete: " + std::to_string(dropped) + " message(s) dropped while its buffer (" + mebibytes(m_bufferBytes) +
					") was full, as listed above; " + m_location + " keeps the " + std::to_string(kept) +
					" message(s) saved (a larger --save-buffer rides out longer waits of the disk)",
				6);
		return result;
	}
}
