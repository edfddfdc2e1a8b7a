#include "app/ui/Controls.hpp"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/Model.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/Shapes.hpp"

namespace corvane::ui {

FrameTicker::FrameTicker(QWidget* widget) : widget_(widget) {
  timer_.setInterval(1000 / 60);
  QObject::connect(&timer_, &QTimer::timeout, widget, [this] {
    widget_->update();
    const auto now = animationNow();
    if (std::all_of(values_.begin(), values_.end(), [&](const AnimatedValue* v) { return v->settledAt(now); }))
      timer_.stop();
  });
}

void FrameTicker::kick() {
  widget_->update();
  if (animationsOn()) timer_.start();
}

namespace {

void showHand(QWidget* widget) {
  if (widget->isEnabled()) widget->setCursor(Qt::PointingHandCursor);
  else widget->unsetCursor();
}

// Set on a control while it holds a focus that the ring shows: one the keyboard or the program gave
// it, not a click nor the window's first activation.
constexpr const char* ringedFocus = "pondRingedFocus";

bool isActivationKey(const QKeyEvent& key) {
  return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
         (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Follows the widget's enabled state for as long as the widget lives; clicks a focused button on
// Return or Enter; marks the focus the ring shows. A window losing or regaining activation keeps
// the mark as it was.
class Clickable final : public QObject {
 public:
  explicit Clickable(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) showHand(static_cast<QWidget*>(watched));
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason) {
        watched->setProperty(ringedFocus, event->type() == QEvent::FocusIn && reason != Qt::MouseFocusReason &&
                                              reason != Qt::PopupFocusReason);
      }
    }
    if (event->type() == QEvent::KeyPress && isActivationKey(*static_cast<QKeyEvent*>(event))) {
      auto* button = qobject_cast<QAbstractButton*>(watched);
      if (button != nullptr && button->isEnabled()) {
        button->animateClick();
        return true;
      }
    }
    return false;
  }
};

}  // namespace

void makeClickable(QWidget* widget) {
  // Clickable has no meta-object of its own, so findChild<Clickable*> would take any child (a
  // layout, a label) for one.
  const auto& children = widget->children();
  if (std::none_of(children.begin(), children.end(), [](QObject* child) { return dynamic_cast<Clickable*>(child); })) {
    new Clickable(widget);
    if (qobject_cast<QAbstractButton*>(widget) != nullptr) widget->setFocusPolicy(Qt::TabFocus);
  }
  showHand(widget);
}

void paintFocusRing(QPainter& painter, const QWidget& widget, const QPainterPath& outline) {
  if (!widget.hasFocus() || !widget.property(ringedFocus).toBool()) return;
  constexpr double ringWidth = 2.5;
  QPainterPathStroker stroker;
  stroker.setWidth(2 * ringWidth);
  stroker.setJoinStyle(Qt::RoundJoin);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(outline.intersected(stroker.createStroke(outline)), focusBlue());
  painter.restore();
}

// ---- press style ------------------------------------------------------------------------------

PressButton::PressButton(QWidget* parent) : QAbstractButton(parent), ticker_(this) {
  ticker_.watch(&scale_);
  setAttribute(Qt::WA_TranslucentBackground);
  connect(this, &QAbstractButton::pressed, this, [this] { pressChanged(); });
  connect(this, &QAbstractButton::released, this, [this] { pressChanged(); });
  makeClickable(this);
}

double PressButton::pressScale() const { return scale_.valueAt(animationNow()); }

void PressButton::pressChanged() {
  easeTo(scale_, isDown() ? 0.95 : 1.0, 0.1);
  ticker_.kick();
}

QPainterPath PressButton::hitShape() const {
  QPainterPath path;
  path.addRect(rect());
  return path;
}

bool PressButton::hitButton(const QPoint& point) const { return hitShape().contains(QPointF(point) + QPointF(0.5, 0.5)); }

void PressButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const double scale = pressScale();
  const QPointF centre = QRectF(rect()).center();
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.translate(-centre);
  paintLabel(painter);
  painter.resetTransform();
  paintFocusRing(painter, *this, hitShape());
}

// ---- chunky -----------------------------------------------------------------------------------

namespace {

constexpr double chunkyFaceHeight = 46;
constexpr double chunkyRadius = 13;
constexpr double chunkyBaseDrop = 4;
constexpr double chunkySinkDepth = 3;

QFont chunkyFont() { return systemFont(14, QFont::DemiBold); }

}  // namespace

