#include "StreamCommand.h"

#include "AlgorithmArguments.h"
#include "IoArguments.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/ParameterBase.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Streams/Stream.h>
#include <Tessaryn/Streams/StreamData.h>
#include <Tessaryn/Util/DateTime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

namespace Tessaryn::HostApp
{
	namespace
	{
		int fail(const std::string& message, int code)
		{
			std::cerr << "tessaryn-host: " << message << "\n";
			return code;
		}

		std::string pixelTypeName(PixelType t)
		{
			switch (t)
			{
			case PixelType::Byte: return "i8";
			case PixelType::UByte: return "u8";
			case PixelType::Short: return "i16";
			case PixelType::UShort: return "u16";
			case PixelType::Int: return "i32";
			case PixelType::UInt: return "u32";
			case PixelType::Float: return "f32";
			case PixelType::Double: return "f64";
			}
			return "?";
		}

		std::string imageText(const SharedImage* image)
		{
			if (!image || !image->mem())
				return "none";
			const MemImage& m = *image->mem();
			return std::to_string(m.width()) + "x" + std::to_string(m.height()) + "x" + std::to_string(m.channels()) + " " + pixelTypeName(m.type());
		}

		std::string translationText(const Eigen::Matrix4d& m)
		{
			char buf[96];
			std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f) mm", m(0, 3), m(1, 3), m(2, 3));
			return buf;
		}

		std::string sampleText(const StreamData& data)
		{
			std::ostringstream out;
			out << "device " << data.timestampDevice() << " ms";
			if (data.timestampDevice() > 0)
				out << " (" << DateTime::toIsoString(data.timestampDevice()) << ")";
			out << ", arrival " << data.timestampArrival() << " ms";
			if (auto* frame = dynamic_cast<const RGBDFrame*>(&data))
				out << ", colour " << imageText(frame->colorImage().get()) << ", depth " << imageText(frame->depthImage().get()) << ", camera pose "
					<< translationText(frame->cameraPose());
			else if (auto* images = dynamic_cast<const ImageStreamData*>(&data))
			{
				out << ", " << images->images().size() << " image(s)";
				for (const auto& image : images->images())
					out << " " << imageText(image.get());
			}
			else if (auto* tracking = dynamic_cast<const TrackingStreamData*>(&data))
			{
				out << ", " << tracking->instruments().size() << " instrument(s)";
				for (const auto& i : tracking->instruments())
				{
					char quality[32];
					std::snprintf(quality, sizeof quality, "%.2f", i.quality);
					out << " [" << i.tracker.name << " at " << translationText(i.matrix) << ", quality " << quality << ", " << i.timestamp << " ms]";
				}
			}
			return out.str();
		}

		bool readNumber(const std::string& text, double& out)
		{
			try
			{
				size_t used = 0;
				out = std::stod(text, &used);
				return used == text.size() && out >= 0;
			}
			catch (const std::exception&)
			{
				return false;
			}
		}

