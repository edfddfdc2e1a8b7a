#pragma once
// The pond look: every window of the app is drawn with one palette in a light and a night form,
// the brand colours, the display typeface for headings and the small green "FREE" badge.

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

class QPainter;

namespace corvane::ui {

// Letter to colour, as the duck's sprites are painted.
using SpritePalette = std::map<char, QColor>;

// An sRGB colour from whole 255ths.
QColor rgb255(int red, int green, int blue, double opacity = 1.0);
// An sRGB colour from a 24-bit number (bits above 23 ignored): 0xRRGGBB.
QColor hex(std::uint32_t value, double opacity = 1.0);

// The brand colours.
QColor voiceOrange();  // FF8C3D
QColor pondBlue();     // 61A1DB
QColor freeGreen();    // 2F9E5B
// The keyboard focus ring's colour, the same in both looks: about 4:1 against either look's
// paper and ink.
QColor focusBlue();    // 3478F6

// One flag, and every colour of the palette answered for it.
struct Look {
  bool night = false;

  QColor ink() const;
  QColor muted() const;
  QColor paper() const;
  QColor onInk() const;
  QColor edge() const;
  QColor water() const;
  QColor foam() const;
  QColor ripple() const;
  QColor grass() const;
  QColor grassDark() const;
  QColor reed() const;
  // Stops of the sky gradient, top first: three by day, two at night.
  QList<QColor> sky() const;
  // The duck's palette; at night a fresh copy with the water letters replaced.
  SpritePalette sprites() const;
};

// Whether the desktop's own colours are dark (its window colour is darker than mid-grey).
bool desktopIsDark();
// Whether the desktop has a system tray for the app's item (`told`, else the desktop is asked):
// without one the app shows a stand-in "Corvane" button, and its texts name that button.
bool desktopHasTray(std::optional<bool> told = std::nullopt);
// The night-look rule of the drop-down panel, the quick-controls menu and the settings window:
// night for "night", and for "auto" while the desktop is dark; day for anything else.
bool nightLook(const QString& panelLook, bool desktopDark = desktopIsDark());

// The night colours of the water letters "B", "b" and "w".
const SpritePalette& nightWater();

// The name the display typeface is registered under, and the file the app ships it in.
inline constexpr const char* displayFontName = "Caprasimo-Regular";
inline constexpr const char* displayFontFile = "Caprasimo-Regular.ttf";
// The copy carried inside the program's resources.
inline constexpr const char* bundledDisplayFont = ":/corvane/fonts/Caprasimo-Regular.ttf";

// Registers the display typeface from `file` for this process; false (and nothing else) when the
// file is missing or unreadable, so headings fall back to a substitute face.
bool registerDisplayFont(const std::filesystem::path& file);
// The display face at a fixed size (points are device-independent pixels).
QFont displayFont(double points);

// The tiny green capsule reading "FREE" next to voices that cost nothing.
class FreeBadge : public QWidget {
 public:
  explicit FreeBadge(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The badge drawn into `box` by another control's painting (its size: badgeSize()).
  static void paint(QPainter& painter, const QRectF& box);
  static QSizeF badgeSize();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane::ui
