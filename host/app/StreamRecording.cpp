#include "StreamRecording.h"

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

#include <cmath>
#include <filesystem>
#include <iostream>

namespace Tessaryn::HostApp
{
	namespace
	{
		int fail(const std::string& message, int code)
		{
			std::cerr << "tessaryn-host: " << message << "\n";
			return code;
		}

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
	/// holds the samples when they are saved at the end.
	struct StreamRecording::Track
	{
		std::string label;
		std::unique_ptr<Data> kept;
		long count = 0;
	};

	StreamRecording::StreamRecording(std::string algorithmId, std::string location)
		: m_algorithmId(std::move(algorithmId)), m_location(std::move(location))
	{
	}

	StreamRecording::~StreamRecording()
	{
		// Not finished (an exception on the way out): the target keeps what reached it.
		if (m_saver && m_begun)
			m_saver->abandonSave();
	}

	void StreamRecording::addStream(const Stream& stream, const std::string& label)
	{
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
			m_tracksOf[&stream].push_back(m_tracks.size());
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
		std::cout << "saving to " << m_location << " with " << m_algorithmId << ":";
		for (size_t i = 0; i < m_tracks.size(); ++i)
			std::cout << (i ? ", " : " ") << m_tracks[i]->label << " as " << m_saver->savedName(static_cast<int>(i));
		std::cout << "\n" << std::flush;
		return {};
	}

	bool StreamRecording::record(const Stream& stream, const StreamData& data)
	{
		const auto found = m_tracksOf.find(&stream);
		if (found == m_tracksOf.end())
			return true;
		const std::vector<size_t>& tracks = found->second;
		const double seconds = static_cast<double>(data.timestampDevice()) / 1000.0;
		// Each piece is a one-sample image set or tracking sequence for the track at that index.
		std::vector<std::pair<size_t, std::unique_ptr<Data>>> pieces;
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

		std::lock_guard<std::mutex> lock(m_mutex);
		for (auto& [index, piece] : pieces)
		{
			Track& track = *m_tracks[index];
			if (m_saver)
			{
				if (!saveIncrementally(index, *piece))
					return false;
			}
			else if (auto* set = dynamic_cast<SharedImageSet*>(track.kept.get()); set && dynamic_cast<SharedImageSet*>(piece.get()))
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
			++track.count;
		}
		return true;
	}

	bool StreamRecording::saveIncrementally(size_t track, const Data& more)
	{
		if (m_failed || !m_begun)
			return false;
		if (m_saver->append(static_cast<int>(track), more))
			return true;
		m_failed = true;
		fail("saving to " + m_location + " failed: " + lastLoggedError() + "; the recording ends", 6);
		return false;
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
			if (track->count > 0)
				text += (text.empty() ? "" : ", ") + std::to_string(track->count) + " of " + track->label;
		return text;
	}

	int StreamRecording::finish(int result, bool interrupted)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const std::string saving = summary();
		if (saving.empty() && !m_failed)
		{
			// Nothing to keep: a target made for it goes.
			if (m_saver && m_begun)
				m_saver->abandonSave();
			m_begun = false;
			fail("nothing received to save", 6);
			return result != 0 ? result : 6;
		}
		if (!saving.empty())
		{
			std::cout << "saving " << saving << " to " << m_location;
			if (interrupted)
				std::cout << " (a second Ctrl-C ends at once: the bag keeps what reached the disk, without metadata.yaml)";
			std::cout << "\n" << std::flush;
		}

		bool saved = false;
		if (m_saver)
		{
			// Also after a failed append: what reached the target is finished and kept.
			m_begun = false;
			saved = m_saver->finishSave() && !m_failed;
		}
		else
		{
			// Everything at once, for an algorithm that cannot save as data arrives.
			DataList data;
			for (const auto& track : m_tracks)
				if (track->count > 0)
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
		std::cout << "saved with " << m_algorithmId << " to " << m_location << ": status " << m_algorithm->status() << "\n";
		long kept = 0;
		for (size_t i = 0; i < m_tracks.size(); ++i)
		{
			const Track& track = *m_tracks[i];
			const long count = m_saver ? m_saver->savedCount(static_cast<int>(i)) : track.count;
			kept += count;
			if (count == 0 && track.count == 0)
				continue;
			std::cout << "  " << (m_saver ? m_saver->savedName(static_cast<int>(i)) : track.label) << ": ";
			if (m_saver)
				std::cout << count << (dynamic_cast<const TrackingSequence*>(track.kept.get()) ? " pose(s)" : " image(s)")
						  << (count < track.count ? " of " + std::to_string(track.count) + " appended" : std::string()) << "\n";
			else
				std::cout << describeOutput(*track.kept) << "\n";
		}
		if (saved)
			return result;
		if (!m_saver)
			return fail("saving failed", 6);
		// The reason was logged above.
		if (kept == 0)
			return fail("saving failed: nothing reached " + m_location + ", so nothing is left there", 6);
		return fail("saving failed: " + m_location + " keeps the " + std::to_string(kept) + " message(s) listed above", 6);
	}
}
