#include "StreamCommand.h"

#include "AlgorithmArguments.h"
#include "ClosedOutput.h"
#include "Interrupts.h"
#include "IoArguments.h"
#include "LoggedErrors.h"
#include "StreamRecording.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/ParameterBase.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Streams/Stream.h>
#include <Tessaryn/Streams/StreamData.h>
#include <Tessaryn/Util/DateTime.h>

#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/OutStream.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace Tessaryn::HostApp
{
	namespace
	{
		std::string imageText(const SharedImage* image)
		{
			return image && image->mem() ? imageSizeText(*image->mem()) : "none";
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
				out << ", colour (" << imageText(frame->colorImage().get()) << "), depth (" << imageText(frame->depthImage().get()) << "), camera pose "
					<< translationText(frame->cameraPose());
			else if (auto* images = dynamic_cast<const ImageStreamData*>(&data))
			{
				out << ", " << images->images().size() << " image(s)";
				for (const auto& image : images->images())
					out << " (" << imageText(image.get()) << ")";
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
				return used == text.size() && out >= 0 && std::isfinite(out);
			}
			catch (const std::exception&)
			{
				return false;
			}
		}

		bool readWholeNumber(const std::string& text, double& out)
		{
			return text.find_first_not_of("0123456789") == std::string::npos && readNumber(text, out) && out == std::floor(out);
		}

		// Waits for a transition without blocking forever on a stream that hangs; false when it
		// did not finish in time or the command was interrupted meanwhile.
		bool settle(std::future<bool> future, std::chrono::milliseconds limit, bool& result, bool interruptible = true)
		{
			const auto end = std::chrono::steady_clock::now() + limit;
			while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
			{
				MainThread::processPending();
				if (std::chrono::steady_clock::now() > end || (interruptible && InterruptWatch::interrupted()))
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
		/// An output stream fed with the data of a stream of the command line.
		struct Relay
		{
			std::string kind;
			std::vector<std::string> keyValues;
			// The model owns the output stream; the algorithm (which owns the forwarder into it)
			// goes first.
			DataModel model;
			std::unique_ptr<Algorithm> algorithm;
			Stream* stream = nullptr;
		};

		/// One stream of the command line: its kind and KEY=VALUE arguments, and once made the
		/// algorithm, the model that owns the stream, what it received and where it is relayed.
		struct StreamRun
		{
			std::string kind;
			std::vector<std::string> keyValues;
			std::unique_ptr<Algorithm> algorithm;
			DataModel model;
			Stream* stream = nullptr;
			// The topic (or frames) the stream reads: names its lines and what is saved of it.
			std::string label;
			std::shared_ptr<SignalConnection> connection;
			std::atomic<long> received{0};
			// Its start succeeded: a stream whose start a stop signal cut short did not stop by itself.
			bool started = false;
			std::vector<std::unique_ptr<Relay>> relays;
		};

		/// Creates the algorithm that offers `kind` for `data`, sets the kind and the arguments,
		/// computes it and returns the stream it made (owned by `model`); an empty text on
		/// success, else why not (with `code`).
		std::string makeStreamOf(const std::string& kind, const std::vector<std::string>& keyValues, const DataList& data, const std::string& algorithmId,
			std::unique_ptr<Algorithm>& algorithmOut, DataModel& model, Stream*& streamOut, int& code)
		{
			Offer chosen;
			for (const auto& offer : offersOf(kind, data))
				if (algorithmId.empty() || offer.algorithmId == algorithmId)
				{
					chosen = offer;
					break;
				}
			code = 2;
			if (chosen.algorithmId.empty())
				return "no algorithm offers the stream kind '" + kind + "'" + (data.empty() ? "" : " for that stream") + " (see 'tessaryn-host stream --kinds')";
			algorithmOut = FactoryRegistry::get().instantiateAlgorithm(chosen.algorithmId, data);
			code = 1;
			if (!algorithmOut)
				return "algorithm '" + chosen.algorithmId + "' cannot be created";
			Algorithm& algorithm = *algorithmOut;

			// The kind first (it may replace the algorithm's sub-properties), then the rest.
			Properties kindChoice;
			kindChoice.setParamText(chosen.parameter, kind, PropertiesDetail::Enum);
			algorithm.configure(&kindChoice);
			// This command starts the stream itself, to report how the start went.
			bool userSetStart = false;
			for (const auto& kv : keyValues)
				userSetStart = userSetStart || kv.rfind("start=", 0) == 0;
			if (ParameterBase* start = algorithm.parameter("start"); start && start->type() == PropertiesDetail::Bool && !userSetStart)
				start->setValueText("false");
			code = 2;
			if (const std::string error = applyArguments(algorithm, keyValues); !error.empty())
				return (error.rfind("has no", 0) == 0 ? "algorithm '" + chosen.algorithmId + "' " : std::string()) + error;

			algorithm.compute();
			MainThread::processPending();
			std::cout << "algorithm: " << chosen.algorithmId << ", status " << algorithm.status() << "\n";
			model.add(algorithm.takeOutput());
			for (int i = 0; i < model.size() && !streamOut; ++i)
				streamOut = dynamic_cast<Stream*>(model.item(i));
			code = 3;
			if (!streamOut)
			{
				const auto errors = loggedErrors();
				return "the algorithm made no stream" + (errors.empty() ? std::string() : ": " + errors.back());
			}
			return {};
		}

		/// What names a stream's lines and saved data: its topic, or for a stream of TF frames
		/// the tracked frame, else the stream's name.
		std::string labelOf(const Stream& stream)
		{
			Properties p;
			stream.configuration(&p);
			auto text = [&p](const std::string& name) { return p.paramText(name).value_or(""); };
			for (const char* name : {"topicName", "colorImageTopicName", "tfDestinationFrame"})
				if (!text(name).empty())
					return text(name);
			for (const auto& e : p.params())
				if (e.name.size() > 9 && e.name.compare(e.name.size() - 9, 9, "TopicName") == 0 && !e.value.empty())
					return e.value;
			return stream.name();
		}

		/// Adds the value of a topic entry (`topicName`, `...TopicName`) to `topics` as an absolute
		/// name (the streams' nodes live in "/").
		void addTopic(const std::string& name, const std::string& value, std::set<std::string>& topics)
		{
			const bool topic = name == "topicName" || (name.size() > 9 && name.compare(name.size() - 9, 9, "TopicName") == 0);
			if (topic && !value.empty())
				topics.insert(value[0] == '/' || value[0] == '~' ? value : "/" + value);
		}

		/// The topics a stream reads or writes.
		std::set<std::string> topicsOf(const Stream& stream)
		{
			Properties p;
			stream.configuration(&p);
			std::set<std::string> topics;
			for (const auto& e : p.params())
				addTopic(e.name, e.value, topics);
			return topics;
		}

		/// The topics that KEY=VALUE arguments name.
		std::set<std::string> topicsIn(const std::vector<std::string>& keyValues)
		{
			std::set<std::string> topics;
			for (const auto& kv : keyValues)
				if (const auto eq = kv.find('='); eq != std::string::npos)
					addTopic(kv.substr(0, eq), kv.substr(eq + 1), topics);
			return topics;
		}

		/// Every kind on offer with its properties: input kinds, then the kinds that relay an
		/// image or a tracking stream.
		void listKinds()
		{
			auto print = [](const Offer& offer, const DataList& data) {
				std::cout << offer.choice << "\t" << offer.algorithmId << "\t" << offer.parameter << "\n";
				auto algorithm = FactoryRegistry::get().instantiateAlgorithm(offer.algorithmId, data);
				if (!algorithm)
					return;
				Properties kindChoice;
				kindChoice.setParamText(offer.parameter, offer.choice, PropertiesDetail::Enum);
				algorithm->configure(&kindChoice);
				Properties config;
				algorithm->configuration(&config);
				for (const Properties* sub : config.subPropertiesList())
					std::cout << describeKeys(*sub, "    ");
			};
			std::cout << "stream kinds (stream KIND [KEY=VALUE ...]):\n";
			for (const auto& offer : offersOf("", DataList()))
				print(offer, DataList());
			ImageStream images("images");
			TrackingStream poses("poses");
			std::set<std::string> seen;
			for (Stream* source : std::initializer_list<Stream*>{&images, &poses})
				for (const auto& offer : offersOf("", DataList({source})))
					if (seen.insert(offer.algorithmId + "\t" + offer.choice).second)
					{
						if (seen.size() == 1)
							std::cout << "relay kinds (... --relay KIND [KEY=VALUE ...]):\n";
						print(offer, DataList({source}));
					}
		}

		/// "LABEL: the stream stopped: REASON" for the first started stream that left its running
		/// state by itself, the reason being the last errors logged since `errorsBefore`; else empty.
		std::string stoppedStreamNote(const std::vector<std::unique_ptr<StreamRun>>& runs, size_t errorsBefore)
		{
			for (const auto& run : runs)
			{
				const Stream::State state = run->stream->currentState();
				if (!run->started || state == Stream::Starting || state == Stream::Running)
					continue;
				// The stop is the last thing logged, after what caused it.
				const auto errors = loggedErrors();
				std::string reason;
				for (size_t k = std::max(errorsBefore, errors.size() < 2 ? size_t(0) : errors.size() - 2); k < errors.size(); ++k)
					reason += (reason.empty() ? "" : "; ") + errors[k];
				return run->label + ": the stream stopped: " + (reason.empty() ? std::string("no reason given") : reason);
			}
			return {};
		}

		/// Whether `text` names `name` (a topic or a frame) as a whole, not as the start or the
		/// end of a longer name: "/cam" is not named by "Topic /cam2 ..." or "/cam/info".
		bool mentions(const std::string& text, const std::string& name)
		{
			auto partOfName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/' || c == '~' || c == '-'; };
			for (size_t at = text.find(name); !name.empty() && at != std::string::npos; at = text.find(name, at + 1))
			{
				const size_t end = at + name.size();
				if ((at == 0 || !partOfName(text[at - 1])) && (end == text.size() || !partOfName(text[end])))
					return true;
			}
			return false;
		}

		/// The last warning or error that names the stream of `run`, or else the last one that
		/// names no stream of the command: what another stream logged is not blamed on it.
		std::string lastProblemOf(const StreamRun& run, const std::vector<std::unique_ptr<StreamRun>>& runs)
		{
			const auto problems = loggedErrors(Log::Warning);
			for (auto it = problems.rbegin(); it != problems.rend(); ++it)
				if (mentions(*it, run.label))
					return *it;
			for (auto it = problems.rbegin(); it != problems.rend(); ++it)
				if (std::none_of(runs.begin(), runs.end(), [&](const auto& other) { return mentions(*it, other->label); }))
					return *it;
			return {};
		}

		const char* const kStreamUsage =
			"usage: tessaryn-host stream KIND [KEY=VALUE ...] [--config FILE] [--relay KIND [KEY=VALUE ...]]...\n"
			"                            [--and KIND [KEY=VALUE ...] ...]... [--frames N] [--seconds S]\n"
			"                            [--start-attempts A] [--algorithm ID] [--save ID LOCATION [--save-buffer MIB]]\n"
			"       tessaryn-host stream --kinds\n"
			"Creates streams of those kinds, starts them and prints every sample they emit, each line\n"
			"led by the stream's topic (or tracked TF frame), until each stream gave N samples, S\n"
			"seconds (default 10) passed, a stream stopped on its own (it says why), or Ctrl-C.\n"
			"--relay republishes the stream before it through an output stream of KIND; --save hands\n"
			"each sample to the IO algorithm ID as it arrives (one topic per stream), also when a\n"
			"stream falls short or after Ctrl-C; a sample line is printed once the sample is saved.\n"
			"Samples wait to be written in a buffer of --save-buffer MiB (default 256), so that a\n"
			"write that waits (a locked file, a slow disk) costs no sample; what does not fit is\n"
			"dropped, said when it starts and named per topic at the end. --config reads KEY=VALUE\n"
			"lines for the stream (or relay) before it. --kinds lists the kinds and their properties.\n"
			"exit codes: 0 done, 2 wrong arguments or save target, 3 no stream made, 4 a stream did not\n"
			"start, 5 a stream stopped on its own or gave fewer than N samples or none, 6 saving failed\n"
			"or dropped samples (the bag is finished with what was saved)\n";
	}

	int streamCommand(const std::vector<std::string>& args)
	{
		std::vector<std::unique_ptr<StreamRun>> runs;
		runs.push_back(std::make_unique<StreamRun>());
		Relay* relay = nullptr;
		std::string algorithmId, saveId, saveLocation;
		double frames = -1, seconds = 10, attempts = 1, bufferMib = -1;
		bool kinds = false;
		for (size_t i = 1; i < args.size(); ++i)
		{
			const std::string& a = args[i];
			const bool hasValue = i + 1 < args.size();
			std::vector<std::string>& keyValues = relay ? relay->keyValues : runs.back()->keyValues;
			if (a == "--help" || a == "-h")
			{
				std::cout << kStreamUsage;
				return 0;
			}
			if (a == "--kinds")
				kinds = true;
			else if (a == "--and")
			{
				runs.push_back(std::make_unique<StreamRun>());
				relay = nullptr;
			}
			else if (a == "--relay" && hasValue && args[i + 1].rfind("--", 0) != 0)
			{
				runs.back()->relays.push_back(std::make_unique<Relay>());
				relay = runs.back()->relays.back().get();
				relay->kind = args[++i];
			}
			else if (a == "--config" && hasValue)
			{
				if (const std::string error = readArgumentFile(args[++i], keyValues); !error.empty())
					return fail(error, 2);
			}
			else if (a == "--frames" && hasValue)
			{
				if (!readWholeNumber(args[++i], frames))
					return fail("--frames needs a whole number", 2);
			}
			else if (a == "--seconds" && hasValue)
			{
				if (!readNumber(args[++i], seconds))
					return fail("--seconds needs a number", 2);
			}
			else if (a == "--start-attempts" && hasValue)
			{
				if (!readWholeNumber(args[++i], attempts) || attempts < 1)
					return fail("--start-attempts needs a whole number of at least 1", 2);
			}
			else if (a == "--algorithm" && hasValue)
				algorithmId = args[++i];
			else if (a == "--save" && i + 2 < args.size())
			{
				saveId = args[++i];
				saveLocation = args[++i];
			}
			else if (a == "--save-buffer" && hasValue)
			{
				if (!readWholeNumber(args[++i], bufferMib) || bufferMib < 1 || bufferMib > 1048576)
					return fail("--save-buffer needs a whole number of MiB from 1 to 1048576", 2);
			}
			else if (a.rfind("--", 0) == 0)
				return fail("unknown or incomplete option '" + a + "'", 2);
			else if (isKeyValue(a))
				keyValues.push_back(a);
			else if (!relay && runs.back()->kind.empty())
				runs.back()->kind = a;
			else
				return fail("unexpected argument '" + a + "'", 2);
		}
		if (kinds)
		{
			listKinds();
			return 0;
		}
		for (const auto& run : runs)
			if (run->kind.empty())
			{
				std::cerr << kStreamUsage;
				return 2;
			}
		if (bufferMib >= 0 && saveId.empty())
			return fail("--save-buffer goes with --save", 2);
		if (!saveId.empty() && !FactoryRegistry::get().algorithmDescriptor(saveId))
			return fail("unknown algorithm '" + saveId + "' for --save (see 'tessaryn-host algorithms')", 2);

		for (auto& run : runs)
		{
			int code = 0;
			if (const std::string error = makeStreamOf(run->kind, run->keyValues, DataList(), algorithmId, run->algorithm, run->model, run->stream, code);
				!error.empty())
				return fail(error, code);
			run->label = labelOf(*run->stream);
			std::cout << "stream: " << run->stream->name() << " (" << dataKindName(run->stream->kind())
					  << (run->label == run->stream->name() ? std::string() : ", " + run->label) << ")\n"
					  << std::flush;
		}
		// A relay onto a topic that a stream of this run reads would feed itself what it
		// publishes, sample after sample, without end: refused before the relay is made (its
		// arguments) and once made (a topic it takes by default).
		std::set<std::string> read;
		for (const auto& run : runs)
			for (const auto& topic : topicsOf(*run->stream))
				read.insert(topic);
		auto loopOf = [&read](const std::set<std::string>& topics) {
			for (const auto& topic : topics)
				if (read.count(topic))
					return topic;
			return std::string();
		};
		const auto refuseLoop = [](const StreamRun& run, const std::string& topic) {
			return fail("relay of " + run.label + ": " + topic + " is read by a stream of this command; relaying onto it would loop", 2);
		};
		for (auto& run : runs)
			for (auto& r : run->relays)
				if (const std::string topic = loopOf(topicsIn(r->keyValues)); !topic.empty())
					return refuseLoop(*run, topic);
		for (auto& run : runs)
			for (auto& r : run->relays)
			{
				int code = 0;
				if (const std::string error = makeStreamOf(r->kind, r->keyValues, DataList({run->stream}), "", r->algorithm, r->model, r->stream, code);
					!error.empty())
					return fail("relay of " + run->label + ": " + error, code);
				if (!dynamic_cast<OutStream*>(r->stream))
					return fail("relay of " + run->label + ": the kind '" + r->kind + "' makes no output stream", 3);
				if (const std::string topic = loopOf(topicsOf(*r->stream)); !topic.empty())
					return refuseLoop(*run, topic);
				std::cout << "relay: " << run->label << " to " << labelOf(*r->stream) << " (" << r->stream->name() << ")\n" << std::flush;
			}
		// Two streams of one topic would be saved into one: tell them apart.
		std::map<std::string, int> uses;
		for (auto& run : runs)
			if (int n = ++uses[run->label]; n > 1)
				run->label += "_" + std::to_string(n);
		// From before the target is made, so that a stop signal finds it armed or not made.
		InterruptWatch interrupts;
		// A recording is not thrown away for want of a place to keep it: check that first.
		std::mutex printing;
		std::unique_ptr<StreamRecording> recording;
		if (!saveId.empty())
		{
			const size_t bufferBytes = bufferMib >= 0 ? static_cast<size_t>(bufferMib) << 20 : StreamRecording::kDefaultBufferBytes;
			recording = std::make_unique<StreamRecording>(saveId, saveLocation, bufferBytes, [&printing](const std::string& line, bool error) {
				std::lock_guard<std::mutex> lock(printing);
				if (error)
					std::cerr << "tessaryn-host: " << line << "\n" << std::flush;
				else
					std::cout << line << "\n" << std::flush;
				noteClosedOutput();
			});
			for (const auto& run : runs)
				recording->addStream(*run->stream, run->label);
			if (const std::string error = recording->prepare(); !error.empty())
				return fail(error, 2);
		}

		const size_t errorsBefore = loggedErrors().size();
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
				std::string line = r->label + " sample " + std::to_string(n) + ": " + sampleText(*data);
				// Only handed on: the recording says the line once the sample is saved, and
				// what it could not save in its summary. A write that waits holds up no stream.
				if (recording)
				{
					recording->record(*r->stream, *data, n, line);
					return;
				}
				std::lock_guard<std::mutex> lock(printing);
				std::cout << line << "\n" << std::flush;
				noteClosedOutput();
			});
		}

		// Output streams first, so that they publish from the first sample on. A source that
		// is still being discovered (TF, a camera coming up) may refuse the first starts; each
		// further attempt follows a second later.
		int result = 0;
		auto start = [&](Stream& stream, const std::string& label) {
			bool startResult = false;
			for (int attempt = 1; !startResult && attempt <= static_cast<int>(attempts) && !InterruptWatch::interrupted(); ++attempt)
			{
				if (attempt > 1)
				{
					std::cout << "start attempt " << attempt << "\n" << std::flush;
					// A stop signal meanwhile ends the attempts at once.
					for (int waited = 0; waited < 1000 && !InterruptWatch::interrupted(); waited += 20)
						MainThread::waitAndProcess(20);
					if (InterruptWatch::interrupted())
						break;
				}
				if (!settle(stream.startAsync(), std::chrono::seconds(30), startResult) && !InterruptWatch::interrupted())
				{
					std::cerr << "tessaryn-host: " << label << ": the stream did not finish starting within 30 s\n";
					break;
				}
			}
			std::lock_guard<std::mutex> lock(printing);
			std::cout << label << " " << (startResult ? "started" : "start failed") << " (" << streamStateName(stream.currentState()) << ")\n" << std::flush;
			if (!startResult && !InterruptWatch::interrupted())
				result = 4;
			return startResult;
		};
		for (auto& run : runs)
			for (auto& r : run->relays)
				if (result == 0)
					start(*r->stream, "relay to " + labelOf(*r->stream));
		for (auto& run : runs)
			if (result == 0)
				run->started = start(*run->stream, run->label);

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
			// A topic nobody publishes gives nothing: say so instead of waiting in silence, once
			// the streams ran for those seconds. The starts themselves may have used up the time
			// (a stream gives discovery a while before it chooses): then it is said at the end.
			const auto quietNote = std::chrono::steady_clock::now() + std::chrono::seconds(3);
			bool noted = false;
			const auto end = started + std::chrono::duration<double>(seconds);
			for (;;)
			{
				const auto now = std::chrono::steady_clock::now();
				// A stream that stopped by itself (input it cannot read) gives nothing more:
				// the command says why and ends, instead of waiting for samples that never come.
				if (const std::string stopped = stoppedStreamNote(runs, errorsBefore); !stopped.empty())
				{
					result = fail(stopped, 5);
					break;
				}
				if (!noted && (now > quietNote || (now >= end && now > started + std::chrono::seconds(3))) && !allDone() && !InterruptWatch::interrupted())
				{
					noted = true;
					// A stream that said why it gives nothing (images it cannot read) is heard.
					const auto errors = loggedErrors();
					auto saidWhy = [&](const std::string& label) {
						for (size_t k = errorsBefore; k < errors.size(); ++k)
							if (mentions(errors[k], label))
								return true;
						return false;
					};
					std::lock_guard<std::mutex> lock(printing);
					for (const auto& run : runs)
						if (run->received == 0 && !saidWhy(run->label))
							std::cout << run->label << ": no sample after 3 s; is anything publishing it? (see 'tessaryn-host topics')\n" << std::flush;
				}
				if (now >= end || allDone() || InterruptWatch::interrupted() || (recording && recording->failed()))
					break;
				MainThread::waitAndProcess(20);
			}
		}
		const bool interrupted = InterruptWatch::interrupted();
		if (interrupted)
			std::cout << "interrupted: stopping the streams\n" << std::flush;
		const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		// What a stream logs as it stops (a TF stream's transform never found) is part of why
		// it gave nothing. After a stop signal a stream may still be busy with its start (an
		// image stream waits for its publisher's discovery), which its close waits for: the
		// command then waits no longer than a moment for the closes.
		std::vector<std::future<bool>> closing;
		for (auto& run : runs)
		{
			run->connection->disconnect();
			closing.push_back(run->stream->closeAsync());
			for (auto& r : run->relays)
				closing.push_back(r->stream->closeAsync());
		}
		const auto closeBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
		bool closed = true;
		for (auto& future : closing)
		{
			const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(closeBy - std::chrono::steady_clock::now()), std::chrono::milliseconds(0));
			bool closedWell = false;
			closed = settle(std::move(future), InterruptWatch::interrupted() ? left : std::chrono::milliseconds(30000), closedWell, false) && closed;
		}
		for (auto& run : runs)
		{
			const long total = frames >= 0 ? std::min(run->received.load(), static_cast<long>(frames)) : run->received.load();
			char summary[128];
			std::snprintf(summary, sizeof summary, "samples: %ld in %.2f s", total, elapsed);
			std::cout << run->label << " " << summary << "\n";
			if (result == 0 && !interrupted && total == 0)
			{
				const std::string problem = lastProblemOf(*run, runs);
				result = fail(run->label + ": no sample received" + (problem.empty() ? std::string() : " (last logged: " + problem + ")"), 5);
			}
			else if (result == 0 && !interrupted && frames >= 0 && total < static_cast<long>(frames))
				result = fail(run->label + ": " + std::to_string(total) + " of " + std::to_string(static_cast<long>(frames)) + " samples", 5);
		}
		// What arrived is saved however the streams ended (a stream that fell short or did not
		// start keeps its code).
		if (recording)
			result = recording->finish(result, interrupted);
		noteClosedOutput();
		// The recording is finished: a start still running is not waited for.
		if (!closed && InterruptWatch::interrupted())
		{
			std::cout << std::flush;
			std::cerr << std::flush;
			std::fflush(nullptr);
			std::_Exit(result);
		}
		return result;
	}
}
