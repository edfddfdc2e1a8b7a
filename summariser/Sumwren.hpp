#pragma once
// sumwren: `sumwren --check` prints the on-device model's state in one word; `sumwren` streams the
// model's answer to the prompt on standard input. Only ever-growing text reaches standard output:
// a snapshot that revises text already written is skipped.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ondevice_lm/SystemLanguageModel.hpp"

namespace corvane::summariser {

// "ready", "off", "downloading" or "unsupported".
std::string_view statusWord(const platform::ondevice_lm::Availability& availability);

// UTF-8 with every invalid sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string repairUtf8(std::string_view bytes);

// Writes the growth of each snapshot: the bytes after the text already written, when the
// snapshot begins with it; nothing otherwise.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
  void offer(const std::string& snapshot);
  const std::string& written() const noexcept { return written_; }

 private:
  std::function<void(std::string_view)> write_;
  std::string written_;
};

// The largest prompt taken, in bytes: twice the largest text the hook script keeps (16 MiB) with
// its writer's instructions around it. Standard input is read no further than one byte past it,
// and a longer prompt is refused (status 1, logged) without the model being asked.
inline constexpr std::size_t mostPromptBytes = std::size_t(32) << 20;

// What the program needs of the model and of its streams.
struct Environment {
  std::function<platform::ondevice_lm::Availability()> availability;
  // Streams the answer to a prompt, snapshot by snapshot; may throw.
  std::function<void(const std::string& prompt, const std::function<void(const std::string&)>& onSnapshot)> stream;
  // Standard input to its end, or its first mostPromptBytes + 1 bytes when it holds more.
  std::function<std::string()> readInput;
  std::function<void(std::string_view)> write;  // to standard output, unbuffered
  std::function<void(std::string_view)> writeError;  // to standard error (the usage after an unknown option)
  // Why standard output stopped taking what was written (a full disk, a closed pipe); none while
  // it takes everything. May be empty.
  std::function<std::optional<std::string>()> outputLost;
  // Why SUMWREN_URL and SUMWREN_MODEL name no endpoint; none when they name one.
  std::optional<std::string> configurationProblem;
  // Records why the program could not answer (the system log; never the terminal). May be empty.
  std::function<void(const std::string&)> logFailure;
};

// One sentence on why the model is not ready: the configuration problem when there is one,
// otherwise what the endpoint's answer means.
std::string unavailableReason(const platform::ondevice_lm::Availability& availability,
                              const std::optional<std::string>& configurationProblem);

// What `sumwren --help` prints.
extern const char* const usageText;

// The whole program; returns the exit status (0 answered or --check, 1 no answer, 2 unavailable,
// 3 the answer broke off: standard output holds its beginning and a newline, not a whole answer).
// -h/--help prints the usage and --version the version (status 0); an unknown option (an argument
// beginning with "-" but --check) prints the usage on standard error (status 2). None of them
// reads the prompt or asks the model.
// Every failure (a model that is not ready, a broken stream, an empty answer) is logged through
// logFailure with its reason.
// What standard output did not take ends 1: the usage or the version with
// "sumwren: standard output could not be written (<why>)" on standard error, the --check word or
// the answer logged as not written.
int run(const std::vector<std::string>& arguments, const Environment& environment);

}  // namespace corvane::summariser
