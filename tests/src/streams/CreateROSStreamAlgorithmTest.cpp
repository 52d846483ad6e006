// The stream-kind registry and the create-stream algorithm, on stand-in kinds whose streams
// are plain host streams, so that creation, start and forwarding are seen without ROS.

#include "streams/CreateROSStreamAlgorithm.h"
#include "streams/ROSStreamFactory.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/OutStream.h>
#include <Tessaryn/Streams/StreamData.h>
#include <Tessaryn/Streams/TrackingStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace std::chrono_literals;

namespace
{
	// An output connection that reports success for every call, so out streams can be opened and
	// sent data with nothing behind them. The single global instance is shared by every
	// FakeOutStream.
	struct SilentConnection : OutputConnection
	{
		bool openConnection() override { return true; }
		bool closeConnection() override { return true; }
		bool isConnected() const override { return true; }
		bool isCompatible(Data::Kind) const override { return true; }
	} g_connection;

	// Counts sendStreamData calls made on an out stream whose destructor has already run. The
	// forwarding test expects this count to stay 0.
	std::atomic<int> g_callsAfterDestruction{0};

	// An input stream with one configurable text, like the topic streams.
	class FakeInStream : public ImageStream
	{
	public:
		explicit FakeInStream(const std::string& name) : ImageStream(name) {}
		// Closes the stream and waits for the close to finish before its members are destroyed.
		~FakeInStream() override { closeAsync().get(); }
		Parameter<std::string> topicName{"topicName", "", this};
	};

	// An output stream that counts what it is sent, into memory it owns.
	class FakeOutStream : public OutStream
	{
	public:
		explicit FakeOutStream(const std::string& name) : OutStream(g_connection, name), m_count(std::make_unique<std::atomic<int>>(0)) {}
		// m_gone is set only after the close has completed. Any later sendStreamData call bumps
		// g_callsAfterDestruction before touching the counter.
		~FakeOutStream() override
		{
			closeAsync().get();
			m_gone = true;
		}
		void sendStreamData(const std::shared_ptr<const StreamData>&) const override
		{
			if (m_gone)
				++g_callsAfterDestruction;
			++*m_count;
		}
		int received() const { return *m_count; }
		// The parameter names match the schema keys of the image kind, so configured values land
		// in these members.
		Parameter<std::string> topicName{"topicName", "", this};
		Parameter<std::string> parentTfFrame{"parentTfFrame", "", this};

	private:
		std::unique_ptr<std::atomic<int>> m_count;
		std::atomic<bool> m_gone{false};
	};

	// Built for the Tf kind in both directions. As a TrackingStream it is no out stream, so it
	// cannot forward a source, and the input-only test relies on this.
	class FakeTfStream : public TrackingStream
	{
	public:
		explicit FakeTfStream(const std::string& name) : TrackingStream(name) {}
	};
}

namespace Tessaryn::ROS
{
	// The fixed names the factory gives created streams, seen as name() after creation whatever
	// the properties say.
	template <>
	struct ROSStreamDefaultName<FakeInStream>
	{
		static std::string value() { return "Fake In"; }
	};
	template <>
	struct ROSStreamDefaultName<FakeOutStream>
	{
		static std::string value() { return "Fake Out"; }
	};
	template <>
	struct ROSStreamDefaultName<FakeTfStream>
	{
		static std::string value() { return "Fake Tf"; }
	};
}

namespace
{
	// The order in which these kinds are registered is the order in which the factory and the
	// algorithm list them.
	const std::string ImageKind = "Fake Image";
	const std::string TfKind = "Fake Tf Kind";
	const std::string RefusingKind = "Fake Refusing";

