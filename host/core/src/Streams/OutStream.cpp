/*
 * Forwards non-null stream samples to the output connection and gives the connection an
 * out-of-line destructor.
 */
#include <Tessaryn/Streams/OutStream.h>
#include <Tessaryn/Streams/StreamData.h>

namespace Tessaryn
{
	OutputConnection::~OutputConnection() = default;

	void OutStream::sendStreamData(const std::shared_ptr<const StreamData>& data) const
	{
		if (data)
			m_connection.sendStreamData(*data);
	}
}
