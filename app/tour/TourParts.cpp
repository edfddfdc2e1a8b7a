/*
 * Builds the pieces the tour's screens are made of: wrapped labels, page columns, rows, cards and
 * buttons, mostly painted by hand. page() stacks items with gaps that can shrink, and FitRow hides
 * items that do not fit behind a button with their count. The painted widgets measure their text
 * in sizeHint() or heightForWidth() and lay it out again when painting, so the paddings and gaps
 * in both places have to change together. The selected, done and lit states come in through
 * constructors or setters and decide fills, edges and marks.
 */
#include "app/tour/TourParts.hpp"

#include <QBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/tour/TourSupport.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/Shapes.hpp"

namespace corvane::tour {

namespace {

// The title-3 text size of the marks on the cards.
constexpr double markPoints = 20;

void paintMark(QPainter& painter, const QRectF& box, ui::Look look, bool on) {
  painter.setFont(ui::symbolFont(markPoints));
  painter.setPen(on ? look.ink() : withAlpha(look.muted(), 0.5));
  painter.drawText(box, Qt::AlignCenter, tourSymbol(on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle")));
}

// `text` on one line in `box`: the font shrunk in steps of 5 % down to `minimumScale` until it
// fits, then elided.
CardTitle fitTitle(const QRectF& box, QFont font, const QString& text, double minimumScale, const QRectF& mark) {
  // A font set in pixels reports a point size of -1, so its pixel size is the base instead, and
  // the loop below has to shrink it in the same unit.
  const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
  double scale = 1;
  while (scale > minimumScale && QFontMetricsF(font).horizontalAdvance(text) > box.width()) {
    // Each step scales from the original size, not from the last one, so rounding does not pile
    // up: a 20 pixel font goes to 19, 18, 17 and 16 at a minimum of 0.8. The lower limit ends the
    // loop even when the text is still too wide, and the eliding below then cuts it.
    scale = std::max(minimumScale, scale - 0.05);
    if (font.pixelSize() > 0) font.setPixelSize(std::max(1, static_cast<int>(std::lround(points * scale))));
    else font.setPointSizeF(points * scale);
  }
  return {box, font, QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()), mark};
}

void drawTitle(QPainter& painter, const CardTitle& title) {
  painter.setFont(title.font);
  painter.drawText(title.box, Qt::AlignLeft | Qt::AlignVCenter, title.text);
}

double cardEdge(bool on) { return on ? 3 : 1.5; }

constexpr double capGap = 6;

// Blends each channel in a straight line, alpha included: t = 0 gives `from`, t = 1 gives `to`,
// and 0.5 the middle of both.
QColor mix(const QColor& from, const QColor& to, double t) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

QFont keyCapFont() { return roundedFont(20, QFont::Bold); }

// A key cap's width: square for a letter, wider for a key's name ("Ctrl", "Page Up"), with 12 pt
// on each side of the name.
double keyCapWidth(const QString& key) {
  // The width is rounded up before the padding is added: a name 50.3 wide gives 51 + 24 = 75.
  // PracticeCard adds up these widths to reserve room for its caps, so measuring and painting have
  // to use this same function.
  return std::max(keyCapSize.width(), std::ceil(QFontMetricsF(keyCapFont()).horizontalAdvance(key)) + 24);
}

// A key cap `orange` of the way from plain (paper, ink text) to pressed (orange, dark text).
void paintKeyCapBlend(QPainter& painter, QPointF at, ui::Look look, const QString& key, double orange) {
  // The face is 3 lower than the full cap size, which leaves room for the ink-coloured copy drawn
  // 3 further down. That copy has to come first, so that the face covers all but its lower rim.
  const QRectF cap(at, QSizeF(keyCapWidth(key), keyCapSize.height() - 3));
  ui::fillRounded(painter, cap.translated(0, 3), 9, look.ink());
  ui::fillRounded(painter, cap, 9, mix(look.paper(), ui::voiceOrange(), orange));
  ui::strokeRoundedInside(painter, cap, 9, look.ink(), 2);
  painter.setFont(keyCapFont());
  painter.setPen(mix(look.ink(), ui::hex(0x23201C), orange));
  painter.drawText(cap, Qt::AlignCenter, key);
}

// A wrapping label that measures its height at the width it really gets: layouts ask with the
// whole width of their column, which a label with a maximum width never takes.
class WrapLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // The subtitle of a heading, for example, stops at 560. Asked about a column 800 wide, it
  // answers with the height for 560; the height for 800 could be a line too small.
  int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maximumWidth())); }
};

// The page's room between items: 22, of which all but 8 gives way when the screen runs short of
// height (the 680-high window), before any text loses a line.
constexpr int pageGap = 22;
constexpr int pageGapKept = 8;

