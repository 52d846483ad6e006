#include "streams/ROSTopicRGBDStream.h"

#include "communication/SimpleROSListener.h"
#include "runtime/LogThrottle.h"
#include "runtime/ROSConversions.h"
#include "runtime/ROSManager.h"
#include "runtime/TfManager.h"
#include "streams/ROSStreamQoS.h"
#include "streams/ROSTopicImageStream.h"
#include "streams/TopicTypeWatch.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/SharedImage.h>

#include <message_filters/subscriber.h>
#include <message_filters/synchronizer.h>
#include <message_filters/sync_policies/approximate_time.h>
#include <sensor_msgs/image_encodings.hpp>
#include <sensor_msgs/msg/camera_info.hpp>
#include <sensor_msgs/msg/image.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

namespace Tessaryn::ROS
{
	namespace
	{
		using RosImage = sensor_msgs::msg::Image;
		using CameraInfo = sensor_msgs::msg::CameraInfo;
		using SyncPolicy = message_filters::sync_policies::ApproximateTime<RosImage, RosImage>;
		/// How long a start waits for its camera to show on the graph before it reads the
		/// camera's extrinsics: a participant's discovery, a Fast-DDS one announcing every 3 s.
		constexpr std::chrono::milliseconds kCameraDiscovery(3500);

		enum class Conversion
		{
			Ok,
			Malformed,  ///< the message contradicts itself: drop it, the next one may be fine
			Unsupported ///< an encoding this stream cannot show: every message will fail
		};

		/// Whether `data` holds `height` rows of `step` bytes, each with `rowBytes` of pixels.
		/// Logs the reason once and answers false otherwise.
		bool checkLayout(const RosImage& image, std::uint64_t rowBytes, const char* what)
		{
			const std::uint64_t needed = static_cast<std::uint64_t>(image.step) * image.height;
			std::string problem;
			if (image.width == 0 || image.height == 0)
				problem = "it has no pixels";
			else if (image.step < rowBytes)
				problem = "row step " + std::to_string(image.step) + " is shorter than " + std::to_string(rowBytes) +
					" bytes of pixels";
			else if (image.data.size() < needed)
				problem = "it holds " + std::to_string(image.data.size()) + " bytes, " + std::to_string(image.height) +
					" rows of " + std::to_string(image.step) + " need " + std::to_string(needed);
			if (problem.empty())
				return true;
			logThrottled(Log::Error, "", std::string("Dropping malformed ") + what + " image " + std::to_string(image.width) +
					"x" + std::to_string(image.height) + " " + escapedForLog(image.encoding) + ": " + problem,
				std::string("Dropping malformed ") + what + " image");
			return false;
		}

		/// An encoding the stream cannot show: what was received and what is taken (the line
		/// that says it), and the condition it counts as when repeated.
		struct Unsupported
		{
			std::string text;
			std::string key;
		};

		/// Null when the image cannot be converted: malformed ones are dropped with a log line,
		/// an unsupported encoding fills `unsupported` for the caller to say.
		std::unique_ptr<UCharTypedImage> convertColor(const RosImage& image, Conversion& result, Unsupported& unsupported)
		{
			namespace enc = sensor_msgs::image_encodings;
			result = Conversion::Unsupported;
			int channels = 0;
			int depth = 0;
			try
			{
				channels = enc::numChannels(image.encoding);
				depth = enc::bitDepth(image.encoding);
			}
			catch (const std::exception&)
			{
				unsupported = {"Unknown colour image encoding " + escapedForLog(image.encoding), "Unknown colour image encoding"};
				return nullptr;
			}
			if (depth != 8 || image.encoding.rfind("8S", 0) == 0)
			{
				unsupported = {"Expected a colour image of 8-bit channels, got " + escapedForLog(image.encoding),
					"Expected a colour image of 8-bit channels"};
				return nullptr;
			}
			result = Conversion::Malformed;
			const std::uint64_t rowBytes = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(channels);
			if (!checkLayout(image, rowBytes, "colour"))
				return nullptr;
			auto out = UCharTypedImage::create(static_cast<int>(image.width), static_cast<int>(image.height), channels);
			if (!out)
			{
				logThrottled(Log::Error, "", "Dropping colour image too large for a host image: " + std::to_string(image.width) +
						"x" + std::to_string(image.height), "Dropping colour image too large");
				return nullptr;
			}
			const bool swapRedBlue = image.encoding == enc::BGR8 || image.encoding == enc::BGRA8;
			std::uint8_t* target = out->pixels();
			for (std::uint32_t y = 0; y < image.height; ++y)
			{
				const std::uint8_t* row = image.data.data() + static_cast<std::size_t>(y) * image.step;
				std::uint8_t* targetRow = target + static_cast<std::size_t>(y) * rowBytes;
				if (!swapRedBlue)
					std::memcpy(targetRow, row, rowBytes);
				else
					for (std::uint64_t x = 0; x < rowBytes; x += static_cast<std::uint64_t>(channels))
					{
						targetRow[x] = row[x + 2];
						targetRow[x + 1] = row[x + 1];
						targetRow[x + 2] = row[x];
						if (channels == 4)
							targetRow[x + 3] = row[x + 3];
					}
			}
			result = Conversion::Ok;
			return out;
		}

