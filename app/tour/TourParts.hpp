#pragma once
// The pieces every tour screen is built from: the screen's column (`page`), its three-line
// heading, capsule tags (`chip`), cards, icon tiles, the "done" mark, the selectable card buttons
// (`pick`, and the finale's `listen`), key caps, the chunky button with a symbol, capsule buttons
// and plain labels. Each paints only with the tour's Look and the brand colours.

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>

#include "app/ui/Animation.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/Look.hpp"

class QBoxLayout;

namespace corvane::tour {

// The colour at `alpha` times its own opacity.
QColor withAlpha(QColor colour, double alpha);

// A label in `font` and `colour`; `wrap` lets it take as many lines as it needs.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap = false,
                  QWidget* parent = nullptr);

// The screen's column: content stacked leading-aligned with 22 of spacing, padded 44 on both sides
// and 14 on top, aligned to the top.
QWidget* page(std::initializer_list<QWidget*> content);
// Kicker, title (display face, 38) and subtitle (14, muted, at most 560 wide).
QWidget* heading(ui::Look look, const QString& kicker, const QString& title, const QString& subtitle);
// A row of widgets with `spacing`, vertically centred; a null entry is a flexible spacer.
QWidget* row(std::initializer_list<QWidget*> items, int spacing, Qt::Alignment align = Qt::AlignVCenter);

// A capsule tag: a symbol and a text on paper at 75 % with an ink edge.
class Chip : public QWidget {
  Q_OBJECT

 public:
  Chip(ui::Look look, const QString& icon, const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::Look look_;
  QString icon_, text_;
};

// A card: content padded 16 on a paper rounded rectangle (radius 16) with an ink edge 3 wide when
// on, 1.5 otherwise. Its layout is a vertical box the caller fills.
class Card : public QWidget {
  Q_OBJECT

 public:
  Card(ui::Look look, bool on, QWidget* parent = nullptr);
  QBoxLayout* box() const { return box_; }
  bool on() const { return on_; }
  double edgeWidth() const { return on_ ? 3 : 1.5; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::Look look_;
  bool on_;
  QBoxLayout* box_;
};

// A 36 x 36 tile (radius 9) with a symbol: onInk on ink when on, ink on ink at 8 % otherwise.
class IconBox : public QWidget {
  Q_OBJECT

 public:
  IconBox(ui::Look look, const QString& icon, bool on, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {36, 36}; }
  static void paint(QPainter& painter, const QRectF& box, ui::Look look, const QString& icon, bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::Look look_;
  QString icon_;
  bool on_;
};

// The check mark and a text, 12.5 semibold.
class DoneMark : public QWidget {
  Q_OBJECT

 public:
  DoneMark(ui::Look look, const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::Look look_;
  QString text_;
};

// A selectable card button (`pick`): icon tile, title (display face 20), check mark or empty
// circle, subtitle, and a badge at the bottom; 92 of content, raised 3 when on.
class PickCard : public ui::PressButton {
  Q_OBJECT

 public:
  PickCard(ui::Look look, const QString& icon, const QString& title, const QString& subtitle, const QString& badge,
           bool on, std::function<void()> action, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // 92 of content, or more when the subtitle needs more than its room above the badge.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  bool on() const { return on_; }
  const QString& title() const { return title_; }
  const QString& subtitle() const { return subtitle_; }

 protected:
  void paintLabel(QPainter& painter) override;

 private:
  ui::Look look_;
  QString icon_, title_, subtitle_, badge_;
  bool on_;
};

// The finale's listening choice: a card holding the icon tile, title and subtitle, and the mark.
class ListenCard : public ui::PressButton {
  Q_OBJECT

 public:
  ListenCard(ui::Look look, const QString& icon, const QString& title, const QString& subtitle, bool on,
             std::function<void()> action, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  bool on() const { return on_; }
  const QString& subtitle() const { return subtitle_; }

 protected:
  void paintLabel(QPainter& painter) override;

 private:
  ui::Look look_;
  QString icon_, title_, subtitle_;
  bool on_;
};

// One key cap of the practice screen: 46 x 44 on a dark base 3 below; orange when on.
class KeyCap : public QWidget {
  Q_OBJECT

 public:
  KeyCap(ui::Look look, const QString& key, bool on, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {46, 47}; }
  bool on() const { return on_; }
  const QString& key() const { return key_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::Look look_;
  QString key_;
  bool on_;
};

// The chunky button with a symbol and a text: the symbol first (a label), or after the text (the
// tour's forward button, whose text leads).
class SymbolChunky : public ui::ChunkyButton {
  Q_OBJECT

 public:
  SymbolChunky(ui::Look look, const QString& icon, const QString& label, double points, bool accent,
               bool iconFirst = true, QWidget* parent = nullptr);
  const QString& label() const { return label_; }
  void setLabel(const QString& icon, const QString& label);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_, label_;
  double points_;
  bool iconFirst_;
};

// A capsule button in the press style: an optional symbol and a text, filled and edged as asked
// (no fill or no edge when the colour is invalid).
struct CapsuleStyle {
  QFont font;
  QColor text;
  QColor fill;
  QColor edge;
  double edgeWidth = 1.5;
  double padX = 12, padY = 6;
  double iconPoints = 10;
  bool underline = false;
};
class CapsuleButton : public ui::PressButton {
  Q_OBJECT

 public:
  CapsuleButton(const QString& icon, const QString& label, CapsuleStyle style, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  const QString& label() const { return label_; }

 protected:
  void paintLabel(QPainter& painter) override;
  QPainterPath hitShape() const override;

 private:
  QString icon_, label_;
  CapsuleStyle style_;
};

}  // namespace corvane::tour