// A screen's column. The height it asks for at a width is the least it needs there, with the
// room between its items given way: a screen scrolled in a window too low for it (a short work
// area) scrolls only by what does not fit even then.
class PageColumn : public QWidget {
 public:
  // With four items there are three gaps that can each give up 14, so the column asks for 42 less
  // than its layout would.
  int heightForWidth(int width) const override { return QWidget::heightForWidth(width) - shrinkable; }
  // Its least height is the one for the width it gets (its labels' own least heights are for
  // their least widths): the scroll area asks for that, and scrolls only when the screen needs it.
  QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }
  // page() adds to this for each gap it puts in. It has to equal the sum of the spacers' heights,
  // or heightForWidth() asks for too much or too little.
  int shrinkable = 0;  // the room between items that can give way
};

// A card button: as wide as offered, as tall as its width needs, named for assistive tools and
// marked selected when on.
void setUpChoice(QAbstractButton* button, const QString& title, bool on, std::function<void()> action) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // With a fixed vertical policy the height is still not one constant: this flag makes layouts ask
  // heightForWidth(), so a narrow card grows as its subtitle wraps onto more lines.
  policy.setHeightForWidth(true);
  button->setSizePolicy(policy);
  button->setAccessibleName(title);
  button->setAccessibleDescription(on ? QStringLiteral("selected") : QString());
  // An empty action is not connected, since calling an empty std::function throws. The button is
  // also the context object, so the connection ends with it.
  if (action) QObject::connect(button, &QAbstractButton::clicked, button, std::move(action));
}

}  // namespace

