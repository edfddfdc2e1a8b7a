/*
 * Draws a strip of water with a duck on it and lets the mouse hover over and poke the duck. The
 * setters store a target and start an ease or a repaint, and two timers keep the water and the
 * duck moving at separate rates. Painting and mouse handling both go through duckRect(), so the
 * clickable area follows the duck as it swims. Poke state overrides the stored mood and bubble,
 * and the mood in turn feeds the duck timer's interval, which retime() keeps current.
 */
#include "app/tour/TourPond.hpp"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/core/Model.hpp"
#include "app/tour/TourSupport.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/Scenes.hpp"
#include "app/ui/Shapes.hpp"
#include "shared/duck/Duck.hpp"

namespace corvane::tour {

namespace {

// Room above the sprite inside duckRect(); it counts as part of the duck for hover and clicks.
constexpr double margin = 18;

}  // namespace

int waterlineRow(const std::string& kind) { return duck::petDuck(kind).icon.has_value() ? 16 : 36; }

TourPond::TourPond(app::Model& m, ui::Look look, double x, std::optional<QString> bubble, QString mood, bool animate,
                   bool away, QWidget* parent)
    : QWidget(parent), m_(m), look_(look), x_(x), bubble_(std::move(bubble)), mood_(std::move(mood)),
      animate_(animate), away_(away), shownX_(x), shown_(away ? 0 : 1), ticker_(this) {
  ticker_.watch(&shownX_);
  ticker_.watch(&shown_);
  // Without tracking, Qt sends moves only while a button is held, and hover would not work.
  setMouseTracking(true);
  setAccessibleName(QString());
  setFixedHeight(static_cast<int>(height));
  connect(&waterTimer_, &QTimer::timeout, this, [this] {
    countSceneTick();
    update();
  });
  // Retiming on each tick lets the interval follow pokes_ as it changes.
  connect(&duckTimer_, &QTimer::timeout, this, [this] {
    countSceneTick();
    update();
    retime();
  });
  connect(&m_, &app::Model::petChanged, this, qOverload<>(&QWidget::update));
  retime();
}

QSize TourPond::sizeHint() const { return {880, static_cast<int>(height)}; }

double TourPond::time() const { return animate_ ? ui::referenceSeconds() : 1.0; }

double TourPond::cell() const { return duck::petDuck(m_.pet().toStdString()).px * scale; }

QString TourPond::effectiveMood() const { return pokedMood(pokes_, mood_); }

// Party is tested first, so it wins when both counts are set.
std::optional<QString> TourPond::effectiveBubble() const {
  if (pokes_.party >= 1) return QStringLiteral("Quack quack!");
  if (pokes_.quack >= 1) return QStringLiteral("Quack!");
  return bubble_;
}

double TourPond::duckInterval() const { return duckRedrawInterval(pokes_, effectiveMood()); }

void TourPond::retime() {
  if (!animate_) {
    waterTimer_.stop();
    duckTimer_.stop();
    return;
  }
  // Starting a running QTimer restarts its countdown. As retime() runs on every duck tick, an
  // unconditional start could keep putting off the 600 ms water tick.
  if (!waterTimer_.isActive()) waterTimer_.start(600);
  const int interval = static_cast<int>(std::lround(duckInterval() * 1000));
  if (!duckTimer_.isActive() || duckTimer_.interval() != interval) duckTimer_.start(interval);
}

void TourPond::setX(double x) {
  if (x == x_) return;
  // Facing compares the old and new targets, not the position shown mid-swim, so x_ must be read
  // before it is overwritten.
  faceRight_ = x_ < x;
  x_ = x;
  if (animate_) ui::easeTo(shownX_, x, 1.3, ui::Easing::easeInOut);
  else shownX_.jumpTo(x);
  ticker_.kick();
}

void TourPond::setBubble(std::optional<QString> bubble) {
  bubble_ = std::move(bubble);
  update();
}

void TourPond::setMood(const QString& mood) {
  mood_ = mood;
  retime();
  update();
}

void TourPond::setAway(bool away) {
  if (away == away_) return;
  // Mouse handling reads away_ and ignores the duck at once, while its opacity still takes 0.5 s
  // to fade.
  away_ = away;
  ui::easeTo(shown_, away ? 0 : 1, 0.5, ui::Easing::easeInOut);
  ticker_.kick();
}

QRectF TourPond::duckRect() const {
  const std::string kind = m_.pet().toStdString();
  const duck::Duck& duck = duck::petDuck(kind);
  const double c = cell();
  const auto grid = duck::duckGrid(duck, effectiveMood().toStdString(), time(), hover_);
  const double w = c * static_cast<double>(grid.empty() ? 0 : grid.front().size());
  const double h = c * static_cast<double>(grid.size());
  const double k = waterlineRow(kind);
  const double lower = w / 2 + 20;
  const double upper = width() - w / 2 - 20;
  // Keeps the duck 20 clear of both edges: at width 880 and w 60 the centre stays within 50 to
  // 830. If the strip is too narrow for both limits, the upper one wins.
  const double centreX = std::min(std::max(width() * shownX_.valueAt(ui::animationNow()), lower), upper);
  const double waterline = height - ui::PondScene::depth;
  // Puts the top of row k on the waterline. With c 3 and k 16 the sprite starts 48 above the water
  // and the rectangle 66 above.
  const double centreY = waterline - c * k + (h - margin) / 2;
  return {centreX - w / 2, centreY - (margin + h) / 2, w, margin + h};
}

void TourPond::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  {
    painter.save();
    const double t = animate_ ? ui::referenceSeconds() : 0.0;
    ui::PondScene::draw(painter, size(), look_, t);
    painter.restore();
  }
  const std::string kind = m_.pet().toStdString();
  const duck::Duck& duck = duck::petDuck(kind);
  const double t = time();
  const double c = cell();
  // Uses the clock that mousePressEvent passes to poke(), not time(), which stands at 1 in still
  // mode.
  const Shake motion = shake(pokes_, ui::referenceSeconds(), c);
  const QString mood = effectiveMood();
  const auto grid = duck::duckGrid(duck, mood.toStdString(), t, hover_);
  const double k = waterlineRow(kind);
  const auto palette = look_.sprites();
  const auto& known = duck::quibPalette();
  // Finds the first row with a known, non-water letter, so the bubble sits over the body rather
  // than over splashes.
  int bodyTop = 0;
  for (std::size_t row = 0; row < grid.size(); ++row) {
    const bool body = std::any_of(grid[row].begin(), grid[row].end(),
                                  [&](char letter) { return !isWaterLetter(letter) && known.count(letter) > 0; });
    if (body) {
      bodyTop = static_cast<int>(row);
      break;
    }
  }
  const double f = mood == QLatin1String("talking") ? 6 : 2.4;
  const double bob = std::sin(t * f) > 0.3 ? std::floor(c) * 0.5 : 0;
  const double dy = bob - motion.lift;
  const QRectF frame = duckRect();
  painter.save();
  painter.setOpacity(shown_.valueAt(ui::animationNow()));
  painter.translate(frame.topLeft());
  {
    painter.save();
    // Mirrors x to width - x within the inner save, leaving the bubble's text unmirrored.
    if (faceRight_) {
      painter.translate(frame.width(), 0);
      painter.scale(-1, 1);
    }
    paintSprite(painter, grid, palette, QPointF(0, margin), c, motion.dx, dy);
    droplets(painter, motion.s, 0.55 * frame.width(), margin + c * (k - 4), c);
    painter.restore();
  }
  if (const auto bubble = effectiveBubble()) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = roundedFont(12, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(*bubble) + 20;
    const double h = metrics.height() + 10;
    const double y = margin + c * bodyTop - 32;
    const QRectF capsule((frame.width() - w) / 2, y, w, h);
    ui::fillRounded(painter, capsule, h / 2, QColor(0, 0, 0, 204));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(capsule, Qt::AlignCenter, *bubble);
  }
  painter.restore();
}

void TourPond::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || away_ || !duckRect().contains(event->position())) return;
  poke(this, pokes_, ui::referenceSeconds(), [this] {
    retime();
    update();
  });
}

void TourPond::mouseMoveEvent(QMouseEvent* event) {
  const bool over = !away_ && duckRect().contains(event->position());
  if (over != hover_) {
    hover_ = over;
    if (over) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    update();
  }
}

// Leaving the widget brings no further move event, so hover is cleared here.
void TourPond::leaveEvent(QEvent*) {
  if (!hover_) return;
  hover_ = false;
  unsetCursor();
  update();
}

}  // namespace corvane::tour
