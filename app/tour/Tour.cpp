#include "app/tour/Tour.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScreen>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/core/Model.hpp"
#include "app/tour/TerminalAutomation.hpp"
#include "app/tour/TourHero.hpp"
#include "app/tour/TourKeys.hpp"
#include "app/tour/TourParts.hpp"
#include "app/tour/TourPond.hpp"
#include "app/tour/TourSupport.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/Scenes.hpp"
#include "app/ui/Shapes.hpp"
#include "app/ui/WorkArea.hpp"

namespace corvane::tour {

namespace {

const QString settingsTitle = QStringLiteral("Corvane Settings");
// The settings window's smallest size with the tour and without it.
constexpr QSize tourSize(880, 680);
constexpr QSize settingsSize(700, 520);
// The bars above and below the screen.
constexpr int topBarHeight = 44 + 12;
constexpr int footerHeight = 66 + 6;
// In a window lower than this (a short work area, a large desktop scale) the bars are compact,
// so that the screen between them keeps room to be read: the top bar without the logo and its
// space above, the footer as high as its buttons.
constexpr int compactBelow = 480;
constexpr int compactTopBarHeight = 36;
constexpr int compactFooterHeight = 60;

QWidget* settingsWindow() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->windowTitle() == settingsTitle) return window;
  return nullptr;
}

// One progress dot: a capsule 10 high, 26 wide for the current screen and 10 otherwise.
class Dot : public ui::PressButton {
 public:
  Dot(ui::Look look, int index, QWidget* parent) : PressButton(parent), look_(look), index_(index) {
    setAccessibleName(QStringLiteral("Screen %1 of %2").arg(index + 1).arg(Tour::count));
    setFixedHeight(10);
  }
  void setCurrent(int step, double width) {
    step_ = step;
    setFixedWidth(static_cast<int>(std::lround(width)));
    update();
  }

 protected:
  void paintLabel(QPainter& painter) override {
    const QRectF box(rect());
    ui::fillRounded(painter, box, box.height() / 2, index_ <= step_ ? look_.ink() : withAlpha(look_.paper(), 0.7));
    ui::strokeRoundedInside(painter, box, box.height() / 2, look_.ink(), 1.5);
  }

 private:
  ui::Look look_;
  int index_;
  int step_ = 0;
};

// "Back": outlined by a 2-wide ink rounded rectangle (radius 13), 46 high.
class BackButton : public ui::PressButton {
 public:
  BackButton(ui::Look look, QWidget* parent) : PressButton(parent), look_(look) {
    setText(QStringLiteral("Back"));
    const double w = QFontMetricsF(ui::systemFont(13, QFont::DemiBold)).horizontalAdvance(text()) + 36;
    setFixedSize(static_cast<int>(std::ceil(w)), 46);
  }

 protected:
  void paintLabel(QPainter& painter) override {
    const QRectF box(rect());
    ui::strokeRoundedInside(painter, box, 13, look_.ink(), 2);
    painter.setFont(ui::systemFont(13, QFont::DemiBold));
    painter.setPen(look_.ink());
    painter.drawText(box, Qt::AlignCenter, text());
  }

 private:
  ui::Look look_;
};

}  // namespace

const std::array<double, 8> Tour::quibAt = {0.7, 0.2, 0.84, 0.14, 0.8, 0.2, 0.78, 0.5};

std::optional<QString> Tour::bubbleOf(int step) {
  static const std::array<const char*, 8> bubbles = {nullptr,         "Watch this.",        "Pick my voice!",
                                                     "Who writes for me?", "Plug me in.",   "I never listen in.",
                                                     "Try a key!",    "Let's go!"};
  if (step < 0 || step >= count || bubbles[static_cast<std::size_t>(step)] == nullptr) return std::nullopt;
  return QString::fromUtf8(bubbles[static_cast<std::size_t>(step)]);
}

QString Tour::forwardLabel(int step) {
  if (step == 0) return QStringLiteral("Let's set it up");
  if (step == 1) return QStringLiteral("Got it");
  if (step == 7) return QStringLiteral("Start listening");
  return QStringLiteral("Continue");
}

QString Tour::forwardIcon(int step) {
  return step == 7 ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("arrow.right");
}

bool Tour::forwardAccent(int step) { return step == 0 || step == 7; }

