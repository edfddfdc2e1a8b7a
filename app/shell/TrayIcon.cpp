/*
 * Chooses the ink for the tray's mark and draws the mark in it. inkForTray tries its sources in
 * order and stops at the first that answers, so the screen is read only when the tray names no
 * colour. A sampled panel colour goes through trayInk, which compares contrast ratios built on
 * relativeLuminance. The two drawing functions take a finished ink and get their pixels from
 * markIcon.
 */
#include "app/shell/TrayIcon.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "app/shell/MarkIcon.hpp"
#include "platform/desktop/OverlayWindow.hpp"

namespace corvane::shell {
namespace {

// Undoes the sRGB curve for one channel from 0 to 1, so that the weighted sum is taken over light
// and not over coded values: 0.5 becomes about 0.214.
double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The mean colour of the pixels in a ring `width` pixels wide just outside `item`; none when the
// screen cannot be read there.
std::optional<QColor> colourAround(const QRect& item, int width) {
  QScreen* screen = QGuiApplication::screenAt(item.center());
  if (screen == nullptr) return std::nullopt;
  const QRect outer = item.adjusted(-width, -width, width, width);
  // Grabbing window 0 counts from the screen's own corner: on a screen that starts at x 1920, a
  // ring at x 1998 is read from x 78.
  const QRect local = outer.translated(-screen->geometry().topLeft());
  const QImage picture = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
  if (picture.isNull()) return std::nullopt;
  const QRect inner = QRect(QPoint(width, width), item.size());
  double red = 0, green = 0, blue = 0;
  int count = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (inner.contains(x, y)) continue;
      const QColor pixel = picture.pixelColor(x, y);
      red += pixel.redF();
      green += pixel.greenF();
      blue += pixel.blueF();
      ++count;
    }
  }
  // Guards the division below: a picture without a pixel outside the item has no mean.
  if (count == 0) return std::nullopt;
  return QColor::fromRgbF(static_cast<float>(red / count), static_cast<float>(green / count),
                          static_cast<float>(blue / count));
}

}  // namespace

double relativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  // Taking max and min makes the order of the arguments irrelevant, and 0.05 keeps the divisor
  // above zero for black.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor lightTrayInk() { return QColor(0xf2, 0xf2, 0xf2); }
QColor darkTrayInk() { return QColor(0x1f, 0x1f, 0x1f); }

QColor trayInk(const QColor& panel) {
  // A tie goes to the light ink. The switch comes below middle grey: on 0x808080 the light ink
  // reaches about 3.5 and the dark one about 4.2, so the dark ink is taken.
  return contrastRatio(lightTrayInk(), panel) >= contrastRatio(darkTrayInk(), panel) ? lightTrayInk() : darkTrayInk();
}

QIcon trayIcon(const QColor& ink) {
  QIcon icon;
  for (int px : {1, 2}) icon.addPixmap(QPixmap::fromImage(markIcon(px, ink)));
  return icon;
}

QImage trayOnPanel(const QColor& ink, const QColor& panel, int px) {
  QImage picture(22 * px, 22 * px, QImage::Format_RGB32);
  picture.fill(panel);
  QPainter painter(&picture);
  painter.drawImage(0, 0, markIcon(px, ink));
  return picture;
}

QColor inkForTray(const std::optional<QRect>& item) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return lightTrayInk();
  if (const auto foreground = platform::desktop::trayForeground()) return QColor::fromRgb(*foreground);
  if (item && item->isValid() && !item->isEmpty()) {
    if (const auto panel = colourAround(*item, 2)) return trayInk(*panel);
  }
  return lightTrayInk();
}

}  // namespace corvane::shell
