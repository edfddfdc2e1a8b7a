/*
 * Draws the pond pictures: pixel-art sprites, the logo, the sky, and the pond with its duck and
 * look button. The art is rows of letters that a palette turns into colours, painted as hard-edged
 * squares. Sky and PondScene work alike: a SceneClock asks for repaints at a slow beat, paintEvent
 * reads the time once, and LookFade calls draw for one look or for two blended ones. Both looks of
 * a fade therefore show the same moment. PondScene also owns a duck widget that is made on demand,
 * hidden while the panel is closed, and replaced when the look or the hint changes.
 */
#include "app/ui/Scenes.hpp"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "app/core/Model.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/Shapes.hpp"
#include "shared/duck/Duck.hpp"

namespace corvane::ui {

// A grid of 25 by 25 cells, whose letters a to g are coloured by markPalette. Rows must stay
// equally long, since spriteSize takes the width from the first one.
const PixelRows corvaneMark = {
    ".........................", ".........................", ".........................",
    "...............aaaa......", ".............aaaaaaaa....", "............aaaaaaaaaa...",
    "..b.........aaaaaaaaaac..", ".b..b.......aaadaaaaeac..", ".b.b...fffffaaaaaaaaeac..",
    ".b.b..dfffffaaaaaaaeeac..", ".b..b........aaaaaaeac...", "..b...........aaaaeeac...",
    "...............aaeeeac...", "...............aeeeec....", "...............geeeec....",
    "...............geeeec....", "...............geeeec....", "..............geeeeec....",
    "..............geeeeec....", ".............geeeeeec....", "............geeeeeeeec...",
    "...........geeeeeeeeec...", "..........geeeeeeeeeeec..", ".........geeeeeeeeeeeec..",
    "........geeeeeeeeeeeeec..",
};

const PixelRows sunShape = {"....s....", ".s.....s.", "...XXX...", "..XXXXX..", "s.XXXXX.s",
                            "..XXXXX..", "...XXX...", ".s.....s.", "....s...."};

const PixelRows moonShape = {"..XXX..", ".XXXXX.", "XXXsXXX", "XXXXXsX", "XsXXXXX", ".XXXXX.", "..XXX.."};

// The clouds are 16 and 11 cells wide; cloudLeft reads these widths to decide when a cloud has
// left the sky, so a redrawn shape changes its cycle too.
const std::array<PixelRows, 2>& cloudShapes() {
  static const std::array<PixelRows, 2> shapes = {
      PixelRows{".....XXXX.......", "..XXXXXXXXX.XX..", ".XXXXXXXXXXXXXX.", "ssssssssssssssss"},
      PixelRows{"...XXXX....", ".XXXXXXXXX.", "sssssssssss"},
  };
  return shapes;
}

// A negative y counts up from the bottom edge: -70 in a sky 600 high is drawn at 530. The order
// matters as well, because a star's index sets the phase of its twinkle.
const std::array<StarPosition, 13> skyStars = {{
    {180, 14}, {216, 40}, {236, 10}, {366, 60}, {122, 60}, {300, 63}, {18, -70},
    {100, -94}, {150, -110}, {212, -82}, {268, -106}, {362, -98}, {122, -56},
}};

const SpritePalette& markPalette() {
  static const SpritePalette palette = {
      {'a', rgb255(122, 82, 64)},  {'b', voiceOrange()},         {'c', rgb255(74, 49, 41)},
      {'d', rgb255(59, 38, 33)},   {'e', rgb255(255, 250, 240)}, {'f', rgb255(159, 178, 198)},
      {'g', rgb255(222, 214, 204)},
  };
  return palette;
}

QColor markBackground() { return rgb255(169, 220, 240); }

const SpritePalette& cloudPalette() {
  static const SpritePalette palette = {{'X', QColor(Qt::white)}, {'s', rgb255(228, 243, 250)}};
  return palette;
}

const SpritePalette& sunPalette() {
  static const SpritePalette palette = {{'X', rgb255(246, 196, 83)}, {'s', rgb255(227, 169, 59)}};
  return palette;
}

const SpritePalette& moonPalette() {
  static const SpritePalette palette = {{'X', rgb255(251, 244, 230)}, {'s', rgb255(230, 219, 194)}};
  return palette;
}

QColor starColour(bool bright) { return rgb255(251, 244, 230, bright ? 0.9 : 0.3); }

void drawPixels(QPainter& painter, const PixelRows& rows, double x, double y, double px, const SpritePalette& colors) {
  duck::drawGrid(painter, rows, colors, px, QPointF(x, y));
}

namespace {

// Pixel art is squares with hard edges, whatever the painter was set to before.
class PixelPainting {
 public:
  // The painter must still be active when this object is destroyed, so declare it after the
  // QPainter: it then goes first and restores in time.
  explicit PixelPainting(QPainter& painter) : painter_(painter) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
  }
  ~PixelPainting() { painter_.restore(); }

