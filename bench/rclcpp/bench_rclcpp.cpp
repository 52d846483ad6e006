// Round-trip latency of a 1 KB message and throughput of 1920x1080 rgb8 images between two
// processes, through our layer and through a raw Fast-DDS writer/reader pair with the same
// QoS. The other process is this program started again in an echo or source role. Also the
// cost of one publish of 1 KB to a reliable subscription in the same process, the image
// throughput from a publisher to a subscription of the same process, and how long making a
// subscription takes while threads of the process write to its topic, and threads sharing one
// publisher next to the same threads sharing a bare Fast-DDS DataWriter.
// The images' CPU time is the receiving thread's per image: its take and decode, where a copy
// of every frame more than the raw reader makes would show; the image rate is bound by the
// transport and swings with the machine's load.
// Run from the release build: build/release/bin/bench_rclcpp

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/string.hpp>

#include "raw_fastdds.hpp"
#include "rclcpp/rclcpp.hpp"

#include "LoopbackDds.h"

using namespace std::chrono_literals;

namespace
{
	const char* kStringDdsType = "std_msgs::msg::dds_::String_";
	const char* kImageDdsType = "sensor_msgs::msg::dds_::Image_";

	/// The other process, killed when the benchmark is done with it.
	class Peer
	{
	public:
		explicit Peer(const char* role)
		{
			pid_ = fork();
			if (pid_ == 0)
			{
				prctl(PR_SET_PDEATHSIG, SIGKILL);
				execl("/proc/self/exe", "bench_rclcpp", role, static_cast<char*>(nullptr));
				_exit(127);
			}
		}
		~Peer()
		{
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}

	private:
		pid_t pid_;
	};

	sensor_msgs::msg::Image full_hd_image()
	{
		sensor_msgs::msg::Image image;
		image.header.frame_id = "camera";
		image.width = 1920;
		image.height = 1080;
		image.encoding = "rgb8";
		image.step = 1920 * 3;
		image.data.resize(size_t(image.step) * image.height);
		for (size_t i = 0; i < image.data.size(); ++i)
			image.data[i] = uint8_t(i);
		return image;
	}

	std::vector<uint8_t> cdr_of(const std_msgs::msg::String& message)
	{
		return rosidl_runtime_cpp::serialize(rosidl_runtime_cpp::get_message_type_support<std_msgs::msg::String>(),
			&message);
	}

	// Each ping carries its sequence number in the first characters of its text, and a round
	// trip ends only with the pong that carries the same number: a pong still in flight from
	// the warm-up or from an earlier ping is not taken for the answer.
	constexpr size_t kSequenceDigits = 10;
	// Where the text starts in the CDR of a std_msgs/String: encapsulation and length first.
	constexpr size_t kCdrTextOffset = 8;

	void write_sequence(char* text, uint64_t sequence)
	{
		char digits[kSequenceDigits + 1];
		std::snprintf(digits, sizeof(digits), "%010llu", static_cast<unsigned long long>(sequence % 10000000000ull));
		std::memcpy(text, digits, kSequenceDigits);
	}

	uint64_t read_sequence(const char* text, size_t length)
	{
		if (length < kSequenceDigits)
			return 0;
		return std::strtoull(std::string(text, kSequenceDigits).c_str(), nullptr, 10);
	}

	void report_percentiles(benchmark::State& state, std::vector<double>& round_trips_us)
	{
		if (round_trips_us.empty())
			return;
		std::sort(round_trips_us.begin(), round_trips_us.end());
		state.counters["median_us"] = round_trips_us[round_trips_us.size() / 2];
		state.counters["p90_us"] = round_trips_us[round_trips_us.size() * 9 / 10];
	}

	// Roles of the other process.

	int echo_ros()
	{
		auto node = std::make_shared<rclcpp::Node>("bench_echo");
		auto pong = node->create_publisher<std_msgs::msg::String>("/bench/pong", 10);
		auto ping = node->create_subscription<std_msgs::msg::String>("/bench/ping", 10,
			[&](std::unique_ptr<std_msgs::msg::String> message) { pong->publish(std::move(message)); });
		rclcpp::spin(node);
		return 0;
	}

	int echo_raw()
	{
		bench::RawEndpoints endpoints("rt/bench/raw_pong", "rt/bench/raw_ping", kStringDdsType);
		std::vector<uint8_t> sample;
		for (;;)
			if (endpoints.take(sample, 1000))
				endpoints.write(sample);
	}

