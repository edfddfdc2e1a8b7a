#pragma once
// The pieces every tour screen is built from: the screen's column (`page`), its three-line
// heading, capsule tags (`chip`), cards, icon tiles, the "done" mark, the selectable card buttons
// (`pick`, and the finale's `listen`), key caps, the chunky button with a symbol, capsule buttons
// and plain labels. Each paints only with the tour's Look and the brand colours.

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>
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

// The screen's column: content stacked leading-aligned with 22 of spacing (down to 8 on a screen
// too short for it), padded 44 on both sides and 14 on top, aligned to the top.
QWidget* page(std::initializer_list<QWidget*> content);
// A screen's page (from `page`) with its side margins for a narrow window (a narrow work area, a
// large desktop scale), where the room beside the content goes to it, or for the tour's width.
void setPageNarrow(QWidget* page, bool narrow);
// Kicker, title (display face, 38) and subtitle (14, muted, at most 560 wide).
QWidget* heading(ui::Look look, const QString& kicker, const QString& title, const QString& subtitle);
// A row of widgets with `spacing`, vertically centred; a null entry is a flexible spacer.
QWidget* row(std::initializer_list<QWidget*> items, int spacing, Qt::Alignment align = Qt::AlignVCenter);

class CapsuleButton;

// Widgets laid left to right at their own size, `spacing` apart, on one line: as many as fit
// whole; where not all fit, the rest are hidden and `more` (a button of the caller's, labelled
// "+N more" for the N hidden ones, which offers them) stands after the last shown one, with room
// for its label as it reads then. An item added as kept (the chosen one) is shown even when
// items before it are not: it then stands after as many of those as fit beside it. None is ever
// cut at the edge.
class FitRow : public QWidget {
 public:
  FitRow(int spacing, CapsuleButton* more, QWidget* parent = nullptr);
  void add(QWidget* item, bool kept = false);
  // The items hidden for want of room, in order.
  std::vector<QWidget*> hidden() const;
  CapsuleButton* more() const { return more_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange();
  // The more button's width with its label for `count` hidden items.
  int moreWidth(std::size_t count) const;
  int spacing_;
  CapsuleButton* more_;
  std::vector<QWidget*> items_;
  QWidget* kept_ = nullptr;
};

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
  ui::Look look() const { return look_; }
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

// A choice card's title as drawn: on one line in its box, clear of the card's check mark (or empty
// circle), the face shrunk down to 80 % where the box is narrow and the title elided where even
// that is too wide.
struct CardTitle {
  QRectF box;
  QFont font;
  QString text;
  QRectF mark;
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
  CardTitle titleShown() const;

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
  CardTitle titleShown() const;

 protected:
  void paintLabel(QPainter& painter) override;

 private:
  ui::Look look_;
  QString icon_, title_, subtitle_;
  bool on_;
};

// Draws one key cap of the practice screen with its top-left corner at `at`: 46 x 44 on a dark
// base 3 below (`keyCapSize` with the base), wider when the key's name needs it; orange when on.
inline constexpr QSizeF keyCapSize{46, 47};
void paintKeyCap(QPainter& painter, QPointF at, ui::Look look, const QString& key, bool on);

// A practice card: a card whose content starts with a row of key caps (6 apart), orange once
// done. While its key is lit the row pops to 1.08 about its centre, on a spring of 0.25 s and
// damping 0.5; caps that turn orange as the card is built lit (the press that did it) ease into
// orange over 0.15 s.
class PracticeCard : public Card {
  Q_OBJECT

 public:
  PracticeCard(ui::Look look, const QStringList& keys, bool done, bool lit, QWidget* parent = nullptr);
  const QStringList& keys() const { return keys_; }
  bool lit() const { return lit_; }
  void setLit(bool lit);
  // The caps row's scale and how far it has turned orange, now.
  double popScale() const;
  double orange() const;
  // Where the caps row sits in the card (unscaled).
  QRect capsRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList keys_;
  bool lit_ = false;
  QWidget* capsRoom_;
  ui::AnimatedValue pop_{1.0};
  ui::AnimatedValue orange_{0.0};
  ui::FrameTicker ticker_;
};

// A voice of the voice picker: its mark and name, the kit's FREE badge for a voice that costs
// nothing, and on the chosen voice only a speaker symbol, 5 apart on a capsule (onInk on ink when
// chosen, ink on paper at 70 % otherwise, with an ink edge).
class VoiceCapsule : public ui::PressButton {
  Q_OBJECT

 public:
  VoiceCapsule(ui::Look look, const QString& mark, const QString& name, bool free, bool selected,
               QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool free() const { return free_; }
  bool selected() const { return selected_; }

 protected:
  void paintLabel(QPainter& painter) override;
  QPainterPath hitShape() const override;

 private:
  ui::Look look_;
  QString mark_, name_;
  bool free_, selected_;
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
  void setLabel(const QString& label);
  // The size it asks for with `label` as its text.
  QSize sizeFor(const QString& label) const;

 protected:
  void paintLabel(QPainter& painter) override;
  QPainterPath hitShape() const override;

 private:
  QString icon_, label_;
  CapsuleStyle style_;
};

}  // namespace corvane::tour
