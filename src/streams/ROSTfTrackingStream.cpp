#include "streams/ROSTfTrackingStream.h"

#include "communication/SimpleROSListener.h"
#include "runtime/TfManager.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/TopicTypeWatch.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Core/Log.h>

#include <tf2_msgs/msg/tf_message.hpp>
#include <tf2_ros/buffer.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace Tessaryn::ROS
{
	struct ROSTfTrackingStream::Impl
	{
		/// The frames and instrument in effect: the constructor's, then those of the last start
		/// (`configure` may write the stream's texts on another thread while updates run).
		struct Settings
		{
			std::string origin;
			std::string destination;
			std::string instrument;
		};

		explicit Impl(ROSTfTrackingStream* owner)
			: stream(owner)
			, settings{owner->m_tfOriginFrame, owner->m_tfDestinationFrame, owner->m_trackingInstrumentName}
		{
		}

		/// The frames from `frame` up to the root of its tree, as the buffer knows them now.
		static std::set<std::string> pathToRoot(const tf2_ros::Buffer& buffer, const std::string& frame)
		{
			std::set<std::string> path{frame};
			std::string current = frame;
			std::string parent;
			while (buffer._getParent(current, tf2::TimePointZero, parent) && path.insert(parent).second)
				current = parent;
			return path;
		}

		/// A message on "/tf": the update of the transform it carries. The TF manager's own
		/// listener puts the message into the buffer on its thread, possibly after this lookup
		/// or already together with later ones; so the message goes into the buffer here first,
		/// and when it moves a frame between origin and destination the pose is looked up at its
		/// stamp: each update gives its own pose, once. A message that tf2 refuses (a non-finite
		/// value, a quaternion that is no rotation) or whose frames of the chain it all refuses
		/// changed nothing, and gives nothing: the last pose is not published again for it.
		void onTfMessage(const tf2_msgs::msg::TFMessage& message)
		{
			std::optional<TimePoint> updateStamp;
			if (auto* buffer = TessarynTfManager::instance()->tfBuffer())
			{
				std::vector<bool> accepted;
				accepted.reserve(message.transforms.size());
				for (const auto& t : message.transforms)
					accepted.push_back(buffer->setTransform(t, "ROSTfTrackingStream", false));
				if (!message.transforms.empty() && std::none_of(accepted.begin(), accepted.end(), [](bool a) { return a; }))
					return;
				std::set<std::string> chain;
				{
					std::lock_guard<std::mutex> lock(mutex);
					chain = pathToRoot(*buffer, settings.destination);
					chain.merge(pathToRoot(*buffer, settings.origin));
				}
				bool chainRefused = false;
				bool chainAccepted = false;
				for (size_t i = 0; i < message.transforms.size(); ++i)
				{
					const auto& t = message.transforms[i];
					if (!chain.count(t.child_frame_id))
						continue;
					if (!accepted[i])
					{
						chainRefused = true;
						continue;
					}
					chainAccepted = true;
					if (t.header.stamp.sec < 0)
						continue;
					const TimePoint stamp(std::chrono::seconds(t.header.stamp.sec) + std::chrono::nanoseconds(t.header.stamp.nanosec));
					if (stamp.time_since_epoch().count() > 0 && (!updateStamp || stamp > *updateStamp))
						updateStamp = stamp;
				}
				if (chainRefused && !chainAccepted)
					return;
			}
			newTransformAvailableCallback(updateStamp);
		}

		/// Runs one update at a time: the immediate one of a start (host thread) and those
		/// triggered by "/tf" (spin thread) share the last transform. With `at`, the transform
		/// at that time when the buffer can give it, else the latest.
		void newTransformAvailableCallback(const std::optional<TimePoint>& at = std::nullopt)
		{
			std::lock_guard<std::mutex> lock(mutex);
			const std::string& origin = settings.origin;
			const std::string& destination = settings.destination;
			auto* tf = TessarynTfManager::instance();
			const TimePoint now = clock ? clock() : TimePoint(std::chrono::system_clock::now().time_since_epoch());
			decltype(tf->lookupTransform(origin, destination)) result;
			if (tf->checkTfCanLookupTransform(origin, destination))
				result = at && tf->checkTfCanLookupTransform(origin, destination, at) ? tf->lookupTransform(origin, destination, at)
																					: tf->lookupTransform(origin, destination);
			if (!result)
			{
				noteMissing(now);
				return;
			}
			missingSince.reset();
			missingSaid = false;
			if (last)
			{
				if (result->timestamp)
				{
					if (last->timestamp && *result->timestamp < *last->timestamp)
					{
						Log::log(Log::Warning, "ROSTfTrackingStream", "detected jump back in time, clearing the buffer");
						last = std::make_unique<TessarynTfManager::TfTransform>(*result);
						return;
					}
				}
				else if (last->timestamp && now - *last->timestamp <= std::chrono::nanoseconds(999999999))
					return;
			}
			// A transform stamped zero is published with the time it is published at, which is
			// also the time the one-second rule measures from.
			const TimePoint stamp = result->timestamp ? *result->timestamp : now;
			const auto stampMs = static_cast<std::uint64_t>(
				std::chrono::duration_cast<std::chrono::milliseconds>(stamp.time_since_epoch()).count());
			stream->publishTransform(settings.instrument, stampMs, result->transform.matrix());
			last = std::make_unique<TessarynTfManager::TfTransform>(*result);
			if (!result->timestamp)
				last->timestamp = now;
		}

		/// A transform that cannot be looked up: normal for a moment after a start, until the
		/// buffer has heard the frames; said once, when it lasts (`missingPatience`), and again
		/// only after it was found in between.
		void noteMissing(TimePoint now)
		{
			if (!missingSince)
				missingSince = now;
			if (!missingSaid && now - *missingSince >= missingPatience)
				sayMissing();
		}

		void sayMissing()
		{
			missingSaid = true;
			Log::log(Log::Warning, "ROSTfTrackingStream", "Could not find transform between " + settings.origin + " and " + settings.destination);
		}

		/// A stop while the transform was still missing: it lasted the whole run, however short.
		void stopped()
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (missingSince && !missingSaid)
				sayMissing();
			missingSince.reset();
			missingSaid = false;
		}

		ROSTfTrackingStream* stream;
		std::mutex mutex;
		Settings settings;
		std::optional<TimePoint> missingSince;
		bool missingSaid = false;
		/// As long as a stream waits before it says that nothing arrived.
		static constexpr std::chrono::seconds missingPatience{3};
		Clock clock;
		std::unique_ptr<TessarynTfManager::TfTransform> last;
		std::unique_ptr<SimpleROSListener<tf2_msgs::msg::TFMessage>> listener;
		/// While running: reports a publisher of another type on "/tf".
		std::unique_ptr<TopicTypeWatch> typeWatch;
	};

	ROSTfTrackingStream::ROSTfTrackingStream(const std::string& name, std::string origin, std::string destination,
		std::string instrument)
		: TrackingStream(name)
		, m_tfOriginFrame(std::move(origin))
		, m_tfDestinationFrame(std::move(destination))
		, m_trackingInstrumentName(std::move(instrument))
		, m_impl(std::make_unique<Impl>(this))
	{
	}

	ROSTfTrackingStream::~ROSTfTrackingStream()
	{
		// The close stops the stream: the listener's destruction waits for an update in
		// progress on the spin thread, and none starts after it.
		closeAsync().get();
		m_impl->typeWatch.reset();
		m_impl->listener.reset();
	}

	std::string ROSTfTrackingStream::uuid() const { return streamAddressText(this); }

	void ROSTfTrackingStream::configure(const Properties* properties)
	{
		if (!properties)
			return;
		properties->param("tfOriginFrame", m_tfOriginFrame);
		properties->param("tfDestinationFrame", m_tfDestinationFrame);
		properties->param("trackingInstrumentName", m_trackingInstrumentName);
	}

	void ROSTfTrackingStream::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam("tfOriginFrame", m_tfOriginFrame);
		properties->setParam("tfDestinationFrame", m_tfDestinationFrame);
		properties->setParam("trackingInstrumentName", m_trackingInstrumentName);
	}

	bool ROSTfTrackingStream::openImpl()
	{
		addInstrument(Tessaryn::TrackerID(m_trackingInstrumentName, "", m_trackingInstrumentName), true);
		emitSignals(Tessaryn::InstrumentModification::InstrumentsAdded);
		return true;
	}

	bool ROSTfTrackingStream::startImpl()
	{
		if (m_tfOriginFrame.empty() || m_tfDestinationFrame.empty() || m_trackingInstrumentName.empty())
			return false;
		m_impl->listener.reset();  // ends delivery before the settings change
		{
			std::lock_guard<std::mutex> lock(m_impl->mutex);
			m_impl->settings = Impl::Settings{m_tfOriginFrame, m_tfDestinationFrame, m_trackingInstrumentName};
			m_impl->missingSince.reset();
			m_impl->missingSaid = false;
		}
		m_impl->listener = std::make_unique<SimpleROSListener<tf2_msgs::msg::TFMessage>>(
			"/tf", "tf2_msgs/TFMessage",
			[impl = m_impl.get()](const tf2_msgs::msg::TFMessage& message) { impl->onTfMessage(message); }, 10);
		m_impl->listener->start();
		m_impl->typeWatch = std::make_unique<TopicTypeWatch>("/tf", "tf2_msgs/TFMessage");
		m_impl->newTransformAvailableCallback();
		return true;
	}

	bool ROSTfTrackingStream::stopImpl()
	{
		m_impl->typeWatch.reset();
		m_impl->listener.reset();
		m_impl->stopped();
		return true;
	}

	void ROSTfTrackingStream::publishTransform(const std::string& instrument, std::uint64_t timestampMs, const Eigen::Matrix4d& matrix)
	{
		updateInstrument(instrument, matrix, timestampMs, 0, 1.0);
		emitSignals(Tessaryn::InstrumentModification::PoseUpdated);
	}

	void ROSTfTrackingStream::newTransformAvailable() { m_impl->newTransformAvailableCallback(); }

	void ROSTfTrackingStream::setClock(Clock clock)
	{
		std::lock_guard<std::mutex> lock(m_impl->mutex);
		m_impl->clock = std::move(clock);
	}
}
