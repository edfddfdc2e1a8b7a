#include "app/panel/PetView.hpp"

#include <QBackingStore>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/ui/Fonts.hpp"
#include "app/ui/Look.hpp"
#include "app/ui/Shapes.hpp"
#include "platform/core/Clock.hpp"
#include "platform/desktop/WindowPixels.hpp"

namespace corvane::panel {

namespace {

constexpr double boxTop = PetView::viewHeight - PetView::boxHeight;
constexpr double duckBase = 104;  // the frame's bottom row sits on this line of the duck box
constexpr double bubbleSpacing = 6;
constexpr double quackSeconds = 0.3;

bool waterLetter(char letter) { return letter == 'B' || letter == 'b' || letter == 'f' || letter == 'w'; }

// Every sine of the picture (the bob at 6, 2.4 and 1.2 radians a second, the glints at 1.4 and
// 1.1) turns a whole number of times in 20 pi seconds, so the time can be taken modulo that
// period. The clock counts seconds since 2001, and the sine of so large an argument takes the C
// library's slow reduction path; of the reduced time it takes the fast one.
constexpr double sinePeriod = 20 * std::numbers::pi;
double sinePhase(double t) { return std::fmod(t, sinePeriod); }

// The sprite palette of a look as a table by letter: `painted` tells which letters have a colour.
struct LetterColours {
  std::array<bool, 256> painted{};
  std::array<QColor, 256> colour{};
  bool has(char letter) const { return painted[static_cast<unsigned char>(letter)]; }
  // A letter painted in the water layer, and one painted in the duck layer.
  bool water(char letter) const { return waterLetter(letter) && has(letter); }
  bool duck(char letter) const { return !waterLetter(letter) && has(letter); }
  const QColor& of(char letter) const { return colour[static_cast<unsigned char>(letter)]; }
};

const LetterColours& letterColours(bool night) {
  auto build = [](bool nightLook) {
    LetterColours table;
    for (const auto& [letter, colour] : ui::Look{nightLook}.sprites()) {
      table.painted[static_cast<unsigned char>(letter)] = true;
      table.colour[static_cast<unsigned char>(letter)] = colour;
    }
    return table;
  };
  static const LetterColours day = build(false);
  static const LetterColours nightTable = build(true);
  return night ? nightTable : day;
}

// The faint outline around the duck's cells: white at 28 % opacity.
QColor rimColour() { return QColor(255, 255, 255, static_cast<int>(std::lround(0.28 * 255))); }

std::size_t columnsOf(const duck::Grid& grid) { return grid.empty() ? 0 : grid.front().size(); }

// The letter at (row, column), '.' outside the frame or past the end of a short row.
char letterAt(const duck::Grid& grid, long row, long column) {
  if (row < 0 || column < 0 || row >= static_cast<long>(grid.size())) return '.';
  const std::string& line = grid[static_cast<std::size_t>(row)];
  return column < static_cast<long>(line.size()) ? line[static_cast<std::size_t>(column)] : '.';
}

// The y of the top painted row of `frame` inside the duck box.
double topOfFrame(const duck::Duck& duck, const duck::Grid& frame) {
  const auto& palette = duck::quibPalette();
  const double rows = static_cast<double>(frame.size());
  for (std::size_t row = 0; row < frame.size(); ++row)
    for (char letter : frame[row])
      if (palette.count(letter) != 0) return duckBase - duck.px * (rows - static_cast<double>(row));
  return duckBase - duck.px * rows;
}

}  // namespace

PetView::PetView(QWidget* parent) : PetView(app::Model::shared(), false, std::nullopt, true, parent) {}

PetView::PetView(app::Model& m, bool night, std::optional<QString> hint, bool rim, QWidget* parent)
    : QWidget(parent),
      m_(m),
      night_(night),
      hint_(std::move(hint)),
      rim_(rim),
      swim_(SwimTask::Moves{
          [this](double x, double seconds) {
            ui::easeTo(swimX_, x, seconds, ui::Easing::easeInOut);
            next_.reset();
            ticker_.kick();
          },
          [this](bool right) {
            ui::easeTo(face_, right ? 1 : 0, SwimTask::turnSeconds, ui::Easing::easeInOut);
            next_.reset();
            ticker_.kick();
          },
          [this](bool right) {
            pondRight_ = right;
            next_.reset();
            update();
          },
          [this] { return swimX_.target(); },
          [this] { return swimRange(chosenDuck().px); },
      }),
      ticker_(this) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  setFixedSize(viewWidth, viewHeight);
  ticker_.watch(&swimX_);
  ticker_.watch(&face_);
  ticker_.watch(&scale_);
  connect(&frames_, &app::GridTimer::timeout, this, &PetView::tick);
  connect(&m_, &app::Model::changed, this, &PetView::modelChanged);
  modelChanged();
}

