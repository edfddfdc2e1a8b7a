#include "app/core/Providers.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/core/ScriptProcess.hpp"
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

class LoopbackProbe final : public ServerProbe {
 public:
  explicit LoopbackProbe(int port) : url_("http://127.0.0.1:" + std::to_string(port) + "/v1/models") {}

  void probe(std::function<void(bool)> done) override {
    std::thread([url = url_, done = std::move(done)] {
      bool up = false;
      try {
        platform::net::SessionConfiguration configuration;
        configuration.timeoutIntervalForRequest = 1.0;
        configuration.timeoutIntervalForResource = 1.0;
        platform::net::Session session(configuration);
        platform::net::Request request(url);
        request.timeoutInterval = 1.0;
        up = session.data(request).response.statusCode == 200;
      } catch (const std::exception&) {
        up = false;  // refused, timed out or otherwise failed: the server is not up
      }
      done(up);
    }).detach();
  }

 private:
  std::string url_;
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
