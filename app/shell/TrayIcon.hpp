#pragma once
// The tray item's picture in an ink that reads on the panel behind it: the product mark in a light
// ink on a dark panel and in a dark ink on a light one, chosen by contrast as the WCAG measures it.
// Where the tray names the colour its icons should have, that colour is the ink.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRect>

#include <optional>

namespace corvane::shell {

// The WCAG 2 relative luminance of an sRGB colour, 0 (black) to 1 (white); alpha is ignored.
double relativeLuminance(const QColor& colour);
// The WCAG 2 contrast ratio of two colours, 1 (none) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// The light and the dark ink the mark is drawn in.
QColor lightTrayInk();
QColor darkTrayInk();
// Of the two inks, the one with the higher contrast against `panel`.
QColor trayInk(const QColor& panel);

// The mark at 22 and 44 pixels in one ink.
QIcon trayIcon(const QColor& ink);
// The mark of `px` pixels a cell drawn in `ink` over a square of `panel`, as a tray shows it.
QImage trayOnPanel(const QColor& ink, const QColor& panel, int px);

// The ink for the tray the item sits in: the colour the tray asks its icons to have, else the ink
// for the panel's colour seen just around `item` on the screen (when the tray tells where the item
// is), else the light ink, for the dark panels most desktops have. X11 only asks the tray and the
// screen; elsewhere the light ink.
QColor inkForTray(const std::optional<QRect>& item);

}  // namespace corvane::shell
