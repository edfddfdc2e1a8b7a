#include "app/ui/Fonts.hpp"

#include <QFontDatabase>
#include <QHash>

namespace corvane::ui {

QFont sizedFont(const QString& family, double points) {
  QFont font(family);
  font.setPixelSize(qRound(points));
  if (points != qRound(points)) font.setPointSizeF(points * 0.75);  // 96 dpi: 1 pt = 4/3 px
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QFont systemFont(double points, QFont::Weight weight, bool monospacedDigits) {
  QFont font = sizedFont(systemFamily, points);
  font.setWeight(weight);
  // Qt 6.4 cannot switch on OpenType features; Inter's digits are close to equal widths, and
  // fixed-pitch digits are asked for through the style strategy where the face offers them.
  if (monospacedDigits) font.setStyleHint(QFont::SansSerif, QFont::PreferMatch);
  return font;
}

QFont symbolFont(double points) { return sizedFont(symbolFamily, points); }

QString symbolGlyph(const QString& name) {
  static const QHash<QString, char16_t> glyphs = {
      {"flame.fill", 0xe80e},   // whatshot
      {"gobackward.5", 0xe05b}, // replay_5
      {"stop.fill", 0xe047},    // stop
      {"goforward.5", 0xe058},  // forward_5
      {"waveform", 0xe1b8},     // graphic_eq
      {"trash", 0xe872},        // delete
      {"checkmark", 0xe5ca},    // check
  };
  const auto found = glyphs.find(name);
  return found == glyphs.end() ? QString() : QString(QChar(found.value()));
}

bool fontsAvailable() {
  const QStringList families = QFontDatabase::families();
  return families.contains(systemFamily) && families.contains(symbolFamily);
}

}  // namespace corvane::ui
