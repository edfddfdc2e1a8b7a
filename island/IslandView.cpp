/*
 * Draws the island as a card hanging from the top edge of its widget and turns mouse events into
 * calls on the hook script. Geometry isn't stored: `layout()` works it out from the animated
 * values at the current clock time, and painting, hit testing and the window mask read that
 * result. A change in the shared `Island` state reaches `stateChanged`, which sets new animation
 * targets and requests a repaint; `frame`, run by a timer, then keeps repainting until the values
 * settle. That timer exists once `startFrames` has been called. Clicks go from `targetAt` through
 * `trigger` to the script.
 */
#include "island/IslandView.hpp"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/ui/Fonts.hpp"
#include "platform/core/Clock.hpp"
#include "shared/duck/Duck.hpp"
#include "shared/duck/StateFolder.hpp"
#include "speech/foundation/NumberText.hpp"

namespace corvane::island {
namespace {

using ui::referenceSeconds;
using ui::SpringCurve;
using ui::Easing;

const QColor waterBlue = QColor::fromRgbF(0.55f, 0.78f, 0.85f);
const QColor grindOrange = QColor::fromRgbF(1.0f, 0.55f, 0.24f);

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

const SpringCurve openSpring{0.45, 0.7};

// Animations are started and sampled with this one clock. A time taken from another clock would
// put `valueAt` and `settledAt` at the wrong point of a running curve.
std::chrono::steady_clock::time_point now() { return platform::currentClock().now(); }

// The faces in use, made once: building a font resolves it anew every time.
struct Faces {
  QFont project = ui::systemFont(15, QFont::DemiBold);
  QFont title = ui::systemFont(13);
  QFont mode = [] {
    QFont font = ui::systemFont(9, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
  }();
  QFont caption = ui::systemFont(13, QFont::Medium);
  QFont speed = ui::systemFont(11, QFont::DemiBold);
  QFont flame = ui::symbolFont(10);
  QFont stop = ui::symbolFont(11 * 1.25);
  QFont seek = ui::symbolFont(15 * 1.25);
  // Index 0 is the normal mode and index 1 is grind, the order in which `layout` picks an entry
  // from `duck::grindOn`.
  double modeWidth[2];  // "SPEAKING", "GRIND"
  Faces() {
    // Measured with a font that has no letter spacing, so the spacing set on `mode` is added by
    // hand: one point for each of the 8 or 5 letters. A change to the spacing or to either word
    // must be repeated here.
    const QFontMetricsF metrics(ui::systemFont(9, QFont::DemiBold));
    modeWidth[0] = metrics.horizontalAdvance("SPEAKING") + 8;  // letter tracking of 1 point
    modeWidth[1] = metrics.horizontalAdvance("GRIND") + 5;
  }
};

// Built on the first call rather than at program load, because Qt fonts need the application
// object to exist first.
const Faces& faces() {
  static const Faces made;
  return made;
}

// A rectangle with square top corners and rounded bottom ones.
QPainterPath cardPath(const QRectF& box, double radius) {
  // The radius can't exceed half the width or the full height, or the curves would cross. A card
  // 200 wide and 8 high asked for a radius of 10 gets 8.
  radius = std::min({radius, box.width() / 2, box.height()});
  QPainterPath path;
  path.moveTo(box.topLeft());
  path.lineTo(box.topRight());
  path.lineTo(box.right(), box.bottom() - radius);
  // The corner point itself is the control point of the curve, so the outline meets both straight
  // edges smoothly.
  path.quadTo(box.bottomRight(), QPointF(box.right() - radius, box.bottom()));
  path.lineTo(box.left() + radius, box.bottom());
  path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - radius));
  path.closeSubpath();
  return path;
}

// Hover scales the whole island from its top centre.
QTransform hoverTransform(const IslandLayout& l) {
  QTransform transform;
  // Qt applies these to a point in reverse order: move the top centre to the origin, scale, move
  // back. The top edge therefore stays at the top of the screen while the card grows sideways and
  // down.
  transform.translate(l.box.center().x(), l.box.top());
  transform.scale(l.scale, l.scale);
  transform.translate(-l.box.center().x(), -l.box.top());
  return transform;
}

// From `from` at 0 to `to` at 1, channel by channel.
QColor blend(const QColor& from, const QColor& to, double amount) {
  const auto mix = [&](float a, float b) { return static_cast<float>(a + (b - a) * amount); };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                          mix(from.alphaF(), to.alphaF()));
}

