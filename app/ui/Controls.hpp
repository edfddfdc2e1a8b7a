#pragma once
// The pond controls: the press style every small clickable element shares, the chunky call-to-
// action button, the small capsule button, the switch, the slider, the titled card, the divider,
// the look of text fields and the row that takes a cloud provider's key. Each paints only with
// its Look, the brand colours and a few fixed colours. Sizes are device-independent pixels.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPainterPath>
#include <QLayout>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/ui/Animation.hpp"
#include "app/ui/Look.hpp"

class QLabel;

namespace corvane::app {
class Model;
}

namespace corvane::ui {

// Repaints its widget at display rate while one of the watched values still moves.
class FrameTicker {
 public:
  explicit FrameTicker(QWidget* widget);
  // Call after starting an animation.
  void kick();
  // The values the widget animates.
  void watch(AnimatedValue* value) { values_.push_back(value); }

 private:
  QWidget* widget_;
  QTimer timer_;
  std::vector<AnimatedValue*> values_;
};

// The press style: the label shrinks to 0.95 about its centre while pressed (eased out over 0.1 s)
// and the pointer is the pointing hand while enabled. Subclasses paint the label and may give a
// hit shape other than the whole rectangle.
class PressButton : public QAbstractButton {
 public:
  explicit PressButton(QWidget* parent = nullptr);
  // The label's scale now.
  double pressScale() const;

 protected:
  virtual void paintLabel(QPainter& painter) = 0;
  virtual QPainterPath hitShape() const;
  void paintEvent(QPaintEvent* event) final;
  bool hitButton(const QPoint& point) const override;

 private:
  void pressChanged();
  AnimatedValue scale_{1.0};
  FrameTicker ticker_;
};

// Makes a widget one of the kit's clickable elements, from now on: the pointing-hand pointer while
// it is enabled, the plain one while disabled. A button also takes the focus from Tab (a click
// leaves the focus where it was) and is clicked by Return or Enter while it has the focus, as by
// Space; other keys (Escape) go on to its parents.
void makeClickable(QWidget* widget);

// The focus ring every focusable control draws last: while `widget` has a focus that the keyboard
// (Tab, a shortcut) or the program gave it (not a click, not the window's first activation), a
// band 2.5 wide of focusBlue lying inside `outline` (in the painter's coordinates), over the
// control's border. Needs makeClickable on the widget.
void paintFocusRing(QPainter& painter, const QWidget& widget, const QPainterPath& outline);

// A call-to-action button whose face sits on a raised base and sinks 3 when pressed.
class ChunkyButton : public QAbstractButton {
 public:
  ChunkyButton(const QString& text, Look look, bool accent = false, bool outline = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // How far the face is moved down now (0 resting, 3 pressed).
  double sink() const;
  QColor textColour() const;
  QColor faceColour() const;
  QColor baseColour() const;
  double borderWidth() const;
  // Switches between the filled face and the outlined one (paper face, ink border and text).
  void setOutline(bool outline);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& point) const override;
  // Draws the label on the face (as it stands now, sunk or not): the text, centred, unless a
  // button with a richer label draws its own.
  virtual void paintLabel(QPainter& painter, const QRectF& face);
  Look look() const { return look_; }

 private:
  Look look_;
  bool accent_;
  bool outline_;
  AnimatedValue sink_{0};
  FrameTicker ticker_;
};

// The small capsule button: a symbol and a title, the whole width or (compact) hugging its text.
class SmallButton : public PressButton {
 public:
  SmallButton(const QString& icon, const QString& title, Look look, bool enabled = true, bool compact = false,
              const QString& help = QString(), std::function<void()> action = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void setLabel(const QString& icon, const QString& title);
  const QString& icon() const { return icon_; }
  const QString& title() const { return title_; }
  // The colour of the text (the surrounding view's); the look's ink unless set.
  void setTextColour(const QColor& colour);

 protected:
  void paintLabel(QPainter& painter) override;
  QPainterPath hitShape() const override;

 private:
  Look look_;
  QString icon_;
  QString title_;
  bool compact_;
  QColor text_;
};

// The 44 x 26 switch. A click anywhere on the capsule flips it; the knob slides on a spring.
// `scale` draws it smaller about its centre (the level picker's 0.75 in a 34 x 20 frame).
class PondToggle : public QAbstractButton {
 public:
  explicit PondToggle(Look look, const QString& label = QString(), QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void setScale(double scale, QSize frame);
  // The knob's left edge from the track's left end, and how far on it is drawn (0 off, 1 on).
  double knobX() const;
  double onness() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& point) const override;

 private:
  QRectF track() const;
  void stateChanged(bool on);
  Look look_;
  double scale_ = 1;
  AnimatedValue on_{0};
  FrameTicker ticker_;
};

// A horizontal slider 22 high over a closed range, snapping to multiples of `step` counted from
// zero. Every change of a drag is published at once; `committed` follows once when it ends.
class PondSlider : public QWidget {
  Q_OBJECT