int startingStep(const QStringList& arguments) {
  static const QString prefix = QStringLiteral("--tour=");
  for (const QString& argument : arguments) {
    if (!argument.startsWith(prefix)) continue;
    const QString rest = argument.mid(prefix.size());
    // A decimal integer: an optional sign and digits only (no blanks around it).
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = decimal.match(rest).hasMatch();
    const int value = ok ? rest.toInt(&ok, 10) : 0;
    // An empty, non-numeric or out-of-range number is passed over like a missing one.
    if (!ok || value < 0 || value >= Tour::count) continue;
    return value;
  }
  return 0;
}

QRect tourFrame(QRect frame, std::optional<QRect> visible, QMargins decoration) {
  if (frame.width() >= tourSize.width() && frame.height() >= tourSize.height()) return frame;
  const int w = std::max(frame.width(), tourSize.width());
  const int h = std::max(frame.height(), tourSize.height());
  const double centre = frame.x() + frame.width() / 2.0;
  const QRect grown(static_cast<int>(std::lround(centre - w / 2.0)), frame.y(), w, h);  // the top edge stays
  // Kept inside the work area, and never larger than it: a short screen makes the tour's screens
  // scroll instead.
  return visible ? ui::fitIntoWorkArea(grown, *visible, decoration) : grown;
}

void fitSettingsForTour(bool tour) {
  QMetaObject::invokeMethod(
      qApp,
      [tour] {
        QWidget* window = settingsWindow();
        if (window == nullptr) return;
        const QSize least = tour ? tourSize : settingsSize;
        const std::optional<QRect> area = ui::workAreaOf(*window);
        const QMargins decoration = ui::decorationOf(*window);
        if (tour) {
          const QRect frame = window->geometry();
          const QRect fitted = tourFrame(frame, area, decoration);
          if (fitted != frame) window->setGeometry(fitted);
        }
        // The smallest size too is bounded by the work area.
        if (ui::WorkAreaFit* fit = ui::WorkAreaFit::of(*window)) fit->setMinimum(least);
        else window->setMinimumSize(area ? ui::boundedByWorkArea(least, *area, decoration) : least);
      },
      Qt::QueuedConnection);
}

Tour::Tour(ui::Look look, std::function<void()> close, TourSetup setup, QWidget* parent)
    : QWidget(parent),
      m_(setup.model != nullptr ? *setup.model : app::Model::shared()),
      keys_(setup.keys != nullptr ? *setup.keys : TourKeys::shared()),
      setup_(std::move(setup)),
      still_(setup_.still.value_or(!ui::animationsOn())),
      look_(look),
      close_action_(std::move(close)),
      step_(startingStep(setup_.arguments.value_or(QApplication::arguments()))) {
  if (!setup_.voices) setup_.voices = [] { return app::voiceTable(); };
  if (!setup_.terminals) setup_.terminals = std::make_shared<ProcessTerminals>();
  if (!setup_.background) setup_.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  if (!setup_.appleOK) setup_.appleOK = [] { return false; };
  if (!setup_.ollamaFound) {
    setup_.ollamaFound = [] {
      // Where Ollama's install script and the distributions' packages put it.
      for (const char* path : {"/usr/local/bin/ollama", "/usr/bin/ollama"})
        if (QFileInfo::exists(QString::fromLatin1(path))) return true;
      return false;
    };
  }
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, look_.ink());
  colours.setColor(QPalette::Text, look_.ink());
  setPalette(colours);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, static_cast<int>(TourPond::height));
  column->setSpacing(0);
  column->addWidget(buildTopBar());
  screenArea_ = new QWidget(this);
  screenArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(screenArea_, 1);
  column->addWidget(buildFooter());

  pond_ = new TourPond(m_, look_, quibAt[static_cast<std::size_t>(step_)], bubble(), mood(), !still_, step_ == 0, this);
  slideTimer_.setInterval(16);
  connect(&slideTimer_, &QTimer::timeout, this, [this] {
    placeScreen();
    if (leaving_ != nullptr && leave_.settledAt(ui::animationNow())) {
      delete leaving_;
      leaving_ = nullptr;
    }
    if (leaving_ == nullptr && slide_.settledAt(ui::animationNow())) slideTimer_.stop();
  });
  connect(&m_, &app::Model::changed, this, [this] { scheduleRefresh(); });
  connect(&keys_, &TourKeys::changed, this, [this] { scheduleRefresh(); });

  // It takes the keyboard as it appears (and on a click on its open space) for its Escape and
  // Return, but it is no stop of Tab: it would show no focus ring.
  setFocusPolicy(Qt::ClickFocus);
  showScreen(false);
  updateFooter();
}

Tour::~Tour() {
  if (shown_) keys_.setActive(false);
}

