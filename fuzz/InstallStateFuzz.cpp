// Fuzzes the app's readers of the files its configuration reload inspects besides `config`, each
// given the input as its file: usage.json and voicetime.json (readNumberMap), the voice folder's
// manifest.json (exportedVoiceComplete, in a folder that holds base/a of 0 bytes, fast/b of 3 and
// decoder/c of 10, beside a file "outside" of 5 bytes), Codex's hooks.json (codexTrusts, with a
// config.toml that trusts the first four hooks of the first four groups of both events), the agents'
// hook files (hookFileConnected) and install.log (installStatusFrom, installProblemFrom). Checked:
// every number read is finite and the map is the whole object or nothing; a complete voice lists
// only files of the folder, each by a path without a NUL, with its size; trust is only found for
// hooks of both events whose command names voice.sh; a hook file is connected exactly when it is
// UTF-8 and holds the stop hook's text; the install status is a status line of the log, and a
// problem is found only after a failure.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/InstallState.hpp"
#include "app/core/StateFiles.hpp"
#include "fuzz/FuzzFile.hpp"

using namespace corvane::app;
namespace fs = std::filesystem;
using fuzzsupport::writeFile;

namespace {

// The voice folder and its files by their paths, with their sizes.
const fs::path& voiceFolder() {
  static const fs::path folder = [] {
    const fs::path models = fuzzsupport::scratchFolder() / "models";
    for (const char* sub : {"base", "fast", "decoder"}) fs::create_directories(models / sub);
    writeFile(models / "base/a", "");
    writeFile(models / "fast/b", "bbb");
    writeFile(models / "decoder/c", "cccccccccc");
    writeFile(fuzzsupport::scratchFolder() / "outside", "ooooo");
    return models;
  }();
  return folder;
}
const std::map<std::string, std::int64_t> voiceFiles = {{"base/a", 0}, {"fast/b", 3}, {"decoder/c", 10}};

void checkNumbers(const fs::path& path, std::string_view bytes) {
  const QMap<QString, double> numbers = readNumberMap(path.string());
  for (const double value : numbers) {
    if (!std::isfinite(value)) __builtin_trap();
  }
  if (numbers.isEmpty()) return;
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (!json.is_object() || static_cast<std::size_t>(numbers.size()) != json.size()) __builtin_trap();
}

void checkVoice(std::string_view bytes) {
  writeFile(voiceFolder() / "manifest.json", bytes);
  if (!exportedVoiceComplete(voiceFolder().string())) return;
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (!json.is_object() || !json.contains("files") || json["files"].empty()) __builtin_trap();
  for (const auto& file : json["files"]) {
    const std::string path = file.at("path").get<std::string>();
    if (path.find('\0') != std::string::npos) __builtin_trap();
    const fs::path named = fs::path(path).lexically_normal();
    const auto known = voiceFiles.find(named.generic_string());
    if (known == voiceFiles.end() || file.at("bytes") != known->second) __builtin_trap();
  }
}

// Whether the hooks of `event` hold a voice.sh command in one of the first four hooks of the first
// four groups.
bool voiceHookAmongTrusted(const nlohmann::json& json, const char* event) {
  const auto& groups = json["hooks"][event];
  for (std::size_t i = 0; i < std::min<std::size_t>(groups.size(), 4); ++i) {
    const auto inner = groups[i].find("hooks");
    if (inner == groups[i].end() || !inner->is_array()) continue;
    const auto& hooks = *inner;
    for (std::size_t j = 0; j < std::min<std::size_t>(hooks.size(), 4); ++j) {
      const auto command = hooks[j].find("command");
      if (command != hooks[j].end() && command->is_string() &&
          command->get<std::string>().find("voice.sh") != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

void checkCodex(const fs::path& path, std::string_view bytes) {
  std::string config;
  for (const char* word : {"user_prompt_submit", "stop"}) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        config += "[hooks.state.\"" + path.string() + ":" + word + ":" + std::to_string(i) + ":" + std::to_string(j) + "\"]\n";
      }
    }
  }
  if (!codexTrusts(path.string(), config)) return;
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (!voiceHookAmongTrusted(json, "UserPromptSubmit") || !voiceHookAmongTrusted(json, "Stop")) __builtin_trap();
}

bool statusLine(const QString& line) {
  return line.endsWith(QChar(0x2026)) || line == QLatin1String("done") || line == QLatin1String("failed");
}

void checkLog(std::string_view bytes) {
  if (!isWellFormedUtf8(bytes)) return;  // the app reads install.log only as UTF-8
  const QString status = installStatusFrom(bytes);
  const QString problem = installProblemFrom(bytes);
  if (!status.isEmpty() && (!statusLine(status) || !fromUtf8(bytes).contains(status))) __builtin_trap();
  if (!problem.isEmpty() && (status != QLatin1String("failed") || problem.contains(u'\n'))) __builtin_trap();
  if (installFailureText(problem).isEmpty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path path = fuzzsupport::writeInput(data, size, "input.json");

  checkNumbers(path, bytes);
  checkVoice(bytes);
  checkCodex(path, bytes);
  const bool connected = isWellFormedUtf8(bytes) && (bytes.find("voice.sh stop-hook") != std::string_view::npos ||
                                                     bytes.find("voice.sh' stop-hook") != std::string_view::npos);
  if (hookFileConnected(path.string()) != connected) __builtin_trap();
  checkLog(bytes);
  return 0;
}
