#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tessaryn
{
	class Stream;
	class StreamData;
	class SharedImageSet;
	class TrackingSequence;
}

namespace Tessaryn::HostApp
{
	/// What `stream --save ID LOCATION` keeps of the streams it runs: images as an image set with
	/// their stamps, the first instrument's poses as a tracking sequence, each named after its
	/// stream, handed to the IO algorithm ID in save mode.
	class StreamRecording
	{
	public:
		StreamRecording(std::string algorithmId, std::string location);
		~StreamRecording();
		StreamRecording(const StreamRecording&) = delete;
		StreamRecording& operator=(const StreamRecording&) = delete;

		/// A stream whose samples are saved, its data named `label`. Before `prepare`.
		void addStream(Stream& stream, const std::string& label);
		/// Checks the algorithm and the location before any stream starts: an empty text when
		/// the streams' data can be saved there, else why not.
		std::string prepare();
		/// One sample of a stream given to `addStream`; from any thread.
		void record(const Stream& stream, const StreamData& data);
		/// Saves what was recorded once the streams stopped. `result` is the command's exit
		/// code so far; returns the exit code after saving (6 when saving failed).
		int finish(int result, bool interrupted);

	private:
		struct Track;

		std::string m_algorithmId;
		std::string m_location;
		std::vector<std::unique_ptr<Track>> m_tracks;
		std::map<const Stream*, Track*> m_byStream;
		std::mutex m_mutex;
	};
}