ChunkyButton::ChunkyButton(const QString& text, Look look, bool accent, bool outline, QWidget* parent)
    : QAbstractButton(parent), look_(look), accent_(accent), outline_(outline), ticker_(this) {
  ticker_.watch(&sink_);
  setText(text);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::pressed, this, [this] {
    easeTo(sink_, chunkySinkDepth, 0.08);
    ticker_.kick();
  });
  connect(this, &QAbstractButton::released, this, [this] {
    easeTo(sink_, 0, 0.08);
    ticker_.kick();
  });
  makeClickable(this);
}

QSize ChunkyButton::sizeHint() const {
  const QFontMetricsF metrics(chunkyFont());
  const double face = std::max(chunkyFaceHeight, metrics.height());
  return QSizeF(metrics.horizontalAdvance(text()) + 2 * chunkyRadius, face + chunkyBaseDrop).toSize();
}

double ChunkyButton::sink() const { return sink_.valueAt(animationNow()); }

QColor ChunkyButton::textColour() const {
  if (accent_) return rgb255(35, 32, 28);
  return outline_ ? look_.ink() : look_.onInk();
}

QColor ChunkyButton::faceColour() const {
  if (accent_) return voiceOrange();
  return outline_ ? look_.paper() : look_.ink();
}

QColor ChunkyButton::baseColour() const { return accent_ ? rgb255(184, 86, 26) : look_.edge(); }

double ChunkyButton::borderWidth() const { return outline_ ? 1.5 : 0; }

void ChunkyButton::setOutline(bool outline) {
  if (outline == outline_) return;
  outline_ = outline;
  update();
}

bool ChunkyButton::hitButton(const QPoint& point) const { return rect().contains(point); }

void ChunkyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double faceHeight = std::max(chunkyFaceHeight, height() - chunkyBaseDrop);
  const QRectF face(0, 0, width(), faceHeight);
  fillRounded(painter, face.translated(0, chunkyBaseDrop), chunkyRadius, baseColour());
  const QRectF sunk = face.translated(0, sink());
  fillRounded(painter, sunk, chunkyRadius, faceColour());
  if (borderWidth() > 0) strokeRoundedInside(painter, sunk, chunkyRadius, look_.ink(), borderWidth());
  paintLabel(painter, sunk);
  paintFocusRing(painter, *this, roundedPath(sunk, chunkyRadius));
}

void ChunkyButton::paintLabel(QPainter& painter, const QRectF& face) {
  painter.setFont(chunkyFont());
  painter.setPen(textColour());
  painter.drawText(face, Qt::AlignCenter, text());
}

// ---- small ------------------------------------------------------------------------------------

namespace {

constexpr double smallSpacing = 5;
constexpr double smallVerticalPadding = 7;
constexpr double smallCompactPadding = 12;

QFont smallIconFont() {
  QFont font = symbolFont(10.5);
  font.setBold(true);
  return font;
}
QFont smallTitleFont() { return systemFont(11.5, QFont::DemiBold); }

}  // namespace

