// CPU time per second of speech through purlsound's whole chain (loudness ride, fade-in, player,
// time-pitch, high-pass, compressor, limiter, mixer), rendered offline in 20 ms blocks as the
// output device would pull them. One iteration = one second of source audio.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "player/Player.hpp"
#include "tests/support/SpeechLikeSignal.hpp"

namespace {

namespace audio = platform::audio;

void BM_PlayerChain(benchmark::State& state) {
  const float speed = static_cast<float>(state.range(0)) / 100.0f;
  const auto format = audio::standardFormat(24000, 1);
  const auto speech = testsupport::speechLikeSignal(10.0, 21);
  corvane::player::Options options;
  options.speed = speed;
  corvane::player::Player player(options, format, {});
  player.engine().enableManualRenderingMode(480);
  player.start();
  auto block = audio::makeBuffer(format, 480);
  std::size_t offset = 0;
  double owed = 0;  // output frames to render, carried between iterations
  for (auto _ : state) {
    auto second = audio::makeBuffer(format, 24000);
    second->setFrameLength(24000);
    std::copy_n(speech.begin() + std::ptrdiff_t(offset), 24000, audio::channelData(*second, 0));
    offset = (offset + 24000) % speech.size();
    player.play(std::move(second));
    for (owed += 24000 / speed; owed >= 480; owed -= 480) player.engine().renderOffline(480, *block);
    benchmark::DoNotOptimize(audio::channelData(*block, 0)[0]);
  }
  state.counters["audio_seconds"] = benchmark::Counter(double(state.iterations()));
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);  // audio seconds per CPU second
}

}  // namespace

BENCHMARK(BM_PlayerChain)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
