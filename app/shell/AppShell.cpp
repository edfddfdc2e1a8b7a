#include "app/shell/AppShell.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QPalette>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <optional>

#include "app/panel/PanelPlacement.hpp"
#include "app/panel/PetHost.hpp"
#include "app/panel/PetView.hpp"
#include "app/shell/TrayIcon.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Look.hpp"
#include "app/ui/OverlayWindow.hpp"
#include "app/ui/WorkArea.hpp"

namespace corvane::shell {

bool firstRun(QSettings& defaults) {
  static const bool first = defaults.value(QStringLiteral("setupShown")).toString() != u"true";
  return first;
}

namespace {

constexpr int startDelayMs = 300;
constexpr int trayInkLookMs = 1000;
// How soon after a change of the app's windows the duck's place is looked at again (a window
// dragged across the screen moves many times a second).
constexpr int duckLookMs = 60;

}  // namespace

AppShell::AppShell(app::Model& model, app::Commands& commands, QSettings& defaults, ShellViews views,
                   LaunchSwitches switches, QObject* parent)
    : QObject(parent),
      model_(model),
      commands_(commands),
      defaults_(defaults),
      views_(std::move(views)),
      switches_(switches) {
  anchor = [this] { return defaultAnchor(); };
  petMenu_ = std::make_unique<panel::PetMenuController>(model_, [this] { openSettings(); });
  duckLook_ = new QTimer(this);
  duckLook_->setSingleShot(true);
  duckLook_->setInterval(duckLookMs);
  connect(duckLook_, &QTimer::timeout, this, &AppShell::placeDuck);
  // The app coming to the front or leaving it.
  connect(qApp, &QGuiApplication::focusWindowChanged, duckLook_, qOverload<>(&QTimer::start));
}

AppShell::~AppShell() {
  // The windows the duck kept clear of may outlive the shell (or go with its members, hiding as
  // they go): they are no longer watched.
  for (const QPointer<QWidget>& window : duckFronts_) {
    if (!window) continue;
    window->removeEventFilter(this);
    if (ui::WorkAreaFit* fit = ui::WorkAreaFit::of(*window)) fit->setKeptClear({});
  }
  duckFronts_.clear();
}

void AppShell::start() {
  // The panel: a frameless window above other windows that closes when it loses the focus. Out of
  // taskbars and pagers and on every workspace, so it opens on the one in view; without a
  // compositor it is cut to its rounded card, else its clear corners would show black.
  window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window_->setAttribute(Qt::WA_TranslucentBackground);
  window_->setWindowTitle(QStringLiteral("Corvane"));
  window_->installEventFilter(this);
  ui::keepAsOverlay(*window_, platform::desktop::OverlayKind::floating);
  keepDuckClearOf(*window_);
  new ui::PaintedCut(*window_, *window_);
  if (views_.panel) {
    host_ = views_.panel(window_.get());
    auto* layout = new QHBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host_);
  }

  if (ui::desktopHasTray()) {
    trayInk_ = inkForTray(std::nullopt);
    tray_ = new QSystemTrayIcon(trayIcon(trayInk_), this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) toggle();
    });
    tray_->show();
    // A tray tells where the item is only once it has taken it in, and the panel behind it can
    // change its colour at any time (a theme switch, the panel restarted) without a word to its
    // items: the ink is looked at every second, which costs a few tiny requests to the X server.
    auto* inkTimer = new QTimer(this);
    inkTimer->setInterval(trayInkLookMs);
    connect(inkTimer, &QTimer::timeout, this, &AppShell::matchTrayInk);
    inkTimer->start();
  } else {
    // No tray on this desktop: the item is a small button window at the top right of the screen,
    // a dock there that keeps its strip out of the work area, so the window manager places and
    // maximises other windows (their title bars with their buttons) below it.
    standIn_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    standIn_->setWindowTitle(QStringLiteral("Corvane"));
    ui::keepAsTopDock(*standIn_);
    auto* layout = new QHBoxLayout(standIn_.get());
    layout->setContentsMargins(2, 2, 2, 2);
    standInButton_ = new QToolButton(standIn_.get());
    // Its own window, on the desktop's window colour: the desktop's text colour reads on it.
    standInButton_->setIcon(trayIcon(QApplication::palette().color(QPalette::WindowText)));
    standInButton_->setIconSize(QSize(22, 22));
    standInButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    standInButton_->setAutoRaise(true);
    layout->addWidget(standInButton_);
    connect(standInButton_, &QToolButton::clicked, this, &AppShell::toggle);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect v = screen->availableGeometry();
      standInCorner_ = QPoint(v.x() + v.width(), v.y());
    }
    fitStandIn();
    standIn_->show();
  }
  updateIcon();
  setUpPet();

  // After every change of the model, once the change is stored.
  connect(&model_, &app::Model::changed, this, [this] {
    QTimer::singleShot(0, this, [this] {
      updateIcon();
      syncPet();
    });
  });

  if (switches_.previewPanel) QTimer::singleShot(startDelayMs, this, &AppShell::toggle);
  if (switches_.openSettings || firstRun(defaults_)) {
    defaults_.setValue(QStringLiteral("setupShown"), true);
    defaults_.sync();
    QTimer::singleShot(startDelayMs, this, &AppShell::openSettings);
  }
}