	// The factory is a process-wide singleton and the tests depend on the registration order, so
	// the kinds are registered only once and later calls return at once.
	void registerFakeKinds()
	{
		static bool done = false;
		if (done)
			return;
		done = true;
		auto& factory = ROSStreamFactory::getInstance();
		ROSStreamBlueprint image;
		image.name = ImageKind;
		// Both directions get topicName, and output alone also gets parentTfFrame with the default
		// world. The schema ignores the previous properties passed as its second argument.
		image.streamCreationProperties = [](bool isInput, const std::optional<Properties>&) {
			Properties p;
			p.setParam("topicName", std::string());
			p.setParamType("topicName", 9);
			if (!isInput)
				p.setParam("parentTfFrame", std::string("world"));
			return p;
		};
		image.supportsOutput = [](Stream* s) { return dynamic_cast<ImageStream*>(s) != nullptr; };
		// createAndConfigureStream builds a FakeInStream or a FakeOutStream depending on isInput,
		// and applies the properties to it.
		image.createStream = [](bool isInput, const Properties& p) { return createAndConfigureStream<FakeInStream, FakeOutStream>(p, isInput); };
		EXPECT_FALSE(factory.registerBlueprint(std::move(image)));

		// Builds an input stream whatever the direction, accepts every image stream as source.
		ROSStreamBlueprint tf;
		tf.name = TfKind;
		tf.streamCreationProperties = [](bool, const std::optional<Properties>&) { return Properties(); };
		tf.supportsOutput = [](Stream* s) { return dynamic_cast<ImageStream*>(s) != nullptr; };
		tf.createStream = [](bool, const Properties& p) { return createAndConfigureStream<FakeTfStream>(p); };
		factory.registerBlueprint(std::move(tf));

		ROSStreamBlueprint refusing;
		refusing.name = RefusingKind;
		refusing.streamCreationProperties = [](bool, const std::optional<Properties>&) { return Properties(); };
		// This kind supports no source, and its createStream returns a null stream, so compute in
		// input mode ends with status 1.
		refusing.supportsOutput = [](Stream*) { return false; };
		refusing.createStream = [](bool, const Properties&) { return std::unique_ptr<Stream>(); };
		factory.registerBlueprint(std::move(refusing));
	}

	class CreateROSStream : public ::testing::Test
	{
	protected:
		// Every test sees the kinds registered, whichever test runs first.
		void SetUp() override { registerFakeKinds(); }
	};

	// Polls every 1 ms for up to 5 s and returns false on timeout without making a final check.
	bool waitFor(const std::function<bool()>& condition)
	{
		const auto end = std::chrono::steady_clock::now() + 5s;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > end)
				return false;
			std::this_thread::sleep_for(1ms);
		}
		return true;
	}

	std::optional<std::string> attribute(const ParameterBase& p, const std::string& key) { return p.attribute(key); }
}

// With nullptr every kind is listed. With a source, only the kinds whose supportsOutput accepts it
// are listed: the image stream passes the Image and Tf kinds, the tracking stream passes none.
TEST_F(CreateROSStream, FactoryListsKindsInRegistrationOrderAndByOutputTest)
{
	auto& factory = ROSStreamFactory::getInstance();
	EXPECT_EQ(factory.supportedROSStreams(nullptr), (std::vector<std::string>{ImageKind, TfKind, RefusingKind}));
	ImageStream image("source");
	TrackingStream tracking("other");
	EXPECT_EQ(factory.supportedROSStreams(&image), (std::vector<std::string>{ImageKind, TfKind}));
	EXPECT_TRUE(factory.supportedROSStreams(&tracking).empty());

	EXPECT_FALSE(factory.getBlueprint("unknown"));
	EXPECT_FALSE(factory.streamCreationProperties("unknown", true));
	EXPECT_EQ(factory.createStream("unknown", true, Properties()), nullptr);
	Stream any;
	EXPECT_EQ(factory.createCustomControlWidget(any, ImageKind, nullptr), nullptr) << "no kind sets a custom widget";
	ASSERT_TRUE(factory.getBlueprint(ImageKind));
	EXPECT_EQ(factory.getBlueprint(ImageKind)->name, ImageKind);
}

