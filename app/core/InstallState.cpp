/*
 * Answers what is installed by reading files, folders and environment variables, and words the
 * results for the user; it writes nothing. Missing or malformed input gives a negative or empty
 * answer instead of an exception: JSON is parsed without throwing and file queries take an error
 * code. The costlier voice checks also come in a form that takes a StampedAnswer: the check then
 * fills a list of the paths its answer rests on, and that list must be complete on each early
 * return too.
 */
#include "app/core/InstallState.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/StateFiles.hpp"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

// `event` is the key in the hooks file, `stateWord` the spelling of the same event in the config's
// section headers.
struct EventRow {
  const char* event;
  const char* stateWord;
};
constexpr EventRow trustedEvents[] = {{"UserPromptSubmit", "user_prompt_submit"}, {"Stop", "stop"}};

// "hooks" must map every event name to a list of objects.
bool isEventTable(const nlohmann::json& hooks) {
  // One malformed entry rejects the whole table, even under an event that codexTrusts() does not
  // ask about.
  if (!hooks.is_object()) return false;
  for (const auto& [event, groups] : hooks.items()) {
    if (!groups.is_array()) return false;
    for (const auto& group : groups) {
      if (!group.is_object()) return false;
    }
  }
  return true;
}

// Looks for a section header naming one of the event's voice.sh hooks by position. For
// /h/hooks.json, "stop", group 0 and hook 1 it is [hooks.state."/h/hooks.json:stop:0:1"]. The path
// is compared as text, so `hooksPath` must be spelt as the config spells it. One match is enough.
bool eventTrusted(const nlohmann::json& groups, const std::string& hooksPath, const char* stateWord,
                  std::string_view configText) {
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto inner = groups[i].find("hooks");
    if (inner == groups[i].end() || !inner->is_array()) continue;
    // A list holding anything but objects counts as no list at all.
    bool allObjects = true;
    for (const auto& hook : *inner) allObjects = allObjects && hook.is_object();
    if (!allObjects) continue;
    // The index counts every hook of the list, also those skipped here, because the header holds
    // the position in the full list.
    for (std::size_t j = 0; j < inner->size(); ++j) {
      const auto command = (*inner)[j].find("command");
      if (command == (*inner)[j].end() || !command->is_string()) continue;
      if (command->get_ref<const std::string&>().find("voice.sh") == std::string::npos) continue;
      const std::string header = "[hooks.state.\"" + hooksPath + ":" + stateWord + ":" + std::to_string(i) + ":" +
                                 std::to_string(j) + "\"]";
      if (configText.find(header) != std::string_view::npos) return true;
    }
  }
  return false;
}

}  // namespace

bool hookFileConnected(const std::string& path) {
  const auto text = readUtf8(path);
  if (!text) return false;
  // The second form covers a script path in single quotes, whose closing quote stands before the
  // sub-command.
  return text->find("voice.sh stop-hook") != std::string::npos || text->find("voice.sh' stop-hook") != std::string::npos;
}

// Both events must be present, non-empty and trusted. A parse failure yields a discarded value,
// which is not an object and so ends at the same check as a wrong top-level type.
bool codexTrusts(const std::string& hooksPath, std::string_view configText) {
  const auto bytes = readJsonBytes(hooksPath);
  if (!bytes) return false;
  const auto json = nlohmann::json::parse(*bytes, nullptr, false);
  if (!json.is_object()) return false;
  const auto hooks = json.find("hooks");
  if (hooks == json.end() || !isEventTable(*hooks)) return false;
  for (const EventRow& row : trustedEvents) {
    const auto groups = hooks->find(row.event);
    if (groups == hooks->end() || groups->empty()) return false;
    if (!eventTrusted(*groups, hooksPath, row.stateWord, configText)) return false;
  }
  return true;
}

std::string ollamaManifest(const std::string& home, std::string_view id) {
  std::string path = home + "/.ollama/models/manifests/registry.ollama.ai/library/";
  // The tag becomes a path part of its own: "name:tag" gives .../library/name/tag.
  for (const char c : id) path.push_back(c == ':' ? '/' : c);
  return path;
}

QSet<QString> installedOllamaModels(const std::string& home) {
  QSet<QString> installed;
  for (const std::string_view id : knownWriterModels) {
    if (fileExists(ollamaManifest(home, id))) installed.insert(fromUtf8(id));
  }
  return installed;
}

namespace {

bool isStatusLine(std::string_view line) { return line.ends_with("\u2026") || line == "done" || line == "failed"; }

}  // namespace

