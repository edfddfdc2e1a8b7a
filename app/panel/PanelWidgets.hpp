#pragma once
// The panel's small building blocks: text that wraps to a number of lines and ends in "…" when it
// must, the round icon button of the header and the reply rows, a symbol glyph, a button made of
// a row of other widgets, and layout shorthands.

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFont>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/Controls.hpp"
#include "app/ui/Look.hpp"

namespace corvane::panel {

// Text in one font and colour, left-aligned. `maxLines` 1 keeps it on one line cut at the tail,
// 0 lets it wrap onto as many lines as it needs, any other number wraps up to that many lines.
// `minScale` below 1 first shrinks the font (down to that factor) to fit one line. The text is
// shown, and kept, without bidirectional controls (duck::withoutBidiControls): names and replies
// come from outside.
class TextBlock : public QWidget {
 public:
  TextBlock(const QString& text, const QFont& font, const QColor& colour, int maxLines = 1, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setMaxLines(int maxLines);
  void setColour(const QColor& colour);
  void setMinScale(double minScale) { minScale_ = minScale; }
  // A solid line under the text.
  void setUnderline(bool underline);
  // Horizontal placement of each line (leading unless set).
  void setAlignment(Qt::Alignment alignment);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return maxLines_ != 1; }
  int heightForWidth(int width) const override;
  // The lines the text takes at `width`, after the limit (tests read what is shown).
  QStringList shownLines(double width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setMaxLinesPolicy();
  QString text_;
  QFont font_;
  QColor colour_;
  int maxLines_;
  double minScale_ = 1;
  Qt::Alignment alignment_ = Qt::AlignLeft;
};

// The orange play mark (a right-pointing triangle) in a fixed box, moved right by `shift`.
class PlayMark : public QWidget {
 public:
  PlayMark(QSizeF size, const QColor& colour, QWidget* parent = nullptr);
  void setShift(double shift);
  double shift() const { return shift_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF size_;
  QColor colour_;
  double shift_ = 0;
};

// A filled circle of a diameter.
class Dot : public QWidget {
 public:
  Dot(double diameter, const QColor& colour, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

// A symbol glyph (`ui::symbolGlyph`) at a size, in a colour.
class Symbol : public QWidget {
 public:
  Symbol(const QString& name, double points, const QColor& colour, bool bold = false, QWidget* parent = nullptr);
  void setName(const QString& name);
  const QString& name() const { return name_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QFont font_;
  QColor colour_;
};

// The round icon button: the symbol at 14 bold in a 34 x 34 circle of paper at 0.6 with a 1.5
// ink border; the help text is its tool tip and accessible name. A disabled one is drawn at
// `disabledOpacity`.
class RoundButton : public ui::PressButton {
 public:
  RoundButton(const QString& symbol, const QString& help, ui::Look look, std::function<void()> action,
              QWidget* parent = nullptr);
  void setFace(const QString& symbol, const QString& help);
  const QString& symbol() const { return symbol_; }
  void setDisabledOpacity(double opacity) { disabledOpacity_ = opacity; }
  QSize sizeHint() const override { return QSize(34, 34); }

 protected:
  void paintLabel(QPainter& painter) override;
  QPainterPath hitShape() const override;

 private:
  QString symbol_;
  ui::Look look_;
  double disabledOpacity_ = 0.4;
};

// A button whose face is a row (or column) of widgets laid out in it; its whole rectangle is the
// hit area, the pointer is the pointing hand and the face is dimmed while pressed. `fill` paints a
// background under the row.
class RowButton : public QAbstractButton {
 public:
  static constexpr double pressedOpacity = 0.5;
  explicit RowButton(QBoxLayout::Direction direction, QWidget* parent = nullptr);
  // The face's opacity now (pressedOpacity while pressed, else 1).
  double shownOpacity() const;
  QBoxLayout* row() const { return row_; }
  // Adds a widget to the face; it lets every pointer event through to the button.
  void add(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
  void setFill(std::function<void(QPainter&, const QRectF&)> fill) { fill_ = std::move(fill); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& point) const override { return rect().contains(point); }

 private:
  QBoxLayout* row_;
  std::function<void(QPainter&, const QRectF&)> fill_;
};

// Layout shorthands: a box without margins with the given spacing.
QVBoxLayout* column(QWidget* owner, int spacing);
QHBoxLayout* row(QWidget* owner, int spacing);
QVBoxLayout* column(int spacing);
QHBoxLayout* row(int spacing);
// A widget holding a layout (for nesting into another layout with its own margins).
QWidget* boxed(QLayout* layout, QWidget* parent = nullptr);

}  // namespace corvane::panel