SmallButton::SmallButton(const QString& icon, const QString& title, Look look, bool enabled, bool compact,
                         const QString& help, std::function<void()> action, QWidget* parent)
    : PressButton(parent), look_(look), icon_(icon), title_(title), compact_(compact), text_(look.ink()) {
  setEnabled(enabled);
  setToolTip(help);
  setAccessibleName(title);
  setSizePolicy(compact ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void SmallButton::setLabel(const QString& icon, const QString& title) {
  icon_ = icon;
  title_ = title;
  setAccessibleName(title);
  updateGeometry();
  update();
}

void SmallButton::setTextColour(const QColor& colour) {
  text_ = colour;
  update();
}

QSize SmallButton::sizeHint() const {
  const QFontMetricsF iconMetrics(smallIconFont()), titleMetrics(smallTitleFont());
  const double row = iconMetrics.horizontalAdvance(symbolGlyph(icon_)) + smallSpacing +
                     titleMetrics.horizontalAdvance(title_);
  const double height = std::max(iconMetrics.height(), titleMetrics.height()) + 2 * smallVerticalPadding;
  return QSizeF(row + (compact_ ? 2 * smallCompactPadding : 0), height).toSize() + QSize(1, 0);
}

QSize SmallButton::minimumSizeHint() const { return compact_ ? sizeHint() : QSize(0, sizeHint().height()); }

QPainterPath SmallButton::hitShape() const { return capsulePath(rect()); }

void SmallButton::paintLabel(QPainter& painter) {
  const QRectF box = rect();
  QColor fill = look_.paper();
  fill.setAlphaF(fill.alphaF() * 0.6f);
  painter.setOpacity(isEnabled() ? 1.0 : 0.4);
  painter.fillPath(capsulePath(box), fill);
  strokeRoundedInside(painter, box, box.height() / 2, look_.ink(), 1.5);
  // The row is centred: the symbol, 5 of space, the title.
  const QFontMetricsF iconMetrics(smallIconFont()), titleMetrics(smallTitleFont());
  const QString glyph = symbolGlyph(icon_);
  const double iconWidth = iconMetrics.horizontalAdvance(glyph);
  const double rowWidth = iconWidth + smallSpacing + titleMetrics.horizontalAdvance(title_);
  const double left = box.center().x() - rowWidth / 2;
  painter.setPen(text_);
  painter.setFont(smallIconFont());
  painter.drawText(QRectF(left, box.top(), iconWidth, box.height()), Qt::AlignVCenter | Qt::AlignLeft, glyph);
  painter.setFont(smallTitleFont());
  painter.drawText(QRectF(left + iconWidth + smallSpacing, box.top(), rowWidth, box.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, title_);
}

// ---- toggle -----------------------------------------------------------------------------------

namespace {

constexpr QSizeF toggleSize(44, 26);
constexpr double knobDiameter = 14;
constexpr double knobInset = 5;
const SpringCurve toggleSpring{0.25, 0.7};

QColor mix(const QColor& from, const QColor& to, double amount) {
  const double a = std::clamp(amount, 0.0, 1.0);
  return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * a),
                          static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * a),
                          static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * a),
                          static_cast<float>(from.alphaF() + (to.alphaF() - from.alphaF()) * a));
}

}  // namespace

PondToggle::PondToggle(Look look, const QString& label, QWidget* parent)
    : QAbstractButton(parent), look_(look), ticker_(this) {
  ticker_.watch(&on_);
  setCheckable(true);
  setAccessibleName(label);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(toggleSize.toSize());
  connect(this, &QAbstractButton::toggled, this, [this](bool on) { stateChanged(on); });
  makeClickable(this);
}

void PondToggle::setScale(double scale, QSize frame) {
  scale_ = scale;
  setFixedSize(frame);
  update();
}

QSize PondToggle::sizeHint() const { return size(); }

QRectF PondToggle::track() const {
  const QSizeF shown = toggleSize * scale_;
  return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void PondToggle::stateChanged(bool on) {
  springTo(on_, on ? 1 : 0, toggleSpring);
  ticker_.kick();
}

double PondToggle::onness() const { return on_.valueAt(animationNow()); }

double PondToggle::knobX() const {
  const double offLeft = knobInset, onLeft = toggleSize.width() - knobInset - knobDiameter;
  return offLeft + (onLeft - offLeft) * onness();
}

bool PondToggle::hitButton(const QPoint& point) const {
  return capsulePath(track()).contains(QPointF(point) + QPointF(0.5, 0.5));
}

void PondToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = track();
  painter.translate(box.topLeft());
  painter.scale(scale_, scale_);
  const QRectF capsule(QPointF(0, 0), toggleSize);
  const double on = std::clamp(onness(), 0.0, 1.0);
  painter.fillPath(capsulePath(capsule), mix(look_.paper(), look_.ink(), on));
  strokeRoundedInside(painter, capsule, capsule.height() / 2, look_.ink(), 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mix(look_.ink(), look_.paper(), on));
  painter.drawEllipse(QRectF(knobX(), (toggleSize.height() - knobDiameter) / 2, knobDiameter, knobDiameter));
  paintFocusRing(painter, *this, capsulePath(capsule));
}

// ---- slider -----------------------------------------------------------------------------------

namespace {

constexpr double sliderHeight = 22;
constexpr double thumbDiameter = 18;
constexpr double trackHeight = 9;

}  // namespace

namespace {

// What assistive tools see of the pond slider: an ordinary slider over the same value, range and
// step.
class SliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(PondSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QVariant currentValue() const override { return slider()->value(); }
  void setCurrentValue(const QVariant& value) override { slider()->assistiveEdit(value.toDouble()); }
  QVariant maximumValue() const override { return slider()->upper(); }
  QVariant minimumValue() const override { return slider()->lower(); }
  QVariant minimumStepSize() const override { return slider()->step(); }

 private:
  PondSlider* slider() const { return static_cast<PondSlider*>(widget()); }
};

QAccessibleInterface* sliderAccessible(const QString&, QObject* object) {
  if (auto* slider = qobject_cast<PondSlider*>(object)) return new SliderAccessible(slider);
  return nullptr;
}

}  // namespace

