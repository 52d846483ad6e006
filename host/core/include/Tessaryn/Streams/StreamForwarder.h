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
	/// Forwarding ends for good when either end is destroyed or the output stream is closed
	/// (`Stream::aboutToClose`), and when the forwarder is destroyed; each of these waits for a
	/// sample being delivered on another thread, so neither stream is called once it is gone.
	/// The forwarder never dereferences an end after that.
	class StreamForwarder : public Algorithm
	{
	public:
		StreamForwarder(Stream* source, OutStream* outStream);
		~StreamForwarder() override;

		void compute() override;
		/// Whether samples are being forwarded.
		bool isForwarding() const;

	private:
		void detach();

		Stream* m_source;
		OutStream* m_out;
		std::weak_ptr<const void> m_sourceLife;
		std::weak_ptr<const void> m_outLife;
		mutable std::mutex m_mutex;
		std::shared_ptr<SignalConnection> m_data;
		std::shared_ptr<SignalConnection> m_outClosing;
		bool m_outClosed = false;
	};
}
