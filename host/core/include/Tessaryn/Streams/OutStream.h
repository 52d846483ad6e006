#pragma once

#include <Tessaryn/Streams/Stream.h>

#include <memory>
#include <string>

namespace Tessaryn
{
	class StreamData;

	/// Where an output stream delivers data: a device, a file, a network peer.
	class OutputConnection
	{
	public:
		virtual ~OutputConnection();

		virtual bool openConnection() = 0;
		virtual bool closeConnection() = 0;
		virtual bool isConnected() const = 0;
		/// Sends one piece of data; by default nothing happens (false).
		virtual bool sendData(const Data& /*data*/) { return false; }
		/// Sends one stream sample; by default nothing happens (false).
		virtual bool sendStreamData(const StreamData& /*data*/) { return false; }
		/// Whether data of that kind can be sent.
		virtual bool isCompatible(Data::Kind kind) const = 0;
	};

	/// A stream that sends the data it is given through its connection. A `StreamForwarder`
	/// feeds it with the data of another stream.
	class OutStream : public Stream
	{
	public:
		/// The connection must outlive the stream.
		OutStream(OutputConnection& connection, const std::string& name = {}) : Stream(name), m_connection(connection) {}

		OutputConnection& connection() const { return m_connection; }

		/// Sends one sample; by default hands it to the connection. Runs on the caller's thread.
		virtual void sendStreamData(const std::shared_ptr<const StreamData>& data) const;

	private:
		OutputConnection& m_connection;
	};
}