// The same Properties feed both directions. Each created stream keeps its fixed default name and
// takes the values its own parameters name.
TEST_F(CreateROSStream, CreatedStreamsTakeTheirFixedNameAndTheConfiguredValues)
{
	Properties p;
	p.setParam("topicName", std::string("/camera"));
	p.setParam("parentTfFrame", std::string("base"));
	auto in = ROSStreamFactory::getInstance().createStream(ImageKind, true, p);
	auto out = ROSStreamFactory::getInstance().createStream(ImageKind, false, p);
	auto* fakeIn = dynamic_cast<FakeInStream*>(in.get());
	auto* fakeOut = dynamic_cast<FakeOutStream*>(out.get());
	ASSERT_TRUE(fakeIn && fakeOut);
	EXPECT_EQ(fakeIn->name(), "Fake In");
	EXPECT_EQ(fakeIn->topicName.value(), "/camera");
	EXPECT_EQ(fakeOut->name(), "Fake Out");
	EXPECT_EQ(fakeOut->parentTfFrame.value(), "base");
}

// Without a source the algorithm is in input mode and selects the first registered kind, even
// though p_streamType's default is empty. The values and keys attributes both list every kind,
// comma-joined in registration order.
TEST_F(CreateROSStream, InputModeOffersEveryKindAndStartsWithTheFirst)
{
	CreateROSStreamAlgorithm algorithm(nullptr);
	EXPECT_TRUE(algorithm.isInput());
	EXPECT_EQ(algorithm.p_streamType.value(), ImageKind);
	EXPECT_EQ(algorithm.p_streamType.defaultValue(), "");
	EXPECT_EQ(algorithm.p_streamType.type(), 9);
	EXPECT_EQ(algorithm.p_streamType.label(), "ROS Stream Type");
	EXPECT_EQ(algorithm.p_start.label(), "Start");
	const std::string all = ImageKind + "," + TfKind + "," + RefusingKind;
	EXPECT_EQ(attribute(algorithm.p_streamType, "values"), all);
	EXPECT_EQ(attribute(algorithm.p_streamType, "keys"), all);
	EXPECT_EQ(algorithm.streamProperties().name(), "Stream Properties");
	// The stream properties hold the image kind's input schema, which has topicName only.
	EXPECT_EQ(algorithm.streamProperties().paramNames(), std::vector<std::string>{"topicName"});

	// Another kind replaces the stream properties by its schema; an unknown one empties them.
	algorithm.p_streamType.setValue(TfKind);
	EXPECT_TRUE(algorithm.streamProperties().empty());
	EXPECT_EQ(algorithm.streamProperties().name(), "Stream Properties");
	algorithm.p_streamType.setValue("no such kind");
	EXPECT_TRUE(algorithm.streamProperties().empty());
}

// Over an image stream the refusing kind drops out of the choices, and the output schema adds
// parentTfFrame.
TEST_F(CreateROSStream, OutputModeOffersOnlyTheKindsThatForwardTheSource)
{
	ImageStream image("source");
	CreateROSStreamAlgorithm overImage(&image);
	EXPECT_FALSE(overImage.isInput());
	EXPECT_EQ(attribute(overImage.p_streamType, "values"), ImageKind + "," + TfKind);
	EXPECT_EQ(overImage.streamProperties().paramNames(), (std::vector<std::string>{"topicName", "parentTfFrame"}));

	TrackingStream tracking("tracking");
	// Over a tracking stream nothing is offered: the type stays empty and there is no values
	// attribute. compute then fails with status 1 and logs one error under the
	// CreateRobotStreamWidget category.
	CreateROSStreamAlgorithm overTracking(&tracking);
	EXPECT_EQ(overTracking.p_streamType.value(), "");
	EXPECT_FALSE(attribute(overTracking.p_streamType, "values"));
	EXPECT_TRUE(overTracking.streamProperties().empty());
	Log::CapturingSink log;
	overTracking.compute();
	EXPECT_EQ(overTracking.status(), 1);
	ASSERT_EQ(log.count("Could not create ROS stream", Log::Error), 1u);
	EXPECT_EQ(log.find("Could not create ROS stream")[0].category, "CreateRobotStreamWidget");
	EXPECT_TRUE(overTracking.takeOutput().empty());
}