	int images_ros()
	{
		auto node = std::make_shared<rclcpp::Node>("bench_camera");
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>("/bench/images", 10);
		auto image = full_hd_image();
		while (publisher->get_subscription_count() == 0)
			std::this_thread::sleep_for(10ms);
		for (int32_t i = 0;; ++i)
		{
			image.header.stamp.sec = i;
			publisher->publish(image);
		}
	}

	int images_raw()
	{
		bench::RawEndpoints endpoints("rt/bench/raw_images", "rt/bench/raw_unused", kImageDdsType);
		auto image = full_hd_image();
		auto cdr = rosidl_runtime_cpp::serialize(
			rosidl_runtime_cpp::get_message_type_support<sensor_msgs::msg::Image>(), &image);
		for (;;)
			endpoints.write(cdr);
	}

	// Benchmarks.

	/// Spins `node` (whose subscription counts `images` of `bytes` each) one image per iteration,
	/// once the first images came.
	void spin_images(benchmark::State& state, const rclcpp::Node::SharedPtr& node, const std::atomic<int>& images,
		const size_t& bytes, const char* none_came)
	{
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		auto deadline = std::chrono::steady_clock::now() + 30s;
		while (images < 3 && std::chrono::steady_clock::now() < deadline)
			executor.spin_once(100ms);
		if (images < 3)
		{
			state.SkipWithError(none_came);
			return;
		}
		for (auto _ : state)
		{
			int before = images;
			while (images == before)
				executor.spin_once(1s);
		}
		state.SetItemsProcessed(state.iterations());
		state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	}

	void BM_RoundTrip1KB_Rclcpp(benchmark::State& state)
	{
		Peer peer("echo-ros");
		auto node = std::make_shared<rclcpp::Node>("bench_pinger");
		std::atomic<int> pongs{0};
		std::atomic<uint64_t> answered{0};
		auto ping = node->create_publisher<std_msgs::msg::String>("/bench/ping", 10);
		auto pong = node->create_subscription<std_msgs::msg::String>("/bench/pong", 10,
			[&](std_msgs::msg::String::ConstSharedPtr message) {
				answered = read_sequence(message->data.data(), message->data.size());
				++pongs;
			});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		std_msgs::msg::String message;
		message.data.assign(1024 - 9, 'x');  // 1 KB of CDR with header and length
		// Both directions matched end to end: a ping comes back.
		auto deadline = std::chrono::steady_clock::now() + 30s;
		while (pongs == 0 && std::chrono::steady_clock::now() < deadline)
		{
			ping->publish(message);
			executor.spin_once(50ms);
		}
		if (pongs == 0)
		{
			state.SkipWithError("echo process not reachable");
			return;
		}
		std::vector<double> round_trips_us;
		uint64_t sequence = 0;
		long stale = 0;
		for (auto _ : state)
		{
			write_sequence(message.data.data(), ++sequence);
			auto start = std::chrono::steady_clock::now();
			const int before = pongs;
			ping->publish(message);
			while (answered != sequence)
				executor.spin_once(1s);
			stale += pongs - before - 1;
			round_trips_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
		}
		report_percentiles(state, round_trips_us);
		state.counters["stale_pongs"] = static_cast<double>(stale);
	}

	void BM_RoundTrip1KB_RawFastDDS(benchmark::State& state)
	{
		Peer peer("echo-raw");
		bench::RawEndpoints endpoints("rt/bench/raw_ping", "rt/bench/raw_pong", kStringDdsType);
		std_msgs::msg::String message;
		message.data.assign(1024 - 9, 'x');
		auto cdr = cdr_of(message);
		char* text = reinterpret_cast<char*>(cdr.data() + kCdrTextOffset);
		std::vector<uint8_t> reply;
		auto reply_sequence = [&] {
			return reply.size() < kCdrTextOffset ? 0
												 : read_sequence(reinterpret_cast<const char*>(reply.data() + kCdrTextOffset),
													   reply.size() - kCdrTextOffset);
		};
		bool reached = false;
		auto deadline = std::chrono::steady_clock::now() + 30s;
		while (!reached && std::chrono::steady_clock::now() < deadline)
		{
			endpoints.write(cdr);
			reached = endpoints.take(reply, 50);
		}
		if (!reached)
		{
			state.SkipWithError("echo process not reachable");
			return;
		}
		std::vector<double> round_trips_us;
		uint64_t sequence = 0;
		long stale = 0;
		for (auto _ : state)
		{
			write_sequence(text, ++sequence);
			auto start = std::chrono::steady_clock::now();
			endpoints.write(cdr);
			for (;;)
			{
				if (!endpoints.take(reply, 1000))
					continue;
				if (reply_sequence() == sequence)
					break;
				++stale;
			}
			round_trips_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
		}
		report_percentiles(state, round_trips_us);
		state.counters["stale_pongs"] = static_cast<double>(stale);
	}