QColor withAlpha(QColor colour, double alpha) {
  // Scales the alpha the colour already has instead of replacing it: a colour at 0.5 faded by 0.5
  // ends at 0.25.
  colour.setAlphaF(colour.alphaF() * alpha);
  return colour;
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap, QWidget* parent) {
  QLabel* label = wrap ? new WrapLabel(text, parent) : new QLabel(text, parent);
  label->setFont(font);
  // Plain text shows characters such as < and & as they are; by default a label guesses whether
  // its text is markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  // Wrapped text starts at the top of the space it gets; one line sits on the middle of its row.
  label->setAlignment(wrap ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  if (wrap) {
    // Height for the width it gets: a new policy would otherwise drop the flag that word wrap set,
    // and layouts would size the label by its guessed two-line hint.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
  }
  return label;
}

namespace {

constexpr int pageSide = 44;
constexpr int narrowPageSide = 16;

}  // namespace

void setPageNarrow(QWidget* page, bool narrow) {
  // Acts only on columns built by page(). Other widgets are left alone, and so is null, for which
  // dynamic_cast gives null.
  if (dynamic_cast<PageColumn*>(page) == nullptr || page->layout() == nullptr) return;
  const int side = narrow ? narrowPageSide : pageSide;
  // The top and bottom margins repeat those set in page(), so only the sides change: going from 44
  // to 16 gives the content 56 more in width.
  page->layout()->setContentsMargins(side, 14, side, 0);
}

QWidget* page(std::initializer_list<QWidget*> content) {
  auto* column = new PageColumn;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(pageSide, 14, pageSide, 0);
  // The layout's own spacing is the part of a gap that never gives way; the rest is a separate
  // spacer, because layout spacing cannot shrink.
  layout->setSpacing(pageGapKept);
  bool first = true;
  for (QWidget* item : content) {
    // A null item is skipped before its gap is added, so callers can leave out an optional item
    // without a double space.
    if (item == nullptr) continue;
    if (!first) {
      // The Preferred policy lets this spacer shrink below its 14 when height is short, so a gap
      // goes from 22 down to 8.
      layout->addSpacerItem(new QSpacerItem(0, pageGap - pageGapKept, QSizePolicy::Minimum, QSizePolicy::Preferred));
      column->shrinkable += pageGap - pageGapKept;
    }
    first = false;
    // Items that fill the width take all of it; the others keep their size at the left.
    const bool wide = item->property("tourWide").toBool();
    if (wide) layout->addWidget(item);
    else layout->addWidget(item, 0, Qt::AlignLeft | Qt::AlignTop);
  }
  // The stretch takes the spare height on a tall screen, so the items stay together at the top.
  layout->addStretch(1);
  return column;
}

namespace {

QString moreLabel(std::size_t hidden) { return QStringLiteral("+%1 more").arg(hidden); }

}  // namespace

// The button is needed from here on: its pointer is used without a check in this constructor, in
// the measuring and in arrange(). Reparenting makes the row its owner, and it stays hidden until
// arrange() finds that the items do not fit.
FitRow::FitRow(int spacing, CapsuleButton* more, QWidget* parent) : QWidget(parent), spacing_(spacing), more_(more) {
  more_->setParent(this);
  more_->hide();
}

// Only records the item and reports a changed size hint; arrange() does the placing. One item at
// most is kept: a later call with `kept` set replaces the earlier choice, while the earlier item
// stays in the row as an ordinary one.
void FitRow::add(QWidget* item, bool kept) {
  item->setParent(this);
  items_.push_back(item);
  if (kept) kept_ = item;
  updateGeometry();
}

std::vector<QWidget*> FitRow::hidden() const {
  std::vector<QWidget*> out;
  for (QWidget* item : items_)
    if (item->isHidden()) out.push_back(item);
  return out;
}

// The width at which nothing has to be hidden. Hidden items count too, or the row could not find
// its way back to showing them. Items 50, 60 and 70 wide with a spacing of 8 give 50 + 68 + 78 =
// 196.
QSize FitRow::sizeHint() const {
  const QMargins margins = contentsMargins();
  int width = 0, height = 0;
  for (QWidget* item : items_) {
    width += item->sizeHint().width() + (width > 0 ? spacing_ : 0);
    height = std::max(height, item->sizeHint().height());
  }
  return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

// The row may shrink until only the more button is left, measured with the count it shows when all
// items are hidden. The height stays that of the tallest item.
QSize FitRow::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return {moreWidth(items_.size()) + margins.left() + margins.right(), sizeHint().height()};
}

// Measures the button for a count without changing its label, so arrange() can try several counts
// before it settles on one.
int FitRow::moreWidth(std::size_t count) const { return more_->sizeFor(moreLabel(count)).width(); }

void FitRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

// Decides which items show and places them by hand from left to right. Either all of them fit and
// the more button is hidden, or a shorter selection is looked for with the button's own width
// included.
void FitRow::arrange() {
  const QMargins margins = contentsMargins();
  const int room = width() - margins.left() - margins.right();
  // The hint includes the margins and `room` does not, so they come off before the two are
  // compared.
  const bool fits = sizeHint().width() - margins.left() - margins.right() <= room;
  std::vector<QWidget*> shown;
  if (fits) {
    shown = items_;
  } else {
    // The most leading items that fit, with the kept item after them where it is not one of them,
    // and the more button as its label then reads (a label set only after the room was measured
    // was cut to its first characters).
    const auto keptAt = std::find(items_.begin(), items_.end(), kept_);
    // Tries the longest lead first, from one less than all items down to none. Take three items 60
    // wide, a spacing of 8, a button 70 wide and a room of 190. Two items need 136 + 70 = 206, too
    // much; one needs 68 + 70 = 138, so one is shown with "+2 more".
    for (std::size_t lead = items_.size(); lead-- > 0;) {
      std::vector<QWidget*> candidate(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(lead));
      // The kept item joins only when it lies beyond the lead, or it would be counted twice. If
      // the third item in the example above is the kept one, the first item and it need 206, so
      // the search goes on to the kept item alone at 138.
      if (kept_ != nullptr && keptAt >= items_.begin() + static_cast<std::ptrdiff_t>(lead)) candidate.push_back(kept_);
      int used = 0;
      for (QWidget* item : candidate) used += item->sizeHint().width() + spacing_;
      // Each item was counted with a spacing after it, so the gap before the button is already in
      // `used`. If not even the last try fits, `shown` stays empty and the row consists of the
      // button alone.
      if (used + moreWidth(items_.size() - candidate.size()) <= room) {
        shown = std::move(candidate);
        break;
      }
    }
  }
  int x = 0;
  for (QWidget* item : items_) {
    const bool on = std::find(shown.begin(), shown.end(), item) != shown.end();
    item->setVisible(on);
    if (!on) continue;
    const QSize size = item->sizeHint();
    item->setGeometry(QRect(QPoint(margins.left() + x, margins.top()), size));
    x += size.width() + spacing_;
  }
  more_->setVisible(!fits);
  if (!fits) {
    // The label has to be set before the size is read in the next line, since sizeHint() measures
    // the current label.
    more_->setLabel(moreLabel(items_.size() - shown.size()));
    more_->setGeometry(QRect(QPoint(margins.left() + x, margins.top()), more_->sizeHint()));
  }
}

QWidget* heading(ui::Look look, const QString& kicker, const QString& title, const QString& subtitle) {
  // Stacks the kicker, the title and the subtitle. Only the last two wrap, so they are the ones
  // whose height depends on the width the block gets.
  auto* block = new QWidget;
  block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  block->setProperty("tourWide", true);  // fills the width, its texts leading-aligned
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QFont kickerFont = roundedFont(11, QFont::Bold);
  kickerFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
  layout->addWidget(textLabel(kicker, kickerFont, look.muted()));
  auto* head = textLabel(title, ui::displayFont(38), look.ink(), true);
  head->setObjectName(QStringLiteral("title"));
  auto* sub = textLabel(subtitle, ui::systemFont(14), look.muted(), true);
  sub->setObjectName(QStringLiteral("subtitle"));
  sub->setMaximumWidth(560);
  // When the screen runs out of height the texts give up lines rather than leaving gaps.
  head->setMinimumHeight(static_cast<int>(std::ceil(QFontMetricsF(head->font()).height())));
  // One line of the font is the least height, so a squeezed label still shows its first line.
  sub->setMinimumHeight(static_cast<int>(std::ceil(QFontMetricsF(sub->font()).height())));
  layout->addWidget(head);
  layout->addWidget(sub);
  return block;
}

QWidget* row(std::initializer_list<QWidget*> items, int spacing, Qt::Alignment align) {
  auto* line = new QWidget;
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) {
    // A null entry is not skipped as in page(): it stands for a stretch that pushes the items on
    // both sides of it apart.
    if (item == nullptr) layout->addStretch(1);
    else layout->addWidget(item, 0, align);
  }
  return line;
}