		// Waits for a transition without blocking forever on a stream that hangs.
		bool settle(std::future<bool> future, std::chrono::seconds limit, bool& result)
		{
			const auto end = std::chrono::steady_clock::now() + limit;
			while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
			{
				MainThread::processPending();
				if (std::chrono::steady_clock::now() > end)
					return false;
			}
			try
			{
				result = future.get();
			}
			catch (const std::exception& e)
			{
				std::cerr << "tessaryn-host: " << e.what() << "\n";
				result = false;
			}
			return true;
		}
	}

	namespace
	{
		/// One stream of the command line: its kind and KEY=VALUE arguments, and once made the
		/// algorithm, the model that owns the stream, and what it received.
		struct StreamRun
		{
			std::string kind;
			std::vector<std::string> keyValues;
			std::unique_ptr<Algorithm> algorithm;
			DataModel model;
			Stream* stream = nullptr;
			std::shared_ptr<SignalConnection> connection;
			std::atomic<long> received{0};
			// Samples kept for --save, filled on the stream's thread under `keeping`.
			std::mutex keeping;
			std::unique_ptr<SharedImageSet> images;
			std::unique_ptr<TrackingSequence> poses;
		};

		/// Creates the stream of one run; an empty text on success, else why not (with `code`).
		std::string makeStream(StreamRun& run, const std::string& algorithmId, int& code)
		{
			Offer chosen;
			for (const auto& offer : offersOf(run.kind))
				if (algorithmId.empty() || offer.algorithmId == algorithmId)
				{
					chosen = offer;
					break;
				}
			code = 2;
			if (chosen.algorithmId.empty())
				return "no algorithm offers the stream kind '" + run.kind + "' (see 'tessaryn-host stream --kinds')";
			run.algorithm = FactoryRegistry::get().instantiateAlgorithm(chosen.algorithmId, DataList());
			code = 1;
			if (!run.algorithm)
				return "algorithm '" + chosen.algorithmId + "' cannot be created";
			Algorithm& algorithm = *run.algorithm;

			// The kind first (it may replace the algorithm's sub-properties), then the rest.
			Properties kindChoice;
			kindChoice.setParamText(chosen.parameter, run.kind, PropertiesDetail::Enum);
			algorithm.configure(&kindChoice);
			// This command starts the stream itself, to report how the start went.
			bool userSetStart = false;
			for (const auto& kv : run.keyValues)
				userSetStart = userSetStart || kv.rfind("start=", 0) == 0;
			if (ParameterBase* start = algorithm.parameter("start"); start && start->type() == PropertiesDetail::Bool && !userSetStart)
				start->setValueText("false");
			code = 2;
			if (const std::string error = applyArguments(algorithm, run.keyValues); !error.empty())
				return (error.rfind("has no", 0) == 0 ? "algorithm '" + chosen.algorithmId + "' " : std::string()) + error;

			algorithm.compute();
			MainThread::processPending();
			std::cout << "algorithm: " << chosen.algorithmId << ", status " << algorithm.status() << "\n";
			run.model.add(algorithm.takeOutput());
			for (int i = 0; i < run.model.size() && !run.stream; ++i)
				run.stream = dynamic_cast<Stream*>(run.model.item(i));
			code = 3;
			if (!run.stream)
				return "the algorithm made no stream";
			std::cout << "stream: " << run.stream->name() << " (data kind " << run.stream->kind() << ")\n" << std::flush;
			return {};
		}

		/// Keeps a sample as host data: images into an image set, poses into one tracking
		/// sequence per instrument name (the first instrument only when there are several).
		void keepSample(StreamRun& run, const StreamData& data)
		{
			const double seconds = static_cast<double>(data.timestampDevice()) / 1000.0;
			std::lock_guard<std::mutex> lock(run.keeping);
			if (auto* images = dynamic_cast<const ImageStreamData*>(&data); images && !images->images().empty() && images->images()[0]->mem())
			{
				if (!run.images)
				{
					run.images = std::make_unique<SharedImageSet>();
					run.images->setName(run.stream->name());
				}
				run.images->add(images->images()[0]->memShared());
				run.images->setTimestamp(run.images->size() - 1, seconds);
			}
			else if (auto* tracking = dynamic_cast<const TrackingStreamData*>(&data); tracking && !tracking->instruments().empty())
			{
				const TrackingInstrument& instrument = tracking->instruments().front();
				if (!run.poses)
					run.poses = std::make_unique<TrackingSequence>(instrument.tracker.name.empty() ? run.stream->name() : instrument.tracker.name);
				run.poses->add(instrument.matrix, instrument.timestamp > 0 ? static_cast<double>(instrument.timestamp) / 1000.0 : seconds, instrument.quality);
			}
		}

		/// Hands what the streams received to the IO algorithm `id` in save mode, at `location`.
		int saveReceived(std::vector<std::unique_ptr<StreamRun>>& runs, const std::string& id, const std::string& location)
		{
			DataList data;
			for (auto& run : runs)
			{
				std::lock_guard<std::mutex> lock(run->keeping);
				if (run->images)
					data.add(run->images.get());
				if (run->poses)
					data.add(run->poses.get());
			}
			if (data.empty())
				return fail("nothing received to save", 6);
			auto algorithm = FactoryRegistry::get().instantiateAlgorithm(id, data);
			auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
			if (!io)
				return fail("algorithm '" + id + "' cannot save what the streams received", 6);
			io->setLocation(location);
			io->compute();
			MainThread::processPending();
			std::cout << "saved with " << id << " to " << location << ": status " << io->status() << "\n";
			for (int i = 0; i < data.size(); ++i)
				std::cout << "  " << data.getItem(i)->name() << ": " << describeOutput(*data.getItem(i)) << "\n";
			return io->status() == 0 ? 0 : fail("saving failed", 6);
		}
	}

	int streamCommand(const std::vector<std::string>& args)
	{
		std::vector<std::unique_ptr<StreamRun>> runs;
		runs.push_back(std::make_unique<StreamRun>());
		std::string algorithmId, saveId, saveLocation;
		double frames = -1, seconds = 10, attempts = 1;
		bool listKinds = false;
		for (size_t i = 1; i < args.size(); ++i)
		{
			const std::string& a = args[i];
			const bool hasValue = i + 1 < args.size();
			if (a == "--kinds")
				listKinds = true;
			else if (a == "--and")
				runs.push_back(std::make_unique<StreamRun>());
			else if (a == "--frames" && hasValue)
			{
				if (!readNumber(args[++i], frames))
					return fail("--frames needs a whole number", 2);
			}
			else if (a == "--seconds" && hasValue)
			{
				if (!readNumber(args[++i], seconds))
					return fail("--seconds needs a number", 2);
			}
			else if (a == "--start-attempts" && hasValue)
			{
				if (!readNumber(args[++i], attempts) || attempts < 1)
					return fail("--start-attempts needs a whole number of at least 1", 2);
			}
			else if (a == "--algorithm" && hasValue)
				algorithmId = args[++i];
			else if (a == "--save" && i + 2 < args.size())
			{
				saveId = args[++i];
				saveLocation = args[++i];
			}
			else if (a.rfind("--", 0) == 0)
				return fail("unknown or incomplete option '" + a + "'", 2);
			else if (isKeyValue(a))
				runs.back()->keyValues.push_back(a);
			else if (runs.back()->kind.empty())
				runs.back()->kind = a;
			else
				return fail("unexpected argument '" + a + "'", 2);
		}
		if (listKinds)
		{
			for (const auto& offer : offersOf(""))
				std::cout << offer.choice << "\t" << offer.algorithmId << "\t" << offer.parameter << "\n";
			return 0;
		}
		for (const auto& run : runs)
			if (run->kind.empty())
				return fail("usage: tessaryn-host stream KIND [KEY=VALUE ...] [--and KIND [KEY=VALUE ...]]... [--algorithm ID] [--frames N] "
							"[--seconds S] [--save ID LOCATION] (kinds: stream --kinds)",
					2);

		for (auto& run : runs)
		{
			int code = 0;
			if (const std::string error = makeStream(*run, algorithmId, code); !error.empty())
				return fail(error, code);
		}

		// With several streams each line names its stream.
		const bool several = runs.size() > 1;
		const bool keep = !saveId.empty();
		std::mutex printing;
		const auto started = std::chrono::steady_clock::now();
		for (auto& runPtr : runs)
		{
			StreamRun& run = *runPtr;
			run.connection = run.stream->dataSignal.connect([&, r = &run](std::shared_ptr<const StreamData> data) {
				if (!data)
					return;
				const long n = ++r->received;
				if (frames >= 0 && n > static_cast<long>(frames))
					return;
				if (keep)
					keepSample(*r, *data);
				std::lock_guard<std::mutex> lock(printing);
				std::cout << (several ? r->stream->name() + " " : std::string()) << "sample " << n << ": " << sampleText(*data) << "\n" << std::flush;
			});
		}

		// A source that is still being discovered (TF, a camera coming up) may refuse the first
		// starts; each further attempt follows a second later.
		int result = 0;
		for (auto& run : runs)
		{
			bool startResult = false;
			for (int attempt = 1; !startResult && attempt <= static_cast<int>(attempts); ++attempt)
			{
				if (attempt > 1)
				{
					std::cout << "start attempt " << attempt << "\n" << std::flush;
					MainThread::waitAndProcess(1000);
				}
				if (!settle(run->stream->startAsync(), std::chrono::seconds(30), startResult))
					return fail("the stream did not finish starting within 30 s", 4);
			}
			std::lock_guard<std::mutex> lock(printing);
			std::cout << (several ? run->stream->name() + " " : std::string()) << (startResult ? "started" : "start failed") << " (state "
					  << run->stream->currentState() << ")\n"
					  << std::flush;
			if (!startResult)
				result = 4;
		}
		auto allDone = [&] {
			if (frames < 0)
				return false;
			for (const auto& run : runs)
				if (run->received < static_cast<long>(frames))
					return false;
			return true;
		};
		if (result == 0)
		{
			const auto end = started + std::chrono::duration<double>(seconds);
			while (std::chrono::steady_clock::now() < end && !allDone())
				MainThread::waitAndProcess(20);
		}
		const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		for (auto& run : runs)
		{
			run->connection->disconnect();
			const long total = frames >= 0 ? std::min(run->received.load(), static_cast<long>(frames)) : run->received.load();
			bool closed = false;
			settle(run->stream->closeAsync(), std::chrono::seconds(30), closed);
			char summary[128];
			std::snprintf(summary, sizeof summary, "samples: %ld in %.2f s", total, elapsed);
			std::cout << (several ? run->stream->name() + " " : std::string()) << summary << "\n";
			if (result == 0 && frames >= 0 && total < static_cast<long>(frames))
				result = 5;
		}
		if (result == 0 && keep)
			result = saveReceived(runs, saveId, saveLocation);
		return result;
	}
}