PetView::~PetView() {
  // The pixels live on the application's X connection: once the application has gone, so has
  // the connection, and with it the server's side of them.
  if (QGuiApplication::instance() == nullptr) static_cast<void>(pixels_.release());
}

const duck::Duck& PetView::chosenDuck() const {
  // Looked up again only when the kind changes: the frame asks for it several times.
  const QString kind = m_.pet();
  if (!chosenDuck_ || kind != chosenKind_) {
    chosenKind_ = kind;
    chosenDuck_ = &duck::petDuck(kind.toStdString());
  }
  return *chosenDuck_;
}

QString PetView::mood() const {
  const bool talking = m_.talking().has_value();
  if (talking && m_.audible()) return QStringLiteral("talking");
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(platform::currentClock().wallNow());
  // A quack stamped in the future counts as well.
  if (std::chrono::duration<double>(now - m_.quackAt()).count() < quackSeconds) return QStringLiteral("quack");
  if (m_.loading()) return QStringLiteral("loading");
  if (m_.thinking() || talking) return QStringLiteral("thinking");
  if (m_.autoRead() || hover_ || hint_) return QStringLiteral("idle");
  return QStringLiteral("sleepy");
}

std::optional<QString> PetView::caption() const { return captionIn(mood()); }

std::optional<QString> PetView::captionIn(const QString& now) const {
  if (now == QLatin1String("talking")) return m_.talking();
  if (now == QLatin1String("thinking")) return QStringLiteral("thinking…");
  if (now == QLatin1String("loading")) return QStringLiteral("getting ready…");
  if (now == QLatin1String("sleepy")) return QStringLiteral("z z z");
  if (hover_) return QStringLiteral("click: read this tab");
  return hint_;
}

std::chrono::nanoseconds PetView::redrawInterval() const { return redrawIntervalIn(mood()); }

std::chrono::nanoseconds PetView::redrawIntervalIn(const QString& now) {
  const std::chrono::nanoseconds second = std::chrono::seconds(1);
  if (now == QLatin1String("talking") || now == QLatin1String("quack")) return second / 30;
  if (now == QLatin1String("sleepy")) return second / 3;
  return second / 6;
}

void PetView::modelChanged() {
  const QString now = mood();
  const bool swimmingNow = now == QLatin1String("talking");
  if (swimmingNow != wasSwimming_) {
    wasSwimming_ = swimmingNow;
    swim_.restart(swimmingNow, ui::animationNow());
  }
  // Frames only while the duck is on screen; the swim catches up when it shows again. Shots passed
  // over for a still picture are taken again: the picture may move from now on.
  if (isVisible()) {
    frames_.start(redrawIntervalIn(now));
    frames_.resumeBeat();
  }
  updateIfChanged();
}

void PetView::updateIfChanged() {
  Signature now = signature(ui::referenceSeconds());
  const bool outlineMoved = !shape_ || now.shape != *shape_;
  if (outlineMoved) {
    shape_ = now.shape;
    lastOutline_ = outlineText(*shape_);
    if (shapeChanged_) shapeChanged_();
  }
  if (!painted_ || now != *painted_) {
    // In the duck's own window a frame that keeps the duck on whole pixels is filled straight into
    // the window where it differs from the one on screen. Elsewhere, a frame with the outline of
    // the one on screen is painted at once, which spares a trip through the event loop, and only
    // where it can differ from it (on still water, a few glints and the eyes): the rest of the
    // window is neither cleared, drawn nor sent to the display again. One whose outline moved is
    // painted whole from the event loop, after the duck window's cut has followed it.
    const bool sameOutline = !outlineMoved && painted_ && now.shape == painted_->shape && isVisible();
    bool shown = painted_ && fillDirect(*painted_, now);
    QRegion changed;
    if (!shown && sameOutline) {
      changed = changedPixels(*painted_, now);
      shown = changed.isEmpty();
    }
    if (shown) {
      painted_ = std::move(now);
      next_.reset();
    } else if (sameOutline) {
      next_ = std::move(now);
      repaint(changed);
    } else {
      next_ = std::move(now);
      update();
    }
  } else {
    next_.reset();
  }
}

