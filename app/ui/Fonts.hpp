#pragma once
// The faces the windows draw with. The "system font" is Inter (Debian fonts-inter), sized in
// points that are device-independent pixels; the symbols are glyphs of Material Icons (Debian
// fonts-material-design-icons-iconfont) chosen to match the symbol names the views ask for.

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace corvane::ui {

inline constexpr const char* systemFamily = "Inter";
inline constexpr const char* symbolFamily = "Material Icons";

// A face of `family` at `points` device-independent pixels.
QFont sizedFont(const QString& family, double points);

// The system font at `points`, with a weight.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal);

// Text with monospaced digits, in the painter's font and pen, centred in `box`. Qt 6.4 cannot
// switch on a face's tabular figures, so every digit is drawn centred in a cell as wide as the
// font's widest digit and the other characters at their own advance: "1.2×" and "1.5×" have the
// same width.
void drawTabularText(QPainter& painter, const QRectF& box, const QString& text);
// The width drawTabularText gives `text` in `font`.
double tabularWidth(const QFont& font, const QString& text);

// The symbol face at `points`.
QFont symbolFont(double points);

// The glyph standing in for a named symbol ("flame.fill", "stop.fill", "chevron.right", "tray",
// "eye.slash", ...); empty for a name without one.
QString symbolGlyph(const QString& name);

// True when both faces are installed (the views still draw without them, in substitute faces).
bool fontsAvailable();

}  // namespace corvane::ui
