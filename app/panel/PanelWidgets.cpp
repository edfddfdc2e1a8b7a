/*
 * Measures and paints the panel's text, marks and buttons, and builds the margin-free layouts that
 * hold them. Text goes through one layout function both when a parent asks for its height and when
 * it is painted, so the space reserved matches the lines drawn at the same width. A change of text
 * or line limit asks the parent for a new layout, while colour, underline and alignment only
 * repaint. Buttons made of other widgets take their size from their inner layout and their dimming
 * from a graphics effect that exists only while they are pressed.
 */
#include "app/panel/PanelWidgets.hpp"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

#include "app/ui/Fonts.hpp"
#include "app/ui/Shapes.hpp"
#include "shared/duck/ShownText.hpp"

namespace corvane::panel {

namespace {

// The font shrunk by `scale` (fonts here are sized in pixels).
QFont scaledFont(const QFont& font, double scale) {
  // No enlarging: a scale of 1 or more gives the font back as it came.
  if (scale >= 1) return font;
  QFont smaller = font;
  // pixelSize() is -1 for a font set in points, so the size is then worked out at 0.75 points a
  // pixel. A 16 pixel font at scale 0.5 becomes 16 * 0.5 * 0.75 = 6 points.
  const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() / 0.75;
  smaller.setPointSizeF(pixels * scale * 0.75);
  return smaller;
}

// The lines to draw together with the font they were cut for, which is smaller than the block's
// own when a single line was shrunk. Painting must use this font, or the widths no longer fit.
struct Laid {
  QFont font;
  QStringList lines;
};

// Splits the text into the lines shown at `width`. A single line is shrunk first and cut second;
// wrapped text keeps its font size, so `minScale` has no effect there.
Laid layOutText(const QString& text, const QFont& font, int maxLines, double minScale, double width) {
  // A widget not yet laid out may have no width; at least 1 keeps the scale and the line breaking
  // meaningful.
  width = std::max(1.0, width);
  if (maxLines == 1) {
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    // For text 200 wide in a width of 150 the fitting scale is 0.75. With minScale 0.8 the font
    // stops at 0.8, the text is still about 160 wide, and the next step cuts it with "…". With
    // minScale 1 nothing shrinks.
    const double scale = natural > width ? std::max(minScale, width / natural) : 1.0;
    const QFont used = scaledFont(font, scale);
    return {used, {QFontMetricsF(used).elidedText(text, Qt::ElideRight, width)}};
  }
  QTextLayout layout(text, font);
  QTextOption option;
  // Breaks between words where it can, and inside a word too long for the line, so that a long
  // path or name does not run out of the block.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (maxLines > 0 && lines.size() == maxLines - 1) {
      // The last line allowed takes the rest of the text, cut at its tail.
      const QString rest = text.mid(line.textStart()).simplified();
      // The rest is measured whole, not just the part this line would hold, so "…" appears exactly
      // when text is left over. simplified() turns line breaks in it into spaces, as it is drawn
      // as one line.
      lines.push_back(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
      break;
    }
    lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  // At least one line is returned, so a block without text keeps the height of one line.
  if (lines.isEmpty()) lines.push_back(QString());
  return {font, lines};
}

}  // namespace

// ---- TextBlock ----------------------------------------------------------------------------------

TextBlock::TextBlock(const QString& text, const QFont& font, const QColor& colour, int maxLines, QWidget* parent)
    : QWidget(parent), text_(duck::withoutBidiControls(text)), font_(font), colour_(colour), maxLines_(maxLines) {
  // The text is drawn straight over whatever lies behind the block.
  setAttribute(Qt::WA_TranslucentBackground);
  setMaxLinesPolicy();
}

// One line keeps its height; wrapping text is as high as its lines at the width it gets.
void TextBlock::setMaxLinesPolicy() {
  QSizePolicy policy(QSizePolicy::Preferred, maxLines_ == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  // Must agree with hasHeightForWidth(), so this runs again whenever the line limit changes.
  policy.setHeightForWidth(maxLines_ != 1);
  setSizePolicy(policy);
}

void TextBlock::setText(const QString& text) {
  // Cleaned before comparing, because text_ holds the cleaned form; comparing the raw text would
  // cause a new layout each time a text with such controls is set again.
  QString shown = duck::withoutBidiControls(text);
  if (shown == text_) return;
  text_ = std::move(shown);
  updateGeometry();
  update();
}

void TextBlock::setMaxLines(int maxLines) {
  if (maxLines == maxLines_) return;
  maxLines_ = maxLines;
  setMaxLinesPolicy();
  updateGeometry();
  update();
}

void TextBlock::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void TextBlock::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void TextBlock::setUnderline(bool underline) {
  font_.setUnderline(underline);
  update();
}

// Uses the same call as paintEvent, so the answer is what is drawn at that width.
QStringList TextBlock::shownLines(double width) const { return layOutText(text_, font_, maxLines_, minScale_, width).lines; }

QSize TextBlock::sizeHint() const {
  const QFontMetricsF metrics(font_);
  // The width of the whole text on one line at full size. The extra pixel keeps rounding from
  // cutting a text that gets just the width it asked for.
  return QSizeF(std::ceil(metrics.horizontalAdvance(text_)) + 1, std::ceil(metrics.height())).toSize();
}

QSize TextBlock::minimumSizeHint() const {
  const QFontMetricsF metrics(font_);
  // Width 0 lets a layout squeeze the block; the text is then cut or wrapped instead of forcing
  // the panel wider.
  return QSize(0, static_cast<int>(std::ceil(metrics.height())));
}

int TextBlock::heightForWidth(int width) const {
  const QFontMetricsF metrics(font_);
  const auto lines = static_cast<double>(shownLines(width).size());
  // Leading is the gap between lines, so the last line does without it: 3 lines at a spacing of 18
  // with a leading of 2 take 3 * 18 - 2 = 52.
  return static_cast<int>(std::ceil(lines * metrics.lineSpacing() - metrics.leading()));
}

void TextBlock::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const Laid laid = layOutText(text_, font_, maxLines_, minScale_, width());
  painter.setFont(laid.font);
  painter.setPen(colour_);
  const QFontMetricsF metrics(laid.font);
  // A shrunk single line stays on the baseline of the full-size one's box, centred vertically.
  double y = maxLines_ == 1 ? (height() - metrics.height()) / 2 : 0;
  for (const QString& line : laid.lines) {
    double x = 0;
    if (alignment_ & Qt::AlignRight) x = width() - metrics.horizontalAdvance(line);
    if (alignment_ & Qt::AlignHCenter) x = (width() - metrics.horizontalAdvance(line)) / 2;
    // drawText takes the baseline, which lies one ascent below the top of the line.
    painter.drawText(QPointF(x, y + metrics.ascent()), line);
    y += metrics.lineSpacing();
  }
}

// ---- PlayMark, Dot ------------------------------------------------------------------------------

PlayMark::PlayMark(QSizeF size, const QColor& colour, QWidget* parent) : QWidget(parent), size_(size), colour_(colour) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Two pixels wider than the triangle, so a shift of up to 2 is not clipped at the right edge.
  setFixedSize(QSizeF(size.width() + 2, size.height()).toSize());
}

