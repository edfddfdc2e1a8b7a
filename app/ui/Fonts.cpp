/*
 * Builds the interface's text and symbol fonts, and measures and draws text whose digits all take
 * the same width. Both fonts come from one sizing function, so they share its rounding and hinting
 * rules. Measuring and drawing share the same per-character advance, which keeps the drawn text
 * centred on the width reported to callers. A symbol needs two calls: one turns its name into a
 * character, the other gives the font that character must be drawn in.
 */
#include "app/ui/Fonts.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>

#include <algorithm>

namespace corvane::ui {

QFont sizedFont(const QString& family, double points) {
  QFont font(family);
  // QFont takes pixel sizes only as whole numbers, so this alone serves a size like 13.
  font.setPixelSize(qRound(points));
  // A fractional size goes through points instead, and setting a point size discards the pixel
  // size above, so this must come second. For example, 12.5 becomes 9.375 pt, which is 12.5 px
  // again at 96 dpi.
  if (points != qRound(points)) font.setPointSizeF(points * 0.75);  // 96 dpi: 1 pt = 4/3 px
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QFont systemFont(double points, QFont::Weight weight) {
  QFont font = sizedFont(systemFamily, points);
  font.setWeight(weight);
  return font;
}

namespace {

double digitCell(const QFontMetricsF& metrics) {
  double widest = 0;
  // Measured afresh for the given metrics, because the widest digit depends on the face, size and
  // weight.
  for (char16_t digit = u'0'; digit <= u'9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
  return widest;
}

// The one rule for how far the pen moves, used by both tabularWidth and drawTabularText; change it
// only here, or text drifts off centre.
double advance(const QFontMetricsF& metrics, double cell, QChar c) {
  return c.isDigit() ? cell : metrics.horizontalAdvance(c);
}

}  // namespace

double tabularWidth(const QFont& font, const QString& text) {
  const QFontMetricsF metrics(font);
  const double cell = digitCell(metrics);
  double width = 0;
  for (const QChar c : text) width += advance(metrics, cell, c);
  return width;
}

void drawTabularText(QPainter& painter, const QRectF& box, const QString& text) {
  const QFontMetricsF metrics(painter.font());
  const double cell = digitCell(metrics);
  double x = box.center().x() - tabularWidth(painter.font(), text) / 2;
  // Centres the ascent-to-descent span on the box, not the baseline. With ascent 12, descent 4 and
  // a centre at 20, the baseline is 24 and the text spans 12 to 28.
  const double baseline = box.center().y() + (metrics.ascent() - metrics.descent()) / 2;
  for (const QChar c : text) {
    const double width = advance(metrics, cell, c);
    // A narrow digit gets half the spare room on its left: in a cell of 8, one that advances 5
    // starts 1.5 in. The pen still moves the full cell.
    const double glyphLeft = c.isDigit() ? x + (cell - metrics.horizontalAdvance(c)) / 2 : x;
    painter.drawText(QPointF(glyphLeft, baseline), QString(c));
    x += width;
  }
}

QFont symbolFont(double points) { return sizedFont(symbolFamily, points); }

QString symbolGlyph(const QString& name) {
  // Built once, on the first call. Names may share a glyph, as "tray" and "tray.full" do. Each
  // code must fit in 16 bits, since the result is a single QChar.
  static const QHash<QString, char16_t> glyphs = {
      {"flame.fill", 0xe80e},   // whatshot
      {"gobackward.5", 0xe05b}, // replay_5
      {"stop.fill", 0xe047},    // stop
      {"goforward.5", 0xe058},  // forward_5
      {"waveform", 0xe1b8},     // graphic_eq
      {"trash", 0xe872},        // delete
      {"checkmark", 0xe5ca},    // check
      {"xmark", 0xe5cd},        // close
      {"plus", 0xe145},         // add
      {"arrow.up.forward", 0xe89e},  // open_in_new
      {"tray", 0xe156},         // inbox
      {"gearshape", 0xe8b8},    // settings
      {"eye.slash", 0xe8f5},    // visibility_off
      {"chevron.left", 0xe5cb},            // chevron_left
      {"chevron.right", 0xe5cc},           // chevron_right
      {"clock.arrow.circlepath", 0xe889},  // history
      {"bubble.left", 0xe0cb},             // chat_bubble_outline
      {"gearshape.fill", 0xe8b8},          // settings
      {"power", 0xe8ac},                   // power_settings_new
      {"arrow.down.circle.fill", 0xe2c4},  // file_download
      {"arrow.counterclockwise", 0xe042},  // replay
      {"tray.full", 0xe156},               // inbox
      {"play.fill", 0xe037},               // play_arrow
      {"doc.on.doc", 0xe14d},              // content_copy
      {"checklist", 0xe6b1},
      {"person.wave.2", 0xe91f},          // record_voice_over
      {"pawprint", 0xe91d},               // pets
      {"command", 0xeae7},                // keyboard_command_key
      {"sparkles", 0xe65f},               // auto_awesome
      {"sparkle", 0xe3e4},                // flare
      {"laptopcomputer", 0xe320},         // laptop_mac
      {"hare", 0xe9e4},                   // speed
      {"tortoise", 0xe068},               // slow_motion_video
      {"slider.horizontal.3", 0xe429},    // tune
      {"checkmark.circle.fill", 0xe86c},  // check_circle
      {"circle", 0xe836},                 // radio_button_unchecked
      {"exclamationmark.triangle.fill", 0xe002},  // warning
      {"menubar.rectangle", 0xe069},      // web_asset
      {"keyboard", 0xe312},
      {"text.bubble", 0xe0b7},            // chat
      {"arrow.right", 0xe5c8},            // arrow_forward
      {"arrow.left", 0xe5c4},             // arrow_back
      {"ear", 0xe023},                    // hearing
      {"cloud", 0xe2bd},
      {"powerplug", 0xe63c},              // power
      {"play.circle", 0xe039},            // play_circle_outline
      {"arrow.down", 0xe5db},             // arrow_downward
      {"ladybug", 0xe868},                // bug_report
      {"lightbulb", 0xe90f},              // lightbulb_outline
      {"paperplane.fill", 0xe163},        // send
      {"envelope", 0xe0e1},               // mail_outline
      {"arrow.down.circle", 0xf181},      // arrow_circle_down
      {"arrow.clockwise", 0xe5d5},        // refresh
  };
  const auto found = glyphs.find(name);
  return found == glyphs.end() ? QString() : QString(QChar(found.value()));
}

bool fontsAvailable() {
  const QStringList families = QFontDatabase::families();
  // The names must match the installed families exactly, and one missing face is enough to give
  // false.
  return families.contains(systemFamily) && families.contains(symbolFamily);
}

}  // namespace corvane::ui
