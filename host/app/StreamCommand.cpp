#include "StreamCommand.h"

#include "AlgorithmArguments.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/ParameterBase.h>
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

	int streamCommand(const std::vector<std::string>& args)
	{
		std::string kind, algorithmId;
		std::vector<std::string> keyValues;
		double frames = -1, seconds = 10, attempts = 1;
		bool listKinds = false;
		for (size_t i = 1; i < args.size(); ++i)
		{
			const std::string& a = args[i];
			const bool hasValue = i + 1 < args.size();
			if (a == "--kinds")
				listKinds = true;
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
			else if (a.rfind("--", 0) == 0)
				return fail("unknown or incomplete option '" + a + "'", 2);
			else if (isKeyValue(a))
				keyValues.push_back(a);
			else if (kind.empty())
				kind = a;
			else
				return fail("unexpected argument '" + a + "'", 2);
		}
		if (listKinds)
		{
			for (const auto& offer : offersOf(""))
				std::cout << offer.choice << "\t" << offer.algorithmId << "\t" << offer.parameter << "\n";
			return 0;
		}
		if (kind.empty())
			return fail("usage: tessaryn-host stream KIND [KEY=VALUE ...] [--algorithm ID] [--frames N] [--seconds S] (kinds: stream --kinds)", 2);

		Offer chosen;
		for (const auto& offer : offersOf(kind))
			if (algorithmId.empty() || offer.algorithmId == algorithmId)
			{
				chosen = offer;
				break;
			}
		if (chosen.algorithmId.empty())
			return fail("no algorithm offers the stream kind '" + kind + "' (see 'tessaryn-host stream --kinds')", 2);
		auto algorithm = FactoryRegistry::get().instantiateAlgorithm(chosen.algorithmId, DataList());
		if (!algorithm)
			return fail("algorithm '" + chosen.algorithmId + "' cannot be created", 1);

		// The kind first (it may replace the algorithm's sub-properties), then the rest.
		Properties kindChoice;
		kindChoice.setParamText(chosen.parameter, kind, PropertiesDetail::Enum);
		algorithm->configure(&kindChoice);
		// This command starts the stream itself, to report how the start went.
		bool userSetStart = false;
		for (const auto& kv : keyValues)
			userSetStart = userSetStart || kv.rfind("start=", 0) == 0;
		if (ParameterBase* start = algorithm->parameter("start"); start && start->type() == PropertiesDetail::Bool && !userSetStart)
			start->setValueText("false");
		if (const std::string error = applyArguments(*algorithm, keyValues); !error.empty())
			return fail((error.rfind("has no", 0) == 0 ? "algorithm '" + chosen.algorithmId + "' " : std::string()) + error, 2);

		algorithm->compute();
		MainThread::processPending();
		std::cout << "algorithm: " << chosen.algorithmId << ", status " << algorithm->status() << "\n";
		DataModel model;
		model.add(algorithm->takeOutput());
		Stream* stream = nullptr;
		for (int i = 0; i < model.size() && !stream; ++i)
			stream = dynamic_cast<Stream*>(model.item(i));
		if (!stream)
			return fail("the algorithm made no stream", 3);
		std::cout << "stream: " << stream->name() << " (data kind " << stream->kind() << ")\n" << std::flush;

		std::mutex printing;
		std::atomic<long> received{0};
		const auto started = std::chrono::steady_clock::now();
		auto connection = stream->dataSignal.connect([&](std::shared_ptr<const StreamData> data) {
			if (!data)
				return;
			const long n = ++received;
			if (frames >= 0 && n > static_cast<long>(frames))
				return;
			std::lock_guard<std::mutex> lock(printing);
			std::cout << "sample " << n << ": " << sampleText(*data) << "\n" << std::flush;
		});

		// A source that is still being discovered (TF, a camera coming up) may refuse the first
		// starts; each further attempt follows a second later.
		bool startResult = false;
		for (int attempt = 1; !startResult && attempt <= static_cast<int>(attempts); ++attempt)
		{
			if (attempt > 1)
			{
				std::cout << "start attempt " << attempt << "\n" << std::flush;
				MainThread::waitAndProcess(1000);
			}
			if (!settle(stream->startAsync(), std::chrono::seconds(30), startResult))
				return fail("the stream did not finish starting within 30 s", 4);
		}
		{
			std::lock_guard<std::mutex> lock(printing);
			std::cout << (startResult ? "started" : "start failed") << " (state " << stream->currentState() << ")\n" << std::flush;
		}
		int result = startResult ? 0 : 4;
		if (startResult)
		{
			const auto end = started + std::chrono::duration<double>(seconds);
			while (std::chrono::steady_clock::now() < end && (frames < 0 || received < static_cast<long>(frames)))
				MainThread::waitAndProcess(20);
		}
		connection->disconnect();
		const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		const long total = frames >= 0 ? std::min(received.load(), static_cast<long>(frames)) : received.load();
		bool closed = false;
		settle(stream->closeAsync(), std::chrono::seconds(30), closed);
		char summary[128];
		std::snprintf(summary, sizeof summary, "samples: %ld in %.2f s", total, elapsed);
		std::cout << summary << "\n";
		if (result == 0 && frames >= 0 && total < static_cast<long>(frames))
			result = 5;
		return result;
	}
}