QString AppShell::trayTitle() const {
  const app::OptionalText& talking = model_.talking();
  return talking ? QStringLiteral("Corvane ") + *talking : QStringLiteral("Corvane");
}

void AppShell::updateIcon() {
  const QString title = trayTitle();
  if (tray_) tray_->setToolTip(title);
  if (standInButton_) {
    const app::OptionalText& talking = model_.talking();
    standInButton_->setText(talking ? *talking : QString());
    standInButton_->setToolTip(title);
    fitStandIn();
  }
}

void AppShell::fitStandIn() {
  // Its right edge stays where it is: a name shown while speaking widens it to the left, on the
  // screen.
  standIn_->adjustSize();
  standIn_->move(standInCorner_.x() - standIn_->width(), standInCorner_.y());
}

void AppShell::matchTrayInk() {
  if (!tray_) return;
  const QRect item = tray_->geometry();
  const QColor ink = inkForTray(item.isValid() ? std::optional<QRect>(item) : std::nullopt);
  if (ink == trayInk_) return;
  trayInk_ = ink;
  tray_->setIcon(trayIcon(ink));
}

bool AppShell::panelVisible() const { return window_ && window_->isVisible(); }

void AppShell::toggle() {
  if (panelVisible()) {
    hide();
  } else {
    show();
  }
}

QRect AppShell::defaultAnchor() const {
  if (tray_) {
    const QRect geometry = tray_->geometry();
    if (geometry.isValid() && !geometry.isEmpty()) return geometry;
  }
  if (standIn_ && standIn_->isVisible()) {
    // Qt's record of the button's place can lag behind the window manager's moves (it was seen
    // near the screen's top-left corner while the button stood at the top right): the X server
    // is asked where the button is as the panel opens.
    if (const auto shown = ui::placeOnScreen(*standIn_)) return *shown;
    return standIn_->frameGeometry();
  }
  return QRect(QCursor::pos(), QSize(1, 1));
}