		std::unique_ptr<FloatTypedImage> convertDepth(const RosImage& image, Conversion& result, Unsupported& unsupported)
		{
			result = Conversion::Unsupported;
			int bytesPerPixel = 0;
			if (image.encoding == "16UC1")
				bytesPerPixel = 2;
			else if (image.encoding == "8UC1")
				bytesPerPixel = 1;
			else
			{
				unsupported = {"Expected encoding 16UC1 for depth image, got " + escapedForLog(image.encoding), "Expected encoding 16UC1 for depth image"};
				return nullptr;
			}
			result = Conversion::Malformed;
			const std::uint64_t rowBytes = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(bytesPerPixel);
			if (!checkLayout(image, rowBytes, "depth"))
				return nullptr;
			auto out = FloatTypedImage::create(static_cast<int>(image.width), static_cast<int>(image.height), 1);
			if (!out)
			{
				logThrottled(Log::Error, "", "Dropping depth image too large for a host image: " + std::to_string(image.width) +
						"x" + std::to_string(image.height), "Dropping depth image too large");
				return nullptr;
			}
			float* target = out->pixels();
			const bool bigEndian = image.is_bigendian != 0;
			for (std::uint32_t y = 0; y < image.height; ++y)
			{
				const std::uint8_t* row = image.data.data() + static_cast<std::size_t>(y) * image.step;
				float* targetRow = target + static_cast<std::size_t>(y) * image.width;
				if (bytesPerPixel == 1)
					for (std::uint32_t x = 0; x < image.width; ++x)
						targetRow[x] = static_cast<float>(row[x]);
				else
					for (std::uint32_t x = 0; x < image.width; ++x)
					{
						const std::uint8_t first = row[2 * x];
						const std::uint8_t second = row[2 * x + 1];
						const auto value = static_cast<std::uint16_t>(
							bigEndian ? (first << 8) | second : (second << 8) | first);
						targetRow[x] = static_cast<float>(value);
					}
			}
			result = Conversion::Ok;
			return out;
		}

		void readK(const CameraInfo& info, Eigen::Matrix3d& K)
		{
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 3; ++c)
					K(r, c) = info.k[static_cast<std::size_t>(3 * r + c)];
		}

