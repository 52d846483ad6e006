#include <Tessaryn/Core/Log.h>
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
		bool watching = false;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_data && m_data->isConnected())
			{
				setStatus(Success);
				return;
			}
			watching = m_outClosing != nullptr;
			m_outClosed = false;
		}
		// Both ends are used on this thread only while they are known to be alive; once
		// either is gone, the forwarder refuses to start again.
		if (!m_source || !m_out || m_sourceLife.expired() || m_outLife.expired())
		{
			setStatus(Error);
			return;
		}
		// Connected without holding our lock: a transition running on the out stream's worker
		// holds that signal's lock and calls back into the forwarder.
		if (!watching)
		{
			auto closing = m_out->aboutToClose.connect([this] {
				{
					std::lock_guard<std::mutex> lock(m_mutex);
					m_outClosed = true;
				}
				detachData();
			});
			auto started = m_out->stateChanged.connect([this](Stream::State, Stream::State now) {
				if (now == Stream::Running)
					onOutRunning();
			});
			std::lock_guard<std::mutex> lock(m_mutex);
			m_outClosing = std::move(closing);
			m_outStarted = std::move(started);
		}
		setStatus(attachData() ? Success : Error);
	}

	bool StreamForwarder::attachData()
	{
		// Runs on the out stream's worker while the source may be destroyed on another
		// thread: the locked handle holds that destruction back until the connect is made (the
		// destruction then cuts the connection again).
		const auto sourceAlive = m_sourceLife.lock();
		if (!sourceAlive)
			return false;
		OutStream* out = m_out;
		auto data = m_source->dataSignal.connect([out](std::shared_ptr<const StreamData> sample) { out->sendStreamData(sample); });
		std::shared_ptr<SignalConnection> dropped;
		bool attached = false;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// Closed (possibly on its way to destruction) or forwarder destroyed meanwhile:
			// nothing may stay connected.
			if (m_detached || m_outClosed)
				dropped = std::move(data);
			else
			{
				dropped = std::move(m_data);
				m_data = std::move(data);
				attached = true;
			}
		}
		if (dropped)
			dropped->disconnect();
		return attached;
	}

	void StreamForwarder::onOutRunning()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_detached || (m_data && m_data->isConnected()))
				return;
			m_outClosed = false;
		}
		if (attachData() || !m_sourceLife.expired())
			return;
		bool report = false;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			report = !m_reportedSourceGone;
			m_reportedSourceGone = true;
		}
		if (report)
			Log::log(Log::Warning, "StreamForwarder",
				"The output stream " + m_out->name() + " runs but is no longer fed: its source stream is gone");
	}

	bool StreamForwarder::isForwarding() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_data && m_data->isConnected();
	}

	void StreamForwarder::detachData()
	{
		std::shared_ptr<SignalConnection> data;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			data = std::move(m_data);
			m_data.reset();
		}
		// Waits for a sample being delivered on another thread; from inside the delivery
		// itself it returns at once.
		if (data)
			data->disconnect();
	}

	void StreamForwarder::detach()
	{
		std::shared_ptr<SignalConnection> closing, started;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_detached = true;
			closing = std::move(m_outClosing);
			started = std::move(m_outStarted);
			m_outClosing.reset();
			m_outStarted.reset();
		}
		// The out stream's watches first (each waits for its slot running on the out stream's
		// worker), so that no attach follows the data's release.
		if (closing)
			closing->disconnect();
		if (started)
			started->disconnect();
		detachData();
	}
}
