#include "app/panel/Panel.hpp"

#include <QClipboard>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPainter>

#include "app/panel/PanelParts.hpp"
#include "app/panel/PanelTexts.hpp"
#include "app/panel/PetView.hpp"
#include "app/ui/Shapes.hpp"

namespace corvane::panel {

// The panel's rounded outline: everything outside the rounded rectangle (radius 22) is cleared,
// and a 1-wide border of ink (0.3 by day, 0.14 at night) is drawn along its edge, over all parts.
class FrameOverlay : public QWidget {
 public:
  FrameOverlay(ui::Look look, QWidget* parent) : QWidget(parent), look_(look) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }
  void setLook(ui::Look look) {
    look_ = look;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    QPainterPath outside;
    outside.addRect(box.adjusted(-1, -1, 1, 1));
    outside = outside.subtracted(ui::roundedPath(box, 22));
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(outside, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor border = look_.ink();
    border.setAlphaF(look_.night ? 0.14f : 0.3f);
    ui::strokeRoundedInside(painter, box, 22, border, 1);
  }

 private:
  ui::Look look_;
};

namespace {

constexpr double pageFadeSeconds = 0.2;
// The page column's padding on the left and right.
constexpr int columnPadding = 20;

}  // namespace

Panel::Panel(app::Model& m, app::Commands& commands, app::Updates& updates, PanelOptions options, QWidget* parent)
    : QWidget(parent), m_(m), commands_(commands), updates_(updates), options_(std::move(options)) {
  page_ = options_.arguments.contains(QStringLiteral("--activity")) ? 1 : 0;
  if (!options_.duck) {
    options_.duck = [this](QWidget* parent, const ui::PondScene::DuckSetup& setup) -> QWidget* {
      return new PetView(m_, setup.night, setup.hint, setup.rim, parent);
    };
  }
  setAttribute(Qt::WA_TranslucentBackground);
  // 380 wide; 860 high where the work area has room, else as high as the window is made (which
  // panelFrame keeps at least `minimumHeight` where the work area has room for that).
  setFixedWidth(panelWidth);
  setMaximumHeight(panelHeight);
  resize(panelWidth, panelHeight);
  builtLook_ = look();
  sky_ = new ui::Sky(builtLook_, animate(), this);
  pond_ = new ui::PondScene(m_, builtLook_, pondHint(), animate(), options_.duck, this);
  build();
  frame_ = new FrameOverlay(builtLook_, this);
  placeLayers();
  fadeTimer_.setInterval(16);
  connect(&fadeTimer_, &QTimer::timeout, this, &Panel::stepPageFade);
  // The model writes many fields at a time: one refresh after them.
  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(0);
  connect(&refreshTimer_, &QTimer::timeout, this, &Panel::refresh);
  connect(&m_, &app::Model::changed, &refreshTimer_, qOverload<>(&QTimer::start));
  connect(&updates_, &app::Updates::readyChanged, &refreshTimer_, qOverload<>(&QTimer::start));
  // The drafts follow the model's values when they change (its setters also report unchanged
  // values, which must not move a slider that is being dragged).
  seenSpeed_ = m_.speed();
  seenVolume_ = m_.volume();
  connect(&m_, &app::Model::speedChanged, this, [this] {
    if (m_.speed() == seenSpeed_) return;
    seenSpeed_ = m_.speed();
    setSpeedDraft(seenSpeed_);
  });
  connect(&m_, &app::Model::volumeChanged, this, [this] {
    if (m_.volume() == seenVolume_) return;
    seenVolume_ = m_.volume();
    setVolumeDraft(seenVolume_);
  });
}

Panel::~Panel() = default;

ui::Look Panel::look() const {
  return ui::Look{ui::nightLook(m_.panelLook(), options_.darkScheme.value_or(ui::desktopIsDark()))};
}

bool Panel::animate() const { return m_.panelOpen() && !options_.reduceMotion.value_or(!ui::animationsOn()); }

std::optional<QString> Panel::pondHint() const {
  if (readHover_ && !busy(m_)) return QStringLiteral("!");
  return std::nullopt;
}

void Panel::build() {
  // The old parts go once the event that asked for new ones has been handled.
  if (content_ != nullptr) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  content_->setAttribute(Qt::WA_TranslucentBackground);
  // The header's buttons and the page's text keep the stars off; the pond below keeps its own.
  sky_->keepStarsClearOf(content_);
  // The column is padded 20 left and right; the main page's scroll area takes the whole width,
  // so that its bar, when a short panel needs one, stands in the right padding.
  QVBoxLayout* layout = column(content_, 0);
  layout->setContentsMargins(0, 0, 0, static_cast<int>(ui::PondScene::sceneHeight));

  header_ = new Header(*this);
  QVBoxLayout* headerBox = column(0);
  headerBox->setContentsMargins(columnPadding + 6, 28, columnPadding + 6, 0);
  headerBox->addWidget(header_);
  layout->addLayout(headerBox);

  pages_ = new QWidget(content_);
  pages_->setAttribute(Qt::WA_TranslucentBackground);
  QVBoxLayout* pages = column(pages_, 0);
  pages->setContentsMargins(0, 22, 0, 0);
  auto* mainPage = new QWidget;
  mainPage->setAttribute(Qt::WA_TranslucentBackground);
  QVBoxLayout* main = column(mainPage, 14);
  main->setContentsMargins(columnPadding, 0, columnPadding, 0);
  hero_ = new Hero(*this);
  main->addWidget(hero_);
  played_ = new PlayedCard(*this);
  main->addWidget(paddedCard(builtLook_, played_));
  quick_ = new QuickCard(*this);
  main->addWidget(paddedCard(builtLook_, quick_));
  main->addStretch(1);
  // Where the panel is shorter than its 860 (a short work area), the main page scrolls under the
  // header, so every control can still be reached; at its full height it fits.
  mainScroll_ = ui::clearScrollArea(mainPage, builtLook_, pages_);
  // Its bar stands in the column's right padding: the cards keep their width when it shows.
  ui::barTakesRightMargin(mainScroll_, main);
  pages->addWidget(mainScroll_);
  // The replies page scrolls its own list and fits any height.
  repliesBox_ = new QWidget(pages_);
  repliesBox_->setAttribute(Qt::WA_TranslucentBackground);
  QVBoxLayout* replies = column(repliesBox_, 0);
  replies->setContentsMargins(columnPadding, 0, columnPadding, 0);
  RepliesPage::Requests requests;
  requests.toggleEntry = [this](const QString& id) {
    setExpandedEntry(expandedEntry_ == id ? std::nullopt : std::optional<QString>(id));
  };
  requests.copy = [this](const QString& text) { copy(text); };
  replies_ = new RepliesPage(m_, commands_, builtLook_, std::move(requests));
  replies->addWidget(replies_);
  pages->addWidget(repliesBox_);
  layout->addWidget(pages_, 1);
  showPage();
  content_->show();
}

void Panel::showPage() {
  mainScroll_->setVisible(page_ == 0);
  repliesBox_->setVisible(page_ != 0);
}

void Panel::placeLayers() {
  sky_->setGeometry(rect());
  sky_->lower();
  // Lower than its least height (a work area lower than that), the pond gives way to the page.
  const int strip = static_cast<int>(ui::PondScene::sceneHeight);
  const bool pondFits = height() >= minimumHeight;
  pond_->setVisible(pondFits);
  if (QLayout* column = content_->layout(); column->contentsMargins().bottom() != (pondFits ? strip : 0))
    column->setContentsMargins(0, 0, 0, pondFits ? strip : 0);
  content_->setGeometry(rect());
  content_->raise();
  pond_->setGeometry(0, height() - strip, width(), strip);
  pond_->raise();
  frame_->setGeometry(rect());
  frame_->raise();
}

void Panel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeLayers();
}

