/*
 * Paints the tour's animated duck picture and its confetti from the clock, not from stored frames.
 * In TourHero the pokes and the set mood together give the effective mood, which picks the duck's
 * frame, the speech label and the redraw interval. A change to either therefore has to be followed
 * by retime(), or the timer keeps its old pace. Confetti keeps no particles: its paint event asks
 * confettiAt() for the squares of that moment until the burst is over.
 */
#include "app/tour/TourHero.hpp"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QLinearGradient>

#include <algorithm>
#include <cmath>

#include "app/core/Model.hpp"
#include "app/tour/TourPond.hpp"
#include "app/tour/TourSupport.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/Scenes.hpp"
#include "app/ui/Shapes.hpp"
#include "shared/duck/Duck.hpp"

namespace corvane::tour {

namespace {

constexpr double tilt = 1.5;  // degrees
constexpr double dropEdge = 6;
// Room around the picture for the tilt and the drop edge.
constexpr double slack = 8;

}  // namespace

double heroCell(int columns) {
  if (columns <= 0) return 7;
  // Doubling, flooring and halving keeps the cell on half points: 40 columns give 6.5, and 48 give
  // 5.41, cut to 5 so that the sprite stays within 260.
  return std::floor(std::min(260.0 / columns, 7.0) * 2) * 0.5;
}

TourHero::TourHero(app::Model& m, ui::Look look, QString mood, bool animate, QWidget* parent)
    : QWidget(parent), m_(m), look_(look), mood_(std::move(mood)), animate_(animate) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("Quib, the duck"));
  connect(&timer_, &QTimer::timeout, this, [this] {
    countSceneTick();
    update();
  });
  connect(&m_, &app::Model::petChanged, this, qOverload<>(&QWidget::update));
  setFixedSize(sizeHint());
  retime();
}

QSize TourHero::sizeHint() const {
  return {static_cast<int>(pictureWidth + 2 * slack), static_cast<int>(pictureHeight + 2 * slack + dropEdge)};
}

QRectF TourHero::picture() const { return {slack, slack, pictureWidth, pictureHeight}; }

void TourHero::setMood(const QString& mood) {
  mood_ = mood;
  retime();
  update();
}

QString TourHero::effectiveMood() const { return pokedMood(pokes_, mood_); }

QString TourHero::label() const {
  if (pokes_.party >= 1) return QStringLiteral("Quack quack!");
  if (pokes_.quack >= 1) return QStringLiteral("Quack!");
  if (effectiveMood() == QLatin1String("talking")) return QStringLiteral("♪ ♪");
  return QStringLiteral("Hi! I'm Quib.");
}

double TourHero::interval() const { return duckRedrawInterval(pokes_, effectiveMood()); }

void TourHero::retime() {
  if (!animate_) {
    timer_.stop();
    return;
  }
  const int ms = static_cast<int>(std::lround(interval() * 1000));
  // Starting a running timer begins its wait anew, so it is left alone while the interval is
  // unchanged; otherwise quick calls would keep putting off the next tick.
  if (!timer_.isActive() || timer_.interval() != ms) timer_.start(ms);
}

void TourHero::paintScene(QPainter& painter, const QSizeF& size, double t) {
  const std::string kind = m_.pet().toStdString();
  const duck::Duck& duck = duck::petDuck(kind);
  const QString mood = effectiveMood();
  const auto grid = duck::duckGrid(duck, mood.toStdString(), t, hover_);
  const int cols = grid.empty() ? 0 : static_cast<int>(grid.front().size());
  const double waterTop = size.height() - 58;
  painter.fillRect(QRectF(0, waterTop, size.width(), size.height() - waterTop), look_.water());
  painter.fillRect(QRectF(0, waterTop, size.width(), 3), look_.foam());
  const long long v = static_cast<long long>(std::floor(t / 0.6));
  // One ripple row steps 3 to the right and the other 3 to the left every 0.6 s, wrapping after 20
  // steps (v = 21 gives 63 % 60 = 3). The negative remainder lies between -57 and 0, so the row
  // runs on for one period past both sides to leave no gap there.
  for (long long x0 = -60; x0 < static_cast<long long>(std::floor(size.width())) + 60; x0 += 60) {
    painter.fillRect(QRectF(static_cast<double>(x0 + (3 * v) % 60), waterTop + 18, 12, 3), look_.ripple());
    painter.fillRect(QRectF(static_cast<double>(x0 + (-3 * v) % 60 + 25), waterTop + 36, 12, 3), look_.ripple());
  }
  if (cols == 0) return;
  const double cell = heroCell(cols);
  const Shake motion = shake(pokes_, ui::referenceSeconds(), cell);
  const double k = waterlineRow(kind);
  const double left = std::round((size.width() - cell * cols) / 2);
  // Row k of the sprite starts exactly at the water's top edge, whatever the cell size.
  const double top = waterTop - cell * k;
  const double f = mood == QLatin1String("talking") ? 6 : 2.2;
  // The bob has two positions instead of a smooth curve: a 6.5 cell gives 3 while the sine is
  // above 0.3, and 0 otherwise.
  const double bob = std::sin(t * f) > 0.3 ? std::floor(cell) * 0.5 : 0;
  const double dy = bob - motion.lift;
  const auto palette = look_.sprites();
  paintSprite(painter, grid, palette, QPointF(left, top), cell, motion.dx, dy, static_cast<int>(k));
  droplets(painter, motion.s, left + cell * cols * 0.55, top + cell * (k - 4), cell);
}