QString formatted(const char* format, double value) {
  // `snprintf` cuts anything longer than 31 characters instead of writing past the buffer.
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return QString::fromUtf8(text);
}

}  // namespace

std::string speedText(double speed) { return vocastrand::numberText(speed); }

// The state and the script are held by reference, so both must outlive the view. The animated
// values start at the present state, so a view made for an island that is already open shows it
// open without an opening movement.
IslandView::IslandView(Island& state, ViewSettings settings, const HookScript& script, QWidget* parent)
    : QWidget(parent),
      s_(state),
      settings_(std::move(settings)),
      script_(script),
      openness_(state.open() ? 1 : 0),
      lines_(static_cast<double>(state.lines())) {
  for (std::size_t index = 0; index < speedChoices.size(); ++index) {
    // The comparison is exact: a speed that isn't one of `speedChoices` leaves all four buttons
    // unselected.
    speedHighlight_[index].jumpTo(speedChoices[index] == s_.speed() ? 1 : 0);
  }
  // Without tracking, Qt sends move events only while a button is held, and hovering would go
  // unnoticed.
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // Passing `this` as the context ends the connection when the view is destroyed.
  QObject::connect(&s_, &Island::changed, this, [this](Island::Change what) { stateChanged(what); });
}

// Height added to the two-line card, following the animated line count so that the card grows
// smoothly. With lines of 18, four lines give 36, three and a half give 27, and one line gives
// -18.
double IslandView::extra() const { return settings_.captionLine * (lines_.valueAt(now()) - 2); }

IslandLayout IslandView::layout() const {
  IslandLayout l;
  // One time for all values read below, so that width, height and scale belong to the same
  // instant.
  const auto t = now();
  const double open = openness_.valueAt(t);
  const double grown = extra();
  // Linear between notch and open size: from a notch 200 wide to a card 400 wide, an openness of
  // 0.5 gives 300. Openness isn't clamped here, so a spring that passes 1 makes the card briefly
  // larger than its final size.
  const double width = settings_.notch.width() + (settings_.size.width() - settings_.notch.width()) * open;
  const double height = settings_.notch.height() + (settings_.size.height() + grown - settings_.notch.height()) * open;
  l.box = QRectF((this->width() - width) / 2, 0, width, height);
  l.cornerRadius = 10 + 12 * open;
  // Clamped, unlike the size, because an opacity outside 0 to 1 has no meaning when the spring
  // overshoots.
  l.contentOpacity = std::clamp(open, 0.0, 1.0);
  l.scale = 1 + 0.015 * hover_.valueAt(t);

  // The content hangs at the bottom of the card, laid out at the open width.
  const double contentHeight = settings_.size.height() - settings_.notch.height() + grown;
  // Measured from the open width and not from the current box, so texts don't wrap or shorten
  // differently while the card opens. What lies outside the card meanwhile is clipped in
  // `paintEvent`.
  const double left = l.box.center().x() - settings_.size.width() / 2 + 20;
  const double innerWidth = settings_.size.width() - 40;
  // The content keeps 10 free above and 13 below, which together are the 23 taken off the height.
  const double innerTop = l.box.bottom() - contentHeight + 10;
  const double innerHeight = contentHeight - 23;
  // Height of the rows with their gaps: 130 plus `grown` with captions, 77 without. For an open
  // height of 200, a notch of 32 and two caption lines, the inner height is 145, so the rows start
  // 7.5 lower to sit in the middle. This sum must match the steps of `y` below.
  const double stacked = 36 + 9 + (settings_.hasCaptions ? 1 + 9 + 34 + grown + 9 : 0) + 32;
  double y = innerTop + std::max(0.0, (innerHeight - stacked) / 2);

  l.header = QRectF(left, y, innerWidth, 36);
  l.face = QRectF(left, y, 56, 36);
  // Mark, gap and word: the flame takes 10 and the dot 5, each followed by a gap of 5.
  // `paintHeaderText` advances by the same amounts.
  const double modeWidth = (duck::grindOn ? 10 : 5) + 5 + faces().modeWidth[duck::grindOn ? 1 : 0];
  l.modeLabel = QRectF(left + innerWidth - modeWidth, y, modeWidth, 36);
  y += 36 + 9;
  if (settings_.hasCaptions) {
    l.divider = QRectF(left, y, innerWidth, 1);
    y += 1 + 9;
    l.caption = QRectF(left, y, innerWidth, 34 + grown);
    y += 34 + grown + 9;
  }
  for (std::size_t index = 0; index < l.playback.size(); ++index)
    l.playback[index] = QRectF(left + static_cast<double>(index) * (36 + 8), y, 36, 32);
  // Four buttons of 38 with three gaps of 4 make 164, set against the right edge. They are 28
  // high, hence the offset of 2 that centres them beside the playback buttons of 32.
  const double speedsWidth = 4 * 38 + 3 * 4;
  for (std::size_t index = 0; index < l.speeds.size(); ++index)
    l.speeds[index] = QRectF(left + innerWidth - speedsWidth + static_cast<double>(index) * (38 + 4), y + 2, 38, 28);
  return l;
}