// An empty variable counts as unset, and a relative one is taken under the state folder, not the
// working directory: "v" with /s gives /s/v.
std::string voiceModelsFolder(const std::string& stateDir) {
  const char* chosen = std::getenv("CORVANE_MODELS");
  if (chosen == nullptr || *chosen == '\0') return stateDir + "/models";
  if (*chosen == '/') return chosen;
  return stateDir + "/" + chosen;
}

namespace {

// A path of the manifest that names a file inside the folder: not empty, not absolute, without a
// "." or ".." part, a backslash or a NUL (which would end the path where the system reads it, so
// that another file's size is checked).
bool insideFolder(const std::string& path) {
  // The explicit length 2 keeps the NUL in the searched set; a plain literal would end before it.
  if (path.empty() || path.front() == '/' || path.find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
    return false;
  }
  // Slashes at both ends let one search find a dot part at the start, middle or end: ".." becomes
  // "/../", while "a/..b" stays allowed.
  const std::string framed = "/" + path + "/";
  return framed.find("/./") == std::string::npos && framed.find("/../") == std::string::npos;
}

// An exported or demo voice folder: manifest.json beside base/, fast/ and decoder/.
bool exportedVoiceFolder(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "manifest.json", error) && fs::is_directory(folder / "base", error) &&
         fs::is_directory(folder / "fast", error) && fs::is_directory(folder / "decoder", error);
}

}  // namespace

namespace {

// exportedVoiceComplete, naming in `watched` the items whose change could change its answer: the
// folder, the manifest and, once the manifest lists files, each folder one lies in and the listed
// file found missing or of another size.
bool checkExportedVoice(const fs::path& folder, std::vector<std::string>& watched) {
  const fs::path manifestPath = folder / "manifest.json";
  // Set before the first return, so that a missing or broken manifest is watched too. These two
  // stay in front; the sorting below starts after them.
  watched = {folder.string(), manifestPath.string()};
  const std::optional<std::string> text = readJsonBytes(manifestPath.string());
  if (!text) return false;
  const nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return false;
  const auto files = manifest.find("files");
  if (files == manifest.end() || !files->is_array() || files->empty()) return false;
  for (const nlohmann::json& file : *files) {
    if (!file.is_object() || !file.contains("path") || !file["path"].is_string() || !file.contains("bytes") ||
        !file["bytes"].is_number()) {
      return false;
    }
  }
  // Collects all the folders before any size is compared, since the next loop returns at the first
  // mismatch.
  for (const nlohmann::json& file : *files) {
    const std::string path = file["path"].get<std::string>();
    if (insideFolder(path)) watched.push_back((folder / path).parent_path().string());
  }
  // unique() drops only neighbouring duplicates, hence the sort.
  std::sort(watched.begin() + 2, watched.end());
  watched.erase(std::unique(watched.begin() + 2, watched.end()), watched.end());
  for (const nlohmann::json& file : *files) {
    const std::string path = file["path"].get<std::string>();
    if (!insideFolder(path)) return false;
    std::error_code error;
    const fs::path listed = folder / path;
    const bool regular = fs::is_regular_file(listed, error);
    const std::uintmax_t size = regular ? fs::file_size(listed, error) : 0;
    // The sign is tested before the cast, which would turn -1 into the largest unsigned value, the
    // one file_size() returns on failure. A size written as 12.0 passes the shape check above but
    // fails here.
    if (!regular || error || !file["bytes"].is_number_integer() || file["bytes"].get<std::int64_t>() < 0 ||
        static_cast<std::uintmax_t>(file["bytes"].get<std::int64_t>()) != size) {
      // Writing to a file does not change its folder's modification time, so the folder alone
      // would not show that this file has grown.
      watched.push_back(listed.string());
      return false;
    }
  }
  return true;
}

}  // namespace

bool exportedVoiceComplete(const std::string& models) {
  std::vector<std::string> watched;
  return checkExportedVoice(models, watched);
}

bool exportedVoiceComplete(const std::string& models, StampedAnswer<bool>& kept) {
  return kept.get(models, [&](std::vector<std::string>& watched) { return checkExportedVoice(models, watched); });
}

// Builds a text that changes when the set of voices does: /m with only voices/a.bin gives "/m", an
// empty line, then "voices/a.bin"; an exported folder has "exported" in place of the empty line.
// Names are sorted because directory order is unspecified. File contents play no part.
std::string localVoicesKey(const std::string& models) {
  std::error_code error;
  const fs::path folder(models);
  const bool exported = exportedVoiceFolder(folder);
  std::vector<std::string> names;
  for (const fs::path& place : {folder, folder / "voices"}) {
    for (fs::directory_iterator entry(place, error), end; !error && entry != end; entry.increment(error)) {
      if (entry->path().extension() == ".bin") names.push_back(entry->path().lexically_relative(folder).string());
    }
    error.clear();
  }
  std::sort(names.begin(), names.end());
  std::string key = models + (exported ? "\nexported" : "\n");
  for (const std::string& name : names) key += "\n" + name;
  return key;
}