double PetView::bob(const QString& mood, double t) {
  const double rate = mood == QLatin1String("talking") ? 6 : mood == QLatin1String("sleepy") ? 1.2 : 2.4;
  return std::sin(rate * sinePhase(t)) > 0.3 ? 1 : 0;
}

std::vector<std::pair<long, long>> PetView::glints(const duck::Grid& frame, double t) const {
  // Under the water's surface in each column, travelling the same way on screen whether or not
  // the water is mirrored.
  std::vector<std::pair<long, long>> cells;
  const double phase = sinePhase(t);
  const auto columns = static_cast<long>(columnsOf(frame));
  const auto rows = static_cast<long>(frame.size());
  // The cell that can glint in each column (-1: none) follows from the frame alone, which stays
  // the same from tick to tick most of the time: it is worked out again only for another frame.
  if (glintFrame_ != frame) {
    glintFrame_ = frame;
    glintRows_.assign(static_cast<std::size_t>(columns), -1);
    for (long c = 0; c < columns; ++c) {
      for (long r = 0; r < rows; ++r) {
        const char letter = letterAt(frame, r, c);
        if (letter != 'B' && letter != 'b' && letter != 'w') continue;
        if (r + 1 < rows && letterAt(frame, r + 1, c) == 'B') glintRows_[static_cast<std::size_t>(c)] = r + 1;
        break;
      }
    }
  }
  for (long c = 0; c < columns; ++c) {
    const long row = glintRows_[static_cast<std::size_t>(c)];
    if (row < 0) continue;
    const double k = static_cast<double>(pondRight_ ? columns - 1 - c : c);
    if (std::sin(0.45 * k - 1.4 * phase) + 0.6 * std::sin(1.1 * phase + 0.8 * k) > 0.95) cells.emplace_back(row, c);
  }
  return cells;
}

PetView::Signature PetView::signature(double t) const {
  Signature out;
  out.shape.mood = mood();
  out.shape.caption = captionIn(out.shape.mood);
  out.shape.pet = m_.pet();
  out.shape.bob = bob(out.shape.mood, t);
  out.shape.swimX = shownSwimX();
  out.shape.scale = shownScale();
  out.shape.turn = shownTurn();
  out.shape.pondRight = pondRight_;
  const duck::Duck& duck = chosenDuck();
  out.frame = duck::duckGrid(duck, out.shape.mood.toStdString(), t, hover_);
  // The bubble rides on the frame without the look towards the viewer, which is this frame
  // unless the pointer is over the duck.
  out.shape.duckTop = hover_ ? duckTop(duck, t) : topOfFrame(duck, out.frame);
  // The outline knows only which cells are painted: a blink recolours the eyes, nothing more.
  const LetterColours& colours = letterColours(night_);
  out.shape.painted = out.frame;
  for (std::string& row : out.shape.painted)
    for (char& letter : row) letter = colours.has(letter) ? '#' : '.';
  out.glints = glints(out.frame, t);
  return out;
}

QString PetView::frameSignature(double t) const {
  const Signature parts = signature(t);
  const Outline& o = parts.shape;
  QString out = o.mood + u'|' + o.caption.value_or(QStringLiteral("-")) + u'|' + o.pet + u'|';
  out += QString::number(o.bob) + u'|' + QString::number(o.swimX) + u'|' + QString::number(o.scale) + u'|' +
         QString::number(o.turn) + u'|' + QString::number(o.pondRight) + u'|';
  for (const std::string& row : parts.frame) out += QString::fromStdString(row) + u'/';
  for (const auto& [row, column] : parts.glints) out += QString::number(row) + u',' + QString::number(column) + u';';
  return out;
}

QString PetView::outlineSignature(double t) const { return outlineText(signature(t).shape); }

QString PetView::outlineText(const Outline& o) const {
  QString out = o.mood + u'|' + o.caption.value_or(QStringLiteral("-")) + u'|' + o.pet + u'|';
  out += QString::number(o.bob) + u'|' + QString::number(o.swimX) + u'|' + QString::number(o.scale) + u'|' +
         QString::number(o.turn) + u'|' + QString::number(o.pondRight) + u'|' + QString::number(rim_) + u'|' +
         QString::number(night_) + u'|' + QString::number(o.duckTop) + u'|';
  for (const std::string& row : o.painted) out += QString::fromStdString(row) + u'/';
  return out;
}

