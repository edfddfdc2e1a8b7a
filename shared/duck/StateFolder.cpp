#include "shared/duck/StateFolder.hpp"

#include <QSettings>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/paths/Paths.hpp"

namespace corvane::duck {

namespace fs = std::filesystem;

const std::string& voiceDir() {
  static const std::string folder = (platform::paths::dataHome() / "Corvane").string();
  return folder;
}

fs::path userDefaultsFile(const std::string& domain) { return platform::paths::configHome() / (domain + ".ini"); }

std::unique_ptr<QSettings> openUserDefaults(const std::string& domain) {
  return std::make_unique<QSettings>(QString::fromStdString(userDefaultsFile(domain).string()), QSettings::IniFormat);
}

namespace {

// Whether two items hold the same: regular files with the same bytes, or links to the same place.
bool sameContent(const fs::path& one, const fs::path& other) {
  std::error_code error;
  const fs::file_status a = fs::symlink_status(one, error), b = fs::symlink_status(other, error);
  if (fs::is_symlink(a) && fs::is_symlink(b)) return fs::read_symlink(one, error) == fs::read_symlink(other, error);
  if (!fs::is_regular_file(a) || !fs::is_regular_file(b)) return false;
  if (fs::file_size(one, error) != fs::file_size(other, error) || error) return false;
  std::ifstream first(one, std::ios::binary), second(other, std::ios::binary);
  std::array<char, 65536> x{}, y{};
  while (first && second) {
    first.read(x.data(), x.size());
    second.read(y.data(), y.size());
    if (first.gcount() != second.gcount() || !std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) return false;
  }
  return first.eof() && second.eof();
}

// The first of NAME.former, NAME.former-2, ... that nothing in `folder` has.
fs::path freeBesideName(const fs::path& folder, const std::string& name) {
  std::error_code error;
  fs::path candidate = folder / (name + ".former");
  for (int n = 2; fs::exists(fs::symlink_status(candidate, error)); ++n) {
    candidate = folder / (name + ".former-" + std::to_string(n));
  }
  return candidate;
}

struct MergeOutcome {
  std::vector<std::string> keptBeside;  // the former's items that came over under another name
  std::vector<std::string> failures;    // why an item stayed behind
};

// Moves every item of `from` into `to`, in the order of their names: one `to` lacks moves over
// whole; a folder both hold is merged the same way and goes once empty; an item `to` holds with the
// same content goes; one that differs comes over beside it as NAME.former. Nothing is overwritten.
void mergeFolder(const fs::path& from, const fs::path& to, platform::RenameCall tryRename, MergeOutcome& outcome) {
  std::error_code error;
  std::vector<fs::path> items;
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) items.push_back(it->path());
  if (error) outcome.failures.push_back(fs::filesystem_error("cannot list", from, error).what());
  std::sort(items.begin(), items.end());
  // What `to` lacks first, so that a name taken for an item kept beside its namesake is never one
  // that the former folder itself brings.
  std::vector<fs::path> both;
  for (const fs::path& item : items) {
    if (fs::exists(fs::symlink_status(to / item.filename(), error))) {
      both.push_back(item);
      continue;
    }
    try {
      platform::movePath(item, to / item.filename(), tryRename);
    } catch (const fs::filesystem_error& failure) {
      outcome.failures.push_back(failure.what());
    }
  }
  for (const fs::path& item : both) {
    const fs::path target = to / item.filename();
    const fs::file_status there = fs::symlink_status(target, error);
    try {
      if (fs::is_directory(fs::symlink_status(item, error)) && fs::is_directory(there)) {
        mergeFolder(item, target, tryRename, outcome);
        if (fs::is_empty(item, error)) fs::remove(item);
      } else if (sameContent(item, target)) {
        fs::remove(item);
      } else {
        const fs::path beside = freeBesideName(to, item.filename().string());
        platform::movePath(item, beside, tryRename);
        outcome.keptBeside.push_back(beside.string());
      }
    } catch (const fs::filesystem_error& failure) {
      outcome.failures.push_back(failure.what());
    }
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

std::optional<std::string> moveOldStateFolder(const fs::path& formerFolder, const fs::path& stateFolder,
                                              platform::RenameCall tryRename) {
  std::error_code error;
  // A link at the former place is what a finished move leaves behind.
  if (fs::is_symlink(fs::symlink_status(formerFolder, error))) return std::nullopt;
  if (!fs::is_directory(fs::symlink_status(formerFolder, error))) return std::nullopt;
  std::vector<std::string> told;
  if (!fs::exists(fs::symlink_status(stateFolder, error))) {
    fs::create_directories(stateFolder.parent_path(), error);
    try {
      platform::movePath(formerFolder, stateFolder, tryRename);
      fs::create_directory_symlink(stateFolder, formerFolder, error);
      return std::nullopt;
    } catch (const platform::CopiedButNotRemoved& failure) {
      told.push_back("the former state folder " + formerFolder.string() + " was copied whole to " +
                     stateFolder.string() + ", which is the one in use, but removing it failed part-way (" +
                     failure.what() + ")");
    } catch (const fs::filesystem_error& failure) {
      // The new folder may have appeared meanwhile (another program made it): merged into below.
      if (!fs::exists(fs::symlink_status(stateFolder, error))) {
        return "could not move the former state folder " + formerFolder.string() + " to " + stateFolder.string() +
               " (" + failure.what() +
               "); it stays where it is, and the move is tried again at the next start of Corvane or voice.sh command.";
      }
    }
  }
  if (!fs::is_directory(stateFolder, error)) {
    return "could not move the former state folder " + formerFolder.string() + " into " + stateFolder.string() +
           ", which is not a folder; it stays where it is.";
  }
  // The new folder is the former one, or lies inside it or around it, through a link: merging
  // would take items onto themselves.
  const fs::path former = fs::canonical(formerFolder, error), state = fs::canonical(stateFolder, error);
  if (error) return std::nullopt;
  const auto within = [](const fs::path& inner, const fs::path& outer) {
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
  };
  if (within(former, state) || within(state, former)) return std::nullopt;
  MergeOutcome outcome;
  mergeFolder(formerFolder, stateFolder, tryRename, outcome);
  if (fs::is_empty(formerFolder, error) && fs::remove(formerFolder, error)) {
    fs::create_directory_symlink(stateFolder, formerFolder, error);
  }
  if (!outcome.keptBeside.empty()) {
    told.push_back("the former state folder " + formerFolder.string() + " was merged into " + stateFolder.string() +
                   "; where both held an item of one name with other contents, the former's is kept beside it: " +
                   joined(outcome.keptBeside));
  }
  if (!outcome.failures.empty()) {
    told.push_back("the former state folder " + formerFolder.string() + " still holds what could not be moved into " +
                   stateFolder.string() + " (" + joined(outcome.failures) +
                   "); the rest is there. Move or remove what is left by hand; until then this is tried again at "
                   "every start of Corvane and every voice.sh command");
  }
  if (told.empty()) return std::nullopt;
  return joined(told) + ".";
}

void moveOldDefaults(const fs::path& appDefaults, const fs::path& formerDefaults) {
  QSettings app(QString::fromStdString(appDefaults.string()), QSettings::IniFormat);
  if (app.contains("setupShown")) return;
  std::error_code error;
  if (!fs::is_regular_file(formerDefaults, error)) return;
  const QSettings former(QString::fromStdString(formerDefaults.string()), QSettings::IniFormat);
  for (const QString& key : former.allKeys()) app.setValue(key, former.value(key));
  app.sync();
}

void moveOldState() {
  const fs::path former = platform::paths::homeDirectory() / ".claude/voice";
  if (const auto said = moveOldStateFolder(former, voiceDir())) std::fprintf(stderr, "Corvane: %s\n", said->c_str());
  moveOldDefaults(userDefaultsFile(appDefaultsDomain), userDefaultsFile(formerDefaultsDomain));
}

}  // namespace corvane::duck