QWidget* Tour::buildTopBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("tourTopBar"));
  bar->setFixedHeight(topBarHeight);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(20, 12, 20, 0);
  layout->setSpacing(8);
  logo_ = new ui::Logo(1.1, bar);
  layout->addWidget(logo_);
  layout->addWidget(textLabel(QStringLiteral("Corvane"), ui::displayFont(18), look_.ink()));
  layout->addWidget(textLabel(QStringLiteral("· Welcome tour"), ui::systemFont(12, QFont::DemiBold), look_.muted()));
  layout->addStretch(1);
  auto* closer = new CapsuleButton(QStringLiteral("xmark"), QStringLiteral("Close"),
                                   {ui::systemFont(11.5, QFont::DemiBold), look_.ink(), withAlpha(look_.paper(), 0.6),
                                    look_.ink(), 1.5, 12, 6, 10, false},
                                   bar);
  closer->setToolTip(QStringLiteral("Close the tour  Esc. Settings → Welcome tour starts it again."));
  connect(closer, &QAbstractButton::clicked, this, [this] { closeTour(); });
  close_ = closer;
  layout->addWidget(closer);
  topBar_ = bar;
  return bar;
}

QWidget* Tour::buildFooter() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("tourFooter"));
  footer_ = bar;
  bar->setFixedHeight(footerHeight);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(44, 0, 44, 6);
  layout->setSpacing(14);
  dotRow_ = new QWidget(bar);
  auto* dots = new QHBoxLayout(dotRow_);
  dots->setContentsMargins(0, 0, 0, 0);
  dots->setSpacing(6);
  for (int i = 0; i < count; ++i) {
    auto* dot = new Dot(look_, i, dotRow_);
    connect(dot, &QAbstractButton::clicked, this, [this, i] { go(i); });
    dots->addWidget(dot);
    dots_.push_back(dot);
  }
  layout->addWidget(dotRow_);
  layout->addStretch(1);
  back_ = new BackButton(look_, bar);
  connect(back_, &QAbstractButton::clicked, this, [this] { go(step_ - 1); });
  layout->addWidget(back_);
  next_ = makeForward(bar);
  layout->addWidget(next_);
  return bar;
}

QAbstractButton* Tour::makeForward(QWidget* parent) {
  auto* next = new SymbolChunky(look_, forwardIcon(step_), forwardLabel(step_), 14, forwardAccent(step_), false, parent);
  next->setFixedWidth(200);
  connect(next, &QAbstractButton::clicked, this, [this] {
    if (step_ == count - 1) finish();
    else go(step_ + 1);
  });
  return next;
}

void Tour::updateFooter() {
  back_->setVisible(step_ != 0);
  // The forward button's accent is part of its style: a new one replaces it.
  auto* old = static_cast<SymbolChunky*>(next_);
  if (old->label() != forwardLabel(step_)) {
    QAbstractButton* next = makeForward(old->parentWidget());
    // The layout hands back the old button's item: it is ours to delete.
    delete old->parentWidget()->layout()->replaceWidget(old, next);
    old->deleteLater();
    old->hide();
    next_ = next;
  }
  for (int i = 0; i < count; ++i) static_cast<Dot*>(dots_[static_cast<std::size_t>(i)])->setCurrent(step_, i == step_ ? 26 : 10);
}

void Tour::go(int n) {
  if (n < 0 || n >= count || n == step_) return;
  forward_ = step_ < n;
  step_ = n;
  stepChanged();
}

void Tour::stepChanged() {
  keys_.setActive(step_ == keysStep);
  if (step_ == count - 1) startParty();
  else if (step_ == permissionsStep) checkTerminals(false);
  updateFooter();
  showScreen(true);
  pond_->setX(quibAt[static_cast<std::size_t>(step_)]);
  pond_->setAway(step_ == 0);
  pond_->setBubble(bubble());
  pond_->setMood(mood());
}

void Tour::startParty() {
  party_ = ui::referenceSeconds();
  if (!still_) {
    delete confetti_;
    confetti_ = new Confetti(*party_, this);
    placeOverlays();
    confetti_->show();
    confetti_->raise();
  }
  // The mood goes from "talking" back to "idle" 2.5 s after the party began.
  later(2.5, this, [this] { refresh(); });
}

void Tour::finish() {
  restartSound(Sound::quack);
  closeTour();
  if (QWidget* window = settingsWindow()) window->close();
  auto show = setup_.showPanel;
  later(0.35, qApp, [show] {
    if (show) show();
  });
}