 private:
  QPainter& painter_;
};

// The moon's 7 by 7 cells at 3 a cell give 21 by 21. No rows give an empty size, without touching
// front().
QSizeF spriteSize(const PixelRows& rows, double px) {
  return QSizeF(rows.empty() ? 0 : static_cast<double>(rows.front().size()) * px, static_cast<double>(rows.size()) * px);
}

}  // namespace

// ---- Pixels, Logo -----------------------------------------------------------------------------

Pixels::Pixels(PixelRows rows, double px, SpritePalette colors, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), px_(px), colors_(std::move(colors)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

QSize Pixels::sizeHint() const { return spriteSize(rows_, px_).toSize(); }

void Pixels::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const PixelPainting pixels(painter);
  const QSizeF sprite = spriteSize(rows_, px_);
  // Centred, so what rounding the widget's size to whole points added or took away is shared
  // between both sides.
  drawPixels(painter, rows_, (width() - sprite.width()) / 2, (height() - sprite.height()) / 2, px_, colors_);
}

Logo::Logo(double px, QWidget* parent) : QWidget(parent), px_(px) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(sizeHint());
}

QSize Logo::sizeHint() const {
  const QSizeF mark = spriteSize(corvaneMark, px_);
  // Rounded up so that a fractional mark keeps its last column and row: 25 cells at 1.3 are 32.5,
  // which becomes 33.
  return QSize(static_cast<int>(std::ceil(mark.width())), static_cast<int>(std::ceil(mark.height())));
}

void Logo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QSizeF mark = spriteSize(corvaneMark, px_);
  const QRectF box(QPointF(0, 0), mark);
  const QPainterPath shape = roundedPath(box, px_ * 5.6);
  painter.setRenderHint(QPainter::Antialiasing);
  // Clips the square background and the pixels to the rounded corners; the outline below uses the
  // same radius and so follows the cut.
  painter.setClipPath(shape);
  painter.fillRect(box, markBackground());
  {
    // Ends with this block, which turns antialiasing back on before the curved outline is stroked.
    const PixelPainting pixels(painter);
    drawPixels(painter, corvaneMark, 0, 0, px_, markPalette());
  }
  strokeRoundedInside(painter, box, px_ * 5.6, QColor(0, 0, 0, 38), 1);  // black at 0.15
}

// ---- time -------------------------------------------------------------------------------------

SceneClock::SceneClock(QWidget* widget, bool animate, int intervalMs) : animate_(false) {
  timer_.setInterval(intervalMs);
  // The widget is the connection's context, so Qt drops the connection when the widget is
  // destroyed and the captured pointer is not used after that.
  QObject::connect(&timer_, &QTimer::timeout, widget, [widget] { widget->update(); });
  setAnimate(animate);
}

void SceneClock::setAnimate(bool animate) {
  animate_ = animate;
  if (animate_) {
    // Starting a running timer begins its interval anew, so callers that repeat the same value
    // return early and do not hold back the next tick.
    timer_.start();
  } else {
    timer_.stop();
  }
}

