/*
 * Answers the palette's colours from the single `night` flag, settles whether night applies, and
 * supplies the heading font and the badge drawing. Colours are worked out at each call, so a Look
 * carries no state but its flag. The registered font family is shared by the whole process behind
 * a mutex: registerDisplayFont writes it and displayFont reads it at each call, so a font made
 * before registration keeps the name it was given then. The badge is measured and painted with the
 * same badgeFont, which keeps text and box in step.
 */
#include "app/ui/Look.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSystemTrayIcon>

#include <mutex>

#include "app/ui/Fonts.hpp"
#include "shared/duck/Duck.hpp"

namespace corvane::ui {

QColor rgb255(int red, int green, int blue, double opacity) {
  QColor colour(red, green, blue);
  colour.setAlphaF(static_cast<float>(opacity));
  return colour;
}

QColor hex(std::uint32_t value, double opacity) {
  // Each shift and mask takes one byte: 0x2F9E5B gives 47, 158 and 91, the channels of freeGreen.
  return rgb255(static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                static_cast<int>(value & 0xff), opacity);
}

QColor voiceOrange() { return rgb255(255, 140, 61); }
QColor pondBlue() { return rgb255(97, 161, 219); }
QColor freeGreen() { return rgb255(47, 158, 91); }
QColor focusBlue() { return rgb255(52, 120, 246); }

QColor Look::ink() const { return night ? rgb255(251, 244, 230) : rgb255(35, 32, 28); }
QColor Look::muted() const { return night ? rgb255(251, 244, 230, 0.68) : rgb255(93, 86, 76); }
QColor Look::paper() const { return night ? rgb255(25, 33, 63) : rgb255(255, 253, 248); }
QColor Look::onInk() const { return night ? rgb255(20, 26, 46) : QColor(Qt::white); }
QColor Look::edge() const { return night ? rgb255(165, 156, 136) : rgb255(16, 14, 12); }
QColor Look::water() const { return night ? rgb255(38, 70, 112) : pondBlue(); }
QColor Look::foam() const { return night ? rgb255(86, 124, 172) : rgb255(191, 229, 255); }
QColor Look::ripple() const { return night ? rgb255(62, 97, 144) : rgb255(144, 195, 237); }
QColor Look::grass() const { return night ? rgb255(36, 63, 59) : rgb255(140, 197, 106); }
QColor Look::grassDark() const { return night ? rgb255(26, 47, 45) : rgb255(106, 168, 74); }
QColor Look::reed() const { return night ? rgb255(74, 58, 51) : rgb255(154, 106, 68); }

QList<QColor> Look::sky() const {
  if (night) return {rgb255(20, 26, 46), rgb255(34, 48, 90)};
  return {rgb255(169, 220, 240), rgb255(216, 239, 245), rgb255(243, 240, 221)};
}

SpritePalette Look::sprites() const {
  SpritePalette palette = duck::quibPalette();
  // Assigning by letter replaces a colour already there and adds one that is absent; the other
  // letters keep their day colours.
  if (night)
    for (const auto& [letter, colour] : nightWater()) palette[letter] = colour;
  return palette;
}

// Lightness is the mean of the strongest and weakest channel, from 0 to 255: a window colour of
// 30, 30, 46 gives 38 and counts as dark.
bool desktopIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

bool desktopHasTray(std::optional<bool> told) { return told.value_or(QSystemTrayIcon::isSystemTrayAvailable()); }

bool nightLook(const QString& panelLook, bool desktopDark) {
  if (panelLook == QLatin1String("night")) return true;
  return panelLook == QLatin1String("auto") && desktopDark;
}

const SpritePalette& nightWater() {
  static const SpritePalette table = {
      {'B', rgb255(38, 70, 112)},
      {'b', rgb255(86, 124, 172)},
      {'w', rgb255(62, 97, 144)},
  };
  return table;
}

namespace {

std::mutex fontMutex;
QString registeredDisplayFamily;

}  // namespace

bool registerDisplayFont(const std::filesystem::path& file) {
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
  if (id < 0) return false;
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  // A font can load without naming a family; an empty list has no front() to take.
  if (families.isEmpty()) return false;
  const std::lock_guard lock(fontMutex);
  // A later successful call replaces the family, while a failed one leaves the earlier name in
  // force.
  registeredDisplayFamily = families.front();
  return true;
}

QFont displayFont(double points) {
  QString family;
  {
    // The name is copied out under the lock, so the font is built without holding it.
    const std::lock_guard lock(fontMutex);
    family = registeredDisplayFamily;
  }
  // Unregistered, the name finds no face and the font database picks its substitute.
  return sizedFont(family.isEmpty() ? QString::fromLatin1(displayFontName) : family, points);
}

namespace {

QFont badgeFont() {
  QFont font = systemFont(9.5, QFont::ExtraBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  return font;
}

}  // namespace

FreeBadge::FreeBadge(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSizeF FreeBadge::badgeSize() {
  const QFontMetricsF metrics(badgeFont());
  // The text is centred, so this leaves 6 at each side and 2 above and below.
  return {metrics.horizontalAdvance(tr("FREE")) + 12, metrics.height() + 4};
}

QSize FreeBadge::sizeHint() const { return badgeSize().toSize(); }

void FreeBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter, QRectF(rect()));
}

void FreeBadge::paint(QPainter& painter, const QRectF& box) {
  // The painter may belong to another control, so its font and pen are put back; antialiasing is
  // left for the caller to set.
  painter.save();
  QPainterPath capsule;
  capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.fillPath(capsule, freeGreen());
  painter.setFont(badgeFont());
  painter.setPen(Qt::white);
  painter.drawText(box, Qt::AlignCenter, tr("FREE"));
  painter.restore();
}

}  // namespace corvane::ui