// With start false the created stream stays Closed. With start true the stream is started, and
// waitFor polls because it reaches Running only some time after compute returns.
TEST_F(CreateROSStream, ComputeCreatesAndOptionallyStartsTheStream)
{
	for (bool start : {false, true})
	{
		SCOPED_TRACE(start ? "start" : "no start");
		CreateROSStreamAlgorithm algorithm(nullptr);
		Properties config;
		config.setParam("start", start);
		algorithm.configure(&config);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 0);
		OwningDataList output = algorithm.takeOutput();
		ASSERT_EQ(output.size(), 1);
		auto* stream = dynamic_cast<Stream*>(output.getItem(0));
		ASSERT_TRUE(stream);
		if (start)
			EXPECT_TRUE(waitFor([&] { return stream->currentState() == Stream::Running; }));
		else
			EXPECT_EQ(stream->currentState(), Stream::Closed);
		// takeOutput hands the list over, so a second call after the same compute returns nothing.
		EXPECT_TRUE(algorithm.takeOutput().empty()) << "the output is handed out once";
	}
}

TEST_F(CreateROSStream, AKindThatRefusesItsPropertiesGivesStatusOneAndNoOutput)
{
	CreateROSStreamAlgorithm algorithm(nullptr);
	algorithm.p_streamType.setValue(RefusingKind);
	Log::CapturingSink log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_EQ(log.count("Could not create ROS stream"), 1u);
	EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(CreateROSStream, ConfigurationRestoresKindStartAndStreamPropertiesEvenAcrossAKindChange)
{
	// Switching to Tf and back to Image makes a kind change before configure runs. configure then
	// restores start and the nested Stream Properties entry.
	CreateROSStreamAlgorithm original(nullptr);
	original.p_streamType.setValue(TfKind);
	original.p_streamType.setValue(ImageKind);
	Properties config;
	config.setParam("start", false);
	config.addSubProperties("Stream Properties")->setParam("topicName", std::string("/restored"));
	original.configure(&config);
	EXPECT_EQ(original.streamProperties().paramText("topicName"), "/restored");

	Properties saved;
	// Saving must write the Stream Properties entry as a nested block so that configure can find
	// it again.
	original.configuration(&saved);
	ASSERT_NE(saved.subProperties("Stream Properties"), nullptr);

	// A new algorithm on another kind: the kind change resets, the saved entry then wins.
	CreateROSStreamAlgorithm restored(nullptr);
	restored.p_streamType.setValue(TfKind);
	restored.configure(&saved);
	EXPECT_EQ(restored.p_streamType.value(), ImageKind);
	EXPECT_FALSE(restored.p_start.value());
	EXPECT_EQ(restored.streamProperties().paramText("topicName"), "/restored");
	EXPECT_EQ(restored.streamProperties().name(), "Stream Properties");
}

TEST_F(CreateROSStream, OutputModeWithAnInputOnlyKindGivesStatusOneAndNoOutput)
{
	ImageStream image("source");
	CreateROSStreamAlgorithm algorithm(&image);
	// The Tf kind accepts image sources in supportsOutput but builds an input stream, so compute
	// cannot forward the source and logs 'Unable to forward output stream'.
	algorithm.p_streamType.setValue(TfKind);
	Log::CapturingSink log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_EQ(log.count("Unable to forward output stream", Log::Error), 1u);
	EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(CreateROSStream, OutputModeForwardsTheSourceAndNeverCallsADeletedEnd)
{
	auto source = std::make_unique<ImageStream>("source");
	auto algorithm = std::make_unique<CreateROSStreamAlgorithm>(source.get());
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), 0);
	// extractFirst moves the out stream out of the owning list, so the test owns it and can delete
	// it while the algorithm keeps forwarding.
	std::unique_ptr<FakeOutStream> out = algorithm->takeOutput().extractFirst<FakeOutStream>();
	ASSERT_TRUE(out);
	// One emitted frame reaches the out stream exactly once through the algorithm's forwarder.
	source->dataSignal.emitSignal(std::make_shared<StreamData>(source.get()));
	EXPECT_EQ(out->received(), 1);

	// The out stream is deleted (from the data model) while the source emits on another
	// thread and the algorithm, with its forwarder, lives on.
	g_callsAfterDestruction = 0;
	std::atomic<bool> done{false};
	std::thread emitter([&] {
		while (!done)
			source->dataSignal.emitSignal(std::make_shared<StreamData>(source.get()));
	});
	// Waits until forwarding is running on the emitter thread, then destroys the out stream while
	// emits continue. Five more milliseconds of emitting give any late call a chance to show up in
	// g_callsAfterDestruction.
	ASSERT_TRUE(waitFor([&] { return out->received() > 5; }));
	out.reset();
	std::this_thread::sleep_for(5ms);
	done = true;
	emitter.join();
	EXPECT_EQ(g_callsAfterDestruction.load(), 0);

	// Then the source goes: a later compute cannot forward it and says so.
	source.reset();
	Log::CapturingSink log;
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 1);
	EXPECT_TRUE(algorithm->takeOutput().empty());
	EXPECT_EQ(log.count("Unable to forward output stream"), 1u);
	// The algorithm is destroyed last, after the source it was built on.
	algorithm.reset();
}