// A still scene is drawn at time 0, so its picture does not depend on when it is painted.
double SceneClock::t() const { return animate_ ? referenceSeconds() : 0.0; }

// ---- Sky --------------------------------------------------------------------------------------

namespace {

constexpr double skyPixel = 3;

}  // namespace

LookFade::LookFade(QWidget* widget) : widget_(widget), ticker_(widget) { ticker_.watch(&fade_); }

void LookFade::change(Look from) {
  // Callers pass the outgoing look before they overwrite their own. A change in mid-fade starts
  // over from that look in full, not from the blend on screen.
  from_ = from;
  // An earlier fade leaves the value at 1, from where easing to 1 would show no blend at all.
  fade_.jumpTo(0);
  easeTo(fade_, 1, 0.5, Easing::easeInOut);
  ticker_.kick();
}

double LookFade::progress() const { return fade_.valueAt(animationNow()); }

void LookFade::paint(QPainter& painter, const QSizeF& size, Look now,
                     const std::function<void(QPainter&, Look)>& draw) const {
  const double shown = progress();
  // from_ is kept after a fade, so it is the progress reaching 1 that ends the double drawing.
  if (!from_ || shown >= 1) return draw(painter, now);
  draw(painter, *from_);
  // The new picture is made whole first, so its own layers never show through one another.
  const double scale = widget_->devicePixelRatioF();
  // Sized in device pixels and tagged with the ratio, so it stays sharp: 360 by 150 points at a
  // ratio of 2 make 720 by 300 pixels.
  QImage picture((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(scale);
  picture.fill(Qt::transparent);
  {
    // This painter has to finish before the picture is drawn below, hence the block.
    QPainter layer(&picture);
    draw(layer, now);
  }
  painter.save();
  // The old look stays fully opaque underneath and only the new one gains opacity, so the window
  // behind does not shine through halfway.
  painter.setOpacity(std::clamp(shown, 0.0, 1.0));
  painter.drawImage(QPointF(0, 0), picture);
  painter.restore();
}

Sky::Sky(Look look, bool animate, QWidget* parent)
    : QWidget(parent), look_(look), clock_(this, animate, 500), fade_(this) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void Sky::setAnimate(bool animate) {
  if (animate == clock_.animating()) return;
  clock_.setAnimate(animate);
  // A stopped clock brings no further tick, so the still picture has to be asked for here.
  update();
}

void Sky::setLook(Look look) {
  if (look.night == look_.night) return;
  fade_.change(look_);
  look_ = look;
  update();
}

// Drifts cloud k (0 or 1) rightwards and wraps it once it has passed the right edge. At width 360
// and t 0, cloud 0 stands at -48, just out of view; cloud 1 gets 230, which rounds to 231 on the
// 3-point grid, less its width of 33: 198. The rounding moves clouds by whole cells.
double Sky::cloudLeft(int k, double width, double t) {
  const PixelRows& cloud = cloudShapes()[static_cast<std::size_t>(k)];
  const double spriteWidth = static_cast<double>(cloud.front().size());
  const double speed = k == 0 ? 2.2 : 1.4;
  const double w = std::fmod(230.0 * k + speed * t, width + skyPixel * spriteWidth);
  return skyPixel * std::round(w / skyPixel) - skyPixel * spriteWidth;
}

void Sky::keepStarsClearOf(QWidget* content) {
  content_ = content;
  update();
}

QRegion Sky::coveredByContent() const {
  QRegion covered;
  if (!content_) return covered;
  // Read from the widgets' places, not from what the screen shows, so a picture drawn of a
  // window that is not on screen keeps its stars off the text too.
  const QWidget* top = window();
  const QPoint skyOrigin = mapTo(top, QPoint(0, 0));
  for (const QWidget* widget : content_->findChildren<QWidget*>()) {
    // Leaves out the sky itself, separate windows with their contents, and hidden widgets.
    // isVisibleTo answers as if the top window were shown, which suits pictures taken off screen.
    if (widget == this || widget->isWindow() || widget->window() != top || !widget->isVisibleTo(top)) continue;
    const QObjectList& children = widget->children();
    // A widget with unhidden children is passed over and its children count by themselves;
    // otherwise a column spanning the window would clear the sky of stars.
    const bool container = std::any_of(children.begin(), children.end(), [](const QObject* child) {
      return child->isWidgetType() && !static_cast<const QWidget*>(child)->isHidden();
    });
    // A card's border counts too: a star just outside it would read as a notch.
    if (container && !dynamic_cast<const PondCard*>(widget)) continue;
    // Only the part the widget shows: a label scrolled out of its column keeps no star off.
    QRect shown = widget->rect();
    // Each step moves the rectangle into the parent's coordinates and cuts it to the parent's
    // size: a label 30 high at y -10 keeps its lower 20. It ends in the window's coordinates.
    for (const QWidget* w = widget; w != top && w->parentWidget(); w = w->parentWidget()) {
      shown = shown.translated(w->pos()) & QRect(QPoint(0, 0), w->parentWidget()->size());
    }
    covered += shown.translated(-skyOrigin);
  }
  return covered;
}

void Sky::draw(QPainter& painter, const QSizeF& size, Look look, double t, const QRegion& covered) {
  const QList<QColor> stops = look.sky();
  QLinearGradient gradient(0, 0, 0, size.height());
  // Spaces the stops evenly, three of them at 0, 0.5 and 1; a single stop goes to 0 to avoid
  // dividing by zero.
  for (qsizetype i = 0; i < stops.size(); ++i)
    gradient.setColorAt(stops.size() == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(stops.size() - 1),
                        stops[i]);
  painter.fillRect(QRectF(QPointF(0, 0), size), gradient);
  const PixelPainting pixels(painter);
  if (look.night) {
    for (std::size_t i = 0; i < skyStars.size(); ++i) {
      const StarPosition star = skyStars[i];
      // The index shifts each star's phase, so they do not blink together. The sine is above -0.5
      // for two thirds of a cycle, so a star is bright more than it is dim.
      const double twinkle = std::sin(0.7 * t + 2.3 * static_cast<double>(i));
      const double y = star.y < 0 ? size.height() + star.y : star.y;
      const QRectF square(star.x, y, skyPixel, skyPixel);
      constexpr double clearance = 8;
      // The 3-point square is widened by 8 on each side, to 19, before it is tested against the
      // content.
      if (covered.intersects(square.adjusted(-clearance, -clearance, clearance, clearance).toAlignedRect())) continue;
      painter.fillRect(square, starColour(twinkle > -0.5));
    }
    return;
  }
  for (int k = 0; k < 2; ++k) {
    const double y = k == 0 ? 52 : size.height() - 84;
    drawPixels(painter, cloudShapes()[static_cast<std::size_t>(k)], cloudLeft(k, size.width(), t), y, skyPixel,
               cloudPalette());
  }
}

void Sky::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double t = clock_.t();
  const QRegion covered = coveredByContent();
  fade_.paint(painter, size(), look_, [&](QPainter& p, Look look) { draw(p, size(), look, t, covered); });
}

// ---- PondScene --------------------------------------------------------------------------------

namespace {

// The sun (day) or moon (night) button that flips the panel's look.
class LookButton final : public PressButton {
 public:
  // Shape and tip are fixed at construction, so a change of look needs a new button. The picture
  // shows the look in force and the tip names the other.
  LookButton(bool night, QWidget* parent)
      : PressButton(parent), rows_(night ? moonShape : sunShape), colors_(night ? moonPalette() : sunPalette()) {
    setFixedSize(spriteSize(rows_, skyPixel).toSize());
    const QString tip = night ? QStringLiteral("Switch to day") : QStringLiteral("Switch to night");
    setToolTip(tip);
    setAccessibleName(tip);
  }

 protected:
  void paintLabel(QPainter& painter) override {
    const PixelPainting pixels(painter);
    drawPixels(painter, rows_, 0, 0, skyPixel, colors_);
  }

 private:
  PixelRows rows_;
  SpritePalette colors_;
};

std::int64_t wholePart(double value) { return static_cast<std::int64_t>(std::floor(value)); }
// The % operator keeps the sign of its left side: -1 by 23 gives -1, which the added 23 turns into
// 22. `by` must be positive.
std::int64_t positiveModulo(std::int64_t value, std::int64_t by) { return ((value % by) + by) % by; }

}  // namespace

PondScene::PondScene(app::Model& m, Look look, std::optional<QString> hint, bool animate, DuckFactory duck,
                     QWidget* parent)
    : QWidget(parent), m_(m), look_(look), hint_(std::move(hint)), clock_(this, animate, 600), fade_(this),
      makeDuck_(std::move(duck)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(static_cast<int>(sceneHeight));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Must come before placeDuck, which raises this button above the duck.
  rebuildLookButton();
  placeDuck();
  connect(&m_, &app::Model::panelOpenChanged, this, [this] { placeDuck(); });
  connect(&m_, &app::Model::petChanged, this, [this] { placeDuck(); });
}

QSize PondScene::sizeHint() const { return QSize(360, static_cast<int>(sceneHeight)); }

void PondScene::setLook(Look look) {
  if (look.night == look_.night) return;
  fade_.change(look_);
  look_ = look;
  rebuildLookButton();
  remakeDuck();  // the duck takes the look's night flag when it is made
  update();
}

void PondScene::remakeDuck() {
  if (duck_ != nullptr) {
    // Hidden at once: it is deleted only when the event loop next runs, and until then it would be
    // drawn beside its successor (where the scene was when it was placed) by anything that paints
    // the pond meanwhile, as a picture taken without an event loop does.
    duck_->hide();
    duck_->deleteLater();
    duck_ = nullptr;
  }
  // Makes the successor at once if the panel is open; otherwise duck_ stays null until the panel
  // opens.
  placeDuck();
}

void PondScene::setAnimate(bool animate) {
  if (animate == clock_.animating()) return;
  clock_.setAnimate(animate);
  update();
}

void PondScene::setHint(std::optional<QString> hint) {
  if (hint == hint_) return;
  hint_ = std::move(hint);
  remakeDuck();  // the duck takes the hint when it is made
}

void PondScene::rebuildLookButton() {
  delete lookButton_;
  lookButton_ = new LookButton(look_.night, this);
  lookButton_->move(36, 10);
  // A child added to a parent that is already on screen stays hidden until it is shown.
  lookButton_->show();
  // A click only tells the model; the scene itself changes when setLook is called.
  connect(lookButton_, &QAbstractButton::clicked, this,
          [this] { m_.setPanelLook(look_.night ? QStringLiteral("day") : QStringLiteral("night")); });
}

// Gives the duck's bottom centre relative to the middle of the scene's bottom edge. An icon of 16
// rows, or another duck of 36, has no lift and ends 4 below the water line; each row beyond that
// lowers it by one sprite pixel.
QPointF PondScene::duckOffset(const std::string& kind) {
  const duck::Duck& chosen = duck::petDuck(kind);
  const double rows = static_cast<double>(chosen.idle.size());
  const double lift = chosen.icon ? chosen.px * (rows - 16) : chosen.px * (rows - 36);
  return QPointF(64, lift + 4 - depth);
}

void PondScene::placeDuck() {
  if (!m_.panelOpen() || !makeDuck_) {
    // Hidden, not deleted, so the same duck returns when the panel opens again.
    if (duck_ != nullptr) duck_->hide();
    return;
  }
  if (duck_ == nullptr) {
    duck_ = makeDuck_(this, DuckSetup{look_.night, hint_, look_.night});
    // The factory may decline; the next call then tries again.
    if (duck_ == nullptr) return;
    duck_->installEventFilter(this);
  }
  const QSize box = duck_->sizeHint().isValid() ? duck_->sizeHint() : duck_->size();
  duck_->resize(box);
  const QPointF offset = duckOffset(m_.pet().toStdString());
  const QPointF bottomCentre(width() / 2.0 + offset.x(), sceneHeight + offset.y());
  // In a scene 360 wide the bottom centre is at x 244, so a box 100 wide starts at 194.
  duck_->move(QPointF(bottomCentre.x() - box.width() / 2.0, bottomCentre.y() - box.height()).toPoint());
  duck_->show();
  // A newly made duck is stacked on top of its siblings, so the button is lifted again to stay
  // visible and clickable where they overlap.
  lookButton_->raise();
}

void PondScene::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeDuck();
}

