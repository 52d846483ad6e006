#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tessaryn
{
	class Algorithm;
	class Data;
	class DataList;
	class IncrementalSave;
	class Stream;
	class StreamData;
}

namespace Tessaryn::HostApp
{
	class EmptyTargetRemoval;
}

namespace Tessaryn::HostApp
{
	/// What `stream --save ID LOCATION` keeps of the streams it runs: images as image sets with
	/// their stamps, the first instrument's poses as tracking sequences, each named after its
	/// stream (an RGB-D stream gives its colour images, its depth images in ROS's depth units
	/// and the depth camera's poses in its world frame),
	/// handed to the IO algorithm ID in save mode. An algorithm that saves as data arrives
	/// (`IncrementalSave`) gets every sample from a writer thread of the recording, through a
	/// buffer of a bounded number of bytes, so that a write that waits (a locked file, a slow
	/// disk) does not hold up the streams; a sample that does not fit is dropped and counted.
	/// Any other algorithm gets everything at the end.
	class StreamRecording
	{
	public:
		/// Says one line of the recording: a saved sample, samples dropped, a failure (`error`).
		using Say = std::function<void(const std::string& line, bool error)>;
		/// A few seconds of a full-HD RGB camera (6 MB a frame at 30 Hz).
		static constexpr size_t kDefaultBufferBytes = size_t(256) << 20;

		/// `bufferBytes`: how much may wait to be written at a time (a sample larger than that
		/// is taken when nothing waits). Without `say`, lines go to the standard outputs.
		StreamRecording(std::string algorithmId, std::string location, size_t bufferBytes = kDefaultBufferBytes, Say say = {});
		/// A save that was begun and not finished is abandoned: what reached the location
		/// stays (a target that got nothing goes); samples still waiting are not written.
		~StreamRecording();
		StreamRecording(const StreamRecording&) = delete;
		StreamRecording& operator=(const StreamRecording&) = delete;

		/// A stream whose samples are saved, its data named after `label`. Before `prepare`.
		void addStream(const Stream& stream, const std::string& label);
		/// Before any stream starts: checks the algorithm and the location and, for an
		/// algorithm that saves as data arrives, creates the target. An empty text when the
		/// streams' data can be saved there, else why not.
		std::string prepare();

		/// What became of a sample given to `record`.
		enum class Outcome
		{
			Kept,     ///< kept for the save at the end
			Queued,   ///< waits for the writer thread
			Dropped,  ///< the buffer had no room for it
			NotSaved  ///< saving failed (now or before) or the recording is ending
		};
		/// Sample number `sample` of a stream given to `addStream`; from any thread, returns
		/// without waiting for a write. `savedLine` is said once the sample is saved (kept).
		Outcome record(const Stream& stream, const StreamData& data, long sample = 0, const std::string& savedLine = {});
		/// Whether saving failed while recording: the recording may as well end.
		bool failed() const;
		/// Completes the save once the streams stopped, whatever ended them: what waits is
		/// written first. Says how many samples of which stream were kept, dropped or not
		/// saved. `result` is the command's exit code so far, which stands unless saving
		/// failed or samples were dropped (6), also then keeping what reached the location;
		/// with nothing received nothing is saved.
		int finish(int result, bool interrupted);

	private:
		struct Track;
		struct Source;
		struct Pending;
		struct Appended;
		using Pieces = std::vector<std::pair<size_t, std::unique_ptr<Data>>>;

		Pieces piecesOf(const Source& source, const Stream& stream, const StreamData& data) const;
		static std::vector<size_t> tracksOf(const Pieces& pieces);
		void keep(const Pieces& pieces);
		void writeQueued();
		/// How many pieces of each track the target holds for sure (not under `m_mutex`).
		std::vector<long> storedCounts() const;
		/// Says the lines of the samples appended that the target now holds all of.
		void sayStored(const std::vector<long>& stored);
		/// The samples appended that the target does not hold all of are not saved.
		void markLost(const std::vector<long>& stored);
		void markNotSaved(Source& source, long sample, const std::vector<size_t>& tracks);
		void endDropping();
		std::string summary() const;

		std::string m_algorithmId;
		std::string m_location;
		size_t m_bufferBytes;
		Say m_say;
		std::vector<std::unique_ptr<Track>> m_tracks;
		std::map<const Stream*, std::unique_ptr<Source>> m_sources;
		std::unique_ptr<Algorithm> m_algorithm;
		IncrementalSave* m_saver = nullptr;
		bool m_begun = false;
		bool m_failed = false;
		// Armed while the target this recording made holds nothing yet.
		std::unique_ptr<EmptyTargetRemoval> m_emptyTarget;
		// The writer thread and what waits for it; `m_queuedBytes` counts the sample being
		// written too, so that memory stays within the buffer.
		std::thread m_writer;
		std::deque<Pending> m_queue;
		size_t m_queuedBytes = 0;
		// Samples appended that the target may still hold back, in the order appended.
		std::deque<Appended> m_unconfirmed;
		bool m_closing = false;
		bool m_abandoning = false;
		std::condition_variable m_wake;
		mutable std::mutex m_mutex;
	};
}
