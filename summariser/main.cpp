// sumwren: reports whether the on-device language model is ready (--check), or streams its answer
// to the prompt read from standard input. Only the usage after an unknown option, and a usage or
// version that standard output did not take, are written to standard error: why it could not
// answer goes to the system log (journalctl -t sumwren).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/ondevice_lm/SystemLanguageModel.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "summariser/Sumwren.hpp"

namespace {

// Everything `fd` holds up to its end, but no more than `most` bytes.
std::string readUpTo(int fd, std::size_t most) {
  std::string data;
  char chunk[65536];
  while (data.size() < most) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, most - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return data;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

// Why a write to standard output failed (its first failure); none while every write went whole.
std::optional<std::string> outputLost;

// Writes all of `bytes`; false when a write failed (the rest is lost).
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  namespace lm = platform::ondevice_lm;
  const lm::SystemLanguageModel model = lm::SystemLanguageModel::systemDefault();
  corvane::summariser::Environment environment;
  environment.availability = [&] { return model.availability(); };
  environment.stream = [&](const std::string& prompt, const std::function<void(const std::string&)>& onSnapshot) {
    lm::LanguageModelSession(model).streamResponse(prompt, lm::GenerationOptions{}, onSnapshot);
  };
  environment.readInput = [] { return readUpTo(STDIN_FILENO, corvane::summariser::mostPromptBytes + 1); };
  environment.write = [](std::string_view bytes) {
    // Once a write failed nothing more is written: the reader would get a text with a gap.
    errno = 0;
    if (outputLost || writeAll(STDOUT_FILENO, bytes)) return;
    outputLost = errno != 0 ? std::strerror(errno) : "nothing was taken";
  };
  environment.outputLost = [] { return outputLost; };
  environment.writeError = [](std::string_view bytes) { writeAll(STDERR_FILENO, bytes); };
  environment.configurationProblem = lm::environmentProblem();
  vocastrand::AppLogger::setMirrorsToConsole(false);
  const vocastrand::AppLogger logger("Sumwren");
  environment.logFailure = [&logger](const std::string& message) { logger.error(message); };
  return corvane::summariser::run(std::vector<std::string>(argv + 1, argv + argc), environment);
}
