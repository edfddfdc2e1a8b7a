// CPU of the tray app's 0.25-second poll over a state folder holding 500 replies and a
// 10,000-line history. Every twelfth poll also reloads everything (config, key and hook files,
// the replies folder and the whole history), so PollAmortised, which runs the poll as the timer
// does, is the figure that counts: under 1 ms keeps the poll under 0.4 % of one core.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <random>

#include "app/core/Model.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::app::Model;
using corvane::app::ModelOptions;

struct StateFolder {
  testsupport::TempDir home{"corvane-poll-bench"};
  ModelOptions options;

  StateFolder() {
    const std::string state = "state/";
    std::mt19937 random(7);
    home.write(state + "config", "MODE=summary\nSPEED=1.25\nLANGUAGE=en\nENGINE=rivaru\nKK_EN=af_heart\nCLOUD=openrouter\n");
    home.write(state + "usage.json", R"({"usage_daily": 0.1, "usage_monthly": 1.5, "limit": 10, "limit_remaining": 8.5})");
    const std::string paragraph =
        "## Summary of the change\n\nThe **parser** now keeps the `config` lines it cannot read, and the tests "
        "cover the edge cases that the review found. Nothing else changed in the public interface.\n";
    std::string body;
    while (body.size() < 2000) body += paragraph;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 500; ++i) {
      const std::string key = "reply-" + std::to_string(i);
      const auto path = home.write(state + "replies/" + key + ".txt", body);
      home.write(state + "replies/" + key + ".name", "project-" + std::to_string(i % 7));
      if (i % 3 == 0) home.write(state + "replies/" + key + ".app", "org.gnome.Terminal");
      // Replies spread over two days: about a quarter are young enough to wait.
      const auto age = std::chrono::seconds(random() % (48 * 3600));
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
      if (i % 4 == 0) home.write(state + "replies/" + key + ".heard", "");
    }
    std::string history;
    for (int i = 0; i < 10'000; ++i) {
      history += R"({"at": )" + std::to_string(1'700'000'000 + i * 60) + R"(.5, "project": "project-)" +
                 std::to_string(i % 7) + R"(", "text": "The parser now keeps the config lines it cannot read, and )"
                 R"(the tests cover the edge cases that the review found. Nothing else changed in the public )"
                 R"(interface, and the benchmark shows the poll stays well under its budget."})" "\n";
    }
    home.write(state + "history.jsonl", history);
    home.write(state + "speaking", "reply-1");
    (void)now;
    options.paths.home = home.path().string();
    options.paths.stateDir = (home.path() / "state").string();
    options.paths.serverPlist = (home.path() / "unit").string();
    options.live = false;
  }
};

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "model-poll-bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

void PollAmortised(benchmark::State& state) {
  application();
  StateFolder folder;
  Model model(folder.options);
  for (auto _ : state) model.poll();
  state.counters["waiting"] = static_cast<double>(model.waiting().size());
  state.counters["history"] = static_cast<double>(model.history().size());
}
BENCHMARK(PollAmortised)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void PollWithoutReload(benchmark::State& state) {
  application();
  StateFolder folder;
  Model model(folder.options);
  for (auto _ : state) {
    model.poll();
    // Skip the tick that would reload, so only the plain tick is measured.
    if ((model.tick() + 1) % 12 == 0) {
      state.PauseTiming();
      model.poll();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(PollWithoutReload)->Unit(benchmark::kMicrosecond);

void Reload(benchmark::State& state) {
  application();
  StateFolder folder;
  Model model(folder.options);
  for (auto _ : state) model.reload();
}
BENCHMARK(Reload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
