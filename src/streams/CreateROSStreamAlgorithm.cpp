#include "streams/CreateROSStreamAlgorithm.h"

#include "communication/SimpleROSTopicCheck.h"
#include "runtime/LogThrottle.h"
#include "runtime/ROSManager.h"
#include "streams/ROSStreamFactory.h"
#include "streams/ROSTfTrackingStream.h"
#include "streams/ROSTopicImageOutStream.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/ROSTopicRGBDStream.h"
#include "streams/ROSTopicTrackingOutStream.h"
#include "streams/ROSTopicTrackingStream.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Streams/OutStream.h>
#include <Tessaryn/Streams/StreamForwarder.h>

#include <exception>
#include <optional>

namespace Tessaryn::ROS
{
	namespace
	{
		std::string joined(const std::vector<std::string>& names)
		{
			std::string out;
			for (const auto& n : names)
				out += (out.empty() ? "" : ",") + n;
			return out;
		}

		/// The topics one of our input streams reads; none for any other stream.
		std::vector<std::string> topicsReadBy(const Stream* stream)
		{
			if (const auto* image = dynamic_cast<const ROSTopicImageStream*>(stream))
				return {image->topicName.value()};
			if (const auto* tracking = dynamic_cast<const ROSTopicTrackingStream*>(stream))
				return {tracking->topicName.value()};
			if (const auto* rgbd = dynamic_cast<const ROSTopicRGBDStream*>(stream))
				return {rgbd->colorImageTopicName(), rgbd->depthImageTopicName()};
			if (dynamic_cast<const ROSTfTrackingStream*>(stream))
				return {"/tf"};
			return {};
		}

		/// The topic one of our output streams publishes to; empty for any other stream.
		std::string topicPublishedBy(const Stream* stream)
		{
			if (const auto* image = dynamic_cast<const ROSTopicImageOutStream*>(stream))
				return image->topicName.value();
			if (const auto* tracking = dynamic_cast<const ROSTopicTrackingOutStream*>(stream))
				return tracking->topicName.value();
			return {};
		}

		/// The name as the graph lists it (a relative name takes the nodes' namespace).
		std::string resolved(const std::string& topic)
		{
			try
			{
				return resolvedTopicName(TessarynROSManager::instance()->mainNode().get(), topic);
			}
			catch (const std::exception&)
			{
				return topic;
			}
		}

		/// The topic that an output stream fed by `source` would publish to, when `source`
		/// reads that very topic: every message sent would come back to the source and be sent
		/// again, without end.
		std::optional<std::string> relayLoopTopic(const Stream* source, const Stream* out)
		{
			const std::string published = topicPublishedBy(out);
			if (published.empty())
				return std::nullopt;
			for (const auto& read : topicsReadBy(source))
				if (!read.empty() && resolved(read) == resolved(published))
					return published;
			return std::nullopt;
		}
	}

	CreateROSStreamAlgorithm::CreateROSStreamAlgorithm(Stream* source) : m_source(source), m_isInput(source == nullptr)
	{
		if (m_source)
			m_sourceLife = m_source->lifetime();
		const std::vector<std::string> kinds = ROSStreamFactory::getInstance().supportedROSStreams(source);
		p_streamType.setLabel("ROS Stream Type");
		p_streamType.setType(PropertiesDetail::Enum);
		if (!kinds.empty())
		{
			p_streamType.setValue(kinds.front());
			p_streamType.setAttribute("values", joined(kinds));
			p_streamType.setAttribute("keys", joined(kinds));
		}
		p_start.setLabel("Start");
		rebuildStreamProperties();
		p_streamType.connect([this] { rebuildStreamProperties(); });
	}

	// The forwarder goes first: it must not outlive the stream it feeds.
	CreateROSStreamAlgorithm::~CreateROSStreamAlgorithm()
	{
		m_forwarder.reset();
		m_stream.reset();
	}

	void CreateROSStreamAlgorithm::rebuildStreamProperties()
	{
		auto schema = ROSStreamFactory::getInstance().streamCreationProperties(p_streamType.value(), m_isInput, std::nullopt);
		m_streamProperties = schema ? std::move(*schema) : Properties();
		m_streamProperties.setName(StreamPropertiesName);
	}

	void CreateROSStreamAlgorithm::configure(const Properties* p)
	{
		if (!p)
			return;
		Algorithm::configure(p);
		if (const Properties* sub = p->subProperties(StreamPropertiesName))
			m_streamProperties = *sub;
	}

	void CreateROSStreamAlgorithm::configuration(Properties* p) const
	{
		if (!p)
			return;
		Algorithm::configuration(p);
		*p->addSubProperties(StreamPropertiesName) = m_streamProperties;
	}

	void CreateROSStreamAlgorithm::compute()
	{
		setStatus(Error);
		std::unique_ptr<Stream> stream = ROSStreamFactory::getInstance().createStream(p_streamType.value(), m_isInput, m_streamProperties);
		// The new result replaces a stream still held from an earlier compute; the forwarder
		// that fed that stream goes first.
		if (m_stream)
			m_forwarder.reset();
		m_stream = std::move(stream);
		if (!m_stream)
		{
			Log::log(Log::Error, "CreateRobotStreamWidget", "Could not create ROS stream");
			return;
		}
		OutStream* out = m_isInput ? nullptr : dynamic_cast<OutStream*>(m_stream.get());
		if (!m_isInput && !out)
		{
			// The TF and RGB-D kinds build input streams whatever the direction: such a stream
			// cannot publish the source's data, so it is neither started nor handed out.
			Log::log(Log::Error, "", "Unable to forward output stream");
			m_stream.reset();
			return;
		}
		if (out && m_sourceLife.expired())
		{
			Log::log(Log::Error, "", "Unable to forward output stream: the source stream is gone");
			m_stream.reset();
			return;
		}
		if (const auto loop = out ? relayLoopTopic(m_source, out) : std::nullopt)
		{
			Log::log(Log::Error, "", "Refusing to publish the stream onto the topic " + escapedForLog(*loop) +
					", which it reads: every message sent would come back to it and be sent again");
			m_stream.reset();
			return;
		}
		if (p_start.value())
			m_stream->startAsync(); // not awaited: the stream reports its own start failures
		if (out)
		{
			m_forwarder = std::make_unique<StreamForwarder>(m_source, out);
			m_forwarder->compute();
		}
		setStatus(Success);
	}

	OwningDataList CreateROSStreamAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (m_stream)
			out.add(std::unique_ptr<Data>(std::move(m_stream)));
		return out;
	}

	bool CreateROSStreamAlgorithm::createCompatible(const DataList&, Algorithm**) { return false; }

	bool CreateInputROSStreamAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (!data.empty())
			return false;
		if (out)
			*out = new CreateROSStreamAlgorithm(nullptr);
		return true;
	}

	bool CreateOutputROSStreamAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 1)
			return false;
		auto* stream = dynamic_cast<Stream*>(data.getFirst());
		if (!stream)
			return false;
		if (out)
			*out = new CreateROSStreamAlgorithm(stream);
		return true;
	}
}
