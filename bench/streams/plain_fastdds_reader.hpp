#pragma once

// A reader of a ROS 2 image topic on plain Fast-DDS, with none of our layer: the reference
// that tells the middleware's own delivery from ours. The QoS is what our layer gives a
// keep-last-10 reliable subscription (volatile, preallocated-with-realloc history, no data
// sharing), the transports those our participant takes without a profile file (UDPv4 with
// 4 MiB socket buffers, shared memory).

#include <string>
#include <vector>

namespace benchDelivery
{
	/// What a reader of a camera that was running before it got: frames (their `header.stamp.sec`,
	/// the frame number), frames missing between its first and its last, frames that came after a
	/// later one, and samples handed over with no message in them (no bytes, or fewer than a header).
	struct ReaderFigures
	{
		long frames = 0;
		long missing = 0;
		long late = 0;
		long empty = 0;
	};

	/// Frames, frames missing and frames late of the frame numbers a reader got, in arrival order.
	ReaderFigures figuresOf(const std::vector<long>& frameNumbers);

	/// Reads `rosTopic` until frame `lastFrame` arrived or `timeoutSeconds` passed, and writes its
	/// figures to `resultFile` as "<frames> <missing> <late> <empty>".
	int plainFastDdsReader(const std::string& rosTopic, long lastFrame, int timeoutSeconds, const std::string& resultFile);
}