PondSlider::PondSlider(double value, double lower, double upper, double step, Look look, QWidget* parent)
    : QWidget(parent), value_(value), lower_(lower), upper_(upper), step_(step), look_(look) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(static_cast<int>(sliderHeight));
  setFocusPolicy(Qt::StrongFocus);
  static const bool accessible = [] {
    QAccessible::installFactory(sliderAccessible);
    return true;
  }();
  (void)accessible;
  makeClickable(this);
}

QSize PondSlider::sizeHint() const { return QSize(200, static_cast<int>(sliderHeight)); }

void PondSlider::setValue(double value) {
  value_ = value;
  update();
}

double PondSlider::thumbLeft() const { return (value_ - lower_) / (upper_ - lower_) * (width() - thumbDiameter); }

double PondSlider::valueAt(double x) const {
  double t = (x - thumbDiameter / 2) / (width() - thumbDiameter);
  t = t >= 0 ? std::min(t, 1.0) : 0.0;  // NaN and negative fractions both give 0
  return step_ * std::round((lower_ + (upper_ - lower_) * t) / step_);
}

void PondSlider::moveTo(double x) {
  value_ = valueAt(x);
  update();
  Q_EMIT valueChanged(value_);
}

void PondSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  moveTo(event->position().x());
}

void PondSlider::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) moveTo(event->position().x());
}

void PondSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  Q_EMIT committed();
}

void PondSlider::assistiveEdit(double value) {
  value_ = std::clamp(step_ * std::round(value / step_), lower_, upper_);
  update();
  Q_EMIT valueChanged(value_);
  Q_EMIT committed();
}

// Arrow keys move one step, each a whole edit.
void PondSlider::keyPressEvent(QKeyEvent* event) {
  double direction = 0;
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down) direction = -1;
  if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up) direction = 1;
  if (direction == 0 || dragging_) return QWidget::keyPressEvent(event);
  assistiveEdit(value_ + direction * step_);
}

void PondSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double g = thumbLeft();
  const QRectF track(0, (sliderHeight - trackHeight) / 2, width(), trackHeight);
  QColor shade = look_.ink();
  shade.setAlphaF(shade.alphaF() * 0.08f);
  painter.fillPath(capsulePath(track), shade);
  QRectF filled = track;
  filled.setWidth(std::max(0.0, g + 12));
  painter.fillPath(capsulePath(filled), pondBlue());
  QColor outline = look_.ink();
  outline.setAlphaF(outline.alphaF() * 0.85f);
  strokeRoundedInside(painter, track, track.height() / 2, outline, 1.5);
  const QRectF thumb(g, (sliderHeight - thumbDiameter) / 2, thumbDiameter, thumbDiameter);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look_.paper());
  painter.drawEllipse(thumb);
  strokeRoundedInside(painter, thumb, thumbDiameter / 2, look_.ink(), 2);
  QPainterPath thumbShape;
  thumbShape.addEllipse(thumb);
  paintFocusRing(painter, *this, thumbShape);
}

// ---- section, card, rule, input ---------------------------------------------------------------

PondCard::PondCard(Look look, QWidget* parent) : QWidget(parent), look_(look) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void PondCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, rect(), 16, look_.paper());
  strokeRoundedInside(painter, rect(), 16, look_.ink(), 2);
}

namespace {

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

}  // namespace

PondSection::PondSection(const QString& title, Look look, QWidget* content, QWidget* footer, QWidget* parent)
    : QWidget(parent), footer_(footer) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(7);
  if (!title.isNull()) {
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(systemFont(11.5, QFont::DemiBold));
    setTextColour(title_, look.muted());
    stack->addWidget(title_);
  }
  card_ = new PondCard(look, this);
  auto* inside = new QVBoxLayout(card_);
  inside->setContentsMargins(14, 14, 14, 14);
  inside->setSpacing(0);
  // At the top as the item's own alignment, which (unlike the layout's) gives wrapped text
  // the height it needs at the width it gets.
  if (content != nullptr) inside->addWidget(content, 0, Qt::AlignTop);
  stack->addWidget(card_);
  if (footer_ != nullptr) {
    footer_->setParent(this);
    footer_->setFont(systemFont(11.5));
    setTextColour(footer_, look.muted());
    if (auto* label = qobject_cast<QLabel*>(footer_)) label->setWordWrap(true);
    footer_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    stack->addWidget(footer_);
  }
}