QImage IslandView::faceImage() const {
  const double px = duck::petDuck(settings_.pet).icon ? 3.5 : 1.5;
  // The image is made at the screen's pixel ratio to stay sharp, so it must be measured by its
  // device-independent size, as `paintEvent` does.
  return duck::petHead(settings_.pet, "talking", referenceSeconds(), px, false, devicePixelRatioF());
}

std::int64_t IslandView::faceFrame() const {
  // The talking head changes with the whole part of t x 6 (the beak) and nothing else.
  return static_cast<std::int64_t>(std::trunc(referenceSeconds() * 6));
}

// Further calls do nothing, so there is one timer at most. It is a child of the view and is
// deleted with it.
void IslandView::startFrames() {
  if (frames_ != nullptr) return;
  frames_ = new QTimer(this);
  frames_->setInterval(1000 / 30);
  QObject::connect(frames_, &QTimer::timeout, this, [this] { frame(); });
  frames_->start();
}

// The transform is applied to the outline before it is rounded to whole pixels, so the mask
// follows the hover scale as the painting does.
QRegion IslandView::cardRegion() const {
  const IslandLayout l = layout();
  const QPolygonF outline = cardPath(l.box, l.cornerRadius).toFillPolygon(hoverTransform(l));
  return QRegion(outline.toPolygon(), Qt::WindingFill);
}

void IslandView::reshape() {
  // An empty function counts as no translucency, which leads to the mask below.
  if (settings_.translucencyShown && settings_.translucencyShown()) {
    if (shape_) clearMask();
    shape_.reset();
    return;
  }
  QRegion region = cardRegion();
  // `frame` calls this on each tick, so an unchanged outline must not set the window's mask again.
  if (shape_ && *shape_ == region) return;
  setMask(region);
  shape_ = std::move(region);
}

void IslandView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reshape();
}

void IslandView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reshape();
}

QRectF IslandView::speedRow(const IslandLayout& l) const { return l.speeds.front().united(l.speeds.back()); }

void IslandView::updateArea(const QRectF& area) {
  const auto t = now();
  // The layout's rectangles are unscaled and match the screen only at scale 1. A settled hover
  // isn't enough: at target 1 the card rests at 1.015 times its size, so the target has to be 0
  // too.
  const bool still = openness_.settledAt(t) && lines_.settledAt(t) && hover_.settledAt(t) && hover_.target() == 0;
  // The rectangle is rounded outwards and widened by 2 to take in antialiased edges; `paintEvent`
  // allows the same margin when it decides what to draw.
  if (still) update(area.toAlignedRect().adjusted(-2, -2, 2, 2));
  else update();
}