void PetView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tick();
}

void PetView::setDirectFrames(bool on) {
  directFrames_ = on;
  if (!on) {
    pixels_.reset();
    pixelsFor_ = 0;
  }
}

std::optional<std::vector<PetView::CellFill>> PetView::directFills(const Signature& before,
                                                                   const Signature& now) const {
  const Outline& was = before.shape;
  const Outline& is = now.shape;
  const duck::Grid& frame = now.frame;
  const auto columns = static_cast<long>(columnsOf(frame));
  const auto rows = static_cast<long>(frame.size());
  // One placement and one bubble: only the bob, the letters and the glints may differ.
  if (was.pet != is.pet || was.caption != is.caption || was.duckTop != is.duckTop || was.swimX != is.swimX ||
      was.scale != is.scale || was.turn != is.turn || was.pondRight != is.pondRight ||
      before.frame.size() != frame.size() || static_cast<long>(columnsOf(before.frame)) != columns)
    return std::nullopt;
  const double px = chosenDuck().px;
  const double x0 = (viewWidth - px * static_cast<double>(columns)) * 0.5;
  const double y0 = duckBase - px * static_cast<double>(rows);
  // On whole pixels every cell covers exactly the pixels a fill of its square covers, whatever
  // the rounding of the painter, and the cells of both layers fall on one grid: column j of the
  // grid is the frame's column j, or columns - 1 - j in a mirrored layer; row i is the frame's
  // row i in the water and i - bob in the duck layer.
  auto whole = [](double v) { return v == std::floor(v); };
  if (!whole(px) || px < 1 || !whole(x0) || !whole(y0) || !whole(is.swimX) || !whole(was.bob) || !whole(is.bob) ||
      is.scale != 1 || (is.turn != 0 && is.turn != 1))
    return std::nullopt;
  const LetterColours& colours = letterColours(night_);
  const QRgb rim = qPremultiply(rimColour().rgba());
  // What the paint leaves on square (i, j) of the grid for a frame: the water layer's cell (glint
  // or water) over the duck layer's (its own colour, else the rim where it touches the duck), over
  // a cleared window; none for a water colour that would blend with what lies under it.
  auto shownAt = [&](const Signature& shown, long i, long j) -> std::optional<QRgb> {
    const duck::Grid& letters = shown.frame;
    const long waterColumn = shown.shape.pondRight ? columns - 1 - j : j;
    const bool glint =
        std::find(shown.glints.begin(), shown.glints.end(), std::pair(i, waterColumn)) != shown.glints.end();
    const char water = letterAt(letters, i, waterColumn);
    if (glint || colours.water(water)) {
      const QColor& colour = colours.of(glint ? 'b' : water);
      if (colour.alpha() != 255) return std::nullopt;
      return colour.rgba();
    }
    const long r = i - static_cast<long>(shown.shape.bob);
    const long c = shown.shape.turn == 1 ? columns - 1 - j : j;
    auto isDuck = [&](long row, long column) { return colours.duck(letterAt(letters, row, column)); };
    if (isDuck(r, c)) return qPremultiply(colours.of(letterAt(letters, r, c)).rgba());
    const bool rimmed = rim_ && r >= -1 && r <= rows && c >= -1 && c <= columns &&
                        (isDuck(r, c + 1) || isDuck(r, c - 1) || isDuck(r + 1, c) || isDuck(r - 1, c));
    return rimmed ? rim : QRgb(0);
  };
  // The bubble is antialiased: a changed square must keep a pixel clear of it.
  std::optional<QRect> bubble;
  if (is.caption) bubble = bubbleRectAt(is.caption, is.duckTop).toAlignedRect().adjusted(-1, -1, 1, 1);
  const int cell = static_cast<int>(px);
  const int left = static_cast<int>(x0 + is.swimX);
  const int top = static_cast<int>(boxTop + y0);
  std::vector<CellFill> fills;
  // Every square a layer can paint: the frame, its rim's ring and the row a bob moves it down.
  for (long i = -1; i <= rows + 1; ++i)
    for (long j = -1; j <= columns; ++j) {
      const auto old = shownAt(before, i, j);
      const auto colour = shownAt(now, i, j);
      if (!old || !colour) return std::nullopt;
      if (*old == *colour) continue;
      const QRect square = QRect(left + cell * static_cast<int>(j), top + cell * static_cast<int>(i), cell, cell) & rect();
      if (square.isEmpty()) continue;
      if (bubble && bubble->intersects(square)) return std::nullopt;
      fills.push_back({square, *colour});
    }
  return fills;
}

