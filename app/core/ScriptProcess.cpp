/*
 * Runs a child program to its end on the calling thread, optionally feeding its standard input,
 * collecting its standard output and ending it after a time-out. runScriptProcess sets up the
 * pipes and spawn settings, starts the child, then loops over poll, pipe transfer and a
 * non-blocking look at the exit until the child is gone or time runs out. Failures to start are
 * reported through the result's `started` flag staying unset, not by an exception. A descriptor of
 * -1 means closed throughout, which the loop uses to decide what is still worth polling.
 */
#include "app/core/ScriptProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace corvane::app {

namespace {

using Clock = std::chrono::steady_clock;

// How often the child's exit is looked at while its pipes stay open.
constexpr int exitCheckMillis = 20;

// Setting the descriptor to -1 makes a second call harmless, so the cleanup paths can close
// without tracking what is still open.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Releases the spawn settings on every way out of the caller. Copying is ruled out because two
// owners would destroy the same settings twice.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// The pointers lead into the strings of `texts`, which must therefore outlive the result and stay
// unmodified. The closing null pointer is how posix_spawn finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// True means there is nothing left to wait for. That includes a waitpid error, for example when
// the child was already collected elsewhere; reporting false there would keep the caller's loop
// going for good. The exit status is not passed on.
bool reap(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    return done == pid || done < 0;
  }
}

// Needs a non-blocking descriptor: reading goes on until EAGAIN says the pipe is empty for now,
// and a blocking one would hang there. At end of file `fd` becomes -1, which takes it out of the
// caller's poll set.
void readAvailable(int& fd, QByteArray& into) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    closeFd(fd);  // end of file or a read error
    return;
  }
}

}  // namespace

// The setting holds for the whole process. Without it, writing to a child that has closed its
// input would end this program; with it, the write fails with an error that can be handled.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> environmentWithVoiceApp(const std::string& frontApp) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    // The 10 is the length of "VOICE_APP=". An inherited entry is left out so that the one added
    // below does not compete with it.
    if (std::strncmp(*entry, "VOICE_APP=", 10) != 0) entries.emplace_back(*entry);
  }
  entries.push_back("VOICE_APP=" + frontApp);
  return entries;
}

ScriptProcessResult runScriptProcess(const ScriptProcessRequest& request) {
  ignoreBrokenPipes();
  ScriptProcessResult result;
  if (request.argv.empty()) return result;

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  const bool feeds = request.input.has_value();
  // Close-on-exec keeps our pipe ends out of the child, while the copies made by dup2 stay open
  // there. A child holding the write end of its own input would not see end of file.
  if (feeds && ::pipe2(in, O_CLOEXEC) != 0) return result;
  if (request.captureOutput && ::pipe2(out, O_CLOEXEC) != 0) {
    closeFd(in[0]);
    closeFd(in[1]);
    return result;
  }

  SpawnSetup setup;
  if (feeds) {
    posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (request.captureOutput) {
    posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // The child gets SIGPIPE's default action and an empty signal mask, whatever the caller has.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A child that may be ended on a time-out leads a process group, so its children end with it.
  if (request.timeout) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, flags);

  std::vector<std::string> arguments = request.argv;
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<std::string> environment = request.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointersTo(environment);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, arguments[0].c_str(), &setup.actions, &setup.attributes, argv.data(),
                                    request.environment ? envp.data() : environ);
  // These ends belong to the child now. If we kept the write end of the output pipe open, reading
  // it would not reach end of file.
  closeFd(in[0]);
  closeFd(out[1]);
  if (spawned != 0) {
    // Nothing started: nothing to write to, read from or wait for.
    closeFd(in[1]);
    closeFd(out[0]);
    return result;
  }
  result.started = true;

  if (in[1] >= 0) ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  if (out[0] >= 0) ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);

  const QByteArray input = request.input.value_or(QByteArray());
  qsizetype written = 0;
  // With nothing to send, closing at once lets the child see end of file on its input.
  if (in[1] >= 0 && input.isEmpty()) closeFd(in[1]);
  const auto deadline = request.timeout ? Clock::now() + *request.timeout : Clock::time_point::max();
  bool exited = false;

  // Input and output move together, so a child that answers before it has read everything
  // cannot block on a full pipe while we block on the other one.
  while (!exited) {
    pollfd fds[2];
    nfds_t count = 0;
    if (in[1] >= 0) fds[count++] = {in[1], POLLOUT, 0};
    if (out[0] >= 0) fds[count++] = {out[0], POLLIN, 0};
    // poll does not report the child's exit, so the wait is kept short even when a grandchild
    // holds a pipe open. With 7 ms left it waits 7 ms, with 500 ms left it waits 20.
    int waitMillis = exitCheckMillis;
    if (request.timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timedOut = true;
        break;
      }
      waitMillis = static_cast<int>(std::min<long long>(left, exitCheckMillis));
    }
    const int ready = count ? ::poll(fds, count, waitMillis) : ::poll(nullptr, 0, waitMillis);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        // A pipe may take just part of the input, so `written` marks where the next round goes on.
        const ssize_t n = ::write(in[1], input.constData() + written, static_cast<size_t>(input.size() - written));
        if (n > 0) written += n;
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
          result.inputDropped = true;  // the child went away without reading: the rest is dropped
          closeFd(in[1]);
        } else if (written >= input.size()) {
          closeFd(in[1]);
        }
      } else {
        readAvailable(out[0], result.output);
      }
    }
    exited = reap(pid, false);
  }

  // The child leads its own group here, since a time-out was set, so the negative pid reaches the
  // whole group. SIGKILL cannot be caught, so the blocking wait that follows is short and leaves
  // no zombie.
  if (result.timedOut) {
    ::kill(-pid, SIGKILL);
    reap(pid, true);
  } else if (!exited) {
    reap(pid, true);
  }
  // Output can arrive between the last poll and the exit. The descriptor is still non-blocking, so
  // a grandchild that keeps the pipe open cannot stall this read.
  if (!result.timedOut && out[0] >= 0) {
    // What the child wrote before it exited is all in the pipe now.
    readAvailable(out[0], result.output);
  }
  closeFd(in[1]);
  closeFd(out[0]);
  return result;
}

}  // namespace corvane::app