void IslandView::frame() {
  reshape();
  const auto t = now();
  const bool moving = !openness_.settledAt(t) || !lines_.settledAt(t) || !hover_.settledAt(t);
  // The interval is left alone here: whatever starts a movement has already set it back to about
  // 33 ms.
  if (moving) {
    update();
    return;
  }
  // Closed and at rest, the card is a plain black shape with no beak to move.
  if (!s_.open()) return;
  const IslandLayout l = layout();
  if (const auto current = faceFrame(); current != shownFaceFrame_) updateArea(l.face);
  const bool speedsMoving = std::any_of(speedHighlight_.begin(), speedHighlight_.end(),
                                        [&](const ui::AnimatedValue& value) { return !value.settledAt(t); });
  if (speedsMoving) {
    updateArea(speedRow(l));
    frames_->start(1000 / 30);
    return;
  }
  // Nothing animates but the beak: sleep until it next changes (six times a second).
  const double beats = referenceSeconds() * 6;
  // The time left in the current sixth of a second. At 2.10 s there are 12.6 beats, so 0.4 of a
  // beat remains, which is 0.067 s and gives 67 ms. Rounding up avoids waking just before the beak
  // changes.
  const double untilNext = (std::floor(beats) + 1 - beats) / 6;
  frames_->start(std::max(1, static_cast<int>(std::ceil(untilNext * 1000))));
}

// Opening and line changes move the whole card and fall through to the full repaint at the end.
// Caption, title and speed changes leave its outline alone and return early after repainting their
// own area.
void IslandView::stateChanged(Island::Change what) {
  const auto t = now();
  switch (what) {
    case Island::Change::open:
      if (!settings_.animations) openness_.jumpTo(s_.open() ? 1 : 0);
      else openness_.springTo(s_.open() ? 1 : 0, s_.open() ? openSpring : SpringCurve{0.35, 1.0}, t);
      break;
    case Island::Change::lines:
      if (!settings_.animations) lines_.jumpTo(static_cast<double>(s_.lines()));
      else lines_.springTo(static_cast<double>(s_.lines()), openSpring, t);
      break;
    case Island::Change::caption:
      // A new word spoken changes the caption text alone.
      if (settings_.hasCaptions) updateArea(layout().caption);
      return;
    case Island::Change::title:
      updateArea(layout().header);
      return;
    case Island::Change::speed:
      // The highlight leaves the old button and reaches the new one, eased in and out over 0.16 s.
      for (std::size_t index = 0; index < speedChoices.size(); ++index) {
        const double selected = speedChoices[index] == s_.speed() ? 1 : 0;
        if (settings_.animations) speedHighlight_[index].easeTo(selected, 0.16, Easing::easeInOut, t);
        else speedHighlight_[index].jumpTo(selected);
      }
      // `frame` may be sleeping until the next beak change, up to 167 ms, which is longer than
      // this whole transition. Restarting at the short interval lets it be seen.
      if (frames_ != nullptr) frames_->start(1000 / 30);
      updateArea(speedRow(layout()));
      return;
  }
  if (frames_ != nullptr) frames_->start(1000 / 30);  // the card moves
  reshape();
  update();
}

void IslandView::setHover(bool hover) {
  // Move events arrive in quick succession; without this test each one would restart the easing
  // from its beginning.
  if (hover == hovering_) return;
  hovering_ = hover;
  if (settings_.animations) hover_.easeTo(hover ? 1 : 0, 0.18, Easing::easeOut, now());
  else hover_.jumpTo(hover ? 1 : 0);
  if (frames_ != nullptr) frames_->start(1000 / 30);
  reshape();
  update();
}

