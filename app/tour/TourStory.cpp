/*
 * Computes what the story shows at a given time and paints it as three cards with arrows between
 * them. storyFrame turns elapsed seconds into a plain StoryFrame, and painting reads its text,
 * line counts and bar heights from there, so the loop keeps no counters between frames. The one
 * thing carried over is the lift of the cards, which springs towards a new target when the stage
 * changes. A paint therefore takes the frame, lets followStage update those targets, and then
 * draws the cards with their current lift. A timer asks for repaints unless the story is still.
 */
#include "app/tour/TourStory.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/core/Model.hpp"
#include "app/tour/TourSupport.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/Shapes.hpp"
#include "shared/duck/Duck.hpp"

namespace corvane::tour {

namespace {

// Bar widths as fractions of the terminal's inner width. paintTerminal indexes this by line, so
// the cap of 7 on terminalLines in storyFrame must not exceed the number of entries.
constexpr std::array<double, 7> lineWidths = {1.0, 0.92, 0.97, 0.7, 0.95, 0.88, 0.6};
constexpr double contentHeight = 128;
constexpr double cardPadding = 12;
constexpr double headerHeight = 16;
constexpr double arrowWidth = 18;
// The first character is the record mark, which paintTerminal cuts off and draws as a shape; a new
// text must keep one mark in front or it loses its first letter.
const QString firstLine = QStringLiteral("⏺ Done. I moved token refresh into auth/refresh.ts, added retries with backoff and");

QColor terminalText() { return ui::hex(0xE8E2D6); }

// The whole steps in `value`; a product that lands a rounding error below a whole number (the
// 54 characters typed at 7.1 s) counts as that number.
int wholeSteps(double value) { return static_cast<int>(std::floor(value + 1e-9)); }

}  // namespace

const QString TourStory::said = QStringLiteral("Token refresh is fixed and tested. Want me to ship it?");

// Depends on nothing but its arguments, so the same time gives the same frame in the live widget
// and in pictures.
StoryFrame storyFrame(double elapsed, bool still) {
  StoryFrame f;
  // Negative times are clamped first because fmod keeps the sign and would give a negative t. The
  // loop restarts every 8 seconds: 8.5 becomes 0.5.
  const double t = still ? TourStory::timeWhenStill : std::fmod(std::max(elapsed, 0.0), 8.0);
  f.t = t;
  f.stage = t < 2.4 ? 0 : (t < 4.4 ? 1 : 2);
  // Starts at one line and adds 3.5 a second: at 1.0 s that is floor(3.5) + 1 = 4, and the full 7
  // are reached after about 1.7 s, before the stage ends at 2.4.
  f.terminalLines = std::min(wholeSteps(t * 3.5) + 1, 7);
  if (f.stage == 0) f.gistLines = 7;
  else if (f.stage == 1) f.gistLines = std::max(7 - wholeSteps((t - 2.4) * 4), 2);
  else f.gistLines = 2;
  f.gistOrange = f.gistLines == 2;
  f.gistDone = f.stage == 2;
  const int length = static_cast<int>(TourStory::said.size());
  if (still) f.typed = length;
  else if (f.stage == 2) f.typed = std::min(length, wholeSteps((t - 4.4) * 20));
  else f.typed = 0;
  f.typing = !still && f.stage == 2 && f.typed < length;
  f.lit = still || f.stage == 2;
  for (int n = 0; n < 3; ++n) f.active[n] = still || n == f.stage;
  f.arrows = {f.stage >= 1, f.stage == 2};
  // While typing, a bar swings between 4 and 13 high, and the 1.3 * i offset keeps neighbours out
  // of step. Otherwise all five rest at 3.
  for (int i = 0; i < 5; ++i) f.bars[i] = f.typing ? std::abs(std::sin(7 * t + 1.3 * i)) * 9 + 4 : 3;
  return f;
}

TourStory::TourStory(app::Model& m, ui::Look look, bool still, QWidget* parent)
    : QWidget(parent), m_(m), look_(look), still_(still), start_(ui::referenceSeconds()), ticker_(this) {
  // The ticker is handed the addresses of these members. They stay valid because a widget is not
  // copied or moved, and lifted_ is declared before ticker_, so it is destroyed after it.
  for (auto& value : lifted_) ticker_.watch(&value);
  if (!still_) {
    // 50 ms is 20 repaints a second, matching the typing speed of one character per tick. A late
    // tick loses nothing, since the frame comes from the clock and not from a count of ticks.
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
      countSceneTick();
      update();
    });
    timer_.start();
  }
  // The pet appears in both the gist card and the pill. A still story has no timer, so without
  // this connection it would keep showing the old pet until something else repainted it.
  connect(&m_, &app::Model::petChanged, this, qOverload<>(&QWidget::update));
  // Sets the lifts once before the first paint, so the opening card starts raised instead of
  // springing up.
  followStage(frame());
}