std::string localVoicesKey(const std::string& models, StampedAnswer<std::string>& kept) {
  return kept.get(models, [&](std::vector<std::string>& watched) {
    const fs::path folder(models);
    // The two folders cover added and removed .bin files, the other items the exported mark. The
    // empty item means the folder itself, as joining an empty name would append a slash.
    for (const char* item : {"", "voices", "manifest.json", "base", "fast", "decoder"})
      watched.push_back((*item ? folder / item : folder).string());
    return localVoicesKey(models);
  });
}

bool rivaruVoicePresent(const std::string& models, StampedAnswer<bool>& exported) {
  std::error_code error;
  const fs::path folder(models);
  // For an exported folder this answer is final: an incomplete one does not fall through to the
  // checks below.
  if (exportedVoiceFolder(folder)) return exportedVoiceComplete(models, exported);
  // The script's glob rivaru-82m-coreml/ANE-v3/*/en/manifest.json: "*" takes no hidden names.
  for (fs::directory_iterator version(folder / "rivaru-82m-coreml/ANE-v3", error), end; !error && version != end;
       version.increment(error)) {
    if (version->path().filename().string().starts_with('.')) continue;
    // Kept apart from `error`, which would end the loop at the first version without a manifest.
    std::error_code fileError;
    if (fs::is_regular_file(version->path() / "en/manifest.json", fileError)) return true;
  }
  const char* pins = std::getenv("VOCASTRAND_RIVARU_V3_PINS");
  return pins != nullptr && *pins != '\0';
}

// Searches from the end, so other output after the latest status line is passed over.
QString installStatusFrom(std::string_view log) {
  const auto lines = splitLines(log);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (isStatusLine(*line)) return fromUtf8(*line);
  }
  return QString();
}

// Only a log whose latest status is "failed" has a problem, taken from the line just before it:
// "disk full", "failed" gives "disk full". If that line is itself a status, the cause is unknown
// and the result empty.
QString installProblemFrom(std::string_view log) {
  const auto lines = splitLines(log);
  auto status = std::find_if(lines.rbegin(), lines.rend(), isStatusLine);
  if (status == lines.rend() || *status != "failed") return QString();
  const auto before = std::next(status);
  if (before == lines.rend() || isStatusLine(*before)) return QString();
  return fromUtf8(*before).trimmed();
}

// "disk full" becomes "Disk full."; the empty case must return first, as the first character is
// accessed below.
QString installFailureText(const QString& problem) {
  if (problem.isEmpty()) return QStringLiteral("The set-up failed; voice.log in the state folder says why.");
  QString why = problem;
  why[0] = why[0].toUpper();
  if (!why.endsWith(u'.')) why += u'.';
  return why;
}

std::string programsFolder() {
  const char* chosen = std::getenv("CORVANE_BIN");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return QCoreApplication::applicationDirPath().toStdString();
}

bool demoVoiceMakerPresent(const std::string& programs) {
  // Existence is not enough: the user running the app must be allowed to execute it.
  return ::access((programs + "/make-demo-voice").c_str(), X_OK) == 0;
}

QString localVoiceOffer(bool demoVoiceMaker, const std::string& voiceFolder) {
  if (demoVoiceMaker) {
    return QStringLiteral("No voice is published for download here. Setting up makes the demo voice (a stand-in "
                          "that does not sound like a person), or takes a Rivaru voice folder you put in %1. For "
                          "natural voices, choose In the cloud.")
        .arg(QString::fromStdString(voiceFolder));
  }
  return QStringLiteral("No voice is published for download here. Put an exported Rivaru voice folder in %1, then set "
                        "it up. For natural voices, choose In the cloud.")
      .arg(QString::fromStdString(voiceFolder));
}

QMap<QString, double> readNumberMap(const std::string& path) {
  QMap<QString, double> numbers;
  const auto bytes = readJsonBytes(path);
  if (!bytes) return numbers;
  const auto json = nlohmann::json::parse(*bytes, nullptr, false);
  if (!json.is_object()) return numbers;
  for (const auto& [key, value] : json.items()) {
    // One value that is not a number discards the entries already read: {"a": 1, "b": "x"} gives
    // an empty map, not a partial one.
    if (!value.is_number()) return {};
    numbers.insert(QString::fromStdString(key), value.get<double>());
  }
  return numbers;
}

}  // namespace corvane::app