// ---- chip -------------------------------------------------------------------------------------

Chip::Chip(ui::Look look, const QString& icon, const QString& text, QWidget* parent)
    : QWidget(parent), look_(look), icon_(icon), text_(text) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const {
  const QFontMetricsF text(ui::systemFont(12.5, QFont::DemiBold));
  const QFontMetricsF symbol(ui::symbolFont(12));
  // These are the offsets paintEvent() uses: 13 at the side, the glyph, 7 between, the text and 13
  // at the end. A glyph 12 wide and a text 80 wide give 125.
  const double w = 13 + symbol.horizontalAdvance(tourSymbol(icon_)) + 7 + text.horizontalAdvance(text_) + 13;
  return QSizeF(std::ceil(w), std::ceil(std::max(text.height(), 12.0) + 16)).toSize();
}

void Chip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  ui::fillRounded(painter, box, box.height() / 2, withAlpha(look_.paper(), 0.75));
  ui::strokeRoundedInside(painter, box, box.height() / 2, look_.ink(), 1.5);
  painter.setPen(look_.ink());
  painter.setFont(ui::symbolFont(12));
  const QString glyph = tourSymbol(icon_);
  const double glyphWidth = QFontMetricsF(painter.font()).horizontalAdvance(glyph);
  painter.drawText(QRectF(13, 0, glyphWidth, box.height()), Qt::AlignCenter, glyph);
  painter.setFont(ui::systemFont(12.5, QFont::DemiBold));
  painter.drawText(QRectF(13 + glyphWidth + 7, 0, box.width(), box.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// ---- card -------------------------------------------------------------------------------------

Card::Card(ui::Look look, bool on, QWidget* parent) : QWidget(parent), look_(look), on_(on) {
  // The layout carries the padding, so content added through it keeps 16 from the edge. With no
  // spacing of its own, gaps between items have to be added by whoever fills the card.
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(16, 16, 16, 16);
  box_->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ui::fillRounded(painter, QRectF(rect()), 16, look_.paper());
  ui::strokeRoundedInside(painter, QRectF(rect()), 16, look_.ink(), edgeWidth());
}

// ---- icon box ---------------------------------------------------------------------------------

IconBox::IconBox(ui::Look look, const QString& icon, bool on, QWidget* parent)
    : QWidget(parent), look_(look), icon_(icon), on_(on) {
  setFixedSize(36, 36);
}

// Takes everything it needs as arguments, so PickCard and ListenCard can draw the same box inside
// their own painting without a child widget. A caller has to turn antialiasing on first if it
// wants smooth corners.
void IconBox::paint(QPainter& painter, const QRectF& box, ui::Look look, const QString& icon, bool on) {
  ui::fillRounded(painter, box, 9, on ? look.ink() : withAlpha(look.ink(), 0.08));
  painter.setFont(ui::symbolFont(15));
  painter.setPen(on ? look.onInk() : look.ink());
  painter.drawText(box, Qt::AlignCenter, tourSymbol(icon));
}

void IconBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter, QRectF(rect()), look_, icon_, on_);
}

// ---- done -------------------------------------------------------------------------------------