	void BM_FullHdImages_Rclcpp(benchmark::State& state)
	{
		Peer peer("images-ros");
		auto node = std::make_shared<rclcpp::Node>("bench_viewer");
		std::atomic<int> images{0};
		size_t bytes = 0;
		auto sub = node->create_subscription<sensor_msgs::msg::Image>("/bench/images", 10,
			[&](sensor_msgs::msg::Image::ConstSharedPtr image) {
				bytes = image->data.size();
				++images;
			});
		spin_images(state, node, images, bytes, "image source not reachable");
	}

	void BM_FullHdImages_RawFastDDS(benchmark::State& state)
	{
		Peer peer("images-raw");
		bench::RawEndpoints endpoints("rt/bench/raw_unused", "rt/bench/raw_images", kImageDdsType);
		std::vector<uint8_t> sample;
		int received = 0;
		auto deadline = std::chrono::steady_clock::now() + 30s;
		while (received < 3 && std::chrono::steady_clock::now() < deadline)
			received += endpoints.take(sample, 100) ? 1 : 0;
		if (received < 3)
		{
			state.SkipWithError("image source not reachable");
			return;
		}
		for (auto _ : state)
			while (!endpoints.take(sample, 1000))
			{
			}
		state.SetItemsProcessed(state.iterations());
		state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sample.size()));
	}

	// publish() of 1 KB with a reliable subscription of the same process taking what arrives
	// on an executor of its own: writing, and handing the sample to the subscription's reader.
	void BM_Publish1KB_InProcess(benchmark::State& state)
	{
		auto node = std::make_shared<rclcpp::Node>("bench_in_process");
		std::atomic<long> received{0};
		auto publisher = node->create_publisher<std_msgs::msg::String>("/bench/in_process", rclcpp::QoS(10).reliable());
		auto subscription = node->create_subscription<std_msgs::msg::String>("/bench/in_process",
			rclcpp::QoS(10).reliable(), [&](std_msgs::msg::String::ConstSharedPtr) { ++received; });
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		std::thread spinner([&] { executor.spin(); });
		std_msgs::msg::String message;
		message.data.assign(1024 - 9, 'x');
		auto deadline = std::chrono::steady_clock::now() + 10s;
		while (received == 0 && std::chrono::steady_clock::now() < deadline)
		{
			publisher->publish(message);
			std::this_thread::sleep_for(1ms);
		}
		if (received == 0)
			state.SkipWithError("subscription of the same process got nothing");
		else
			for (auto _ : state)
				publisher->publish(message);
		executor.cancel();
		spinner.join();
	}

	// 1920x1080 rgb8 images from a publisher of the same process (default QoS, as a camera
	// driver's node would publish them) to a subscription spun on this thread: what a frame
	// costs to hand over inside the process.
	void BM_FullHdImages_InProcess(benchmark::State& state)
	{
		auto node = std::make_shared<rclcpp::Node>("bench_in_process_images");
		std::atomic<int> images{0};
		size_t bytes = 0;
		auto publisher = node->create_publisher<sensor_msgs::msg::Image>("/bench/in_process_images", 10);
		auto subscription = node->create_subscription<sensor_msgs::msg::Image>("/bench/in_process_images", 10,
			[&](sensor_msgs::msg::Image::ConstSharedPtr image) {
				bytes = image->data.size();
				++images;
			});
		std::atomic_bool stop{false};
		std::thread camera([&] {
			auto image = full_hd_image();
			for (int32_t i = 0; !stop; ++i)
			{
				image.header.stamp.sec = i;
				publisher->publish(image);
			}
		});
		spin_images(state, node, images, bytes, "subscription of the same process got no images");
		stop = true;
		camera.join();
	}

	// Making a subscription (and its reader) while P threads of the process publish 1 KB to its
	// topic without a pause, each through a publisher of its own: the making waits for the
	// writes under way. Mean and longest of 20. With blocking writes, a keep-all subscription
	// of the process that nobody spins fills up, and every write blocks until Fast-DDS gives
	// up on it (100 ms).
	void BM_CreateSubscription_BesideWriters(benchmark::State& state)
	{
		const int threads = static_cast<int>(state.range(0));
		const bool blocking = state.range(1) != 0;
		const std::string topic = "/bench/beside_writers";
		const auto qos = blocking ? rclcpp::QoS(rclcpp::KeepAll()).reliable() : rclcpp::QoS(10).reliable();
		auto node = std::make_shared<rclcpp::Node>("bench_beside_writers");
		rclcpp::SubscriptionBase::SharedPtr stuck;
		if (blocking)
			stuck = node->create_subscription<std_msgs::msg::String>(topic, qos, [](std_msgs::msg::String::ConstSharedPtr) {});
		std::atomic_bool stop{false};
		std::atomic<long> written{0};
		std::atomic<long> refused{0};
		std::vector<std::thread> writers;
		for (int i = 0; i < threads; ++i)
		{
			auto publisher = node->create_publisher<std_msgs::msg::String>(topic, qos);
			writers.emplace_back([&, publisher] {
				std_msgs::msg::String message;
				message.data.assign(1024 - 9, 'x');
				while (!stop.load())
				{
					try
					{
						publisher->publish(message);
					}
					catch (const rclcpp::exceptions::RCLError&)
					{
						++refused;
					}
					++written;
				}
			});
		}
		// Measured once the writes go on, and with blocking ones once they have begun to block.
		const auto deadline = std::chrono::steady_clock::now() + 30s;
		while (threads > 0 && (written.load() == 0 || (blocking && refused.load() == 0)) &&
			std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(1ms);
		if (blocking && refused.load() == 0)
			state.SkipWithError("the writes never blocked");
		std::vector<rclcpp::SubscriptionBase::SharedPtr> made;
		double longest = 0;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			auto subscription =
				node->create_subscription<std_msgs::msg::String>(topic, qos, [](std_msgs::msg::String::ConstSharedPtr) {});
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			state.SetIterationTime(seconds);
			longest = std::max(longest, seconds);
			// Dropped after the writes stop: only the making is measured.
			made.push_back(subscription);
		}
		stop = true;
		for (auto& writer : writers)
			writer.join();
		state.counters["longest_ms"] = longest * 1000;
	}

	/// `threads` threads publish 1 KB flat out, `per_thread` messages each, through `publish`
	/// (one writer they all share); returns each publish's duration in microseconds.
	template <typename Publish>
	std::vector<double> publish_from_threads(int threads, int per_thread, Publish publish)
	{
		std::vector<std::vector<double>> durations(threads);
		std::vector<std::thread> writers;
		for (int t = 0; t < threads; ++t)
			writers.emplace_back([&, t] {
				durations[t].reserve(per_thread);
				for (int i = 0; i < per_thread; ++i)
				{
					const auto start = std::chrono::steady_clock::now();
					publish();
					durations[t].push_back(
						std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
				}
			});
		for (auto& writer : writers)
			writer.join();
		std::vector<double> all;
		for (const auto& some : durations)
			all.insert(all.end(), some.begin(), some.end());
		return all;
	}

	void report_publish_times(benchmark::State& state, std::vector<double>& publish_us)
	{
		std::sort(publish_us.begin(), publish_us.end());
		state.counters["p99_publish_us"] = publish_us[publish_us.size() * 99 / 100];
		state.counters["longest_publish_ms"] = publish_us.back() / 1000;
	}

	// One publisher shared by 2 or 4 threads that publish 1 KB flat out to a reliable
	// subscription of the process (default QoS, spun by its own thread): through this layer
	// (kind 0) and through a bare Fast-DDS DataWriter with the same QoS (kind 1), the same
	// threads in the same run. Messages per second in items_per_second.
	void BM_SharedPublisher_1KB(benchmark::State& state)
	{
		const int threads = static_cast<int>(state.range(0));
		const bool bare = state.range(1) != 0;
		constexpr int per_thread = 5000;
		const std::string topic = bare ? "/bench/shared_bare" : "/bench/shared_rclcpp";
		auto node = std::make_shared<rclcpp::Node>("bench_shared_publisher");
		auto subscription =
			node->create_subscription<std_msgs::msg::String>(topic, 10, [](std_msgs::msg::String::ConstSharedPtr) {});
		rclcpp::executors::SingleThreadedExecutor executor;
		executor.add_node(node);
		std::thread spinner([&] { executor.spin(); });

		std_msgs::msg::String message;
		message.data.assign(1024 - 9, 'x');
		const std::vector<uint8_t> cdr = cdr_of(message);
		std::unique_ptr<bench::RawEndpoints> raw;
		rclcpp::Publisher<std_msgs::msg::String>::SharedPtr publisher;
		std::function<void()> publish;
		std::function<bool()> matched;
		if (bare)
		{
			raw = std::make_unique<bench::RawEndpoints>("rt" + topic, "rt/bench/shared_bare_unused", kStringDdsType);
			publish = [&] { raw->write(cdr); };
			matched = [&] { return raw->matched_writer(); };
		}
		else
		{
			publisher = node->create_publisher<std_msgs::msg::String>(topic, 10);
			publish = [&] { publisher->publish(message); };
			matched = [&] { return publisher->get_subscription_count() > 0; };
		}
		const auto deadline = std::chrono::steady_clock::now() + 20s;
		while (!matched() && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(1ms);
		std::vector<double> all;
		for (auto _ : state)
		{
			std::vector<double> some = publish_from_threads(threads, per_thread, publish);
			all.insert(all.end(), some.begin(), some.end());
		}
		state.SetItemsProcessed(state.iterations() * threads * per_thread);
		report_publish_times(state, all);
		executor.cancel();
		spinner.join();
	}

	// One keep-all publisher shared by 2 or 4 threads beside a keep-all subscription of the
	// process that takes nothing: once the histories are full every publish() waits Fast-DDS's
	// max_blocking_time (100 ms) and is refused. Writes go first come, first served: the longest
	// publish() is about the threads' number times 100 ms.
	void BM_SharedPublisher_BesideStalledReader(benchmark::State& state)
	{
		const int threads = static_cast<int>(state.range(0));
		const std::string topic = "/bench/shared_stalled";
		const auto keep_all = rclcpp::QoS(rclcpp::KeepAll()).reliable();
		auto node = std::make_shared<rclcpp::Node>("bench_shared_stalled");
		auto publisher = node->create_publisher<std_msgs::msg::String>(topic, keep_all);
		auto stalled =
			node->create_subscription<std_msgs::msg::String>(topic, keep_all, [](std_msgs::msg::String::ConstSharedPtr) {});
		std_msgs::msg::String message;
		message.data.assign(1024 - 9, 'x');
		const auto publish = [&] {
			try
			{
				publisher->publish(message);
				return true;
			}
			catch (const rclcpp::exceptions::RCLError&)
			{
				return false;
			}
		};
		bool full = false;
		for (int n = 0; n < 20000 && !full; ++n)
			full = !publish();
		if (!full)
			state.SkipWithError("the histories never filled");
		std::vector<double> all;
		for (auto _ : state)
		{
			std::vector<double> some = publish_from_threads(threads, 5, publish);
			all.insert(all.end(), some.begin(), some.end());
		}
		report_publish_times(state, all);
	}

	BENCHMARK(BM_SharedPublisher_1KB)
		->ArgNames({"threads", "bare"})
		->Args({2, 0})
		->Args({2, 1})
		->Args({4, 0})
		->Args({4, 1})
		->Iterations(5)
		->UseRealTime()
		->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_SharedPublisher_BesideStalledReader)
		->ArgNames({"threads"})
		->Arg(2)
		->Arg(4)
		->Iterations(3)
		->UseRealTime()
		->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_CreateSubscription_BesideWriters)
		->ArgNames({"writer_threads", "blocking"})
		->Args({0, 0})
		->Args({1, 0})
		->Args({2, 0})
		->Args({4, 0})
		->Args({8, 0})
		->Args({2, 1})
		->Iterations(20)
		->UseManualTime()
		->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_Publish1KB_InProcess)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_FullHdImages_InProcess)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_RoundTrip1KB_Rclcpp)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_RoundTrip1KB_RawFastDDS)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
	BENCHMARK(BM_FullHdImages_Rclcpp)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_FullHdImages_RawFastDDS)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
	// Benchmarks send nothing off this machine: loopback profile and a domain of their own,
	// unless the caller chose otherwise.
	bench_support::keepDdsOnThisMachine(TESSARYN_LOOPBACK_PROFILE);

	const std::string role = argc > 1 ? argv[1] : "";
	if (role == "echo-raw")
		return echo_raw();
	if (role == "images-raw")
		return images_raw();
	rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
	int result = 0;
	if (role == "echo-ros")
		result = echo_ros();
	else if (role == "images-ros")
		result = images_ros();
	else
	{
		benchmark::Initialize(&argc, argv);
		benchmark::RunSpecifiedBenchmarks();
		benchmark::Shutdown();
	}
	rclcpp::shutdown();
	return result;
}