QImage* PetView::windowStore() const {
  // The toolkit's own copy of the window, when it is a premultiplied ARGB picture at one device
  // pixel a point, of the whole window.
  QPaintDevice* device = windowDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied || image->devicePixelRatio() != 1.0 ||
      !image->rect().contains(QRect(QPoint(), window()->size())))
    return nullptr;
  return image;
}

QPaintDevice* PetView::windowDevice() const {
  // The toolkit sizes its copy of the window at the first paint, and the platform makes its
  // pixels then: an empty size means there are none to ask about.
  QBackingStore* store = window()->backingStore();
  if (store == nullptr || store->size().isEmpty()) return nullptr;
  return store->paintDevice();
}

bool PetView::fillDirect(const Signature& before, const Signature& now) {
  if (!directFrames_ || !isVisible()) return false;
  QWidget* top = window();
  QWindow* handle = top->windowHandle();
  const WId id = top->internalWinId();
  if (handle == nullptr || id == 0 || handle->devicePixelRatio() != 1.0) return false;
  QImage* store = windowStore();
  if (store == nullptr) return false;
  const auto fills = directFills(before, now);
  if (!fills) return false;
  if (fills->empty()) return true;  // nothing on screen changes
  if (id != pixelsFor_) {
    // Looked at once per window: the toolkit's own X connection (the fills follow its drawing in
    // order), and whether the window's pixels take premultiplied colours as they are.
    pixels_.reset();
    pixelsFor_ = id;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr)
      pixels_ = platform::desktop::WindowPixels::open(x11->connection(), static_cast<std::uint32_t>(id));
  }
  if (!pixels_) return false;
  const QPoint at = mapTo(top, QPoint());
  // The toolkit's copy first, written in place (its pixels are not shared with another picture),
  // so that what it shows again on an expose, or where a cut of the window grows, is this frame.
  std::vector<std::pair<QRgb, std::vector<platform::desktop::WindowPixels::Rectangle>>> byColour;
  for (const CellFill& fill : *fills) {
    const QRect r = fill.pixels.translated(at) & store->rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(const_cast<uchar*>(store->constScanLine(y)));
      std::fill(line + r.left(), line + r.left() + r.width(), fill.colour);
    }
    // Then the window itself, one request per colour.
    auto found = std::find_if(byColour.begin(), byColour.end(), [&](const auto& entry) { return entry.first == fill.colour; });
    if (found == byColour.end()) found = byColour.insert(byColour.end(), {fill.colour, {}});
    found->second.push_back({r.x(), r.y(), r.width(), r.height()});
  }
  bool filled = true;
  for (const auto& [colour, rectangles] : byColour) filled = filled && pixels_->fill(colour, rectangles);
  pixels_->flush();
  // A refused fill leaves the window behind its copy: the caller paints the frame.
  if (filled) ++directFramesShown_;
  return filled;
}

void PetView::hideEvent(QHideEvent* event) {
  frames_.stop();
  next_.reset();
  QWidget::hideEvent(event);
}

void PetView::tick() {
  swim_.advance(ui::animationNow());
  // The mood can change without a model change (a quack runs out): keep the swim and the rate in
  // step with it.
  modelChanged();
  skipStillFrames();
}

void PetView::skipStillFrames() {
  // Only a picture that follows the clock alone can be foreseen: no swim step waiting, nothing
  // easing. It is compared with the frame due on screen (painted, or to be painted next).
  const auto now = ui::animationNow();
  if (!frames_.isActive() || swim_.busy() || (!painted_ && !next_)) return;
  if (!swimX_.settledAt(now) || !face_.settledAt(now) || !scale_.settledAt(now)) return;
  const auto steadyNow = std::chrono::steady_clock::now();
  const double seconds = ui::referenceSeconds();
  auto instant = frames_.nextShot();
  // A second ahead at most: the timer looks again then.
  const int lookahead = static_cast<int>(std::chrono::seconds(1) / frames_.interval());
  for (int shot = 0; shot < lookahead; ++shot) {
    const double t = seconds + std::chrono::duration<double>(instant - steadyNow).count();
    if (signature(t) != (next_ ? *next_ : *painted_)) break;
    instant += frames_.interval();
  }
  frames_.deferTo(instant);
}

