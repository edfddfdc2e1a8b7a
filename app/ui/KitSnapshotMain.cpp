// corvane-kit-snapshot <folder>: writes PNG pictures of the pond kit (every control, the level
// picker, the sky, the pond, the product mark and every duck kind and mood, day and night) into
// <folder>.

#include <QApplication>
#include <QDir>

#include <cstdio>

#include "app/ui/KitSnapshot.hpp"
#include "app/ui/Look.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-kit-snapshot <folder>\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  corvane::ui::registerDisplayFont(corvane::ui::bundledDisplayFont);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "corvane-kit-snapshot: cannot create %s\n", argv[1]);
    return 1;
  }
  for (const auto& picture : corvane::ui::kitPictures()) {
    if (!picture.image.save(folder.filePath(picture.file))) {
      std::fprintf(stderr, "corvane-kit-snapshot: cannot write %s\n", qPrintable(folder.filePath(picture.file)));
      return 1;
    }
  }
  return 0;
}
