#include <Tessaryn/Streams/OutStream.h>
#include <Tessaryn/Streams/StreamData.h>
#include <Tessaryn/Streams/StreamForwarder.h>

namespace Tessaryn
{
	StreamForwarder::StreamForwarder(Stream* source, OutStream* outStream) : m_source(source), m_out(outStream)
	{
		if (m_source)
			m_sourceLife = m_source->lifetime();
		if (m_out)
			m_outLife = m_out->lifetime();
	}

	StreamForwarder::~StreamForwarder() { detach(); }

	void StreamForwarder::compute()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_data && m_data->isConnected())
			{
				setStatus(Success);
				return;
			}
			m_outClosed = false;
		}
		// Both ends are used on this thread only while they are known to be alive; once
		// either is gone, the forwarder refuses to start again.
		if (!m_source || !m_out || m_sourceLife.expired() || m_outLife.expired())
		{
			setStatus(Error);
			return;
		}
		// Connected without holding our lock: a close running on the out stream's worker
		// holds that signal's lock and calls `detach`.
		OutStream* out = m_out;
		auto closing = out->aboutToClose.connect([this] {
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_outClosed = true;
			}
			detach();
		});
		auto data = m_source->dataSignal.connect([out](std::shared_ptr<const StreamData> sample) { out->sendStreamData(sample); });
		bool closedMeanwhile = false;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_outClosing = std::move(closing);
			m_data = std::move(data);
			closedMeanwhile = m_outClosed;
		}
		if (closedMeanwhile)
		{
			detach();
			setStatus(Error);
			return;
		}
		setStatus(Success);
	}

	bool StreamForwarder::isForwarding() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_data && m_data->isConnected();
	}

	void StreamForwarder::detach()
	{
		std::shared_ptr<SignalConnection> data, closing;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			data = std::move(m_data);
			closing = std::move(m_outClosing);
			m_data.reset();
			m_outClosing.reset();
		}
		// Waits for a sample being delivered on another thread; from inside the delivery
		// itself it returns at once.
		if (data)
			data->disconnect();
		if (closing)
			closing->disconnect();
	}
}