 public:
  PondSlider(double value, double lower, double upper, double step, Look look, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  double value() const { return value_; }
  // The binding's value changed outside: show it (never published back).
  void setValue(double value);
  // The thumb's left edge for the current value (not clamped).
  double thumbLeft() const;
  // The value a pointer at x gives.
  double valueAt(double x) const;
  // One whole edit by an assistive tool or the keyboard: the value kept in the range on the step,
  // published, then committed.
  void assistiveEdit(double value);
  double lower() const { return lower_; }
  double upper() const { return upper_; }
  double step() const { return step_; }

 Q_SIGNALS:
  void valueChanged(double value);
  void committed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void moveTo(double x);
  double value_;
  double lower_, upper_, step_;
  Look look_;
  bool dragging_ = false;
};

// The card behind a pond section's content: a rounded rectangle (radius 16) of paper with a
// 2-wide ink border drawn inside. It adds no padding.
class PondCard : public QWidget {
 public:
  explicit PondCard(Look look, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

// A titled card: the title (muted), the content padded 14 in a card, then the footer (muted,
// wrapping). Without a title the card comes first; without a footer it comes last.
class PondSection : public QWidget {
 public:
  PondSection(const QString& title, Look look, QWidget* content, QWidget* footer = nullptr, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  PondCard* card() const { return card_; }
  QWidget* footer() const { return footer_; }

 private:
  QLabel* title_ = nullptr;
  PondCard* card_ = nullptr;
  QWidget* footer_ = nullptr;
};

// A 1-high divider of ink at opacity 0.12, as wide as offered.
class PondRule : public QWidget {
 public:
  explicit PondRule(Look look, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

// Gives a text field the pond look: padded 10 left and right and 8 above and below, on a paper
// rounded rectangle (radius 10) with a 2-wide ink border.
void pondInput(QLineEdit* field, Look look);

// Gives a scroll area's bars the pond look: a slim capsule of ink at low opacity on no track, in
// either look (the desktop's default bar is bright at night).
void pondScrollBar(QAbstractScrollArea* area, Look look);

// A vertical scroll area over the scene behind it: no frame, no background of its own (the sky
// shows through its page), no horizontal bar, the pond's vertical bar when the page is taller
// than the area. It sizes `page` to its width.
QScrollArea* clearScrollArea(QWidget* page, Look look, QWidget* parent = nullptr);
// A layout that owns a list of items and lays them out in lines whose height follows its width
// (`arrange`): its size hint has them all on one line, its least size one item a line.
class ItemListLayout : public QLayout {
 public:
  ~ItemListLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 protected:
  // The height the items take in `rect`'s width; with `place`, puts them there.
  virtual int arrange(const QRect& rect, bool place) const = 0;

  QList<QLayoutItem*> items_;
};

// Lays its items out in a line at their size hints, `spacing` apart, going on to a new line
// `lineSpacing` below where the next item would run past the right edge; as high as that takes at
// the width it gets.
class FlowLayout : public ItemListLayout {
 public:
  FlowLayout(int spacing, int lineSpacing);
  Qt::Orientations expandingDirections() const override;

 private:
  int arrange(const QRect& rect, bool place) const override;

  int lineSpacing_;
};

// Lays its items side by side in equal shares of its width, `spacing` apart, each as high as its
// share needs, placed at `align` in the line, where every share holds its item's least width and is
// at least `leastShare` wide; where not, one under another at the whole width, `spacing` apart. So a row of cards narrows to a narrow column instead of making its page scroll sideways:
// its least width is its widest item's.
class ShareRow : public ItemListLayout {
 public:
  explicit ShareRow(int spacing, Qt::Alignment align = Qt::AlignTop, int leastShare = 0);
  Qt::Orientations expandingDirections() const override;
  // Whether the items stand side by side at that width (of the layout's rectangle).
  bool sideBySide(int width) const;

 private:
  int arrange(const QRect& rect, bool place) const override;

  Qt::Alignment align_;
  int leastShare_;
};

// While `area`'s vertical bar shows, it takes the room of the right margin of the page's layout
// `page` (down to none), so a page that fits the area's width without the bar still fits with it.
void barTakesRightMargin(QScrollArea* area, QLayout* page);

// The entry row of a cloud provider's key: label, gap, secure field, Save or Remove.
class KeyField : public QWidget {
 public:
  KeyField(const QString& provider, bool saved, Look look, QWidget* parent = nullptr);
  // What the app knows now: whether a key for the provider is stored.
  void setSaved(bool saved);
  QLabel* label() const { return label_; }
  QLineEdit* field() const { return field_; }
  SmallButton* button() const { return button_; }

 private:
  void refresh();
  void send();
  QString provider_;
  bool saved_;
  QLabel* label_;
  QLineEdit* field_;
  SmallButton* button_;
};

// The opening characters of a provider's keys, shown in the empty field.
QString keyPrompt(const QString& provider);

// Said beside the cloud voice's key field (settings and tour): an OpenRouter key also pays the
// writer, which then sends the replies themselves to OpenRouter.
QString writerUsesTheKey();

// Said under the cloud voice's key field (settings and tour) while the cloud voice is chosen and
// waits for a key, and the voice on this computer reads meanwhile (Model::readingEngine, as the
// hook script decides it); none otherwise.
std::optional<QString> localVoiceReadsMeanwhile(const app::Model& m);

}  // namespace corvane::ui
