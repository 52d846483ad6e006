#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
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
	/// What `stream --save ID LOCATION` keeps of the streams it runs: images as image sets with
	/// their stamps, the first instrument's poses as tracking sequences, each named after its
	/// stream (an RGB-D stream gives its colour images, its depth images in ROS's depth units
	/// and the depth camera's poses in its world frame),
	/// handed to the IO algorithm ID in save mode. An algorithm that saves as data arrives
	/// (`IncrementalSave`) gets every sample when it comes, and nothing is kept in memory;
	/// any other gets everything at the end.
	class StreamRecording
	{
	public:
		StreamRecording(std::string algorithmId, std::string location);
		/// A save that was begun and not finished is abandoned: what reached the location
		/// stays (a target that got nothing goes).
		~StreamRecording();
		StreamRecording(const StreamRecording&) = delete;
		StreamRecording& operator=(const StreamRecording&) = delete;

		/// A stream whose samples are saved, its data named after `label`. Before `prepare`.
		void addStream(const Stream& stream, const std::string& label);
		/// Before any stream starts: checks the algorithm and the location and, for an
		/// algorithm that saves as data arrives, creates the target. An empty text when the
		/// streams' data can be saved there, else why not.
		std::string prepare();
		/// One sample of a stream given to `addStream`; from any thread. False when it could
		/// not be saved (saving failed, now or before).
		bool record(const Stream& stream, const StreamData& data);
		/// Whether saving failed while recording: the recording may as well end.
		bool failed() const;
		/// Completes the save once the streams stopped, whatever ended them; says how many
		/// samples of which stream were kept. `result` is the command's exit code so far, which
		/// stands unless saving failed (6), also then keeping what reached the location; with
		/// nothing received nothing is saved.
		int finish(int result, bool interrupted);

	private:
		struct Track;
		struct Source;

		bool saveIncrementally(size_t track, const Data& more);
		std::string summary() const;

		std::string m_algorithmId;
		std::string m_location;
		std::vector<std::unique_ptr<Track>> m_tracks;
		std::map<const Stream*, std::vector<size_t>> m_tracksOf;
		std::unique_ptr<Algorithm> m_algorithm;
		IncrementalSave* m_saver = nullptr;
		bool m_begun = false;
		bool m_failed = false;
		mutable std::mutex m_mutex;
	};
}