bool PondScene::eventFilter(QObject* watched, QEvent* event) {
  // A single click on the duck quacks, then reads the current tab.
  if (watched == duck_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_.panelOpen()) {
    playQuack();
    runScript({QStringLiteral("read")});
    // The release is consumed here and does not reach the duck widget.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void PondScene::draw(QPainter& painter, const QSizeF& size, Look look, double t) {
  const PixelPainting pixels(painter);
  const auto cols = wholePart(size.width() / u);
  const auto g = wholePart((size.height() - depth) / u);
  // One column more than fits whole, so a part column at the right edge is painted too: 100.5
  // cells give cols 100 and n 101.
  const auto n = cols + 1;
  const double wide = u * static_cast<double>(n);
  auto unit = [&painter](double c, double r, double w, double h, const QColor& colour) {
    painter.fillRect(QRectF(u * c, u * r, u * w, u * h), colour);
  };
  const auto gd = static_cast<double>(g);
  painter.fillRect(QRectF(0, u * (gd - 3), wide, 9), look.grass());
  painter.fillRect(QRectF(0, u * (gd - 1), wide, 3), look.grassDark());
  for (std::int64_t c = 0; c <= cols; ++c) {
    // Puts tufts one cell above the grass in three columns of every 19: 5, 6, 13, then 24, 25, 32.
    const auto m = c % 19;
    if (m == 5 || m == 6 || m == 13) unit(static_cast<double>(c), gd - 4, 1, 1, look.grass());
  }
  // Pairs of column and height; the last two count from the right edge and move with it when the
  // scene is resized.
  const std::array<std::pair<std::int64_t, double>, 5> reeds = {
      {{3, 8}, {5, 11}, {7, 7}, {cols - 5, 9}, {cols - 3, 6}}};
  for (const auto& [column, tall] : reeds) {
    const auto c = static_cast<double>(column);
    unit(c, gd - 3 - tall, 1, tall, look.grassDark());
    // The head starts one cell below the tip: for a height of 8 the stem fills rows gd-11 to gd-4
    // and the head rows gd-10 to gd-8.
    unit(c, gd - 2 - tall, 1, 3, look.reed());
  }
  painter.fillRect(QRectF(0, u * gd, wide, depth), look.water());
  painter.fillRect(QRectF(0, u * gd, wide, 3), look.foam());
  // One step per 0.6 seconds matches the clock's 600 ms interval, so a tick moves the ripples by
  // about one cell.
  const std::int64_t k = wholePart(t / 0.6);
  // Moves right and repeats every 23 columns: at k 25 the shift is 2, giving -21, 2, 25 and so on.
  // Starting a period early lets ripples enter from beyond the left edge.
  for (std::int64_t s = -23; s < n + 23; s += 23)
    unit(static_cast<double>(s + positiveModulo(k, 23)), gd + 5, 4, 1, look.ripple());
  // The lower row moves left with a period of 29: at k 30 the ripples stand at -18, 11, 40. The
  // unequal periods keep the two rows from moving in lockstep.
  for (std::int64_t s = -29; s < n + 29; s += 29)
    unit(static_cast<double>(s + 12 - positiveModulo(k, 29)), gd + 9, 3, 1, look.ripple());
}

void PondScene::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double t = clock_.t();
  fade_.paint(painter, size(), look_, [&](QPainter& p, Look look) { draw(p, size(), look, t); });
}

}  // namespace corvane::ui