void Tour::closeTour() {
  if (close_action_) close_action_();
}

QString Tour::mood() const {
  if (m_.talking() && m_.audible()) return QStringLiteral("talking");
  if (m_.loading()) return QStringLiteral("loading");
  if (m_.thinking()) return QStringLiteral("thinking");
  if (m_.talking()) return QStringLiteral("thinking");
  if (keys_.last()) return QStringLiteral("talking");
  if (!party_) return QStringLiteral("idle");
  return ui::referenceSeconds() - *party_ < 2.5 ? QStringLiteral("talking") : QStringLiteral("idle");
}

bool Tour::voiceReady(bool chosen) const {
  const QString engine = chosen ? m_.engine() : m_.readingEngine();
  if (engine == QLatin1String("cloud")) {
    const auto left = m_.voiceTimeLeft();
    // A key the service refused at the last reading does not make the voice ready either.
    return (m_.hasVoiceKey() || m_.hasVoiceTime()) && (!left || *left != 0) && m_.voiceRefused().isEmpty();
  }
  return chosen ? m_.engineInstalled() : m_.readingVoiceInstalled();
}

std::optional<QString> Tour::bubble() const {
  if (step_ != 0 && m_.talking() && m_.audible()) return QStringLiteral("♪ ♪");
  return bubbleOf(step_);
}

std::vector<QString> Tour::runningTerminals() const {
  std::vector<QString> running;
  for (const auto& [id, name] : tourTerminals())
    if (setup_.terminals->running(id)) running.push_back(id);
  return running;
}

void Tour::checkTerminals(bool ask) {
  QPointer<Tour> self(this);
  auto terminals = setup_.terminals;
  setup_.background([self, terminals, ask] {
    QMap<QString, std::int32_t> result;
    for (const auto& [id, name] : tourTerminals())
      if (terminals->running(id)) result.insert(id, terminals->automation(id, ask));
    QMetaObject::invokeMethod(
        qApp,
        [self, result] {
          if (self.isNull()) return;
          self->terminals_ = result;
          self->refresh();
        },
        Qt::QueuedConnection);
  });
}

void Tour::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refreshQueued_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void Tour::refresh() {
  pond_->setBubble(bubble());
  pond_->setMood(mood());
  if (hero_ != nullptr) hero_->setMood(mood());
  if (signature(step_) != screenSignature_) showScreen(false);
  if (step_ == keysStep)
    for (PracticeCard* card : screen_->findChildren<PracticeCard*>()) card->setLit(keys_.last() == card->objectName());
}

void Tour::showScreen(bool slide) {
  QWidget* old = screen_;
  hero_ = nullptr;
  // A screen taller than the room the window leaves it (a short work area) scrolls.
  QWidget* page = buildScreen(step_);
  setPageNarrow(page, narrow_);
  QScrollArea* scroll = ui::clearScrollArea(page, look_);
  // One narrower than the tour's least width (a narrow work area) scrolls sideways too.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  screen_ = scroll;
  screen_->setObjectName(QStringLiteral("tourScreen"));
  screenSignature_ = signature(step_);
  screen_->setParent(screenArea_);
  if (old != nullptr && slide && !still_ && ui::animationsOn()) {
    // The old screen slides 50 the other way while fading out, under the new one, taking no input.
    delete leaving_;
    leaving_ = old;
    leaving_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && leaving_->isAncestorOf(focused)) setFocus();
    leave_.jumpTo(0);
    ui::springTo(leave_, forward_ ? -50 : 50, {0.45, 0.88});
  } else {
    delete old;
  }
  if (slide && !still_) {
    slide_.jumpTo(forward_ ? 50 : -50);
    ui::springTo(slide_, 0, {0.45, 0.88});
    if (ui::animationsOn()) slideTimer_.start();
  } else {
    slide_.jumpTo(0);
  }
  placeOverlays();  // the pond gives way to a screen that does not fit beside it
  placeScreen();
  screen_->show();
}

double Tour::screenOffset() const { return slide_.valueAt(ui::animationNow()); }

double Tour::leavingOffset() const { return leave_.valueAt(ui::animationNow()); }

namespace {

// A screen `offset` from its resting place, faded by how far it is from it (gone at 50).
void placeSliding(QWidget* screen, QSize area, double offset) {
  screen->setGeometry(QRect(static_cast<int>(std::lround(offset)), 0, area.width(), area.height()));
  if (offset == 0) {
    screen->setGraphicsEffect(nullptr);
    return;
  }
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(screen->graphicsEffect());
  if (fade == nullptr) {
    fade = new QGraphicsOpacityEffect(screen);
    screen->setGraphicsEffect(fade);
  }
  fade->setOpacity(std::max(0.0, 1 - std::abs(offset) / 50));
}

}  // namespace