// Adds up to 128 + 16 + 10 + 24 + 6 = 184. The last 6 is spare height around the card, which needs
// room to rise by 4 when lifted.
QSize TourStory::sizeHint() const { return {720, static_cast<int>(contentHeight + headerHeight + 10 + 2 * cardPadding + 6)}; }
QSize TourStory::minimumSizeHint() const { return {480, sizeHint().height()}; }

StoryFrame TourStory::frame() const { return storyFrame(ui::referenceSeconds() - start_, still_); }

void TourStory::followStage(const StoryFrame& f) {
  // Called on every paint, so an unchanged stage returns early and a running spring is not started
  // again. shownStage_ begins at -1, which no frame uses, so the first call always passes.
  if (f.stage == shownStage_ && !still_) return;
  const bool first = shownStage_ < 0;
  shownStage_ = f.stage;
  for (int n = 0; n < 3; ++n) {
    const double target = f.active[n] ? 1 : 0;
    // The first call has no earlier state to move from and jumps. Later stage changes spring the
    // old card down and the new one up together, and the ticker is then kicked to follow them.
    if (first) lifted_[n].jumpTo(target);
    else ui::springTo(lifted_[n], target, {0.4, 1.0});
  }
  if (!first) ticker_.kick();
}

void TourStory::paintEvent(QPaintEvent*) {
  const StoryFrame f = frame();
  // Must come before the lifts are read below, so that a stage change noticed in this paint
  // already has its new targets.
  followStage(f);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Three cards share what is left after two arrows of 18 and four gaps of 8, one on either side
  // of an arrow. At a width of 720 that is (720 - 36 - 32) / 3, about 217.
  const double cardWidth = (width() - 2 * arrowWidth - 4 * 8) / 3.0;
  const double cardHeight = contentHeight + headerHeight + 10 + 2 * cardPadding;
  // Centred, then moved down 2 to make up for the lift. At the hinted height of 184 the 178 high
  // card sits at 5 and rises to 1 when fully lifted, so it is not cut off at the top.
  const double top = (height() - cardHeight) / 2 + 2;
  const auto now = ui::animationNow();
  double x = 0;
  for (int n = 0; n < 3; ++n) {
    paintCard(painter, QRectF(x, top, cardWidth, cardHeight), n, f, lifted_[n].valueAt(now));
    x += cardWidth + 8;
    if (n < 2) {
      const bool on = f.arrows[n];
      painter.setFont(ui::symbolFont(15));
      QColor colour = on ? ui::voiceOrange() : look_.muted();
      if (!on) colour.setAlphaF(0.5);
      painter.setPen(colour);
      painter.drawText(QRectF(x, 0, arrowWidth, height()), Qt::AlignCenter, tourSymbol(QStringLiteral("arrow.right")));
      x += arrowWidth + 8;
    }
  }
}

