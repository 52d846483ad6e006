#pragma once

#include <Tessaryn/Algorithms/Algorithm.h>

#include <memory>
#include <mutex>

namespace Tessaryn
{
	class Stream;
	class OutStream;
	class SignalConnection;

	/// Passes every sample of a source stream to an output stream's `sendStreamData`, on the
	/// thread that emitted it. `compute()` starts forwarding (status 0; 1 when an end is
	/// missing or already destroyed).
	///
	/// Forwarding pauses when the output stream is closed (`Stream::aboutToClose`: a stream is
	/// closed before it is destroyed) and resumes each time it runs again, for as long as the
	/// forwarder lives. It ends for good when either end is destroyed and when the forwarder is
	/// destroyed; each of these waits for a sample being delivered on another thread, so
	/// neither stream is called once it is gone. An output stream that runs again after its
	/// source is gone gets one log line saying that it is no longer fed.
	class StreamForwarder : public Algorithm
	{
	public:
		StreamForwarder(Stream* source, OutStream* outStream);
		~StreamForwarder() override;

		void compute() override;
		/// Whether samples are being forwarded.
		bool isForwarding() const;

	private:
		/// Connects the source's data to the out stream; false when the source is gone.
		bool attachData();
		void onOutRunning();
		void detachData();
		void detach();

		Stream* m_source;
		OutStream* m_out;
		std::weak_ptr<const void> m_sourceLife;
		std::weak_ptr<const void> m_outLife;
		mutable std::mutex m_mutex;
		std::shared_ptr<SignalConnection> m_data;
		std::shared_ptr<SignalConnection> m_outClosing;
		std::shared_ptr<SignalConnection> m_outStarted;
		bool m_outClosed = false;
		bool m_detached = false;
		bool m_reportedSourceGone = false;
	};
}
