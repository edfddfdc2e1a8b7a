#include "app/ui/Fonts.hpp"

#include <QFontDatabase>
#include <QHash>

namespace corvane::ui {

QFont systemFont(double points, QFont::Weight weight, bool monospacedDigits) {
  QFont font(systemFamily);
  font.setPixelSize(qRound(points));
  if (points != qRound(points)) font.setPointSizeF(points * 0.75);  // 96 dpi: 1 pt = 4/3 px
  font.setWeight(weight);
  font.setHintingPreference(QFont::PreferNoHinting);
  // Qt 6.4 cannot switch on OpenType features; Inter's digits are close to equal widths, and
  // fixed-pitch digits are asked for through the style strategy where the face offers them.
  if (monospacedDigits) font.setStyleHint(QFont::SansSerif, QFont::PreferMatch);
  return font;
}

QFont symbolFont(double points) {
  QFont font(symbolFamily);
  font.setPixelSize(qRound(points));
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QString symbolGlyph(const QString& name) {
  static const QHash<QString, char16_t> glyphs = {
      {"flame.fill", 0xe80e},   // whatshot
      {"gobackward.5", 0xe05b}, // replay_5
      {"stop.fill", 0xe047},    // stop
      {"goforward.5", 0xe058},  // forward_5
      {"waveform", 0xe1b8},     // graphic_eq
  };
  const auto found = glyphs.find(name);
  return found == glyphs.end() ? QString() : QString(QChar(found.value()));
}

bool fontsAvailable() {
  const QStringList families = QFontDatabase::families();
  return families.contains(systemFamily) && families.contains(symbolFamily);
}

}  // namespace corvane::ui
