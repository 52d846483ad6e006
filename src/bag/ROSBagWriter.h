#pragma once

// Writes host data into a new ROS 2 bag, one message per element. The bag is a folder at the
// given path (metadata.yaml and one storage file, "sqlite3" or "mcap" by the path's extension)
// and is complete once the writer is closed or destroyed. Only `close` reports a failure to
// finish it (a full disk); what reached the disk stays in any case.

#include <Tessaryn/Core/Progress.h>
#include <Tessaryn/Data/DataComponents.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Data/TrackingSequence.h>

#include <chrono>
#include <memory>
#include <string>

namespace Tessaryn::ROS
{
	class ROSBagWriterImpl;

	/// A valid ROS topic name made from a data name: "/" in front, every character other than
	/// letters, digits, "_" and "/" replaced by "_", empty and repeated "/" dropped, a token
	/// starting with a digit prefixed with "_". Empty or nothing usable gives "/data".
	std::string rosTopicNameFromDataName(const std::string& name);

	class ROSBagWriter
	{
	public:
		/// Creates the bag; throws the bag library's error when it cannot (an existing path, a
		/// folder that cannot be made).
		explicit ROSBagWriter(const std::string& path);
		~ROSBagWriter();
		ROSBagWriter(const ROSBagWriter&) = delete;
		ROSBagWriter& operator=(const ROSBagWriter&) = delete;

		/// Finishes the bag: the last data, the index and metadata.yaml. Throws the bag
		/// library's error when it cannot; the bag then keeps what reached the disk, and its
		/// metadata.yaml, when there is one, lists exactly that. Later writes throw.
		void close();
		/// Ends a bag whose saving failed or was given up, without throwing: it is closed as far
		/// as it can be and keeps what it holds; a bag that holds no message is removed.
		/// Later writes throw.
		void abandon();
		/// After `close` or `abandon`: how many messages the bag holds on `topic` (as given to
		/// the writes).
		size_t messagesOn(const std::string& topic) const;
		/// While open: how many of the messages written on `topic` the bag's files hold for
		/// sure. An MCAP file holds the last ones back in memory for up to a second (its open
		/// chunk), and a write that fails may lose those.
		size_t messagesInFiles(const std::string& topic) const;

		// Each write answers true when every element was written. A cancelled task stops the
		// write after the last message written and answers false; images that have no ROS
		// encoding are left out after one log line and the write answers false. A topic that
		// is not a valid ROS name (absolute or relative) is written under
		// rosTopicNameFromDataName of it (one warning). Poses carry the sequence's reference
		// frame (`ReferenceFrameDataComponent`) as frame id, or none.
		// Errors of the bag library leave as exceptions.
		bool writeSharedImageSet(const std::string& topic, const SharedImageSet& images, Progress::Task* task);
		bool writeTrackingSequence(const std::string& topic, const TrackingSequence& sequence, Progress::Task* task);
		bool writeString(const std::string& topic, std::chrono::nanoseconds time, const std::string& text);
		bool writeCameraCalibrationDataComponent(
			const std::string& topic, std::chrono::nanoseconds time, const CameraCalibrationDataComponent& calibration);

	private:
		std::unique_ptr<ROSBagWriterImpl> m_impl;
	};
}