void Tour::placeScreen() {
  if (screen_ != nullptr) placeSliding(screen_, screenArea_->size(), screenOffset());
  if (leaving_ != nullptr) placeSliding(leaving_, screenArea_->size(), leavingOffset());
}

int Tour::screenNeed() const {
  // What the screen's scroll area asks of its page: the width offered (or the page's least width,
  // scrolled sideways, with the sideways bar below it) and the height the page needs at it.
  auto* scroll = qobject_cast<QScrollArea*>(screen_);
  if (scroll == nullptr || scroll->widget() == nullptr) return 0;
  const QWidget* page = scroll->widget();
  const int offered = screenArea_->width();
  const int width = std::max(offered, page->minimumSizeHint().width());
  const int need = std::max(page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height(),
                            page->minimumSizeHint().height());
  return need + (width > offered ? scroll->horizontalScrollBar()->sizeHint().height() : 0);
}

void Tour::placeOverlays() {
  // The pond keeps its strip only where the current screen fits whole above it: in a window too
  // low for that (a short work area, a large desktop scale) it gives way, and the screen takes
  // its room rather than scrolling with its cards cut beside a strip of decoration.
  const int strip = static_cast<int>(TourPond::height);
  const bool pondFits = height() - topBar_->height() - footer_->height() - strip >= screenNeed();
  pond_->setVisible(pondFits);
  if (layout()->contentsMargins().bottom() != (pondFits ? strip : 0)) {
    layout()->setContentsMargins(0, 0, 0, pondFits ? strip : 0);
    layout()->activate();  // the screen is placed in the screen area's new size next
  }
  pond_->setGeometry(0, height() - strip, width(), strip);
  if (confetti_ != nullptr) confetti_->setGeometry(rect());
}

bool Tour::takeKey(QKeyEvent* event) {
  // Esc is the Close button's, Return the forward button's.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    closeTour();
    return true;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    next_->click();
    return true;
  }
  return false;
}

void Tour::keyPressEvent(QKeyEvent* event) {
  // Keys that no control inside took come here (text fields pass Return on after submitting).
  if (!takeKey(event)) QWidget::keyPressEvent(event);
}

bool Tour::eventFilter(QObject* watched, QEvent* event) {
  // Keys the window gets itself, with nothing in it focused (the settings window clears the focus
  // as it appears), are the tour's too: Esc and Return belong to the whole window it covers.
  if (watched == keyWindow_ && event->type() == QEvent::KeyPress && takeKey(static_cast<QKeyEvent*>(event))) return true;
  return QWidget::eventFilter(watched, event);
}

void Tour::fitFrame() {
  const bool compact = height() < compactBelow;
  const bool narrow = width() < tourSize.width();
  if (compact != compact_) {
    compact_ = compact;
    logo_->setVisible(!compact);
    topBar_->setFixedHeight(compact ? compactTopBarHeight : topBarHeight);
    topBar_->layout()->setContentsMargins(compact ? 12 : 20, compact ? 4 : 12, compact ? 12 : 20, 0);
    footer_->setFixedHeight(compact ? compactFooterHeight : footerHeight);
    footer_->layout()->setContentsMargins(compact ? 16 : 44, 0, compact ? 16 : 44, compact ? 4 : 6);
    layout()->activate();
  }
  if (narrow != narrow_) {
    narrow_ = narrow;
    if (auto* scroll = qobject_cast<QScrollArea*>(screen_)) setPageNarrow(scroll->widget(), narrow_);
  }
}

void Tour::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitFrame();
  placeOverlays();
  placeScreen();
}

void Tour::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  m_.onDeviceShown();  // its writer screen shows the on-device model's readiness
  keys_.setActive(step_ == keysStep);
  fitSettingsForTour(true);
  if (step_ == count - 1) startParty();
  placeOverlays();
  placeScreen();
  setFocus();
  if (window() != this) {
    keyWindow_ = window();
    keyWindow_->installEventFilter(this);
  }
}

void Tour::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!shown_) return;
  shown_ = false;
  if (keyWindow_) keyWindow_->removeEventFilter(this);
  keyWindow_ = nullptr;
  keys_.setActive(false);
  fitSettingsForTour(false);
}

}  // namespace corvane::tour
