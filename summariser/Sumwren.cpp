/*
 * Runs the whole command through the functions in Environment, touching neither the model nor a
 * file descriptor itself. Options are settled first, then availability is asked for, and only for
 * a ready model is the prompt read, repaired and streamed. The snapshots pass through one
 * SnapshotWriter, whose written text later tells an answer that never came from one that broke
 * off. Writing returns no result, so lost output is asked about after the last write, and it can
 * change the exit status.
 */
#include "summariser/Sumwren.hpp"

#include <algorithm>
#include <exception>

#include "corvane/Version.hpp"

namespace corvane::summariser {

namespace lm = platform::ondevice_lm;

std::string_view statusWord(const lm::Availability& availability) {
  if (availability.isAvailable()) return "ready";
  switch (*availability.reason()) {
    case lm::UnavailableReason::appleIntelligenceNotEnabled: return "off";
    case lm::UnavailableReason::modelNotReady: return "downloading";
    case lm::UnavailableReason::deviceNotEligible: return "unsupported";
  }
  // Reached only by a reason outside the three cases above.
  return "unsupported";
}

std::string repairUtf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  // A first guess only: a lone bad byte becomes three bytes, so the result can outgrow the input.
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (which excludes overlongs and surrogates).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms, and F5 upwards because
    // it would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {  // a byte that never starts a character
      out += replacement;
      ++i;
      continue;
    }
    std::size_t valid = 1;  // bytes of the maximal well-formed prefix
    while (valid < length && i + valid < bytes.size()) {
      const unsigned char next = byte(i + valid);
      // Only the second byte has a narrowed range. In E0 80 80 the first 80 is below A0, so E0 is
      // replaced alone and each 80 then counts as a stray byte: three replacements.
      const unsigned char from = valid == 1 ? low : 0x80, to = valid == 1 ? high : 0xBF;
      if (next < from || next > to) break;
      ++valid;
    }
    if (valid == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += replacement;  // the maximal invalid subpart becomes one replacement character
    }
    // At least 1, so the loop always moves on. The byte that broke the sequence is not consumed:
    // E2 82 41 gives one replacement for the first two bytes, then "A".
    i += valid;
  }
  return out;
}

// After "Hel", the snapshot "Hello" writes "lo"; a following "Help" is dropped. A dropped snapshot
// leaves written_ as it was, so a later one that continues the written text is still taken.
void SnapshotWriter::offer(const std::string& snapshot) {
  if (snapshot.size() < written_.size() || snapshot.compare(0, written_.size(), written_) != 0) return;
  if (snapshot.size() == written_.size()) return;
  const std::string_view growth = std::string_view(snapshot).substr(written_.size());
  write_(growth);
  // Recorded only once write_ has returned, so a write that throws does not count as written.
  written_.append(growth);
}

std::string unavailableReason(const lm::Availability& availability, const std::optional<std::string>& configurationProblem) {
  if (configurationProblem) return *configurationProblem;
  if (availability.isAvailable()) return "the model is ready";
  switch (*availability.reason()) {
    case lm::UnavailableReason::appleIntelligenceNotEnabled: return "the chat server at SUMWREN_URL does not answer";
    case lm::UnavailableReason::modelNotReady: return "the chat server at SUMWREN_URL is still loading its model";
    case lm::UnavailableReason::deviceNotEligible:
      return "the chat server at SUMWREN_URL does not serve the model named by SUMWREN_MODEL";
  }
  return "the model is not available";
}

const char* const usageText =
    "usage: sumwren [--check]\n"
    "Streams the on-device language model's answer to the prompt read from standard input, then a\n"
    "newline. Why it could not answer goes to the system log (journalctl -t sumwren).\n"
    "  --check     print whether the model is ready: ready, off, downloading or unsupported\n"
    "  -h, --help  print this and exit; --version prints the version\n"
    "Exit status: 0 answered, 1 no answer came, 2 the model is unavailable (or an unknown option),\n"
    "3 the answer broke off.\n";

int run(const std::vector<std::string>& arguments, const Environment& environment) {
  // This wrapper and the next let their functions be left empty; calling an empty std::function
  // would throw std::bad_function_call.
  const auto logFailure = [&](const std::string& message) {
    if (environment.logFailure) environment.logFailure(message);
  };
  const auto lost = [&]() -> std::optional<std::string> {
    return environment.outputLost ? environment.outputLost() : std::nullopt;
  };
  // The usage or the version, asked for at a terminal: what was not printed is said there.
  const auto printed = [&] {
    const std::optional<std::string> why = lost();
    if (!why) return 0;
    if (environment.writeError) environment.writeError("sumwren: standard output could not be written (" + *why + ")\n");
    return 1;
  };
  // The --check word or the answer, read by a program: what was not written is logged.
  const auto written = [&](int status, const std::string& what) {
    const std::optional<std::string> why = lost();
    if (!why) return status;
    logFailure(what + ": standard output could not be written (" + *why + ")");
    return 1;
  };
  // Arguments act in order: "--check --help" prints the usage, because --check waits for the loop
  // to end, while an unknown option before "--help" returns 2. A lone "-" and words without a dash
  // are passed over.
  for (const std::string& argument : arguments) {
    if (argument == "-h" || argument == "--help") {
      environment.write(usageText);
      return printed();
    }
    if (argument == "--version") {
      environment.write(corvane::versionLine("sumwren"));
      return printed();
    }
    if (argument.size() > 1 && argument.front() == '-' && argument != "--check") {
      if (environment.writeError) environment.writeError("sumwren: unknown option " + argument + "\n" + usageText);
      return 2;
    }
  }
  const lm::Availability availability = environment.availability();
  if (std::find(arguments.begin(), arguments.end(), "--check") != arguments.end()) {
    const std::string_view word = statusWord(availability);
    environment.write(std::string(word) + "\n");
    if (!availability.isAvailable()) {
      logFailure("check: " + std::string(word) + ": " + unavailableReason(availability, environment.configurationProblem));
    }
    // Status 0 even when the model is not ready: the printed word carries the state, and only lost
    // output turns it into 1.
    return written(0, "check: " + std::string(word));
  }
  if (!availability.isAvailable()) {
    logFailure("no answer: " + unavailableReason(availability, environment.configurationProblem));
    return 2;
  }
  const std::string input = environment.readInput();
  // A prompt of exactly 33554432 bytes passes; the one extra byte readInput may return is what
  // shows a larger one.
  if (input.size() > mostPromptBytes) {
    logFailure("no answer: the prompt is larger than " + std::to_string(mostPromptBytes) + " bytes");
    return 1;
  }
  // Repaired after the size check, so the limit counts the bytes as they were read, not the longer
  // text that replacements can make.
  const std::string prompt = repairUtf8(input);
  // Declared outside the try because the catch needs to know what was already written.
  SnapshotWriter writer(environment.write);
  try {
    environment.stream(prompt, [&](const std::string& snapshot) { writer.offer(snapshot); });
  } catch (const std::exception& error) {
    // A failed stream ends the answer: what was written cannot be taken back, but it is only the
    // answer's beginning, and the status says so.
    logFailure(std::string(writer.written().empty() ? "no answer" : "the answer broke off") + ": " + error.what());
    if (writer.written().empty()) return 1;
    environment.write("\n");
    // Lost output takes precedence here: the status becomes 1 instead of 3.
    return written(3, "no answer");
  }
  // Reached when the stream ended without an error but no snapshot added any text; no newline is
  // printed then.
  if (writer.written().empty()) {
    logFailure("no answer: the model returned no text");
    return 1;
  }
  environment.write("\n");
  return written(0, "no answer");
}

}  // namespace corvane::summariser