void TourHero::paintEvent(QPaintEvent*) {
  // Without animation the scene is drawn at a fixed second, so a repaint in the same mood gives
  // the same ripples.
  const double t = animate_ ? ui::referenceSeconds() : 1.0;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = picture();
  painter.translate(box.center());
  painter.rotate(tilt);
  // Moving the centre to the origin and back makes the tilt turn about the middle of the picture.
  painter.translate(-box.center());
  ui::fillRounded(painter, box.translated(0, dropEdge), 24, look_.edge());
  painter.save();
  painter.setClipPath(ui::roundedPath(box, 24));
  QLinearGradient sky(box.topLeft(), box.bottomLeft());
  const auto stops = look_.sky();
  // Stops are spread evenly, three of them at 0, 0.5 and 1; a single one goes to 0, as size - 1
  // would then divide by zero.
  for (int i = 0; i < stops.size(); ++i) sky.setColorAt(stops.size() == 1 ? 0 : double(i) / (stops.size() - 1), stops[i]);
  painter.fillRect(box, sky);
  painter.translate(box.topLeft());
  paintScene(painter, box.size(), t);
  // The sun or the moon at the top-trailing corner.
  const ui::PixelRows& shape = look_.night ? ui::moonShape : ui::sunShape;
  const ui::SpritePalette colours = look_.night
      ? ui::SpritePalette{{'X', ui::hex(0xFBF4E6)}, {'s', ui::hex(0xE6DBC2)}}
      : ui::SpritePalette{{'X', ui::hex(0xF6C453)}, {'s', ui::hex(0xE3A93B)}};
  const double shapeWidth = 4.0 * static_cast<double>(shape.front().size());
  painter.setRenderHint(QPainter::Antialiasing, false);
  ui::drawPixels(painter, shape, box.width() - 22 - shapeWidth, 22, 4, colours);
  painter.setRenderHint(QPainter::Antialiasing);
  // The speech label at the top-leading corner.
  const QString text = label();
  const QFont font = roundedFont(13, QFont::DemiBold);
  const QFontMetricsF metrics(font);
  const QRectF capsule(22, 22, metrics.horizontalAdvance(text) + 22, metrics.height() + 12);
  ui::fillRounded(painter, capsule, capsule.height() / 2, QColor(0, 0, 0, 204));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(capsule, Qt::AlignCenter, text);
  painter.restore();
  // restore() dropped the clip and the shift to the picture's corner, but the tilt was set before
  // save() and still holds, so the outline follows the tilted picture.
  ui::strokeRoundedInside(painter, box, 24, look_.ink(), 2.5);
}

void TourHero::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !ui::roundedPath(picture(), 24).contains(event->position())) return;
  poke(this, pokes_, ui::referenceSeconds(), [this] {
    retime();
    update();
  });
}

void TourHero::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void TourHero::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

// ---- Confetti ---------------------------------------------------------------------------------

const std::vector<QColor>& confettiColours() {
  static const std::vector<QColor> colours = {ui::voiceOrange(), ui::pondBlue(), ui::hex(0xF6C453), ui::hex(0x8CC56A),
                                              ui::hex(0xFF6B8A)};
  return colours;
}

std::vector<ConfettiSquare> confettiAt(double t, double width) {
  std::vector<ConfettiSquare> out;
  for (int i = 0; i < 90; ++i) {
    // The fraction of a scaled sine serves as a repeatable random number from 0 up to 1: square i
    // gets the same start, column, speed and size in every frame with no state kept.
    const double e = 12.9898 * i;
    auto h = [e](double c) {
      const double v = std::sin(e + c) * 43758.5453;
      return std::abs(v - std::trunc(v));
    };
    const double f = t - 0.9 * h(78.233);
    if (!(f > 0)) continue;
    const double x = std::round((width * h(156.466) + 14 * std::sin(6 * h(234.699) + 2.5 * f)) / 3) * 3;
    // A square falls at 170 to 360 a second from 12 above the top, in steps of 3. It is opaque for
    // 3 s and then fades over one more: at 3.5 s its opacity is 0.5.
    const double y = std::round((f * (170 + 190 * h(312.932)) - 12) / 3) * 3;
    const double size = h(391.165) > 0.5 ? 6 : 4.5;
    const double opacity = f <= 3 ? 1.0 : std::max(4 - f, 0.0);
    out.push_back({QRectF(x, y, size, size), i % 5, opacity});
  }
  return out;
}

Confetti::Confetti(double start, QWidget* parent) : QWidget(parent), start_(start) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_.setInterval(1000 / 30);
  connect(&timer_, &QTimer::timeout, this, [this] {
    countSceneTick();
    update();
  });
  timer_.start();
  // The last square starts before 0.9 s and has faded 4 s later, so by 4.9 s of the burst nothing
  // is left to draw and the timer can stop.
  later(5.0, this, [this] {
    over_ = true;
    timer_.stop();
    update();
  });
}

void Confetti::paintEvent(QPaintEvent*) {
  if (over_) return;
  QPainter painter(this);
  const auto& colours = confettiColours();
  for (const auto& square : confettiAt(ui::referenceSeconds() - start_, width())) {
    painter.setOpacity(square.opacity);
    // confettiAt() hands out indexes 0 to 4, so confettiColours() has to keep at least five
    // entries.
    painter.fillRect(square.square, colours[static_cast<std::size_t>(square.colour)]);
  }
}

}  // namespace corvane::tour
