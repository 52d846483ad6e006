// A small plug-in with one plain and one input/output algorithm, for the host's end-to-end tests.
#include "PluginExports.h"

#include <Tessaryn/Algorithms/AlgorithmControllerFactory.h>
#include <Tessaryn/Algorithms/AlgorithmFactory.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Core/TessarynLibPlugin.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>
#include <Tessaryn/Data/TypedImage.h>
#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/StreamData.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace Tessaryn::Test
{
	// Takes no input and yields an image set named "frames" with count single-channel byte images,
	// plus a tracking sequence "poses" with one identity pose per image.
	class MakeImagesAlgorithm : public Algorithm
	{
	public:
		Parameter<int> count{"count", 2, this};
		Parameter<int> width{"width", 4, this};
		Parameter<bool> fail{"fail", false, this};

		// When out is null this only answers whether the data fits; nothing is allocated.
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new MakeImagesAlgorithm();
			return true;
		}

		void compute() override
		{
			// count 0 is allowed and gives an empty set and an empty sequence; a negative count, a
			// non-positive width or fail set gives Error and no output.
			if (fail || count < 0 || width <= 0)
			{
				setStatus(Error);
				return;
			}
			auto set = std::make_unique<SharedImageSet>();
			set->setName("frames");
			auto poses = std::make_unique<TrackingSequence>("poses");
			for (int i = 0; i < count; ++i)
			{
				auto image = MemImage::create(ImageDescriptor(PixelType::UByte, width, 3, 1, 1));
				// The first byte holds the frame index, so each image can be told apart after a
				// round trip.
				image->typedData<std::uint8_t>()[0] = static_cast<std::uint8_t>(i);
				set->add(std::move(image));
				// Images and poses share timestamps i * 0.5, so count 3 gives 0, 0.5 and 1.0 on
				// both.
				set->setTimestamp(i, i * 0.5);
				poses->add(Eigen::Matrix4d::Identity(), i * 0.5);
			}
			m_output.add(std::move(set));
			m_output.add(std::move(poses));
			setStatus(Success);
		}

		// Moves the list out, so a second call without a new compute returns whatever the
		// moved-from list holds.
		OwningDataList takeOutput() override { return std::move(m_output); }

	private:
		OwningDataList m_output;
	};

	// Accepts only an empty input list and succeeds without producing any data.
	class LoadAlgorithm : public IoAlgorithm
	{
	public:
		LoadAlgorithm() : IoAlgorithm(IoMode::Load, 0) {}
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new LoadAlgorithm();
			return true;
		}
		void compute() override { setStatus(Success); }
	};

	/// Saves image sets and tracking sequences as a text file at its location: one line
	/// "name: count" per item, in the order given.
	class SaveAlgorithm : public IoAlgorithm
	{
	public:
		explicit SaveAlgorithm(const DataList& data) : IoAlgorithm(IoMode::Save, 0), m_data(data) {}
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (data.empty())
				return false;
			// Every item must be an image set or a tracking sequence; a single item of another
			// type refuses the whole list.
			for (int i = 0; i < data.size(); ++i)
				if (!dynamic_cast<SharedImageSet*>(data.getItem(i)) && !dynamic_cast<TrackingSequence*>(data.getItem(i)))
					return false;
			if (out)
				*out = new SaveAlgorithm(data);
			return true;
		}
		void compute() override
		{
			std::ofstream file(location());
			for (int i = 0; i < m_data.size(); ++i)
			{
				const Data* d = m_data.getItem(i);
				const auto* images = dynamic_cast<const SharedImageSet*>(d);
				// The static_cast relies on createCompatible having admitted only those two types.
				// For example, a set "frames" of 2 images followed by "poses" of 2 poses writes
				// "frames: 2" then "poses: 2".
				file << d->name() << ": " << (images ? images->size() : static_cast<const TrackingSequence*>(d)->size()) << "\n";
			}
			// Error if the file at location() could not be opened or a write failed.
			setStatus(file ? Success : Error);
		}

	private:
		DataList m_data;
	};

	/// Emits `count` samples of one 2 x 1 image from a thread of its own once started; the
	/// device stamps are 1000, 2000, ... ms. Refuses to start when `broken`.
	class CounterStream : public ImageStream
	{
	public:
		CounterStream(int count, bool broken) : ImageStream("Counter"), m_count(count), m_broken(broken) {}
		// Waits for closeAsync so the worker thread is finished before m_thread is destroyed;
		// destroying a still joinable std::thread calls std::terminate.
		~CounterStream() override { closeAsync().get(); }

	protected:
		bool startImpl() override
		{
			if (m_broken)
				return false;
			// The thread captures this and emits all samples then ends. With count 2 the device
			// stamps are 1000 and 2000 and the arrival stamps 1005 and 2005.
			m_thread = std::thread([this] {
				for (int i = 1; i <= m_count; ++i)
				{
					auto data = std::make_shared<ImageStreamData>(this, std::make_shared<SharedImage>(UCharTypedImage::create(2, 1, 3)));
					data->setTimestampDevice(static_cast<std::uint64_t>(i) * 1000);
					data->setTimestampArrival(static_cast<std::uint64_t>(i) * 1000 + 5);
					dataSignal.emitSignal(data);
				}
			});
			return true;
		}
		bool stopImpl() override
		{
			// Joining waits until every sample has been emitted; the thread is never interrupted.
			if (m_thread.joinable())
				m_thread.join();
			return true;
		}

	private:
		int m_count;
		bool m_broken;
		std::thread m_thread;
	};

	/// Creates a stream of the kind chosen in "Stream Kind"; "Stream Properties" hold its count.
	class MakeStreamAlgorithm : public IoAlgorithm
	{
	public:
		MakeStreamAlgorithm() : IoAlgorithm(IoMode::Load, 0)
		{
			// Makes "Stream Kind" an enum parameter limited to the two listed values.
			kind.setType(PropertiesDetail::Enum);
			kind.setAttribute("values", "Counter Stream,Broken Stream");
		}
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new MakeStreamAlgorithm();
			return true;
		}
		void configure(const Properties* p) override
		{
			IoAlgorithm::configure(p);
			// count lives in a nested "Stream Properties" block; when it is absent, m_count keeps
			// its previous value, 2 at first.
			if (const Properties* sub = p ? p->subProperties("Stream Properties") : nullptr)
				sub->param("count", m_count);
		}
		void configuration(Properties* p) const override
		{
			IoAlgorithm::configuration(p);
			// Written back under the same nesting, so configuration() output can be fed straight
			// into configure().
			if (p)
				p->addSubProperties("Stream Properties")->setParam("count", m_count);
		}
		void compute() override
		{
			// Any kind other than "Broken Stream" gives a stream that starts.
			m_stream = std::make_unique<CounterStream>(m_count, kind.value() == "Broken Stream");
			setStatus(Success);
		}
		// Hands over the stream; m_stream is empty afterwards until compute runs again.
		OwningDataList takeOutput() override { return OwningDataList(std::move(m_stream)); }

		Parameter<std::string> kind{"Stream Kind", "Counter Stream", this};

	private:
		int m_count = 2;
		std::unique_ptr<Stream> m_stream;
	};

	class TestPlugin : public TessarynLibPlugin
	{
	public:
		std::string description() const override { return "Host test plug-in."; }
		std::vector<std::string> dependencies() const override { return {"Tessaryn.Stream"}; }
		// Registers four algorithms in a factory named "Test", so their ids become
		// "Test.MakeImages", "Test.Load", "Test.MakeStream" and "Test.Save".
		int init() override
		{
			++s_initCount;
			auto factory = std::make_unique<AlgorithmFactory>("Test");
			factory->registerAlgorithm<MakeImagesAlgorithm>("MakeImages", "Test;Make Images");
			factory->registerAlgorithm<LoadAlgorithm>("Load", "IO;Test Load");
			factory->registerAlgorithm<MakeStreamAlgorithm>("MakeStream", "IO;Test Stream");
			factory->registerAlgorithm<SaveAlgorithm>("Save", "IO;Test Save");
			registerFactories(std::move(factory), nullptr, nullptr);
			return 0;
		}
		// Atomic and static so the exported counter can read it from outside; the loader test
		// expects 1 after two initAll calls.
		static inline std::atomic<int> s_initCount{0};
	};

	const char* pluginId() { return "Tessaryn.HostTest"; }
	// Constructed when the library is loaded, before any init, which is the extra id the loader
	// test counts.
	PluginAutoRegistrationGuard g_guard(&pluginId);
}

extern "C" __attribute__((visibility("default"))) int tessarynTestPluginInitCount()
{
	return Tessaryn::Test::TestPlugin::s_initCount;
}

TESSARYN_TEST_PLUGIN_EXPORTS(Tessaryn::Test::TestPlugin, "Tessaryn.HostTest", TESSARYN_TEST_DESCRIPTOR)