void PlayMark::setShift(double shift) {
  shift_ = shift;
  update();
}

QSize PlayMark::sizeHint() const { return QSizeF(size_.width() + 2, size_.height()).toSize(); }

void PlayMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(ui::trianglePath(QRectF(QPointF(shift_, 0), size_)), colour_);
}

Dot::Dot(double diameter, const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(QSizeF(diameter, diameter).toSize());
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  painter.drawEllipse(QRectF(rect()));
}

// ---- Symbol -------------------------------------------------------------------------------------

Symbol::Symbol(const QString& name, double points, const QColor& colour, bool bold, QWidget* parent)
    : QWidget(parent), name_(name), font_(ui::symbolFont(points)), colour_(colour) {
  font_.setBold(bold);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Symbol::setName(const QString& name) {
  name_ = name;
  update();
}

QSize Symbol::sizeHint() const {
  const QFontMetricsF metrics(font_);
  // A font set in pixels gives its size directly; otherwise the line height stands in. The box is
  // a square of that size, widened when the glyph itself is wider.
  const double size = std::ceil(font_.pixelSize() > 0 ? font_.pixelSize() : metrics.height());
  return QSizeF(std::max(size, metrics.horizontalAdvance(ui::symbolGlyph(name_))), size).toSize();
}

void Symbol::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font_);
  painter.setPen(colour_);
  painter.drawText(rect(), Qt::AlignCenter, ui::symbolGlyph(name_));
}

// ---- RoundButton --------------------------------------------------------------------------------