void Panel::refresh() {
  const ui::Look now = look();
  if (now.night != builtLook_.night) {
    builtLook_ = now;
    sky_->setLook(now);
    pond_->setLook(now);
    frame_->setLook(now);
    build();
    placeLayers();
  }
  sky_->setAnimate(animate());
  pond_->setAnimate(animate());
  pond_->setHint(pondHint());
  header_->refresh();
  hero_->refresh();
  played_->refresh();
  quick_->refresh();
  showPage();
  if (page_ != 0) replies_->refresh(expandedEntry_);
}

void Panel::setPage(int page) {
  if (page == page_) return;
  page_ = page;
  // The new page fades in over 0.2 s, eased in and out.
  pageFade_.jumpTo(0);
  ui::easeTo(pageFade_, 1, pageFadeSeconds, ui::Easing::easeInOut);
  stepPageFade();
  if (!pageFade_.settledAt(ui::animationNow())) fadeTimer_.start();
  refresh();
}

double Panel::pageOpacity() const { return pageFade_.valueAt(ui::animationNow()); }

void Panel::stepPageFade() {
  const double opacity = pageOpacity();
  if (opacity >= 1) {
    fadeTimer_.stop();
    pages_->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(pages_->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(pages_);
    pages_->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

void Panel::setExpandedEntry(std::optional<QString> id) {
  expandedEntry_ = std::move(id);
  refresh();
}

void Panel::setSpeedDraft(double value) {
  speedDraft_ = value;
  quick_->refresh();
}

void Panel::setVolumeDraft(double value) {
  volumeDraft_ = value;
  quick_->refresh();
}

void Panel::setReadHover(bool hover) {
  readHover_ = hover;
  pond_->setHint(pondHint());
  hero_->mainButton()->update();
}

void Panel::openSettings() {
  if (options_.actions.openSettings) options_.actions.openSettings();
}

void Panel::copy(const QString& text) {
  if (options_.actions.copy) {
    options_.actions.copy(text);
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

void Panel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appear();
}

void Panel::appear() {
  m_.reload();
  m_.checkServer();
  speedDraft_ = seenSpeed_ = m_.speed();
  volumeDraft_ = seenVolume_ = m_.volume();
  refresh();
}

void Panel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // "auto" follows the desktop's appearance as it changes.
  if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) refresh();
}

}  // namespace corvane::panel