void IslandView::paintEvent(QPaintEvent* event) {
  const IslandLayout l = layout();
  // Most repaints are the duck's beak or the caption alone: draw only what the dirty area touches
  // (all of it while the island is scaled).
  const QRectF dirty = l.scale == 1 ? QRectF(event->rect()) : QRectF(rect());
  const auto touches = [&](const QRectF& area) { return dirty.intersects(area.adjusted(-2, -2, 2, 2)); };
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setTransform(hoverTransform(l));

  painter.fillPath(cardPath(l.box, l.cornerRadius), Qt::black);
  // Closed, the black shape is all there is to show.
  if (l.contentOpacity <= 0.001) return;
  painter.setClipPath(cardPath(l.box, l.cornerRadius));
  painter.setOpacity(l.contentOpacity);
  const double hoverAmount = hover_.valueAt(now());

  // Header: the duck's head, the project and the title, the mode label.
  if (touches(l.face)) {
    const QImage face = faceImage();
    // Recorded so that `frame` requests the next repaint of the face only when the beak has
    // changed.
    shownFaceFrame_ = faceFrame();
    const QSizeF faceSize = face.deviceIndependentSize();
    painter.drawImage(QPointF(l.face.center().x() - faceSize.width() / 2, l.face.center().y() - faceSize.height() / 2),
                      face);
  }
  const double headerTextLeft = l.face.right() + 10;
  if (touches(QRectF(headerTextLeft, l.header.top(), l.header.right() - headerTextLeft, l.header.height()))) {
    paintHeaderText(painter, l);
  }
  if (settings_.hasCaptions && touches(l.divider.united(l.caption))) paintCaption(painter, l);

  // Playback buttons.
  for (std::size_t index = 0; index < playbackButtons.size(); ++index) {
    const auto& [symbol, seconds] = playbackButtons[index];
    const QRectF& r = l.playback[index];
    if (!touches(r)) continue;
    painter.setPen(Qt::NoPen);
    // Zero seconds marks the stop button, which gets a stronger fill and its own font size; the
    // other two are seeks.
    painter.setBrush(white(seconds == 0 ? 0.16 : 0.09));
    painter.drawRoundedRect(r, 8, 8);
    painter.setFont(seconds == 0 ? faces().stop : faces().seek);
    painter.setPen(white(0.82 + 0.18 * hoverAmount));
    painter.drawText(r, Qt::AlignCenter, ui::symbolGlyph(symbol));
  }

  // Speed buttons: the highlight (fill, border and label colour) follows its animated share.
  if (touches(speedRow(l))) {
    const auto t = now();
    painter.setFont(faces().speed);
    for (std::size_t index = 0; index < speedChoices.size(); ++index) {
      // At a share of 0.5, halfway through a change, the fill opacity is 0.0425 and the border and
      // label are midway between dim white and blue. Clamping keeps the blended colours in range.
      const double selected = std::clamp(speedHighlight_[index].valueAt(t), 0.0, 1.0);
      const QRectF& r = l.speeds[index];
      painter.setPen(Qt::NoPen);
      painter.setBrush(white(0.025 + (0.06 - 0.025) * selected));
      painter.drawRoundedRect(r, 7, 7);
      painter.setPen(QPen(blend(white(0.12), waterBlue, selected), 1));
      painter.setBrush(Qt::NoBrush);
      // Inset by half a pixel so that the border, 1 wide, lies wholly inside the button; the
      // radius shrinks by the same half.
      painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
      painter.setPen(blend(white(0.62), waterBlue, selected));
      ui::drawTabularText(painter, r, formatted("%g", speedChoices[index]) + QChar(0x00D7));
    }
  }
}

