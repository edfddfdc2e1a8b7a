// corvane-settings-snapshot <folder>: writes a PNG picture of every settings page, day and night,
// into <folder>.

#include <QApplication>
#include <QDir>

#include <cstdio>

#include "app/settings/SettingsSnapshot.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Look.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-settings-snapshot <folder>\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  corvane::ui::setAnimations(false);
  corvane::ui::registerDisplayFont(corvane::ui::bundledDisplayFont);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "corvane-settings-snapshot: cannot create %s\n", argv[1]);
    return 1;
  }
  for (const auto& picture : corvane::settings::settingsPictures()) {
    if (!picture.image.save(folder.filePath(picture.file))) {
      std::fprintf(stderr, "corvane-settings-snapshot: cannot write %s\n", qPrintable(folder.filePath(picture.file)));
      return 1;
    }
  }
  return 0;
}
