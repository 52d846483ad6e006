// Costs on hot paths: every received ROS message is relayed through signals, and settings
// objects load and store their group on each use.
#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Signals/SignalImpl.h>

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace Tessaryn;

// Each iteration emits once to range(0) connections of one receiver, so sum grows by range(0) per
// emit, while items processed counts emits only. Locked picks the signal variant being compared.
template <bool Locked>
static void SignalEmit(benchmark::State& state)
{
	SignalImpl<Locked, int> signal;
	SignalReceiver receiver;
	long sum = 0;
	for (int i = 0; i < state.range(0); ++i)
		signal.connect(&receiver, [&sum](int v) { sum += v; });
	for (auto _ : state)
		signal.emitSignal(1);
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(SignalEmit, false)->Arg(1)->Arg(4);
BENCHMARK_TEMPLATE(SignalEmit, true)->Arg(1)->Arg(4);

namespace
{
	struct Settings : Configurable
	{
		Parameter<std::string> frame{"worldTfFrame", "tessaryn_world", this};
		Parameter<std::string> ns{"defaultNamespace", "/", this};
	};
}

// The settings file points into a temporary folder, and each iteration loads and then stores the
// same group. Afterwards the path is cleared and the folder deleted.
static void SettingsLoadStore(benchmark::State& state)
{
	const auto dir = std::filesystem::temp_directory_path() / "tessaryn-bench-settings";
	GlobalSettings::setFilePath((dir / "settings.conf").string());
	Settings s;
	for (auto _ : state)
	{
		GlobalSettings::load("Bench::Settings", s);
		GlobalSettings::store("Bench::Settings", s);
	}
	GlobalSettings::setFilePath({});
	std::filesystem::remove_all(dir);
}
BENCHMARK(SettingsLoadStore);
