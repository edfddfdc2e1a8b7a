#include "shared/duck/StateFolder.hpp"

#include <QSettings>
#include <QString>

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

void moveOldStateFolder(const fs::path& formerFolder, const fs::path& stateFolder) {
  std::error_code error;
  // Anything at the new place (a dangling link included) means the move is done or never wanted.
  if (fs::exists(fs::symlink_status(stateFolder, error))) return;
  // A link at the former place is what a finished move leaves behind.
  if (fs::is_symlink(fs::symlink_status(formerFolder, error))) return;
  if (!fs::exists(formerFolder, error)) return;
  fs::create_directories(stateFolder.parent_path(), error);
  fs::rename(formerFolder, stateFolder, error);
  if (error) return;
  fs::create_directory_symlink(stateFolder, formerFolder, error);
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
  moveOldStateFolder(platform::paths::homeDirectory() / ".claude/voice", voiceDir());
  moveOldDefaults(userDefaultsFile(appDefaultsDomain), userDefaultsFile(formerDefaultsDomain));
}

}  // namespace corvane::duck