// Lift runs from 0 for a resting card to 1 for a raised one, and drives opacity (0.6 to 1), height
// (up to 4 higher) and border width (1.2 to 2.5) together. The title colour follows the active
// flag and so switches at once. The content is placed relative to the shifted card and moves with
// it.
void TourStory::paintCard(QPainter& painter, const QRectF& box, int n, const StoryFrame& f, double lift) {
  static const std::array<QString, 3> titles = {QStringLiteral("Your agent finishes"),
                                                QStringLiteral("The writer gets the gist"),
                                                QStringLiteral("The voice says it")};
  const bool active = f.active[n];
  painter.save();
  painter.setOpacity(0.6 + 0.4 * lift);
  const QRectF card = box.translated(0, -4 * lift);
  ui::fillRounded(painter, card, 16, look_.paper());
  ui::strokeRoundedInside(painter, card, 16, look_.ink(), 1.2 + 1.3 * lift);
  painter.setFont(ui::systemFont(12, QFont::Bold));
  painter.setPen(active ? look_.ink() : look_.muted());
  const QRectF header(card.left() + cardPadding, card.top() + cardPadding, card.width() - 2 * cardPadding, headerHeight);
  painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("%1 · %2").arg(n + 1).arg(titles[static_cast<std::size_t>(n)]));
  const QRectF content(header.left(), header.bottom() + 10, header.width(), contentHeight);
  if (n == 0) paintTerminal(painter, content, f);
  else if (n == 1) paintGist(painter, content, f);
  else paintPill(painter, content, f);
  painter.restore();
}

void TourStory::paintTerminal(QPainter& painter, const QRectF& box, const StoryFrame& f) {
  ui::fillRounded(painter, box, 10, ui::hex(0x1F1D1A));
  const QRectF inner = box.adjusted(9, 9, -9, -9);
  const std::array<std::uint32_t, 3> dots = {0xFF5F57, 0xFEBC2E, 0x28C840};
  for (int i = 0; i < 3; ++i) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::hex(dots[static_cast<std::size_t>(i)]));
    painter.drawEllipse(QRectF(inner.left() + i * 10, inner.top(), 6, 6));
  }
  QFont mono = ui::sizedFont(QStringLiteral("DejaVu Sans Mono"), 9);
  painter.setFont(mono);
  painter.setPen(terminalText());
  const double lineHeight = QFontMetricsF(mono).lineSpacing();
  // Room for two lines and no more: drawText clips to this rectangle, so the rest of the reply is
  // cut off where the bars take over.
  const QRectF text(inner.left(), inner.top() + 11, inner.width(), lineHeight * 2 + 1);
  // No installed face has the record mark: it is drawn as a dot in its own monospaced cell.
  const double advance = QFontMetricsF(mono).horizontalAdvance(QLatin1Char(' '));
  const double dot = std::min(advance, lineHeight) * 0.8;
  painter.setPen(Qt::NoPen);
  painter.setBrush(terminalText());
  painter.drawEllipse(QRectF(text.left() + (advance - dot) / 2, text.top() + (lineHeight - dot) / 2, dot, dot));
  painter.setPen(terminalText());
  // A space stands in for the removed mark. In a monospaced font it is as wide as the dot's cell,
  // so the words begin just after the dot.
  painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QStringLiteral(" ") + firstLine.mid(1));
  double y = text.bottom() + 5;
  QColor bar = terminalText();
  bar.setAlphaF(0.28);
  for (int i = 0; i < f.terminalLines; ++i) {
    ui::fillRounded(painter, QRectF(inner.left(), y, inner.width() * lineWidths[static_cast<std::size_t>(i)], 5), 2.5, bar);
    y += 10;
  }
}