DoneMark::DoneMark(ui::Look look, const QString& text, QWidget* parent) : QWidget(parent), look_(look), text_(text) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize DoneMark::sizeHint() const {
  const QFontMetricsF metrics(ui::systemFont(12.5, QFont::DemiBold));
  // The 14 for the mark and the 6 after it make up the 20 at which paintEvent() starts the text.
  return QSizeF(std::ceil(14 + 6 + metrics.horizontalAdvance(text_)), std::ceil(std::max(metrics.height(), 16.0)))
      .toSize();
}

void DoneMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(look_.ink());
  painter.setFont(ui::symbolFont(14));
  painter.drawText(QRectF(0, 0, 14, height()), Qt::AlignCenter, tourSymbol(QStringLiteral("checkmark.circle.fill")));
  painter.setFont(ui::systemFont(12.5, QFont::DemiBold));
  painter.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// ---- pick -------------------------------------------------------------------------------------

PickCard::PickCard(ui::Look look, const QString& icon, const QString& title, const QString& subtitle,
                   const QString& badge, bool on, std::function<void()> action, QWidget* parent)
    : PressButton(parent), look_(look), icon_(icon), title_(title), subtitle_(subtitle), badge_(badge), on_(on) {
  setUpChoice(this, title, on, std::move(action));
}

namespace {

double subtitleHeight(const QString& text, double width) {
  // The rectangle is 1000 high so that the height does not limit the wrapping. The width is kept
  // at 40 or more, because a very narrow card would otherwise leave nothing to wrap in.
  return QFontMetricsF(ui::systemFont(12)).boundingRect(QRectF(0, 0, std::max(width, 40.0), 1000), Qt::TextWordWrap, text).height();
}

double badgeHeight() { return QFontMetricsF(ui::systemFont(11, QFont::DemiBold)).height() + 6; }

}  // namespace

int PickCard::heightForWidth(int width) const {
  // Icon row, gap, subtitle, gap and badge, as paintLabel() places them. With a subtitle 30 high
  // and a badge 19 high that is 99, and with the padding of 32 and the lift of 3 the card is 134
  // high. Less content is raised to 92, which gives 127.
  const double content = 36 + 7 + subtitleHeight(subtitle_, width - 32) + 7 + (badge_.isEmpty() ? 0 : badgeHeight());
  return static_cast<int>(std::ceil(std::max(92.0, content) + 32 + 3));
}

QSize PickCard::sizeHint() const { return {240, heightForWidth(240)}; }

CardTitle PickCard::titleShown() const {
  // The same card rectangle as in paintLabel(), moved up by 3 when on, so that the title and the
  // mark rise with the card.
  const QRectF inner = QRectF(0, 3, width(), height() - 3).translated(0, on_ ? -3 : 0).adjusted(16, 16, -16, -16);
  // The title gets what the icon, the mark and the gaps leave: a card 240 wide has 208 inside its
  // padding, and 208 - 36 - 10 - 4 - 24 = 134 remain.
  return fitTitle(QRectF(inner.left() + 36 + 10, inner.top(), inner.width() - 36 - 10 - 4 - 24, 36), ui::displayFont(20),
                  title_, 0.8, QRectF(inner.right() - 24, inner.top() + 6, 24, 24));
}

void PickCard::paintLabel(QPainter& painter) {
  // The card is 3 lower than the widget and rests at the bottom when off and at the top when on.
  // The height thus stays the same, and selecting a card does not move its neighbours.
  const QRectF card = QRectF(0, 3, width(), height() - 3).translated(0, on_ ? -3 : 0);
  ui::fillRounded(painter, card, 16, look_.paper());
  ui::strokeRoundedInside(painter, card, 16, look_.ink(), cardEdge(on_));
  const QRectF inner = card.adjusted(16, 16, -16, -16);
  IconBox::paint(painter, QRectF(inner.topLeft(), QSizeF(36, 36)), look_, icon_, on_);
  painter.setPen(look_.ink());
  const CardTitle title = titleShown();
  drawTitle(painter, title);
  paintMark(painter, title.mark, look_, on_);
  painter.setFont(ui::systemFont(12));
  painter.setPen(look_.muted());
  // The height is measured again at the width used in heightForWidth(), with 1 added so that
  // rounding cannot cost the last line.
  painter.drawText(QRectF(inner.left(), inner.top() + 36 + 7, inner.width(), subtitleHeight(subtitle_, inner.width()) + 1),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle_);
  if (badge_.isEmpty()) return;
  const QFont badgeFont = ui::systemFont(11, QFont::DemiBold);
  const QFontMetricsF metrics(badgeFont);
  // The badge hangs from the bottom edge, not from the subtitle, so badges line up across cards of
  // equal height. Its height has to match badgeHeight(), which reserved the room.
  const QRectF badge(inner.left(), inner.bottom() - metrics.height() - 6, metrics.horizontalAdvance(badge_) + 16,
                     metrics.height() + 6);
  ui::strokeRoundedInside(painter, badge, badge.height() / 2, withAlpha(look_.ink(), 0.4), 1);
  painter.setFont(badgeFont);
  painter.setPen(look_.ink());
  painter.drawText(badge, Qt::AlignCenter, badge_);
}

