// brimlight-snapshot <folder>: writes PNG pictures of the open island (day and night, several
// points of a spoken sentence, each duck kind, grind mode) into <folder>.

#include <QApplication>
#include <QDir>

#include <cstdio>

#include "app/ui/SnapshotArguments.hpp"
#include "island/Snapshot.hpp"

// Writes 18 pictures, nine for each look: three points of the sentence, three duck kinds, grind
// mode, an overlong sentence and no captions. The first picture that cannot be written ends the
// run with status 1; those written before it stay in the folder.
int main(int argc, char** argv) {
  const auto arguments = corvane::ui::readSnapshotArguments(argc, argv, "brimlight-snapshot");
  if (arguments.exitStatus) return *arguments.exitStatus;
  // Has to come before the QApplication, which picks its platform plugin when constructed; a value
  // the user has set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt is shown the program's name only: the folder is never one of its options.
  int qtArgc = 1;
  // QApplication keeps a reference to its argc, so qtArgc must be a variable that outlives app.
  QApplication app(qtArgc, argv);
  const QDir folder(QString::fromLocal8Bit(arguments.folder.c_str()));
  // Makes missing parent folders too, and succeeds when the folder already exists.
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "brimlight-snapshot: cannot create %s\n", arguments.folder.c_str());
    return 1;
  }
  // Each picture, or the reason it is missing and status 1.
  const auto write = [&](const QImage& image, const QString& file) {
    if (corvane::ui::savePng(image, folder.filePath(file))) return true;
    std::fprintf(stderr, "brimlight-snapshot: cannot write %s\n", qPrintable(folder.filePath(file)));
    return false;
  };
  using corvane::island::SnapshotScene;
  const QString sentence = QStringLiteral("The parser now keeps line breaks, and every test of the grammar passes.");
  for (bool night : {false, true}) {
    const char* look = night ? "night" : "day";
    for (int percent : {0, 40, 100}) {
      SnapshotScene scene;
      scene.night = night;
      scene.title = percent == 0 ? QString() : QStringLiteral("Refactor the parser");
      const auto cut = sentence.size() * percent / 100;
      // Moves the cut back to a word's start. The sentence has 71 characters, so 40 percent gives
      // 28; the last space at or before that is at 25 and the split falls at 26, before "breaks,".
      // At 0 percent no space is found and the whole sentence is still to be spoken.
      const auto space = sentence.lastIndexOf(u' ', static_cast<qsizetype>(cut));
      // 100 percent takes the full length, as the search for a space would leave at least the last
      // word unspoken.
      const auto split = percent == 100 ? sentence.size() : (space < 0 ? 0 : space + 1);
      scene.spoken = sentence.left(split);
      scene.rest = sentence.mid(split);
      // Only the 40 percent picture has another moment of the animation and, below, a speed other
      // than 1.0.
      scene.duckSeconds = percent == 40 ? 0.2 : 0.0;
      const QString file = QStringLiteral("island-%1-%2.png").arg(QLatin1String(look)).arg(percent);
      scene.speed = percent == 40 ? 1.5 : 1.0;
      if (!write(corvane::island::renderIsland(scene), file)) return 1;
    }
    for (const char* pet : {"rubber", "white", "mallard"}) {
      SnapshotScene scene;
      scene.night = night;
      scene.pet = pet;
      scene.spoken = QStringLiteral("Tests are green. ");
      scene.rest = QStringLiteral("Shall I land it?");
      if (!write(corvane::island::renderIsland(scene),
                 QStringLiteral("island-%1-%2.png").arg(QLatin1String(look), QLatin1String(pet))))
        return 1;
    }
    SnapshotScene grind;
    grind.night = night;
    grind.grind = true;
    // Makes the panel two caption lines taller than in the other pictures.
    grind.lines = 4;
    grind.spoken = QStringLiteral("\u2026every file of the project now builds with warnings on, ");
    grind.rest = QStringLiteral("and the island grows downwards when a sentence needs more lines than two, up to six.");
    if (!write(corvane::island::renderIsland(grind), QStringLiteral("island-%1-grind.png").arg(QLatin1String(look)))) return 1;
    // A sentence longer than the island's most lines: its last shown line ends with "…".
    SnapshotScene cut;
    // The line count stays at its default of 2, so this text gets no extra height.
    cut.night = night;
    cut.spoken = QStringLiteral("The grammar tests pass again after the parser learned to keep line breaks, ");
    cut.rest = QStringLiteral("so the next step is to read the remaining forty files of the project aloud one after another.");
    if (!write(corvane::island::renderIsland(cut), QStringLiteral("island-%1-cut.png").arg(QLatin1String(look)))) return 1;
    SnapshotScene bare;
    bare.night = night;
    // Changes both the geometry and the view's options in renderIsland; the caption texts stay
    // empty.
    bare.hasCaptions = false;
    bare.title = QStringLiteral("Refactor the parser");
    if (!write(corvane::island::renderIsland(bare), QStringLiteral("island-%1-nocaptions.png").arg(QLatin1String(look))))
      return 1;
  }
  return 0;
}
