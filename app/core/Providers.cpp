#include "app/core/Providers.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/core/ScriptProcess.hpp"
#include "platform/net/LoopbackPort.hpp"
#include "platform/net/Session.hpp"

namespace corvane::app {

namespace {

std::string besideExecutable(const char* name) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return (self.parent_path() / name).string();
}

// Runs `program --check` with standard input and error on the null device and returns what it
// printed; "" when it cannot start or prints nothing before the time-out.
std::string runCheck(const std::string& program, double timeoutSeconds) {
  ScriptProcessRequest request;
  request.argv = {program, "--check"};
  request.captureOutput = true;
  request.timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
  const ScriptProcessResult result = runScriptProcess(request);
  if (result.timedOut) return {};
  return result.output.toStdString();
}

class SumwrenCheck final : public OnDeviceModelCheck {
 public:
  SumwrenCheck(std::string program, double timeoutSeconds) : program_(std::move(program)), timeout_(timeoutSeconds) {}

  void check(std::function<void(QString)> done) override {
    std::thread([program = program_, timeout = timeout_, done = std::move(done)] {
      const std::string output = runCheck(program, timeout);
      done(QString::fromUtf8(output.data(), static_cast<qsizetype>(output.size())).trimmed());
    }).detach();
  }

 private:
  std::string program_;
  double timeout_;
};

// One worker thread with one URL session serves every probe: a probe asked for while another
// runs is answered by the next request, and all probes asked for meanwhile share that answer.
// A port that refuses a bare TCP connection (the usual case: no server runs) is answered at once,
// without building a request that could only fail.
class LoopbackProbe final : public ServerProbe {
 public:
  explicit LoopbackProbe(int port)
      : port_(port),
        url_("http://127.0.0.1:" + std::to_string(port) + "/v1/models"),
        worker_([this](std::stop_token stop) { serve(stop); }) {}

  ~LoopbackProbe() override {
    worker_.request_stop();
    worker_.join();
  }

  void probe(std::function<void(bool)> done) override {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(done));
    }
    wake_.notify_one();
  }

 private:
  void serve(std::stop_token stop) {
    std::optional<platform::net::Session> session;
    while (true) {
      std::vector<std::function<void(bool)>> answering;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
        answering.swap(waiting_);
      }
      const bool up = ask(session, stop);
      for (auto& done : answering) done(up);
    }
  }

  bool ask(std::optional<platform::net::Session>& session, std::stop_token stop) const {
    if (platform::net::loopbackConnectionRefused(port_)) return false;
    try {
      if (!session) {
        platform::net::SessionConfiguration configuration;
        configuration.timeoutIntervalForRequest = 1.0;
        configuration.timeoutIntervalForResource = 1.0;
        session.emplace(configuration);
      }
      platform::net::Request request(url_);
      request.timeoutInterval = 1.0;
      return session->data(request, stop).response.statusCode == 200;
    } catch (const std::exception&) {
      return false;  // refused, timed out or otherwise failed: the server is not up
    }
  }

  const int port_;
  const std::string url_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<std::function<void(bool)>> waiting_;
  std::jthread worker_;  // last: it starts once everything it uses exists
};

class NeutralPresence final : public PresenceProvider {
 public:
  double idleSeconds() override { return 0; }
  bool screenLocked() override { return false; }
};

class NeutralMicrophone final : public MicrophoneProvider {
 public:
  bool inUse() override { return false; }
};

class NeutralSystemFacts final : public SystemFacts {
 public:
  bool accessibilityTrusted() override { return true; }
  bool loginItemEnabled() override { return false; }
  void watchClipboard() override {}
};

}  // namespace

std::shared_ptr<PresenceProvider> neutralPresence() { return std::make_shared<NeutralPresence>(); }
std::shared_ptr<MicrophoneProvider> neutralMicrophone() { return std::make_shared<NeutralMicrophone>(); }
std::shared_ptr<SystemFacts> neutralSystemFacts() { return std::make_shared<NeutralSystemFacts>(); }

std::shared_ptr<OnDeviceModelCheck> sumwrenCheck(std::optional<std::string> program, double timeoutSeconds) {
  return std::make_shared<SumwrenCheck>(program ? *program : besideExecutable("sumwren"), timeoutSeconds);
}

std::shared_ptr<ServerProbe> loopbackProbe(int port) { return std::make_shared<LoopbackProbe>(port); }

}  // namespace corvane::app