// ---- listen -----------------------------------------------------------------------------------

ListenCard::ListenCard(ui::Look look, const QString& icon, const QString& title, const QString& subtitle, bool on,
                       std::function<void()> action, QWidget* parent)
    : PressButton(parent), look_(look), icon_(icon), title_(title), subtitle_(subtitle), on_(on) {
  setUpChoice(this, title, on, std::move(action));
}

int ListenCard::heightForWidth(int width) const {
  // Has to equal the width that titleShown() gives the title, since the subtitle is painted at
  // that width. For a card 360 wide both come to 240: here 360 - 120, there 360 - 16 - 24 - 16
  // less a left edge of 64.
  const double textWidth = width - 32 - 36 - 12 - 4 - 24 - 12;
  const QRectF sub = QFontMetricsF(ui::systemFont(12)).boundingRect(QRectF(0, 0, std::max(textWidth, 40.0), 1000),
                                                                     Qt::TextWordWrap, subtitle_);
  const double text = QFontMetricsF(ui::displayFont(20)).height() + 4 + sub.height();
  // The icon box sets the least height, so a card with little text is 32 + 36 = 68 high at the
  // least.
  return static_cast<int>(std::ceil(32 + std::max(36.0, text)));
}

QSize ListenCard::sizeHint() const { return {360, heightForWidth(360)}; }

CardTitle ListenCard::titleShown() const {
  const QRectF inner = QRectF(rect()).adjusted(16, 16, -16, -16);
  const double left = inner.left() + 36 + 12;
  const QFont font = ui::displayFont(20);
  // In a narrow card the title shrinks a little, then is elided: it never runs under the mark.
  return fitTitle(QRectF(left, inner.top(), inner.right() - 24 - 16 - left, QFontMetricsF(font).height()), font, title_, 0.8,
                  QRectF(inner.right() - 24, inner.top(), 24, 24));
}

