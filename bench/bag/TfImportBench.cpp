// TF tracking import of a recorded chain: seven chained edges world -> link1 -> ... -> link7,
// each published at 100 Hz by a publisher of its own (stamps 50 us apart), the tool link7
// followed in the world frame and sampled at every update of its own edge. Recordings of
// 10 s, 60 s and 600 s. Counters:
//   samples           tracking samples imported (one per update of the trigger edge)
//   sum_x_mm          sum of the samples' x in mm: the same before and after
//   us_per_sample     cost of one sample; flat when the import is linear in the recording
//   vs_before         seconds of the replay that reloaded its 10 s window for every other
//                     sample, measured on this machine with this program before the change,
//                     divided by the seconds now (goal: 600 s recording under 2 s)
// On that machine (8 cores at 2.6 GHz, shared with builds), medians: before 0.384 s, 2.83 s,
// 34.8 s (about 500 us per sample); after 3.1 ms, 21 ms, 0.21 s (about 3.5 us per sample, x167
// for 600 s); sum_x_mm for 60 s was 2078317.394999906 both times.
#include "bag/ROSBagTfTransformer.h"
#include "runtime/ROSManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "LoopbackDds.h"

using namespace Tessaryn;
using namespace Tessaryn::ROS;

namespace
{
	constexpr int kLinks = 7;
	constexpr std::int64_t kPeriodNs = 10'000'000LL; // 100 Hz
	constexpr std::int64_t kStart = 1'700'000'000'000'000'000LL;

	// Wall seconds of one import with the previous replay: medians of three runs of this
	// program on the machine named above.
	const std::map<int, double> kBeforeSeconds = {{10, 0.384}, {60, 2.825}, {600, 34.8}};

	geometry_msgs::msg::TransformStamped link(int index, std::int64_t stampNs, double x)
	{
		geometry_msgs::msg::TransformStamped t;
		t.header.frame_id = index == 1 ? "world" : "link" + std::to_string(index - 1);
		t.child_frame_id = "link" + std::to_string(index);
		t.header.stamp.sec = static_cast<std::int32_t>(stampNs / 1'000'000'000LL);
		t.header.stamp.nanosec = static_cast<std::uint32_t>(stampNs % 1'000'000'000LL);
		t.transform.translation.x = x;
		t.transform.rotation.w = 1.0;
		return t;
	}

	void BM_TfImportOfChain(benchmark::State& state)
	{
		const int recorded = static_cast<int>(state.range(0));
		const std::int64_t updates = recorded * (1'000'000'000LL / kPeriodNs);
		std::vector<geometry_msgs::msg::TransformStamped> dynamics;
		dynamics.reserve(static_cast<size_t>(updates * kLinks));
		for (std::int64_t i = 0; i < updates; ++i)
			for (int l = 1; l <= kLinks; ++l)
				dynamics.push_back(link(l, kStart + i * kPeriodNs + l * 50'000LL, 0.001 * static_cast<double>(i % 100)));
		ROSBagTfTransformer transformer;
		transformer.setTransforms({}, dynamics);

		ROSBagImportSpecification::TrackingImportOptions options;
		ROSBagTfSelection selection;
		selection.lookupTransform = FrameTransform("world", "link7", false);
		selection.triggeringTransform = FrameTransform("link6", "link7", false);
		options.trackingSource = selection;
		const auto spec = ROSBagImportSpecification::fromTrackingImportOptions(options);

		int samples = 0;
		double seconds = 0.0, sumOfX = 0.0;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			auto sequence = transformer.readToTrackingSequence(spec, nullptr);
			seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			samples = sequence ? sequence->size() : 0;
			sumOfX = 0.0;
			for (int i = 0; i < samples; ++i)
				sumOfX += sequence->matrix(i)(0, 3);
		}
		const double perImport = seconds / static_cast<double>(state.iterations());
		state.counters["samples"] = samples;
		state.counters["sum_x_mm"] = sumOfX;
		state.counters["us_per_sample"] = samples ? perImport * 1e6 / samples : 0.0;
		state.counters["vs_before"] = kBeforeSeconds.at(recorded) / perImport;
	}

	BENCHMARK(BM_TfImportOfChain)->Arg(10)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
} // namespace

int main(int argc, char** argv)
{
	// The replay's tf2 buffer runs on the plug-in's ROS clock: ROS comes up, and sends nothing
	// off this machine.
	bench_support::keepDdsOnThisMachine(TESSARYN_LOOPBACK_PROFILE);
	TessarynROSManager::instance();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