PondRule::PondRule(Look look, QWidget* parent) : QWidget(parent), look_(look) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PondRule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor line = look_.ink();
  line.setAlphaF(line.alphaF() * 0.12f);
  painter.fillRect(rect(), line);
}

void pondInput(QLineEdit* field, Look look) {
  field->setFrame(false);
  field->setFont(systemFont(13));
  // A focused field shows the focus ring's colour in its border.
  field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 2px solid %2;"
                                      " border-radius: 10px; padding: 6px 8px; }"
                                      " QLineEdit:focus { border: 3px solid %3; padding: 5px 7px; }")
                           .arg(look.paper().name(QColor::HexArgb), look.ink().name(QColor::HexArgb),
                                focusBlue().name(QColor::HexArgb)));
}

void pondScrollBar(QAbstractScrollArea* area, Look look) {
  QColor handle = look.ink();
  handle.setAlphaF(look.night ? 0.38f : 0.32f);
  // One bar: its orientation, the side across it, the side along it and its margin.
  const auto style = [&](const char* orientation, const char* across, const char* along, const char* margin) {
    return QStringLiteral("QScrollBar:%1 { background: transparent; %2: 10px; margin: %4; }"
                          " QScrollBar::handle:%1 { background: %5; border-radius: 4px; min-%3: 32px; }"
                          " QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { %3: 0; border: none; }"
                          " QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: transparent; }")
        .arg(QLatin1String(orientation), QLatin1String(across), QLatin1String(along), QLatin1String(margin),
             handle.name(QColor::HexArgb));
  };
  area->verticalScrollBar()->setStyleSheet(style("vertical", "width", "height", "3px 2px 3px 0"));
  area->horizontalScrollBar()->setStyleSheet(style("horizontal", "height", "width", "0 3px 2px 3px"));
  // Where both bars show, the corner between them shows what is behind (not the desktop's box).
  area->setCornerWidget(new QWidget);
}

QScrollArea* clearScrollArea(QWidget* page, Look look, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Never a stop of Tab itself (it would show no focus ring); Tab to a control in it scrolls the
  // control into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  // Not "translucent": that attribute means "paints every pixel itself" to a child widget, so the
  // strip a scroll uncovers would keep whatever was on screen there.
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  pondScrollBar(scroll, look);
  scroll->setWidget(page);
  page->setAutoFillBackground(false);  // which setWidget turns on
  return scroll;
}

ItemListLayout::~ItemListLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void ItemListLayout::addItem(QLayoutItem* item) { items_.append(item); }
int ItemListLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* ItemListLayout::itemAt(int index) const { return items_.value(index); }
QLayoutItem* ItemListLayout::takeAt(int index) { return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr; }

bool ItemListLayout::hasHeightForWidth() const { return true; }
int ItemListLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize ItemListLayout::sizeHint() const {
  QSize size;
  for (const QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    size = QSize(size.width() + (size.width() > 0 ? spacing() : 0) + hint.width(), std::max(size.height(), hint.height()));
  }
  return size.grownBy(contentsMargins());
}

QSize ItemListLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size.grownBy(contentsMargins());
}

void ItemListLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

FlowLayout::FlowLayout(int spacing, int lineSpacing) : lineSpacing_(lineSpacing) { setSpacing(spacing); }
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

