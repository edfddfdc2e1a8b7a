#pragma once
// The rows every settings page is made of, so that all pages look and behave alike: the labelled
// switch, the drop-down choice, the selectable option card and the divider, plus the small text,
// symbol and clickable-area pieces they are built from. Sizes are device-independent pixels.

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "app/ui/Controls.hpp"
#include "app/ui/Look.hpp"

namespace corvane::settings {

using ui::Look;

// (value, label) pairs, in menu order.
using Choices = std::vector<std::pair<QString, QString>>;

QColor withOpacity(QColor colour, double opacity);
// The dark navy that text on an ink fill takes at night, and white by day.
QColor onInkText(Look look);
void setTextColour(QWidget* widget, const QColor& colour);

// A plain-text label in a font and colour; `wrap` lets it take as many lines as it needs.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap = false,
                  QWidget* parent = nullptr);
// A one-line label that gives up width where its row is narrow: its text elided to the room it
// gets (ending in "…", the whole text then its tool tip), never cut off.
QLabel* elidedLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// A label whose text may hold Markdown links ("[text](address)", drawn in `link`), opened by the
// desktop.
QLabel* markdownLabel(const QString& markdown, const QFont& font, const QColor& colour, const QColor& link,
                      QWidget* parent = nullptr);
// The glyph of a named symbol at a size.
QLabel* symbolLabel(const QString& icon, double points, const QColor& colour, QWidget* parent = nullptr);
// A symbol and a text side by side (spacing 5).
QWidget* iconText(const QString& icon, const QString& text, const QFont& font, const QColor& colour,
                  QWidget* parent = nullptr);
// Wraps a widget with padding around it.
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom);

// A button whose face is a layout of child widgets on a painted background; the children never
// take the pointer, so the whole rectangle is one click target. The pointer is the pointing hand.
class ClickArea : public QAbstractButton {
 public:
  explicit ClickArea(QWidget* parent = nullptr);
  // Background: a rounded rectangle (a capsule for radius < 0) filled and outlined inside.
  void setBackground(const QColor& fill, const QColor& border = Qt::transparent, double borderWidth = 0,
                     double radius = 0);
  // Marks the button as the chosen one for assistive tools.
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  // Makes every child the pointer passes through to the button (call after adding them).
  void letClicksThrough();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_ = Qt::transparent;
  QColor border_ = Qt::transparent;
  double borderWidth_ = 0;
  double radius_ = 0;
  bool selected_ = false;
};

// The text column of a row: the title (12.5 semibold) over the detail (11.5, muted, wrapping, named
// "rowDetail"), 3 apart.
QVBoxLayout* titleAndDetail(const QString& title, const QString& detail, Look look);

// A switch row: title and detail on the left, the pond switch on the right. Turning the switch
// calls `set` with the new value; the row does nothing else.
QWidget* toggleRow(const QString& title, const QString& detail, bool on, Look look, std::function<void(bool)> set,
                   QWidget* parent = nullptr);

// A row with a title and a drop-down menu over `choices`; choosing calls `pick(value)`.
class ChoiceMenu : public QWidget {
 public:
  ChoiceMenu(const QString& title, const QString& current, Choices choices, Look look,
             std::function<void(const QString&)> pick, QWidget* parent = nullptr);
  // The label the closed menu shows: the current value's label, or the value itself.
  QString shownLabel() const;
  QMenu* menu() const { return menu_; }
  ClickArea* button() const { return button_; }
  // Chooses an entry as the menu would.
  void choose(const QString& value);

 private:
  QString current_;
  Choices choices_;
  std::function<void(const QString&)> pick_;
  ClickArea* button_;
  QMenu* menu_;
};

// A selectable option card: icon tile, title, detail, tags, an optional chevron and the check.
class OptionCard : public ClickArea {
 public:
  OptionCard(const QString& icon, const QString& title, const QString& detail, const QStringList& tags, bool on,
             bool opens, Look look, std::function<void()> action, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  const QString& detail() const { return detail_; }

 private:
  QString title_;
  QString detail_;
};

// The divider between rows: a pond rule with 10 above and below.
QWidget* rule(Look look, QWidget* parent = nullptr);

// A vertical stack of rows without margins.
QWidget* column(const std::vector<QWidget*>& rows, int spacing = 0, QWidget* parent = nullptr);

}  // namespace corvane::settings