void ListenCard::paintLabel(QPainter& painter) {
  const QRectF card(rect());
  ui::fillRounded(painter, card, 16, look_.paper());
  ui::strokeRoundedInside(painter, card, 16, look_.ink(), cardEdge(on_));
  const QRectF inner = card.adjusted(16, 16, -16, -16);
  IconBox::paint(painter, QRectF(inner.topLeft(), QSizeF(36, 36)), look_, icon_, on_);
  const CardTitle title = titleShown();
  painter.setPen(look_.ink());
  drawTitle(painter, title);
  painter.setFont(ui::systemFont(12));
  painter.setPen(look_.muted());
  // The subtitle takes its left edge and width from the title box, so it wraps before the column
  // of the mark and starts 4 below the title.
  painter.drawText(QRectF(title.box.left(), title.box.bottom() + 4, title.box.width(), inner.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle_);
  paintMark(painter, title.mark, look_, on_);
}

// ---- key caps ---------------------------------------------------------------------------------

void paintKeyCap(QPainter& painter, QPointF at, ui::Look look, const QString& key, bool on) {
  paintKeyCapBlend(painter, at, look, key, on ? 1 : 0);
}

PracticeCard::PracticeCard(ui::Look look, const QStringList& keys, bool done, bool lit, QWidget* parent)
    : Card(look, done, parent), keys_(keys), ticker_(this) {
  ticker_.watch(&pop_);
  ticker_.watch(&orange_);
  // An empty widget that only holds the caps' place in the layout. The card paints the caps itself
  // at this geometry, so they are not cut off at the widget's edge when they grow to 1.08.
  capsRoom_ = new QWidget(this);
  // There is one gap fewer than there are keys, and the check keeps an empty list from giving -6.
  // Three caps 50 wide need 150 + 12 = 162.
  double width = keys.isEmpty() ? 0 : (keys.size() - 1) * capGap;
  for (const QString& key : keys) width += keyCapWidth(key);
  capsRoom_->setFixedSize(static_cast<int>(std::ceil(width)), keys.isEmpty() ? 0 : static_cast<int>(keyCapSize.height()));
  box()->addWidget(capsRoom_, 0, Qt::AlignLeft);
  if (done && lit) {
    // Built by the press that did it: the caps turn orange now.
    ui::easeTo(orange_, 1, 0.15);
    ticker_.kick();
  } else {
    // A card built in any other state shows its final colour at once, so rebuilding the screen
    // does not play the change again.
    orange_.jumpTo(done ? 1 : 0);
  }
  setLit(lit);
}

void PracticeCard::setLit(bool lit) {
  lit_ = lit;
  setProperty("lit", lit);
  // Compares with the target and not with the current value, so a repeated call while the spring
  // is still moving does not start it over. The property above is set in either case.
  if (pop_.target() == (lit ? 1.08 : 1.0)) return;
  ui::springTo(pop_, lit ? 1.08 : 1.0, {0.25, 0.5});
  ticker_.kick();
  update();
}

double PracticeCard::popScale() const { return pop_.valueAt(ui::animationNow()); }
double PracticeCard::orange() const { return orange_.valueAt(ui::animationNow()); }
QRect PracticeCard::capsRect() const { return capsRoom_->geometry(); }

void PracticeCard::paintEvent(QPaintEvent* event) {
  // The card's background has to be painted first, or it would cover the caps.
  Card::paintEvent(event);
  if (keys_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF caps(capsRect());
  const double scale = popScale();
  painter.translate(caps.center());
  painter.scale(scale, scale);
  // The scale is applied between two shifts so that the caps grow from their common centre, not
  // from the card's corner.
  painter.translate(-caps.center());
  const double blend = orange();
  double x = 0;
  for (const QString& key : keys_) {
    paintKeyCapBlend(painter, caps.topLeft() + QPointF(x, 0), look(), key, blend);
    // The step has to match the sum made in the constructor, or the last cap would end outside the
    // reserved room.
    x += keyCapWidth(key) + capGap;
  }
}

// ---- voice capsule ----------------------------------------------------------------------------

namespace {

// Shared by sizeHint() and paintLabel(), which have to agree on every gap.
constexpr double voicePadX = 11, voicePadY = 6, voiceGap = 5, voiceIconPoints = 10;

QFont voiceFont() { return ui::systemFont(12, QFont::DemiBold); }

}  // namespace

VoiceCapsule::VoiceCapsule(ui::Look look, const QString& mark, const QString& name, bool free, bool selected,
                           QWidget* parent)
    : PressButton(parent), look_(look), mark_(mark), name_(name), free_(free), selected_(selected) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(name);
  setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
}

QSize VoiceCapsule::sizeHint() const {
  const QFontMetricsF text(voiceFont());
  // Only the name is counted in every case; the mark, the badge and the speaker symbol each bring
  // their own gap when present. A name 40 wide with a mark 14 wide gives 22 + 40 + 14 + 5 = 81.
  double width = 2 * voicePadX + text.horizontalAdvance(name_);
  if (!mark_.isEmpty()) width += text.horizontalAdvance(mark_) + voiceGap;
  if (free_) width += voiceGap + ui::FreeBadge::badgeSize().width();
  if (selected_)
    width += voiceGap + QFontMetricsF(ui::symbolFont(voiceIconPoints)).horizontalAdvance(tourSymbol(QStringLiteral("speaker.wave.2.fill")));
  const double height = 2 * voicePadY + std::max(text.height(), ui::FreeBadge::badgeSize().height());
  return QSizeF(std::ceil(width), std::ceil(height)).toSize();
}

QPainterPath VoiceCapsule::hitShape() const { return ui::capsulePath(QRectF(rect())); }

void VoiceCapsule::paintLabel(QPainter& painter) {
  const QRectF box(rect());
  ui::fillRounded(painter, box, box.height() / 2, selected_ ? look_.ink() : withAlpha(look_.paper(), 0.7));
  ui::strokeRoundedInside(painter, box, box.height() / 2, look_.ink(), 1.5);
  painter.setPen(selected_ ? look_.onInk() : look_.ink());
  painter.setFont(voiceFont());
  const QFontMetricsF metrics(voiceFont());
  double x = voicePadX;
  for (const QString& text : {mark_, name_}) {
    if (text.isEmpty()) continue;
    const double w = metrics.horizontalAdvance(text);
    // The extra 1 keeps rounding from cutting the last character; x moves on by the measured width
    // alone, so it does not add up.
    painter.drawText(QRectF(x, 0, w + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += w + voiceGap;
  }
  if (free_) {
    const QSizeF badge = ui::FreeBadge::badgeSize();
    ui::FreeBadge::paint(painter, QRectF(QPointF(x, (box.height() - badge.height()) / 2), badge));
    x += badge.width() + voiceGap;
  }
  if (selected_) {
    painter.setFont(ui::symbolFont(voiceIconPoints));
    const QString glyph = tourSymbol(QStringLiteral("speaker.wave.2.fill"));
    painter.drawText(QRectF(x, 0, QFontMetricsF(painter.font()).horizontalAdvance(glyph) + 1, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, glyph);
  }
}

// ---- chunky with a symbol ---------------------------------------------------------------------

SymbolChunky::SymbolChunky(ui::Look look, const QString& icon, const QString& label, double points, bool accent,
                           bool iconFirst, QWidget* parent)
    : ChunkyButton(QString(), look, accent, false, parent), icon_(icon), label_(label), points_(points),
      iconFirst_(iconFirst) {
  setAccessibleName(label);
}

void SymbolChunky::setLabel(const QString& icon, const QString& label) {
  icon_ = icon;
  label_ = label;
  setAccessibleName(label);
  update();
}

void SymbolChunky::paintEvent(QPaintEvent* event) {
  ChunkyButton::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double faceHeight = std::max(46.0, height() - 4.0);
  // The face starts at sink(), so the symbol and the label move down together with it.
  const QRectF face(0, sink(), width(), faceHeight);
  const QFont text = ui::systemFont(points_, QFont::Bold);
  const QFont symbol = ui::symbolFont(points_ + 2);
  const QString glyph = tourSymbol(icon_);
  const double glyphWidth = glyph.isEmpty() ? 0 : QFontMetricsF(symbol).horizontalAdvance(glyph);
  const double gap = glyph.isEmpty() ? 0 : 8;
  const double total = glyphWidth + gap + QFontMetricsF(text).horizontalAdvance(label_);
  // Symbol, gap and label are centred as one group. With a symbol 18 wide, a label 74 wide and a
  // face 200 wide the group is 100 and starts at 50; the label then starts at 76, or the symbol at
  // 132 when it comes second.
  const double left = face.center().x() - total / 2;
  painter.setPen(textColour());
  const double labelWidth = QFontMetricsF(text).horizontalAdvance(label_);
  const double labelLeft = iconFirst_ ? left + glyphWidth + gap : left;
  const double glyphLeft = iconFirst_ ? left : left + labelWidth + gap;
  painter.setFont(text);
  painter.drawText(QRectF(labelLeft, face.top(), labelWidth + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
  painter.setFont(symbol);
  painter.drawText(QRectF(glyphLeft, face.top(), glyphWidth + 1, face.height()), Qt::AlignCenter, glyph);
}

// ---- capsule ----------------------------------------------------------------------------------

CapsuleButton::CapsuleButton(const QString& icon, const QString& label, CapsuleStyle style, QWidget* parent)
    : PressButton(parent), icon_(icon), label_(label), style_(std::move(style)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(label);
}

void CapsuleButton::setLabel(const QString& label) {
  // FitRow::arrange() sets the label again on each pass where items are hidden; an unchanged count
  // then costs no new layout and no repaint.
  if (label == label_) return;
  label_ = label;
  updateGeometry();
  update();
}

QSize CapsuleButton::sizeHint() const { return sizeFor(label_); }

QSize CapsuleButton::sizeFor(const QString& label) const {
  const QFontMetricsF text(style_.font);
  const QString glyph = tourSymbol(icon_);
  // The symbol brings its gap of 5 with it, so without a symbol the label starts right at the
  // padding, as in paintLabel().
  const double iconWidth = glyph.isEmpty() ? 0 : QFontMetricsF(ui::symbolFont(style_.iconPoints)).horizontalAdvance(glyph) + 5;
  return QSizeF(std::ceil(2 * style_.padX + iconWidth + text.horizontalAdvance(label)),
                std::ceil(2 * style_.padY + text.height()))
      .toSize();
}

QPainterPath CapsuleButton::hitShape() const { return ui::capsulePath(QRectF(rect())); }

void CapsuleButton::paintLabel(QPainter& painter) {
  const QRectF box(rect());
  // An invalid colour in the style means that part is not drawn, so a button can be text alone.
  if (style_.fill.isValid()) ui::fillRounded(painter, box, box.height() / 2, style_.fill);
  if (style_.edge.isValid()) ui::strokeRoundedInside(painter, box, box.height() / 2, style_.edge, style_.edgeWidth);
  painter.setPen(style_.text);
  double x = style_.padX;
  const QString glyph = tourSymbol(icon_);
  if (!glyph.isEmpty()) {
    painter.setFont(ui::symbolFont(style_.iconPoints));
    const double w = QFontMetricsF(painter.font()).horizontalAdvance(glyph);
    painter.drawText(QRectF(x, 0, w, box.height()), Qt::AlignCenter, glyph);
    x += w + 5;
  }
  QFont font = style_.font;
  // The underline is set on a copy, so the style's font that sizeFor() measures with stays as it
  // was given.
  font.setUnderline(style_.underline);
  painter.setFont(font);
  painter.drawText(QRectF(x, 0, box.width() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

}  // namespace corvane::tour