		void readDistortion(const CameraInfo& info, RGBDStream::Distortion& d)
		{
			for (std::size_t i = 0; i < 5; ++i)
				d(static_cast<Eigen::Index>(i)) = i < info.d.size() ? info.d[i] : 0.0;
		}
	}

	std::unique_ptr<UCharTypedImage> rosColorImageToUCharTypedImage(const sensor_msgs::msg::Image& image)
	{
		Conversion result;
		Unsupported unsupported;
		auto out = convertColor(image, result, unsupported);
		if (result == Conversion::Unsupported)
			logThrottled(Log::Error, "", unsupported.text, unsupported.key);
		return out;
	}

	std::unique_ptr<FloatTypedImage> rosDepthImageToFloatTypedImage(const sensor_msgs::msg::Image& image)
	{
		Conversion result;
		Unsupported unsupported;
		auto out = convertDepth(image, result, unsupported);
		if (result == Conversion::Unsupported)
			logThrottled(Log::Error, "", unsupported.text, unsupported.key);
		return out;
	}

	struct ROSTopicRGBDStream::Impl
	{
		explicit Impl(ROSTopicRGBDStream* owner) : stream(owner) {}

		void onPair(const RosImage::ConstSharedPtr& color, const RosImage::ConstSharedPtr& depth);
		void handlePair(const RosImage::ConstSharedPtr& color, const RosImage::ConstSharedPtr& depth);
		void releaseUsedCameraInfoListeners();

		ROSTopicRGBDStream* stream;
		LogThrottle throttle;

		/// The configuration in effect, taken at start: `configure` may write the parameters on
		/// another thread while pairs are handled.
		struct Settings
		{
			std::string colorImageTopic;
			std::string depthImageTopic;
			std::string depthCameraTfFrame;
			std::string worldTfFrame;
		};
		Settings settings;

		/// One image subscriber again with another QoS, for its follower (on the spin thread);
		/// false while a start or stop holds the subscribers, which may wait for this thread.
		bool resubscribe(const std::unique_ptr<message_filters::Subscriber<RosImage>>& subscriber, const rclcpp::QoS& qos)
		{
			std::unique_lock<std::mutex> lock(subscribersMutex, std::try_to_lock);
			if (!lock || !subscriber || !subscribed)
				return false;
			auto node = TessarynROSManager::instance()->mainNode();
			if (!node)
				return false;
			subscriber->subscribe(node.get(), subscriber == colorSubscriber ? settings.colorImageTopic : settings.depthImageTopic,
				qos.get_rmw_qos_profile(), publisherFollowingOptions());
			return true;
		}

		// Subscribers, synchroniser and followers: created and destroyed by the host's
		// transitions, under `subscribersMutex` (a follower subscribes again on the spin thread).
		std::mutex subscribersMutex;
		std::unique_ptr<PublisherReliabilityFollower> colorFollower;
		std::unique_ptr<PublisherReliabilityFollower> depthFollower;
		std::unique_ptr<message_filters::Subscriber<RosImage>> colorSubscriber;
		std::unique_ptr<message_filters::Subscriber<RosImage>> depthSubscriber;
		std::unique_ptr<message_filters::Synchronizer<SyncPolicy>> synchronizer;
		std::atomic_bool subscribed{false};
		/// While running: report publishers of another type on the two image topics.
		std::unique_ptr<TopicTypeWatch> colorTypeWatch;
		std::unique_ptr<TopicTypeWatch> depthTypeWatch;
		/// Set when a conversion failed and the stop is on its way: later pairs are dropped.
		std::atomic_bool stopping{false};

		// The CameraInfo listeners; a listener is released once its message is stored, by the
		// next pair handled (a listener cannot be released from inside its own callback).
		std::mutex listenersMutex;
		std::unique_ptr<SimpleROSListener<CameraInfo>> colorInfoListener;
		std::unique_ptr<SimpleROSListener<CameraInfo>> depthInfoListener;

		// Calibration, written by the CameraInfo callbacks and the start, read by the pair
		// handler and the host's getters.
		mutable std::mutex calibrationMutex;
		std::optional<CameraInfo> colorInfo;
		std::optional<CameraInfo> depthInfo;
		bool colorInfoTaken = false;
		bool depthInfoTaken = false;
		std::optional<TessarynTfManager::TfTransform> extrinsics;
	};

	void ROSTopicRGBDStream::Impl::releaseUsedCameraInfoListeners()
	{
		bool colorDone, depthDone;
		{
			std::lock_guard<std::mutex> lock(calibrationMutex);
			colorDone = colorInfoTaken;
			depthDone = depthInfoTaken;
		}
		std::unique_ptr<SimpleROSListener<CameraInfo>> released[2];
		{
			std::lock_guard<std::mutex> lock(listenersMutex);
			if (colorDone)
				released[0] = std::move(colorInfoListener);
			if (depthDone)
				released[1] = std::move(depthInfoListener);
		}
		// Destroyed here, outside the lock.
	}

	void ROSTopicRGBDStream::Impl::onPair(const RosImage::ConstSharedPtr& color, const RosImage::ConstSharedPtr& depth)
	{
		// The spin thread is shared by every endpoint: a failure here (a consumer of the frame
		// that throws, memory running out) costs this pair only.
		// What goes wrong with one pair goes wrong with the next ones too: said once.
		try
		{
			ScopedLogThrottle scope(throttle);
			handlePair(color, depth);
		}
		catch (const std::exception& e)
		{
			throttle.logKeyed(Log::Error, "", "Dropped a message of the topic",
				"Dropped a message of the topic " + settings.colorImageTopic + ": " + escapedForLog(e.what()));
		}
		catch (...)
		{
			throttle.log(Log::Error, "", "Dropped a message of the topic " + settings.colorImageTopic + ": unknown exception");
		}
	}

	void ROSTopicRGBDStream::Impl::handlePair(const RosImage::ConstSharedPtr& color, const RosImage::ConstSharedPtr& depth)
	{
		if (stopping)
			return;
		releaseUsedCameraInfoListeners();

		Conversion colorResult = Conversion::Ok;
		Conversion depthResult = Conversion::Ok;
		Unsupported unsupported;
		auto colorImage = convertColor(*color, colorResult, unsupported);
		std::unique_ptr<FloatTypedImage> depthImage;
		if (colorImage)
			depthImage = convertDepth(*depth, depthResult, unsupported);
		if (!colorImage || !depthImage)
		{
			// A malformed message is dropped with its own log line; an encoding the stream
			// cannot show fails every pair, so the stream stops, saying in one line what came
			// and what it takes. The stop runs on the host's stream thread: it waits for this
			// handler, which must not wait for it.
			if (colorResult == Conversion::Unsupported || depthResult == Conversion::Unsupported)
			{
				const std::string alsoTaken = depthResult == Conversion::Unsupported ? " (8UC1 depth is taken too)" : "";
				Log::log(Log::Error, "", unsupported.text + alsoTaken + "; Could not convert one of the images, stopping ROSTopicRGBDStream");
				stopping = true;
				stream->stopAsync();
			}
			return;
		}

		if (static_cast<int>(depthImage->width()) != stream->depthImageWidth() ||
			static_cast<int>(depthImage->height()) != stream->depthImageHeight())
			return;

		Eigen::Matrix3d depthK, colorK;
		Eigen::Matrix4d depthToColor;
		if (!stream->depthK(depthK) || !stream->depthToColorT(depthToColor) || !stream->colorK(colorK))
		{
			logThrottled(Log::Error, "", "Missing calibration data, skipping frame");
			return;
		}

		const auto colorTime = tryRosStampToROSTime(color->header.stamp);
		if (!colorTime)
			return;  // logged by the conversion
		const auto stamp = rosTimeToTimepoint(*colorTime);
		const auto pose = TessarynTfManager::instance()->lookupTransform(settings.worldTfFrame,
			settings.depthCameraTfFrame, TessarynTfManager::TimePoint(stamp.time_since_epoch()));
		if (!pose)
		{
			logThrottled(Log::Warning, "", "Extrinsic pose of RGBD camera not available, skipping frame");
			return;
		}
		// World (millimetres) into depth-camera coordinates: the inverse of the camera's pose.
		const Eigen::Matrix3d rotation = pose->transform.linear();
		Eigen::Matrix4d cameraPose = Eigen::Matrix4d::Identity();
		cameraPose.topLeftCorner<3, 3>() = rotation.transpose();
		cameraPose.topRightCorner<3, 1>() = -rotation.transpose() * pose->transform.translation();

		auto frame = std::make_shared<RGBDFrame>(stream,
			std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(colorImage))),
			std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(depthImage))), cameraPose);
		frame->setTimestampDevice(rosTimeToTimestampMs(*colorTime));
		frame->setTimestampArrival(std::chrono::system_clock::now());
		stream->publishFrame(std::move(frame));
	}

	ROSTopicRGBDStream::ROSTopicRGBDStream(const std::string& name)
		: RGBDStream(name), m_impl(std::make_unique<Impl>(this))
	{
	}

	ROSTopicRGBDStream::~ROSTopicRGBDStream()
	{
		// Stops (waiting for a pair being handled) and closes before the members go.
		closeAsync().get();
		stopImpl();
	}

	std::string ROSTopicRGBDStream::uuid() const { return streamAddressText(this); }

	bool ROSTopicRGBDStream::canStart() const
	{
		for (const auto* p : {&m_colorCameraInfoTopicName, &m_depthCameraInfoTopicName, &m_colorImageTopicName,
				 &m_depthImageTopicName, &m_colorCameraTfFrame, &m_depthCameraTfFrame, &m_worldTfFrame})
			if (p->value().empty())
				return false;
		return true;
	}

	bool ROSTopicRGBDStream::isRunning() const { return m_impl->subscribed.load(); }

	bool ROSTopicRGBDStream::reset()
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		m_impl->extrinsics.reset();
		return true;
	}

	bool ROSTopicRGBDStream::startImpl()
	{
		if (!canStart())
		{
			Log::log(Log::Error, "", "cannot start ROS Topic RGBDStream: missing configuration");
			return false;
		}
		if (isRunning())
			return true;
		const std::string colorFrame = colorCameraTfFrame();
		const std::string depthFrame = depthCameraTfFrame();
		bool haveExtrinsics;
		{
			std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
			haveExtrinsics = m_impl->extrinsics.has_value();
		}
		if (!haveExtrinsics)
		{
			// A camera started just before this may not be on the graph yet: its colour images
			// are waited for first, its transform then (see awaitTransform). Starts run on the
			// host's stream thread, never on the spin thread.
			const auto cameraSeenBy = std::chrono::steady_clock::now() + kCameraDiscovery;
			while (!reliabilityForPublishers(colorImageTopicName(), kImageType) && std::chrono::steady_clock::now() < cameraSeenBy)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			auto extrinsics = TessarynTfManager::instance()->awaitTransform(depthFrame, colorFrame, std::chrono::seconds(1));
			if (!extrinsics)
			{
				Log::log(Log::Error, "",
					"cannot read extrinsics calibration between tf frames " + colorFrame + " and " + depthFrame);
				return false;
			}
			std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
			m_impl->extrinsics = *extrinsics;
			Log::log(Log::Debug, "", "read extrinsics calibration between tf frames " + colorFrame + " and " + depthFrame);
		}

		Impl* impl = m_impl.get();
		// No pair is handled while stopped, so the settings can be replaced here.
		impl->settings = Impl::Settings{colorImageTopicName(), depthImageTopicName(), depthFrame, worldTfFrame()};
		{
			std::lock_guard<std::mutex> lock(impl->calibrationMutex);
			impl->colorInfoTaken = false;
			impl->depthInfoTaken = false;
		}
		auto colorInfoListener = std::make_unique<SimpleROSListener<CameraInfo>>(colorCameraInfoTopicName(),
			"sensor_msgs/CameraInfo",
			[impl](const CameraInfo& info) {
				std::lock_guard<std::mutex> lock(impl->calibrationMutex);
				if (impl->colorInfoTaken)
					return;
				impl->colorInfo = info;
				impl->colorInfoTaken = true;
			},
			10);
		auto depthInfoListener = std::make_unique<SimpleROSListener<CameraInfo>>(depthCameraInfoTopicName(),
			"sensor_msgs/CameraInfo",
			[impl](const CameraInfo& info) {
				std::lock_guard<std::mutex> lock(impl->calibrationMutex);
				if (impl->depthInfoTaken)
					return;
				impl->depthInfo = info;
				impl->depthInfoTaken = true;
			},
			10);
		colorInfoListener->start();
		depthInfoListener->start();
		{
			std::lock_guard<std::mutex> lock(impl->listenersMutex);
			std::swap(impl->colorInfoListener, colorInfoListener);
			std::swap(impl->depthInfoListener, depthInfoListener);
		}
		colorInfoListener.reset();  // the previous ones, if any
		depthInfoListener.reset();

		auto node = TessarynROSManager::instance()->mainNode();
		if (!node)
			return false;
		// Each image topic is read as its publishers offer, chosen once discovery had its time
		// (starts run on the host's stream thread) and followed while the stream runs.
		waitForPublisherDiscovery(impl->settings.colorImageTopic);
		waitForPublisherDiscovery(impl->settings.depthImageTopic);
		const rclcpp::QoS colorQoS = subscriptionQoSForPublishers(impl->settings.colorImageTopic, 10, kImageType);
		const rclcpp::QoS depthQoS = subscriptionQoSForPublishers(impl->settings.depthImageTopic, 10, kImageType);
		std::lock_guard<std::mutex> lock(impl->subscribersMutex);
		impl->colorFollower.reset();
		impl->depthFollower.reset();
		impl->synchronizer.reset();
		impl->colorSubscriber = std::make_unique<message_filters::Subscriber<RosImage>>(
			node, impl->settings.colorImageTopic, colorQoS.get_rmw_qos_profile(), publisherFollowingOptions());
		impl->depthSubscriber = std::make_unique<message_filters::Subscriber<RosImage>>(
			node, impl->settings.depthImageTopic, depthQoS.get_rmw_qos_profile(), publisherFollowingOptions());
		impl->stopping = false;
		impl->synchronizer = std::make_unique<message_filters::Synchronizer<SyncPolicy>>(
			SyncPolicy(10), *impl->colorSubscriber, *impl->depthSubscriber);
		impl->synchronizer->registerCallback(
			[impl](const RosImage::ConstSharedPtr& color, const RosImage::ConstSharedPtr& depth) { impl->onPair(color, depth); });
		impl->colorTypeWatch = std::make_unique<TopicTypeWatch>(impl->settings.colorImageTopic, kImageType);
		impl->depthTypeWatch = std::make_unique<TopicTypeWatch>(impl->settings.depthImageTopic, kImageType);
		impl->colorFollower = std::make_unique<PublisherReliabilityFollower>(impl->settings.colorImageTopic, kImageType, 10,
			colorQoS.reliability(), [impl](const rclcpp::QoS& qos) { return impl->resubscribe(impl->colorSubscriber, qos); });
		impl->depthFollower = std::make_unique<PublisherReliabilityFollower>(impl->settings.depthImageTopic, kImageType, 10,
			depthQoS.reliability(), [impl](const rclcpp::QoS& qos) { return impl->resubscribe(impl->depthSubscriber, qos); });
		impl->subscribed = true;
		return isRunning();
	}

	bool ROSTopicRGBDStream::stopImpl()
	{
		Impl* impl = m_impl.get();
		std::lock_guard<std::mutex> lock(impl->subscribersMutex);
		impl->colorFollower.reset();
		impl->depthFollower.reset();
		// The synchroniser first: its destruction waits for a pair being handled.
		impl->synchronizer.reset();
		std::unique_ptr<SimpleROSListener<CameraInfo>> colorInfoListener, depthInfoListener;
		{
			std::lock_guard<std::mutex> lock(impl->listenersMutex);
			colorInfoListener = std::move(impl->colorInfoListener);
			depthInfoListener = std::move(impl->depthInfoListener);
		}
		colorInfoListener.reset();
		depthInfoListener.reset();
		impl->subscribed = false;
		impl->colorTypeWatch.reset();
		impl->depthTypeWatch.reset();
		impl->colorSubscriber.reset();
		impl->depthSubscriber.reset();
		return !isRunning();
	}

	bool ROSTopicRGBDStream::closeImpl() { return stopAsync().get(); }

	void ROSTopicRGBDStream::publishFrame(std::shared_ptr<Tessaryn::RGBDFrame> frame)
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		m_lastFrame = frame;
		// A consumer that throws ends this frame's delivery, not the caller (the spin thread).
		try
		{
			dataSignal.emitSignal(m_lastFrame);
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, "", "Dropped a frame of the stream " + name() + ": " + e.what());
		}
		catch (...)
		{
			Log::log(Log::Error, "", "Dropped a frame of the stream " + name() + ": unknown exception");
		}
	}

	std::shared_ptr<const Tessaryn::RGBDFrame> ROSTopicRGBDStream::lastFrame() const
	{
		std::lock_guard<std::mutex> lock(m_frameMutex);
		return m_lastFrame;
	}

	bool ROSTopicRGBDStream::depthK(Eigen::Matrix3d& K) const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		if (!m_impl->depthInfo)
			return false;
		readK(*m_impl->depthInfo, K);
		return true;
	}

	bool ROSTopicRGBDStream::colorK(Eigen::Matrix3d& K) const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		if (!m_impl->colorInfo)
			return false;
		readK(*m_impl->colorInfo, K);
		return true;
	}

	bool ROSTopicRGBDStream::depthDist(Distortion& d) const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		if (!m_impl->depthInfo)
			return false;
		readDistortion(*m_impl->depthInfo, d);
		return true;
	}

	bool ROSTopicRGBDStream::colorDist(Distortion& d) const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		if (!m_impl->colorInfo)
			return false;
		readDistortion(*m_impl->colorInfo, d);
		return true;
	}

	bool ROSTopicRGBDStream::depthToColorT(Eigen::Matrix4d& T) const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		if (!m_impl->extrinsics)
			return false;
		T = m_impl->extrinsics->transform.matrix();
		return true;
	}

	int ROSTopicRGBDStream::depthImageWidth() const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		return m_impl->depthInfo ? static_cast<int>(m_impl->depthInfo->width) : 640;
	}

	int ROSTopicRGBDStream::depthImageHeight() const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		return m_impl->depthInfo ? static_cast<int>(m_impl->depthInfo->height) : 480;
	}

	int ROSTopicRGBDStream::colorImageWidth() const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		return m_impl->colorInfo ? static_cast<int>(m_impl->colorInfo->width) : 640;
	}

	int ROSTopicRGBDStream::colorImageHeight() const
	{
		std::lock_guard<std::mutex> lock(m_impl->calibrationMutex);
		return m_impl->colorInfo ? static_cast<int>(m_impl->colorInfo->height) : 480;
	}
}