TEST_F(CreateROSStream, ComputingTwiceFeedsOnlyTheSecondOutStream)
{
	ImageStream source("source");
	CreateROSStreamAlgorithm algorithm(&source);
	algorithm.compute();
	auto first = algorithm.takeOutput().extractFirst<FakeOutStream>();
	// The second compute moves the forwarding over to the new out stream, so one emit reaches only
	// the second stream.
	algorithm.compute();
	auto second = algorithm.takeOutput().extractFirst<FakeOutStream>();
	ASSERT_TRUE(first && second);
	source.dataSignal.emitSignal(std::make_shared<StreamData>(&source));
	EXPECT_EQ(first->received(), 0);
	EXPECT_EQ(second->received(), 1);
}

// Each createCompatible judges the data list. A null out pointer only asks whether the list is
// accepted; a non-null one also receives a new algorithm that the caller owns.
TEST_F(CreateROSStream, RegistrationsAcceptTheirDataAndCreateThePlainAlgorithm)
{
	ImageStream stream("s");
	TrackingStream other("t");
	struct Case
	{
		const char* what;
		bool (*test)(const DataList&, Algorithm**);
		DataList data;
		bool accepted;
		Stream* source;
	};
	// The base registration accepts nothing, the input registration wants an empty list, and the
	// output registration wants exactly one stream, which becomes the algorithm's source.
	const std::vector<Case> cases = {
		{"base, empty list", &CreateROSStreamAlgorithm::createCompatible, DataList{}, false, nullptr},
		{"input, empty list", &CreateInputROSStreamAlgorithm::createCompatible, DataList{}, true, nullptr},
		{"input, one stream", &CreateInputROSStreamAlgorithm::createCompatible, DataList{&stream}, false, nullptr},
		{"output, one stream", &CreateOutputROSStreamAlgorithm::createCompatible, DataList{&stream}, true, &stream},
		{"output, empty list", &CreateOutputROSStreamAlgorithm::createCompatible, DataList{}, false, nullptr},
		{"output, two streams", &CreateOutputROSStreamAlgorithm::createCompatible, DataList{&stream, &other}, false, nullptr},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.test(c.data, nullptr), c.accepted);
		Algorithm* out = nullptr;
		EXPECT_EQ(c.test(c.data, &out), c.accepted);
		// Ownership is taken at once, so every accepted case frees the algorithm it created.
		std::unique_ptr<Algorithm> owned(out);
		EXPECT_EQ(owned != nullptr, c.accepted);
		if (auto* created = dynamic_cast<CreateROSStreamAlgorithm*>(owned.get()))
		{
			// The input and output registrations create plain CreateROSStreamAlgorithm objects,
			// not objects of their own classes.
			EXPECT_EQ(typeid(*created), typeid(CreateROSStreamAlgorithm));
			EXPECT_EQ(created->source(), c.source);
		}
	}
}
