#pragma once
// Helpers shared by the app core's tests: one Qt application per test program, delivering the
// model's queued completions, file times, and fakes of every provider the model asks.

#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Providers.hpp"
#include "app/core/StateFiles.hpp"

namespace apptest {

// Creates the program's QCoreApplication on first use (it also applies the environment's locale).
void ensureQtApp();
// Runs everything queued for the main thread.
void deliverQueued();
// Delivers queued work until `condition` holds; false when `limit` passed first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Sets the modification time of an existing file.
void setModified(const std::string& path, corvane::app::Date when);
corvane::app::Date atSeconds(double secondsSinceEpoch);

struct FakePresence final : corvane::app::PresenceProvider {
  double idle = 0;
  bool locked = false;
  int asked = 0;  // idle-time questions
  // What idleSurelyUnder answers, and the threshold it was last asked about.
  bool surelyUnder = false;
  double threshold = 0;
  double idleSeconds() override {
    ++asked;
    return idle;
  }
  bool idleSurelyUnder(double seconds) override {
    threshold = seconds;
    return surelyUnder;
  }
  bool screenLocked() override { return locked; }
};

struct FakeMicrophone final : corvane::app::MicrophoneProvider {
  bool busy = false;
  int queries = 0;
  bool inUse() override {
    ++queries;
    return busy;
  }
};

struct FakeSystem final : corvane::app::SystemFacts {
  bool trusted = false;
  bool login = false;
  int clipboardWatches = 0;
  bool accessibilityTrusted() override { return trusted; }
  bool loginItemEnabled() override { return login; }
  void watchClipboard() override { ++clipboardWatches; }
};

// Keeps the completions so that a test answers them when it chooses.
struct FakeProbe final : corvane::app::ServerProbe {
  std::vector<std::function<void(bool)>> pending;
  void probe(std::function<void(bool)> done) override { pending.push_back(std::move(done)); }
};

struct FakeCheck final : corvane::app::OnDeviceModelCheck {
  std::vector<std::function<void(QString)>> pending;
  void check(std::function<void(QString)> done) override { pending.push_back(std::move(done)); }
};

// Keeps every run: its arguments, its input and its output callback (for the test to answer).
struct FakeRunner final : corvane::app::ScriptRunner {
  std::vector<QStringList> runs;
  std::vector<std::optional<QString>> inputs;
  std::vector<std::function<void(QString)>> outputs;
  void run(const QStringList& args, std::optional<QString> input, std::function<void(QString)> output) override {
    runs.push_back(args);
    inputs.push_back(std::move(input));
    outputs.push_back(std::move(output));
  }
};

}  // namespace apptest
