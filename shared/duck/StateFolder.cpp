#include "shared/duck/StateFolder.hpp"

#include <QSettings>
#include <QString>
#include <cstdio>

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

std::optional<std::string> moveOldStateFolder(const fs::path& formerFolder, const fs::path& stateFolder,
                                              platform::RenameCall tryRename) {
  std::error_code error;
  // Anything at the new place (a dangling link included) means the move is done or never wanted.
  if (fs::exists(fs::symlink_status(stateFolder, error))) return std::nullopt;
  // A link at the former place is what a finished move leaves behind.
  if (fs::is_symlink(fs::symlink_status(formerFolder, error))) return std::nullopt;
  if (!fs::exists(formerFolder, error)) return std::nullopt;
  fs::create_directories(stateFolder.parent_path(), error);
  try {
    platform::movePath(formerFolder, stateFolder, tryRename);
  } catch (const fs::filesystem_error& failure) {
    return std::string(failure.what());
  }
  fs::create_directory_symlink(stateFolder, formerFolder, error);
  return std::nullopt;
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
  if (const auto failure = moveOldStateFolder(former, voiceDir())) {
    std::fprintf(stderr, "Corvane: could not move the former state folder %s to %s (%s); it stays where it is.\n",
                 former.c_str(), voiceDir().c_str(), failure->c_str());
  }
  moveOldDefaults(userDefaultsFile(appDefaultsDomain), userDefaultsFile(formerDefaultsDomain));
}

}  // namespace corvane::duck