int FlowLayout::arrange(const QRect& rect, bool place) const {
  const QRect inner = rect.marginsRemoved(contentsMargins());
  int x = inner.x(), y = inner.y(), lineHeight = 0;
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    if (x > inner.x() && x + hint.width() > inner.x() + inner.width()) {
      x = inner.x();
      y += lineHeight + lineSpacing_;
      lineHeight = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spacing();
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y() + contentsMargins().bottom();
}

ShareRow::ShareRow(int spacing, Qt::Alignment align, int leastShare) : align_(align), leastShare_(leastShare) {
  setSpacing(spacing);
  setContentsMargins(0, 0, 0, 0);
}

Qt::Orientations ShareRow::expandingDirections() const { return Qt::Horizontal; }

bool ShareRow::sideBySide(int width) const {
  if (items_.isEmpty()) return true;
  const int inner = width - contentsMargins().left() - contentsMargins().right();
  const int share = (inner - spacing() * (static_cast<int>(items_.size()) - 1)) / static_cast<int>(items_.size());
  return share >= leastShare_ &&
         std::all_of(items_.begin(), items_.end(), [share](const QLayoutItem* item) { return item->minimumSize().width() <= share; });
}

int ShareRow::arrange(const QRect& rect, bool place) const {
  const QRect inner = rect.marginsRemoved(contentsMargins());
  // As a box layout takes them: an item whose height follows its width gets what its width needs.
  const auto heightAt = [](const QLayoutItem* item, int width) {
    return item->hasHeightForWidth()
               ? item->heightForWidth(width)
               : std::clamp(item->sizeHint().height(), item->minimumSize().height(), item->maximumSize().height());
  };
  int used = 0;
  if (sideBySide(rect.width())) {
    const int n = static_cast<int>(items_.size());
    const int share = n == 0 ? 0 : (inner.width() - spacing() * (n - 1)) / n;
    for (const QLayoutItem* item : items_) used = std::max(used, heightAt(item, share));
    int x = inner.x();
    for (QLayoutItem* item : items_) {
      const int height = heightAt(item, share);
      const int y = inner.y() + ((align_ & Qt::AlignVCenter) ? (used - height) / 2 : (align_ & Qt::AlignBottom) ? used - height : 0);
      if (place) item->setGeometry(QRect(x, y, share, height));
      x += share + spacing();
    }
  } else {
    for (QLayoutItem* item : items_) {
      if (used > 0) used += spacing();
      const int width = std::min(inner.width(), item->maximumSize().width());
      const int height = heightAt(item, width);
      if (place) item->setGeometry(QRect(inner.x(), inner.y() + used, width, height));
      used += height;
    }
  }
  return used + contentsMargins().top() + contentsMargins().bottom();
}

void barTakesRightMargin(QScrollArea* area, QLayout* page) {
  const QMargins margins = page->contentsMargins();
  QObject::connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, page, [area, page, margins](int, int most) {
    QMargins now = margins;
    if (most > 0) now.setRight(std::max(0, margins.right() - area->verticalScrollBar()->sizeHint().width()));
    page->setContentsMargins(now);
  });
}

// ---- key field --------------------------------------------------------------------------------

QString keyPrompt(const QString& provider) {
  return provider == QLatin1String("openrouter") ? QStringLiteral("sk-or-v1-\u2026") : QStringLiteral("sk-ant-\u2026");
}

QString writerUsesTheKey() {
  return QStringLiteral("The same key lets the writer send each reply to OpenRouter's chat endpoint while the local "
                        "summariser is not ready.");
}

std::optional<QString> localVoiceReadsMeanwhile(const app::Model& m) {
  if (m.engine() != QLatin1String("cloud") || m.readingEngine() != QLatin1String("rivaru")) return std::nullopt;
  return QStringLiteral("Until then, Quib reads with the voice on this computer.");
}

KeyField::KeyField(const QString& provider, bool saved, Look look, QWidget* parent)
    : QWidget(parent), provider_(provider), saved_(saved) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 5, 0, 5);
  row->setSpacing(8);
  label_ = new QLabel(provider == QLatin1String("openrouter") ? tr("OpenRouter key") : tr("Anthropic key"), this);
  label_->setFont(systemFont(12.5, QFont::DemiBold));
  setTextColour(label_, look.ink());
  row->addWidget(label_);
  row->addStretch(1);  // the row's spacing keeps at least 6 between label and field
  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setMaximumWidth(150);
  pondInput(field_, look);
  row->addWidget(field_);
  button_ = new SmallButton(QStringLiteral("checkmark"), tr("Save"), look, true, true, QString(), {}, this);
  row->addWidget(button_);
  connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(button_, &QAbstractButton::clicked, this, [this] { send(); });
  refresh();
}

void KeyField::setSaved(bool saved) {
  saved_ = saved;
  refresh();
}

void KeyField::refresh() {
  const bool empty = field_->text().isEmpty();
  field_->setPlaceholderText(saved_ ? tr("Saved \u2713") : keyPrompt(provider_));
  if (saved_ && empty) button_->setLabel(QStringLiteral("trash"), tr("Remove"));
  else button_->setLabel(QStringLiteral("checkmark"), tr("Save"));
  button_->setEnabled(saved_ || !empty);
}

void KeyField::send() {
  runScript({QStringLiteral("apikey"), provider_}, field_->text());
  field_->clear();
}

}  // namespace corvane::ui