void PetView::setHover(bool hover) {
  if (hover == hover_) return;
  hover_ = hover;
  setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
  ui::springTo(scale_, hover ? hoverScale : 1.0, ui::SpringCurve{0.25, 1.0});
  ticker_.kick();
  modelChanged();
}

double PetView::shownSwimX() const { return swimX_.valueAt(ui::animationNow()); }
double PetView::shownScale() const { return scale_.valueAt(ui::animationNow()); }
double PetView::shownTurn() const { return face_.valueAt(ui::animationNow()); }

QRectF PetView::duckBox() { return QRectF(0, boxTop, viewWidth, boxHeight); }

QFont PetView::captionFont() const { return ui::systemFont(11, QFont::DemiBold); }

double PetView::duckTop(const duck::Duck& duck, double t) const {
  return topOfFrame(duck, duck::duckGrid(duck, mood().toStdString(), t));
}

QRectF PetView::bubbleRect(double t) const { return bubbleRectAt(caption(), duckTop(chosenDuck(), t)); }

QRectF PetView::bubbleRectAt(const std::optional<QString>& caption, double duckTop) const {
  const QString text = caption.value_or(QStringLiteral(" "));
  // Measuring a text shapes it: the size of the caption shown last is kept.
  if (!measured_ || measured_->first != text) {
    const QFontMetricsF metrics(captionFont());
    measured_.emplace(text, QSizeF(metrics.horizontalAdvance(text), metrics.height()));
  }
  const double w = measured_->second.width() + 18;
  const double h = measured_->second.height() + 8;
  // The bubble and the duck box stand in a column at the bottom of the view; the bubble is then
  // moved down to ride just above the duck's head.
  const double top = viewHeight - boxHeight - bubbleSpacing - h;
  return QRectF((viewWidth - w) / 2, top + duckTop, w, h);
}

void PetView::draw(QPainter& painter, double t, bool water) const { drawLayer(painter, signature(t), water); }

