#include "StreamRecording.h"

#include "IoArguments.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Streams/StreamData.h>
#include <Tessaryn/Streams/TrackingStream.h>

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
	}

	/// What one stream gave.
	struct StreamRecording::Track
	{
		Stream* stream = nullptr;
		std::string label;
		std::unique_ptr<SharedImageSet> images;
		std::unique_ptr<TrackingSequence> poses;
	};

	StreamRecording::StreamRecording(std::string algorithmId, std::string location)
		: m_algorithmId(std::move(algorithmId)), m_location(std::move(location))
	{
	}

	StreamRecording::~StreamRecording() = default;

	void StreamRecording::addStream(Stream& stream, const std::string& label)
	{
		auto track = std::make_unique<Track>();
		track->stream = &stream;
		track->label = label;
		m_byStream[&stream] = track.get();
		m_tracks.push_back(std::move(track));
	}

	std::string StreamRecording::prepare()
	{
		const auto* descriptor = FactoryRegistry::get().algorithmDescriptor(m_algorithmId);
		if (!descriptor)
			return "unknown algorithm '" + m_algorithmId + "' for --save (see 'tessaryn-host algorithms')";
		std::error_code ec;
		if (std::filesystem::exists(m_location, ec))
			return m_location + " already exists: --save needs a new location";
		// Stand-ins of what the streams will give, to ask the algorithm before recording.
		std::vector<std::unique_ptr<Data>> probes;
		DataList probe;
		for (const auto& track : m_tracks)
		{
			if (dynamic_cast<TrackingStream*>(track->stream))
				probes.push_back(std::make_unique<TrackingSequence>(track->label));
			else
			{
				auto set = std::make_unique<SharedImageSet>();
				set->setName(track->label);
				probes.push_back(std::move(set));
			}
			probe.add(probes.back().get());
		}
		auto algorithm = descriptor->isCompatible && descriptor->isCompatible(probe) ? FactoryRegistry::get().instantiateAlgorithm(m_algorithmId, probe) : nullptr;
		auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
		if (!io || io->ioMode() != IoAlgorithm::IoMode::Save)
			return "algorithm '" + m_algorithmId + "' cannot save what the streams receive";
		return {};
	}

	void StreamRecording::record(const Stream& stream, const StreamData& data)
	{
		const auto found = m_byStream.find(&stream);
		if (found == m_byStream.end())
			return;
		Track& track = *found->second;
		const double seconds = static_cast<double>(data.timestampDevice()) / 1000.0;
		std::lock_guard<std::mutex> lock(m_mutex);
		if (auto* images = dynamic_cast<const ImageStreamData*>(&data); images && !images->images().empty() && images->images()[0]->mem())
		{
			if (!track.images)
			{
				track.images = std::make_unique<SharedImageSet>();
				track.images->setName(track.label);
			}
			track.images->add(images->images()[0]->memShared());
			track.images->setTimestamp(track.images->size() - 1, seconds);
		}
		else if (auto* tracking = dynamic_cast<const TrackingStreamData*>(&data); tracking && !tracking->instruments().empty())
		{
			const TrackingInstrument& instrument = tracking->instruments().front();
			if (!track.poses)
				track.poses = std::make_unique<TrackingSequence>(track.label);
			track.poses->add(instrument.matrix, instrument.timestamp > 0 ? static_cast<double>(instrument.timestamp) / 1000.0 : seconds, instrument.quality);
		}
	}

	int StreamRecording::finish(int, bool)
	{
		DataList data;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			for (auto& track : m_tracks)
			{
				if (track->images)
					data.add(track->images.get());
				if (track->poses)
					data.add(track->poses.get());
			}
		}
		if (data.empty())
			return fail("nothing received to save", 6);
		auto algorithm = FactoryRegistry::get().instantiateAlgorithm(m_algorithmId, data);
		auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
		if (!io)
			return fail("algorithm '" + m_algorithmId + "' cannot save what the streams received", 6);
		io->setLocation(m_location);
		io->compute();
		MainThread::processPending();
		std::cout << "saved with " << m_algorithmId << " to " << m_location << ": status " << io->status() << "\n";
		for (int i = 0; i < data.size(); ++i)
			std::cout << "  " << data.getItem(i)->name() << ": " << describeOutput(*data.getItem(i)) << "\n";
		return io->status() == 0 ? 0 : fail("saving failed", 6);
	}
}