void AppShell::setUpPet() {
  pet_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
  pet_->setAttribute(Qt::WA_TranslucentBackground);
  pet_->setAttribute(Qt::WA_ShowWithoutActivating);
  pet_->setWindowTitle(QStringLiteral("Quib"));
  // Out of taskbars and pagers and on every workspace; it never takes the keyboard (flags above).
  // Without a compositor it is cut to the duck as drawn, else its clear pixels would show black.
  ui::keepAsOverlay(*pet_, platform::desktop::OverlayKind::floating);
  pet_->setFixedSize(panel::PetView::viewWidth, panel::PetView::viewHeight);
  auto* layout = new QHBoxLayout(pet_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new panel::PetView(model_);
  // The window holds only the duck: its glints, blinks and bob are filled straight into its pixels.
  view->setDirectFrames(true);
  layout->addWidget(new panel::PetHost(view, &defaults_, [this](QPoint point) { showPetMenu(point); }));
  // The cut follows each frame of the duck (it is set again only when the painted region differs).
  // Making it only when the view reports an outline change left a click on the duck unheard now
  // and then on a busy machine.
  auto* cut = new ui::PaintedCut(*pet_, *view);
  // Rendered again only when the duck's outline moved: the glints and blinks of a duck floating
  // still change no pixel of the cut. The view's own tick, which runs first on each frame, has
  // just looked at the outline.
  cut->setOutline([view] { return view->lastOutline(); });
  connect(&view->frameTimer(), &app::GridTimer::timeout, cut, &ui::PaintedCut::apply);
  // And at once when the outline moves, before the frame is filled into the window: the fills
  // then land inside the new cut.
  view->setShapeWatcher([cut] { cut->apply(); });
  const QVariant stored = defaults_.value(QStringLiteral("petOrigin"));
  if (stored.isValid()) {
    pet_->move(panel::pointFromText(stored.toString()).toPoint());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect v = screen->availableGeometry();
    pet_->move(v.x() + v.width() - 200, v.y() + v.height() - 20 - panel::PetView::viewHeight);
  }
  syncPet();
}

void AppShell::syncPet() {
  if (!pet_) return;
  const bool shown = model_.showPet() && !duckAway_;
  if (shown && !pet_->isVisible()) pet_->show();
  if (!shown && pet_->isVisible()) pet_->hide();
  if (!model_.showPet()) petMenu_->hide();
}

void AppShell::keepDuckClearOf(QWidget& window) {
  for (const QPointer<QWidget>& kept : duckFronts_)
    if (kept.data() == &window) return;
  duckFronts_.emplace_back(&window);
  window.installEventFilter(this);
  // A window deleted (one built anew at each opening) leaves no entry behind.
  connect(&window, &QObject::destroyed, this, [this](QObject* gone) {
    std::erase_if(duckFronts_, [gone](const QPointer<QWidget>& kept) { return kept.isNull() || kept.data() == gone; });
  });
  // A window that keeps itself in the work area opens beside the duck where there is room.
  if (ui::WorkAreaFit* fit = ui::WorkAreaFit::of(window)) {
    fit->setKeptClear([this]() -> std::optional<QRect> {
      if (!pet_ || !model_.showPet()) return std::nullopt;
      const QRect home(duckHome_.value_or(pet_->pos()), pet_->size());
      // The gap, and a point more on each side: a frame's edges in points, rounded from device
      // pixels at a fractional or double scale, can read a point further out than they lie.
      const int clear = panel::duckGap + 1;
      return home.adjusted(-clear, -clear, clear, clear);
    });
  }
}

std::vector<QWidget*> AppShell::duckFronts() const {
  std::vector<QWidget*> windows;
  for (const QPointer<QWidget>& window : duckFronts_) windows.push_back(window.data());
  return windows;
}

void AppShell::placeDuck() {
  if (!pet_) return;
  // A duck dragged while it stood aside has a new place of its own: the one it was dragged to.
  if (duckAside_ && !duckAway_ && pet_->pos() != *duckAside_) {
    duckHome_.reset();
    duckAside_.reset();
  }
  const QRect home(duckHome_.value_or(pet_->pos()), pet_->size());
  // The app's windows count while the app is in front (one of its windows has the focus), each as
  // the X server shows it now with its decoration.
  std::vector<QRect> fronts;
  if (QApplication::activeWindow() != nullptr) {
    for (const QPointer<QWidget>& window : duckFronts_) {
      if (!window || !window->isVisible() || window->isMinimized()) continue;
      fronts.push_back(ui::placeOnScreen(*window).value_or(window->geometry()).marginsAdded(ui::decorationOf(*window)));
    }
  }
  QScreen* screen = QGuiApplication::screenAt(home.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const std::optional<QPoint> place =
      screen != nullptr ? panel::duckPlaceClearOf(home, screen->availableGeometry(), fronts) : home.topLeft();
  duckAway_ = !place.has_value();
  if (place && *place == home.topLeft()) {
    duckHome_.reset();
    duckAside_.reset();
  } else {
    duckHome_ = home.topLeft();
    duckAside_ = place;
  }
  if (place && pet_->pos() != *place) pet_->move(*place);
  syncPet();
}

void AppShell::showPetMenu(QPoint point) {
  hide();
  petMenu_->show(point);
}

void AppShell::show() {
  petMenu_->hide();
  if (!window_ || !host_) return;
  matchTrayInk();
  model_.reload();
  model_.checkServer();
  commands_.usage();
  const quint64 opening = ++opening_;
  commands_.focused([this, opening] { return opening == opening_ && panelVisible(); });
  model_.setPanelOpen(true);

  window_->adjustSize();
  std::optional<std::size_t> primary;
  const std::vector<panel::ScreenArea> areas = panel::currentScreens(primary);
  window_->setGeometry(panel::panelFrame(anchor(), areas, primary, window_->sizeHint()));
  window_->setWindowOpacity(0);
  window_->show();
  window_->raise();
  window_->activateWindow();
  auto* fade = new QPropertyAnimation(window_.get(), "windowOpacity", window_.get());
  fade->setDuration(150);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void AppShell::hide() {
  if (!panelVisible()) return;
  window_->hide();
  model_.setPanelOpen(false);
  model_.setReadName(std::nullopt);
}

void AppShell::openSettings() {
  hide();
  petMenu_->hide();
  if (views_.settings) views_.settings();
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
      for (const QPointer<QWidget>& window : duckFronts_)
        if (window.data() == watched) duckLook_->start();
      break;
    default:
      break;
  }
  if (watched == window_.get()) {
    if (event->type() == QEvent::WindowDeactivate) {
      // Closing from inside the event that reports the lost focus would re-enter the window.
      QTimer::singleShot(0, this, &AppShell::hide);
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      hide();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace corvane::shell