void PetView::drawLayer(QPainter& painter, const Signature& shown, bool water,
                        const std::optional<QRectF>& area) const {
  const double px = chosenDuck().px;
  const duck::Grid& frame = shown.frame;
  const LetterColours& colours = letterColours(night_);
  const auto columns = static_cast<long>(columnsOf(frame));
  const auto rows = static_cast<long>(frame.size());
  const double x0 = (viewWidth - px * static_cast<double>(columns)) * 0.5;
  const double y0 = duckBase - px * static_cast<double>(rows);
  const double lift = water ? 0 : shown.shape.bob;
  // The cells looked at: the frame with its ring, or only those that can reach `area`, with a
  // cell to spare on each side. Runs cut at the span's edges cover the same pixels.
  long rowFrom = -1, rowTo = rows, columnFrom = -1, columnTo = columns;
  if (area) {
    // Clamped as doubles: an edge-on duck's area reaches far beyond the frame.
    auto cellIndex = [](double at, long low, long high) {
      return static_cast<long>(std::clamp(at, static_cast<double>(low), static_cast<double>(high)));
    };
    rowFrom = cellIndex(std::floor((area->top() - y0) / px - lift) - 1, -1, rows);
    rowTo = cellIndex(std::ceil((area->bottom() - y0) / px - lift) + 1, -1, rows);
    columnFrom = cellIndex(std::floor((area->left() - x0) / px) - 1, -1, columns);
    columnTo = cellIndex(std::ceil((area->right() - x0) / px) + 1, -1, columns);
  }
  const long firstRow = std::max(rowFrom, 0L), lastRow = std::min(rowTo, rows - 1);
  const long firstColumn = std::max(columnFrom, 0L), lastColumn = std::min(columnTo, columns - 1);
  // Cells come in row order and are filled in runs: neighbours of one colour on a row as one
  // rectangle, which covers the same pixels as the cells one by one (the cells abut without
  // overlapping, and the edges are the same sums), for a fraction of the fills.
  long runRow = 0, runStart = 0, runEnd = 0;
  const QColor* runColour = nullptr;  // the colours live in tables or here until the last flush
  auto flush = [&] {
    if (runColour == nullptr) return;
    const double top = y0 + px * (static_cast<double>(runRow) + lift);
    painter.fillRect(QRectF(QPointF(x0 + px * static_cast<double>(runStart), top),
                            QPointF(x0 + px * static_cast<double>(runEnd), top + px)),
                     *runColour);
    runColour = nullptr;
  };
  auto cell = [&](long row, long column, const QColor& colour) {
    if (runColour != nullptr && row == runRow && column == runEnd && (&colour == runColour || colour == *runColour)) {
      ++runEnd;
      return;
    }
    flush();
    runRow = row;
    runStart = column;
    runEnd = column + 1;
    runColour = &colour;
  };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  if (water) {
    for (long r = firstRow; r <= lastRow; ++r)
      for (long c = firstColumn; c <= lastColumn; ++c) {
        const char letter = letterAt(frame, r, c);
        if (colours.water(letter)) cell(r, c, colours.of(letter));
      }
    const QColor& glint = colours.of('b');
    flush();
    for (const auto& [row, column] : shown.glints)
      if (row >= rowFrom && row <= rowTo && column >= columnFrom && column <= columnTo) cell(row, column, glint);
  } else {
    // Which positions hold a duck letter, with a ring of empty positions around the frame.
    const long ringColumns = columns + 2;
    std::vector<char> duckAt(static_cast<std::size_t>((rows + 2) * ringColumns), 0);
    auto isDuck = [&](long r, long c) { return duckAt[static_cast<std::size_t>((r + 1) * ringColumns + c + 1)] != 0; };
    // Filled where the cells looked at and their neighbours ask.
    for (long r = std::max(rowFrom - 1, 0L); r <= std::min(rowTo + 1, rows - 1); ++r)
      for (long c = std::max(columnFrom - 1, 0L); c <= std::min(columnTo + 1, columns - 1); ++c) {
        const char letter = letterAt(frame, r, c);
        duckAt[static_cast<std::size_t>((r + 1) * ringColumns + c + 1)] = colours.duck(letter);
      }
    const QColor outline = rimColour();
    if (rim_) {
      for (long r = rowFrom; r <= rowTo; ++r)
        for (long c = columnFrom; c <= columnTo; ++c) {
          if (isDuck(r, c)) continue;
          const bool beside = (c + 1 <= columns && isDuck(r, c + 1)) || (c - 1 >= -1 && isDuck(r, c - 1)) ||
                              (r + 1 <= rows && isDuck(r + 1, c)) || (r - 1 >= -1 && isDuck(r - 1, c));
          if (beside) cell(r, c, outline);
        }
      flush();
    }
    for (long r = firstRow; r <= lastRow; ++r)
      for (long c = firstColumn; c <= lastColumn; ++c)
        if (isDuck(r, c)) cell(r, c, colours.of(letterAt(frame, r, c)));
  }
  flush();
  painter.restore();
}

QRegion PetView::changedPixels(const Signature& before, const Signature& now) const {
  const QRegion whole(rect());
  const duck::Grid& frame = now.frame;
  const auto columns = static_cast<long>(columnsOf(frame));
  const auto rows = static_cast<long>(frame.size());
  if (before.shape != now.shape || before.frame.size() != frame.size() ||
      static_cast<long>(columnsOf(before.frame)) != columns)
    return whole;
  const LetterColours& colours = letterColours(night_);
  const double px = chosenDuck().px;
  const double x0 = (viewWidth - px * static_cast<double>(columns)) * 0.5;
  const double y0 = duckBase - px * static_cast<double>(rows);
  // The changed cells of each layer, as the rectangle (in the duck box) that holds them.
  QRectF duckCells, waterCells;
  auto add = [&](long row, long column, bool water) {
    const double top = y0 + px * (static_cast<double>(row) + (water ? 0 : now.shape.bob));
    const QRectF cell(QPointF(x0 + px * static_cast<double>(column), top),
                      QPointF(x0 + px * static_cast<double>(column + 1), top + px));
    QRectF& cells = water ? waterCells : duckCells;
    cells = cells.isNull() ? cell : cells.united(cell);
  };
  for (long r = 0; r < rows; ++r) {
    const std::string& was = before.frame[static_cast<std::size_t>(r)];
    const std::string& is = frame[static_cast<std::size_t>(r)];
    if (was == is) continue;
    for (long c = 0; c < columns; ++c) {
      const char wasLetter = letterAt(before.frame, r, c);
      const char isLetter = letterAt(frame, r, c);
      if (wasLetter == isLetter) continue;
      // The rim rings the duck's cells: a cell that joins or leaves the duck moves it.
      if (colours.duck(wasLetter) != colours.duck(isLetter)) return whole;
      if (colours.duck(isLetter)) add(r, c, false);
      if (colours.water(wasLetter) || colours.water(isLetter)) add(r, c, true);
    }
  }
  auto addMissing = [&](const std::vector<std::pair<long, long>>& from, const std::vector<std::pair<long, long>>& in) {
    for (const auto& glint : from)
      if (std::find(in.begin(), in.end(), glint) == in.end()) add(glint.first, glint.second, true);
  };
  addMissing(before.glints, now.glints);
  addMissing(now.glints, before.glints);
  // On the layers' transforms. A pixel more on each side: the fills are not antialiased, but a
  // scaled or shifted edge may round either way.
  QRegion changed;
  if (!duckCells.isNull())
    changed += layerTransform(now.shape, false).mapRect(duckCells).toAlignedRect().adjusted(-1, -1, 1, 1);
  if (!waterCells.isNull())
    changed += layerTransform(now.shape, true).mapRect(waterCells).toAlignedRect().adjusted(-1, -1, 1, 1);
  return changed & whole;
}

