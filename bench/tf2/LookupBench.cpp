#include <benchmark/benchmark.h>

#include <string>

#include "tf2/buffer_core.h"

namespace
{
	/// world -> link1 -> ... -> link5, every link dynamic with 10 s of history at 100 Hz.
	void fillChain(tf2::BufferCore& buffer)
	{
		std::string parent = "world";
		for (int link = 1; link <= 5; ++link)
		{
			const std::string child = "link" + std::to_string(link);
			for (int i = 0; i <= 1000; ++i)
			{
				const double t = i * 0.01;
				tf2::Quaternion rotation(tf2::Vector3(0, 0, 1), 0.1 * link + t);
				buffer.setTransformImpl(rotation, tf2::Vector3(0.1 * link, t, 0.5), parent, child, tf2::timeFromSec(t), "bench", false);
			}
			parent = child;
		}
	}

	/// Lookups through the five links at times between stamps, so every link interpolates.
	void BM_LookupFiveLinkChainInterpolated(benchmark::State& state)
	{
		tf2::BufferCore buffer;
		fillChain(buffer);
		tf2::Quaternion rotation;
		tf2::Vector3 translation;
		tf2::TimePoint stamp;
		int i = 0;
		for (auto _ : state)
		{
			const tf2::TimePoint time = tf2::timeFromSec(1.0 + (i++ % 800) * 0.01 + 0.0037);
			buffer.lookupTransformImpl("world", "link5", time, rotation, translation, stamp);
			benchmark::DoNotOptimize(translation);
		}
	}
	BENCHMARK(BM_LookupFiveLinkChainInterpolated)->Repetitions(9)->ReportAggregatesOnly(true);

	/// The same chain at the latest common time.
	void BM_LookupFiveLinkChainLatest(benchmark::State& state)
	{
		tf2::BufferCore buffer;
		fillChain(buffer);
		tf2::Quaternion rotation;
		tf2::Vector3 translation;
		tf2::TimePoint stamp;
		for (auto _ : state)
		{
			buffer.lookupTransformImpl("link5", "world", tf2::TimePointZero, rotation, translation, stamp);
			benchmark::DoNotOptimize(translation);
		}
	}
	BENCHMARK(BM_LookupFiveLinkChainLatest)->Repetitions(9)->ReportAggregatesOnly(true);
} // namespace