void TourStory::paintGist(QPainter& painter, const QRectF& box, const StoryFrame& f) {
  const duck::Duck& duck = duck::petDuck(m_.pet().toStdString());
  const auto grid = duck::duckGrid(duck, f.stage == 1 ? "thinking" : "idle", f.t, false);
  const double px = duck.px * 0.75;
  const auto palette = look_.sprites();
  {
    painter.save();
    // The duck is made of square cells, and smoothing would blur their edges or show seams between
    // them. The inner save and restore keep this setting away from the text and rounded lines.
    painter.setRenderHint(QPainter::Antialiasing, false);
    duck::drawGrid(painter, grid, palette, px, box.topLeft());
    painter.restore();
  }
  // The guard matters because front() on an empty grid is undefined; with no grid the text starts
  // 10 from the left edge.
  const double duckWidth = grid.empty() ? 0 : px * static_cast<double>(grid.front().size());
  const double left = box.left() + duckWidth + 10;
  painter.setFont(ui::systemFont(11, QFont::DemiBold));
  painter.setPen(look_.muted());
  painter.drawText(QRectF(left, box.top(), box.right() - left, 15), Qt::AlignLeft | Qt::AlignVCenter,
                   f.gistDone ? QStringLiteral("Got it.") : QStringLiteral("Getting the gist…"));
  QColor grey = look_.ink();
  grey.setAlphaF(0.18);
  const QColor fill = f.gistOrange ? ui::voiceOrange() : grey;
  double y = box.top() + 15 + 5;
  for (int i = 0; i < f.gistLines; ++i) {
    // The last line is shorter, like the end of a paragraph. As lines disappear the short one
    // moves up, so the block keeps its shape.
    const double w = i == f.gistLines - 1 ? 50 : 80;
    ui::fillRounded(painter, QRectF(left, y, w, 5), 2.5, fill);
    y += 10;
  }
}

void TourStory::paintPill(QPainter& painter, const QRectF& box, const StoryFrame& f) {
  painter.save();
  // setOpacity replaces the current value, so it is multiplied in to keep the card's own fading. A
  // resting card with an unlit pill ends at 0.6 * 0.35 = 0.21.
  painter.setOpacity(painter.opacity() * (f.lit ? 1.0 : 0.35));
  const QString text = said.left(f.typed) + (f.typing ? QStringLiteral("▍") : QString());
  QFont body = ui::systemFont(11.5, QFont::Medium);
  const double textWidth = box.width() - 24;
  // Measures the complete sentence with its cursor, not the part typed so far. The pill thus keeps
  // one height while the text grows and wraps.
  const QRectF measured = QFontMetricsF(body).boundingRect(QRectF(0, 0, textWidth, 1000), Qt::TextWordWrap,
                                                             said + QStringLiteral("▍"));
  const double pillHeight = 10 + 14 + 7 + measured.height() + 10;
  const QRectF pill(box.left(), box.top(), box.width(), std::min(pillHeight, box.height()));
  ui::fillRounded(painter, pill, 18, Qt::black);
  const QRectF header(pill.left() + 12, pill.top() + 10, pill.width() - 24, 14);
  const QImage head = duck::petHead(m_.pet().toStdString(), f.typing ? "talking" : "idle", f.t, 1.5, false,
                                    painter.device()->devicePixelRatioF());
  // The head is made at the device's pixel ratio, so its pixel size is divided by that ratio to
  // get the size in painter units; without this it would be drawn too large on a dense screen.
  const QSizeF headSize = QSizeF(head.size()) / head.devicePixelRatio();
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRectF(QPointF(header.left(), header.center().y() - headSize.height() / 2), headSize), head);
  painter.restore();
  painter.setFont(ui::systemFont(11, QFont::Bold));
  painter.setPen(Qt::white);
  painter.drawText(QRectF(header.left() + headSize.width() + 7, header.top(), 120, header.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("zoruri vez"));
  const double barsWidth = 5 * 3 + 4 * 2;
  for (int i = 0; i < 5; ++i) {
    const double h = f.bars[static_cast<std::size_t>(i)];
    // Bars are 3 wide and 5 apart, 23 in all, so the last one ends exactly at the header's right
    // edge. Centring on the header makes them grow both up and down.
    const QRectF bar(header.right() - barsWidth + i * 5, header.center().y() - h / 2, 3, h);
    ui::fillRounded(painter, bar, 1.5, ui::voiceOrange());
  }
  painter.setFont(body);
  painter.drawText(QRectF(header.left(), header.bottom() + 7, textWidth, measured.height() + 2),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  painter.restore();
}

}  // namespace corvane::tour