void IslandView::paintHeaderText(QPainter& painter, const IslandLayout& l) const {
  const QFont& projectFont = faces().project;
  const QFont& titleFont = faces().title;
  const QFontMetricsF projectMetrics(projectFont), titleMetrics(titleFont);
  const double textLeft = l.face.right() + 10;
  // Both texts end 10 before the mode label and are shortened with an ellipsis, so a long project
  // name can't run into it.
  const double textWidth = l.modeLabel.left() - 10 - textLeft;
  const double textHeight = projectMetrics.height() + 2 + titleMetrics.height();
  double textTop = l.header.center().y() - textHeight / 2;
  painter.setFont(projectFont);
  painter.setPen(white(1));
  painter.drawText(QRectF(textLeft, textTop, textWidth, projectMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   projectMetrics.elidedText(settings_.project, Qt::ElideRight, textWidth));
  textTop += projectMetrics.height() + 2;
  painter.setFont(titleFont);
  painter.setPen(white(0.55));
  const QString title = s_.title().isEmpty() ? QStringLiteral("Corvane") : s_.title();
  painter.drawText(QRectF(textLeft, textTop, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(title, Qt::ElideRight, textWidth));

  const bool grind = duck::grindOn;
  const QColor modeColour = grind ? grindOrange : white(0.6);
  double x = l.modeLabel.left();
  const double midY = l.modeLabel.center().y();
  if (grind) {
    painter.setFont(faces().flame);
    painter.setPen(grindOrange);
    painter.drawText(QRectF(x, midY - 6, 10, 12), Qt::AlignCenter, ui::symbolGlyph("flame.fill"));
    x += 10 + 5;
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(waterBlue);
    painter.drawEllipse(QRectF(x, midY - 2.5, 5, 5));
    x += 5 + 5;
  }
  painter.setFont(faces().mode);
  painter.setPen(modeColour);
  painter.drawText(QRectF(x, midY - 7, l.modeLabel.right() - x + 2, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   grind ? QStringLiteral("GRIND") : QStringLiteral("SPEAKING"));
}

LimitedCaption limitedCaption(const QString& text, const QFont& font, double width, int lines) {
  QTextLayout measure(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  measure.setTextOption(option);
  measure.beginLayout();
  std::optional<int> lastLineStart;
  // With zero or fewer lines the loop doesn't run and the text comes back whole.
  for (int count = 0; count < lines; ++count) {
    QTextLine line = measure.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The text is too long when the last permitted line ends before the text does. With two lines,
    // 50 characters and a second line covering 30 to 44, the result is a start of 30.
    if (count == lines - 1 && line.textStart() + line.textLength() < text.size()) lastLineStart = line.textStart();
  }
  measure.endLayout();
  if (!lastLineStart) return {text, std::nullopt};
  const QString tail = QFontMetricsF(font).elidedText(text.mid(*lastLineStart), Qt::ElideRight, width);
  if (*lastLineStart == 0) return {tail, lastLineStart};
  // The forced break keeps the shortened tail on its own line. Without it, a new layout could pull
  // the start of a cut word up to the line before.
  return {text.left(*lastLineStart) + QChar(QChar::LineSeparator) + tail, lastLineStart};
}

// The spoken part in white, the rest dimmed, as one wrapped paragraph of at most `lines` lines.
// A paragraph longer than that ends its last line with "…", as a line-limited text does.
void IslandView::paintCaption(QPainter& painter, const IslandLayout& l) const {
  painter.fillRect(l.divider, white(0.12));
  const double width = l.caption.width();
  // The final line count, not the animated one, so the wrapping is settled at once; the clip below
  // hides lines that the growing card has no room for yet.
  const int lines = static_cast<int>(s_.lines());
  QTextCharFormat dim;
  dim.setForeground(white(0.42));
  QTextCharFormat bright;
  bright.setForeground(white(1));
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  // Lays `text` out with its first `brightEnd` characters bright; true when it all fits.
  const auto layOut = [&](QTextLayout& paragraph, const QString& text, int brightEnd) {
    paragraph.setText(text);
    paragraph.setFont(faces().caption);
    // The two ranges must cover the text exactly, so `brightEnd` may not exceed its length or the
    // second range would get a negative length.
    paragraph.setFormats({{0, brightEnd, bright}, {brightEnd, static_cast<int>(text.size()) - brightEnd, dim}});
    paragraph.setTextOption(option);
    paragraph.beginLayout();
    double lineTop = 0;
    int end = 0;
    for (int count = 0; count < lines; ++count) {
      QTextLine line = paragraph.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      line.setPosition(QPointF(0, lineTop));
      lineTop += line.height() + 2;
      end = line.textStart() + line.textLength();
    }
    paragraph.endLayout();
    // Empty text counts as fitting, since both sides are 0.
    return end >= text.size();
  };

  const QString text = s_.spoken() + s_.rest();
  const auto spokenLength = static_cast<int>(s_.spoken().size());
  QTextLayout paragraph;
  if (!layOut(paragraph, text, spokenLength)) {
    // Too long for its lines: the last one ends with "…".
    const LimitedCaption limited = limitedCaption(text, faces().caption, width, lines);
    const bool lineBreakAdded = limited.lastLineStart && *limited.lastLineStart > 0;
    // The added break pushes what follows it along by one. With a break at 30, a spoken length of
    // 33 becomes 34, while 12 stays 12.
    const int shifted = lineBreakAdded && spokenLength >= *limited.lastLineStart ? spokenLength + 1 : spokenLength;
    // The spoken part may reach into the text that was cut off: 49 characters in a limited text of
    // 42 are reduced to 42, and the whole caption is bright.
    layOut(paragraph, limited.text, std::min<int>(shifted, static_cast<int>(limited.text.size())));
  }
  painter.save();
  painter.setClipRect(l.caption, Qt::IntersectClip);
  paragraph.draw(&painter, l.caption.topLeft());
  painter.restore();
}

IslandView::Target IslandView::targetAt(const QPointF& point) const {
  const IslandLayout l = layout();
  // The state counts here, not the animation, so controls stop responding as soon as closing
  // begins, even while they are still visible.
  if (!s_.open() || !l.box.contains(point)) return Target::none;
  // The position in each list chooses the target, so these orders must match `playbackButtons` and
  // `speedChoices`.
  for (std::size_t index = 0; index < l.playback.size(); ++index)
    if (l.playback[index].contains(point)) return std::array{Target::back, Target::stop, Target::forward}[index];
  for (std::size_t index = 0; index < l.speeds.size(); ++index)
    if (l.speeds[index].contains(point))
      return std::array{Target::speed0, Target::speed1, Target::speed2, Target::speed3}[index];
  if (l.header.contains(point)) return Target::header;
  if (settings_.hasCaptions && l.caption.contains(point)) return Target::caption;
  return Target::none;
}

void IslandView::trigger(Target target) {
  switch (target) {
    case Target::header:
    case Target::caption:
      script_.voice({"jump"});
      break;
    case Target::back:
      script_.skip(-5);
      break;
    case Target::stop:
      script_.voice({"stop"});
      break;
    case Target::forward:
      script_.skip(5);
      break;
    case Target::speed0:
    case Target::speed1:
    case Target::speed2:
    case Target::speed3: {
      // Relies on `speed0` to `speed3` being consecutive and in the order of `speedChoices`:
      // `speed2` gives index 2, a speed of 1.5.
      const double speed = speedChoices[static_cast<std::size_t>(target) - static_cast<std::size_t>(Target::speed0)];
      s_.setSpeed(speed);  // the highlight moves at once
      script_.voice({"speed", speedText(speed)});
      break;
    }
    case Target::none:
      break;
  }
}

void IslandView::mousePressEvent(QMouseEvent* event) { pressed_ = targetAt(event->position()); }

void IslandView::mouseReleaseEvent(QMouseEvent* event) {
  const Target released = targetAt(event->position());
  // An action needs press and release on the same target, so sliding off a button before letting
  // go cancels it. Two points outside the controls also match, but `Target::none` does nothing.
  if (released == pressed_) trigger(released);
  pressed_ = Target::none;
}

void IslandView::mouseMoveEvent(QMouseEvent* event) { setHover(s_.open() && layout().box.contains(event->position())); }

void IslandView::leaveEvent(QEvent*) { setHover(false); }

bool IslandView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Target target = targetAt(help->pos());
    const char* tip = target == Target::stop      ? "Stop"
                      : target == Target::back    ? "Back 5 seconds"
                      : target == Target::forward ? "Forward 5 seconds"
                                                  : nullptr;
    // Moving to a place without a tip hides the one still showing.
    if (tip != nullptr) QToolTip::showText(help->globalPos(), tip, this);
    else QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

}  // namespace corvane::island