void PetView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // A paint into the window's backing store shows the frame due and makes it the one on screen; a
  // rendering elsewhere (a grab, the window's cut) draws the frame due and leaves both alone.
  QPaintDevice* device = windowDevice();
  const bool toWindow = device != nullptr && redirected(nullptr) == device;
  const bool whole = event->rect().contains(rect());
  std::optional<Signature> elsewhere;  // worked out for a rendering elsewhere with no frame due
  if (!toWindow) {
    if (!next_) elsewhere = signature(ui::referenceSeconds());
  } else if (next_) {
    painted_ = std::move(next_);
    next_.reset();
  } else {
    painted_ = signature(ui::referenceSeconds());
  }
  const Signature& frame = toWindow ? *painted_ : next_ ? *next_ : *elsewhere;
  const Outline& shown = frame.shape;
  const auto& caption = shown.caption;

  // The bubble.
  const QRectF bubble = bubbleRectAt(caption, shown.duckTop);
  if (caption) {
    painter.setRenderHint(QPainter::Antialiasing);
    ui::fillRounded(painter, bubble, bubble.height() / 2, QColor(0, 0, 0, static_cast<int>(std::lround(0.78 * 255))));
    painter.setFont(captionFont());
    painter.setPen(Qt::white);
    painter.drawText(bubble, Qt::AlignCenter, *caption);
  }

  // A paint of part of the view (a frame's changed cells) looks only at the cells that reach it.
  for (const bool water : {false, true}) {
    const QTransform transform = layerTransform(shown, water);
    painter.setTransform(transform);
    std::optional<QRectF> area;
    bool invertible = false;
    const QTransform back = transform.inverted(&invertible);
    if (!whole && invertible) area = back.mapRect(QRectF(event->rect()));
    drawLayer(painter, frame, water, area);
  }
}

QTransform PetView::layerTransform(const Outline& shown, bool water) {
  // The duck box: moved by the swim, scaled about its bottom centre under the pointer.
  const QRectF box = duckBox();
  const double scale = shown.scale;
  QTransform boxTransform;
  boxTransform.translate(box.center().x() + shown.swimX, box.bottom());
  boxTransform.scale(scale, scale);
  boxTransform.translate(-box.width() / 2, -box.height());

  // The duck turns about the box's vertical middle line (seen edge-on half way through a turn);
  // the water is mirrored about it while the pond faces right.
  QTransform turn;
  turn.translate(box.width() / 2, 0);
  turn.scale(water ? (shown.pondRight ? -1 : 1) : std::cos(std::numbers::pi * shown.turn), 1);
  turn.translate(-box.width() / 2, 0);
  return turn * boxTransform;
}

void PetView::mouseMoveEvent(QMouseEvent* event) {
  setHover(duckBox().translated(shownSwimX(), 0).contains(event->position()));
  event->ignore();
}

void PetView::leaveEvent(QEvent* event) {
  setHover(false);
  QWidget::leaveEvent(event);
}

}  // namespace corvane::panel
