/*
 * Starts child programs with fork and exec and talks to them through pipes. runProcess feeds input
 * and drains both outputs in a single poll loop until they end or the deadline passes, then reaps
 * the child. BackgroundProcess keeps one output pipe open for line by line reading and remembers
 * the exit status once the child is reaped. Both share the same child setup and status decoding.
 * runProcess also leaves SIGPIPE ignored in the calling process, so writing to a child that has
 * closed its input returns an error instead of ending the caller.
 */
#include "tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// A child ended by SIGKILL (9) gives 137, as a shell would report it.
int statusFromWait(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// The pointers borrow from argv, which must outlive the result; execvp needs the closing null.
std::vector<char*> cArgv(const std::vector<std::string>& argv) {
  std::vector<char*> result;
  for (const auto& arg : argv) result.push_back(const_cast<char*>(arg.c_str()));
  result.push_back(nullptr);
  return result;
}

// In the child: applies the options and execs; never returns.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // Changes only the child's copy of the environment. It precedes execvp, so a PATH given here
  // also decides where the program is looked up.
  for (const auto& [name, value] : options.environment) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // A relative program path containing a slash is resolved from this new folder.
  if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0) _exit(126);
  auto args = cArgv(argv);
  ::execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited from
  // the parent, which would otherwise run or be flushed twice.
  _exit(127);
}

// Close-on-exec drops the original descriptors at exec, while the dup2 copies on 0, 1 and 2 stay
// open. Without it the child would keep a write end of its own input and never see that input end.
void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::invalid_argument("runProcess needs a program");
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    execChild(argv, options);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  size_t inputOffset = 0;
  int inFd = in[1];
  // With nothing to send, closing at once lets the child read end of file. Otherwise the pipe is
  // made non-blocking, because a blocking write of a large input could hang while the child itself
  // waits for its output to be read.
  if (options.standardInput.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  // One deadline for the whole loop, so steady output does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int outFd = out[0], errFd = err[0];
  char buffer[65536];
  // Ends when both outputs reach end of file, not when the input has been sent.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int count = 0;
    if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(fds, count, static_cast<int>(remaining.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < count; ++i) {
      // Hang-up and error events count too: the read or write below then reports the end or the
      // failure, and the descriptor is closed.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t n = ::write(inFd, options.standardInput.data() + inputOffset, options.standardInput.size() - inputOffset);
        if (n > 0) inputOffset += static_cast<size_t>(n);
        // A failed write, for example when the child has closed its input, ends the feeding but
        // not the run.
        if (n < 0 || inputOffset == options.standardInput.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == outFd ? result.standardOutput : result.standardError;
      if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  // After a timeout these may still be open.
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  int raw = 0;
  // Reaps the child, retrying when a signal interrupts the wait. After a timeout the status is
  // normally 137.
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = statusFromWait(raw);
  return result;
}

// The first word after the script becomes $0 and the rest $@, so the quoted pair passes the
// arguments on unchanged, spaces included.
std::vector<std::string> withOutputOnFullDisk(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::string programPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string folders = path;
  size_t start = 0;
  // The <= lets a trailing colon yield one last empty entry, which like any empty entry means the
  // current folder.
  while (start <= folders.size()) {
    const size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    // The regular-file test is needed because folders can pass the execute check as well.
    struct stat info{};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

bool programAvailable(const std::string& program) { return !programPath(program).empty(); }

// The child leads its own process group, so stop can signal its descendants too. Standard error
// stays the caller's.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::invalid_argument("BackgroundProcess needs a program");
  int out[2];
  makePipe(out);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::setpgid(0, 0);
    execChild(argv, options);
  }
  ::close(out[1]);
  pid_ = pid;
  stdoutFd_ = out[0];
}

BackgroundProcess::~BackgroundProcess() { stop(); }

std::optional<std::string> BackgroundProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (true) {
    // Looks at buffered text first, so lines that arrived together, or before the pipe closed, are
    // still handed out one per call, without the newline.
    if (const size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (stdoutFd_ < 0) return std::nullopt;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return std::nullopt;
    pollfd fd{stdoutFd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(remaining.count())) <= 0) continue;
    const ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(stdoutFd_);
      stdoutFd_ = -1;
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// A successful wait reaps the child and works only once, so the status is stored and later calls
// answer from it.
bool BackgroundProcess::running() {
  if (status_) return false;
  int raw = 0;
  const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) {
    status_ = statusFromWait(raw);
    return false;
  }
  return true;
}

// Signals go to the group and also to the process itself, in case the child has not yet set up its
// group. A repeated call sends nothing and returns the stored status.
int BackgroundProcess::stop() {
  if (pid_ > 0 && !status_ && running()) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    // Up to half a minute for it to end on its own, however busy the machine.
    for (int i = 0; i < 3000 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int raw = 0;
      ::waitpid(pid_, &raw, 0);
      status_ = statusFromWait(raw);
    }
  }
  if (stdoutFd_ >= 0) {
    ::close(stdoutFd_);
    stdoutFd_ = -1;
  }
  return status_.value_or(-1);
}

}  // namespace testsupport
