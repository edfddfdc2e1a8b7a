#include "app/core/Providers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/net/Session.hpp"

extern char** environ;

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
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string arg0 = program;
  std::string arg1 = "--check";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return {};
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{out[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (timedOut) {
    ::kill(pid, SIGKILL);
    text.clear();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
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