RoundButton::RoundButton(const QString& symbol, const QString& help, ui::Look look, std::function<void()> action,
                         QWidget* parent)
    : PressButton(parent), look_(look) {
  setFace(symbol, help);
  setFixedSize(34, 34);
  // An empty action is not connected, since calling an empty std::function throws.
  if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

void RoundButton::setFace(const QString& symbol, const QString& help) {
  symbol_ = symbol;
  setToolTip(help);
  setAccessibleName(help);
  update();
}

// Leaves out the corners of the square widget, which lie outside the drawn circle.
QPainterPath RoundButton::hitShape() const {
  QPainterPath circle;
  circle.addEllipse(QRectF(rect()));
  return circle;
}

void RoundButton::paintLabel(QPainter& painter) {
  // Set before anything is drawn, so it fades the fill, border and glyph alike.
  if (!isEnabled()) painter.setOpacity(disabledOpacity_);
  // Inset by half the 1.5 pen, which is centred on the outline; the border then ends at the
  // widget's edge instead of being clipped.
  const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  QColor fill = look_.paper();
  fill.setAlphaF(0.6f);
  painter.setBrush(fill);
  painter.setPen(QPen(look_.ink(), 1.5));
  painter.drawEllipse(box);
  QFont font = ui::symbolFont(14);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(look_.ink());
  painter.drawText(QRectF(rect()), Qt::AlignCenter, ui::symbolGlyph(symbol_));
}

// ---- RowButton ----------------------------------------------------------------------------------

RowButton::RowButton(QBoxLayout::Direction direction, QWidget* parent)
    : QAbstractButton(parent), row_(new QBoxLayout(direction, this)) {
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  setAttribute(Qt::WA_TranslucentBackground);
  // As wide as offered (its text may wrap or be cut), as high as its content needs there.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  ui::makeClickable(this);
  // The plain button style: the face is dimmed while pressed.
  connect(this, &QAbstractButton::pressed, this, [this] {
    auto* dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(pressedOpacity);
    // The widget takes ownership of the effect and deletes it when it is replaced or cleared, as
    // the release below does.
    setGraphicsEffect(dim);
  });
  connect(this, &QAbstractButton::released, this, [this] { setGraphicsEffect(nullptr); });
}

// Read from the effect itself, so no separate pressed state has to be kept in step.
double RowButton::shownOpacity() const {
  const auto* dim = qobject_cast<const QGraphicsOpacityEffect*>(graphicsEffect());
  return dim == nullptr ? 1.0 : dim->opacity();
}

void RowButton::add(QWidget* widget, int stretch, Qt::Alignment alignment) {
  // Without this the child under the pointer would receive the press and the button would miss it.
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  row_->addWidget(widget, stretch, alignment);
  QSizePolicy policy = sizePolicy();
  // Worked out again after each addition, because one wrapping text makes the height of the whole
  // row depend on its width.
  policy.setHeightForWidth(row_->hasHeightForWidth());
  setSizePolicy(policy);
}

QSize RowButton::sizeHint() const { return row_->sizeHint(); }
QSize RowButton::minimumSizeHint() const { return row_->minimumSize(); }
bool RowButton::hasHeightForWidth() const { return row_->hasHeightForWidth(); }
int RowButton::heightForWidth(int width) const { return row_->heightForWidth(width); }

void RowButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Children paint after their parent, so the fill ends up beneath the face.
  if (fill_) fill_(painter, QRectF(rect()));
  // The corner radius is half the height up to 10: a 16 high button gets 8, a 40 high one gets 10.
  ui::paintFocusRing(painter, *this, ui::roundedPath(rect(), std::min(height() / 2.0, 10.0)));
}

// ---- layouts ------------------------------------------------------------------------------------

QVBoxLayout* column(int spacing) {
  // Has no parent yet: the caller must put it into a widget or another layout, which then owns it.
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QHBoxLayout* row(int spacing) {
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QVBoxLayout* column(QWidget* owner, int spacing) {
  QVBoxLayout* layout = column(spacing);
  // The owner takes over the layout. It must not have one already, as Qt refuses to replace an
  // existing layout.
  owner->setLayout(layout);
  return layout;
}

QHBoxLayout* row(QWidget* owner, int spacing) {
  QHBoxLayout* layout = row(spacing);
  owner->setLayout(layout);
  return layout;
}

// The box owns the layout and becomes the parent of the widgets in it. Without `parent` the caller
// owns the box until a layout takes it in.
QWidget* boxed(QLayout* layout, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setAttribute(Qt::WA_TranslucentBackground);
  box->setLayout(layout);
  return box;
}

}  // namespace corvane::panel
