#include "app/ui/KitSnapshot.hpp"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

#include "app/core/Model.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/LevelPicker.hpp"
#include "app/ui/Scenes.hpp"
#include "app/ui/SnapshotArguments.hpp"
#include "shared/duck/Duck.hpp"
#include "shared/duck/StateFolder.hpp"

namespace corvane::ui {

StillPictures::StillPictures(double t) : clock_(t), useClock_(clock_), animations_(animationsOn()) {
  setAnimations(false);
}
StillPictures::~StillPictures() { setAnimations(animations_); }

PreviewModel::PreviewModel() {
  app::ModelOptions options;
  options.paths.stateDir = folder_.filePath(QStringLiteral("state")).toStdString();
  options.paths.home = folder_.path().toStdString();
  options.live = false;
  model_ = std::make_unique<app::Model>(std::move(options));
}
PreviewModel::~PreviewModel() = default;

namespace {

// The page the controls lie on: the look's sky, as behind the panel.
class Page : public QWidget {
 public:
  explicit Page(Look look) : look_(look) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    const QList<QColor> stops = look_.sky();
    for (qsizetype i = 0; i < stops.size(); ++i)
      gradient.setColorAt(static_cast<double>(i) / static_cast<double>(stops.size() - 1), stops[i]);
    painter.fillRect(rect(), gradient);
  }

 private:
  Look look_;
};

QLabel* caption(const QString& text, Look look, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(systemFont(10.5));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, look.muted());
  label->setPalette(palette);
  return label;
}

void press(QAbstractButton* button) {
  const QPointF centre = QRectF(button->rect()).center();
  QMouseEvent down(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(button, &down);
}

// Stands in for the desktop duck's view in the pond picture: the idle frame of the kind, drawn as
// that view draws it in its 180 x 160 box (the water line 104 from the top of its lower 108).
class PondDuckPreview : public QWidget {
 public:
  PondDuckPreview(std::string kind, Look look, QWidget* parent) : QWidget(parent), kind_(std::move(kind)), look_(look) {
    setAttribute(Qt::WA_TranslucentBackground);
  }
  QSize sizeHint() const override { return QSize(180, 160); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const duck::Duck& chosen = duck::petDuck(kind_);
    const duck::Grid grid = duck::duckGrid(chosen, "idle", 1);
    const double columns = static_cast<double>(grid.front().size()), rows = static_cast<double>(grid.size());
    duck::drawGrid(painter, grid, look_.sprites(), chosen.px,
                   QPointF((180 - chosen.px * columns) / 2, 52 + 104 - chosen.px * rows));
  }

 private:
  std::string kind_;
  Look look_;
};

}  // namespace

QImage renderWidget(QWidget& widget, double deviceScale) {
  widget.ensurePolished();
  if (widget.layout() != nullptr) widget.layout()->activate();
  QImage image((QSizeF(widget.size()) * deviceScale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(deviceScale);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

namespace {

// The layout of a sheet: a caption on the left of each control, the controls 300 wide or more.
QGridLayout* sheetGrid(QWidget& page) {
  auto* grid = new QGridLayout(&page);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(12);
  grid->setColumnMinimumWidth(1, 300);
  return grid;
}

}  // namespace

QImage controlsSheet(Look look, double deviceScale) {
  const StillPictures still;
  Page page(look);
  QGridLayout* grid = sheetGrid(page);
  int row = 0;
  auto add = [&](const QString& name, QWidget* control) {
    grid->addWidget(caption(name, look, &page), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(control, row++, 1);
  };
  auto* heading = new QLabel(QStringLiteral("Corvane"), &page);
  heading->setFont(displayFont(24));
  QPalette inkText = heading->palette();
  inkText.setColor(QPalette::WindowText, look.ink());
  heading->setPalette(inkText);
  add(QStringLiteral("display 24"), heading);
  add(QStringLiteral("chunky"), new ChunkyButton(QStringLiteral("Read this tab"), look, false, false, &page));
  add(QStringLiteral("chunky accent"), new ChunkyButton(QStringLiteral("Start listening"), look, true, false, &page));
  add(QStringLiteral("chunky outline"), new ChunkyButton(QStringLiteral("Not now"), look, false, true, &page));
  auto* pressed = new ChunkyButton(QStringLiteral("Pressed"), look, true, false, &page);
  add(QStringLiteral("chunky pressed"), pressed);
  add(QStringLiteral("small"), new SmallButton(QStringLiteral("checkmark"), QStringLiteral("Catch up"), look, true,
                                               false, QString(), {}, &page));
  auto* compact = new QWidget(&page);
  auto* compactRow = new QHBoxLayout(compact);
  compactRow->setContentsMargins(0, 0, 0, 0);
  compactRow->addWidget(new SmallButton(QStringLiteral("checkmark"), QStringLiteral("Save"), look, true, true,
                                        QString(), {}, compact));
  compactRow->addWidget(new SmallButton(QStringLiteral("trash"), QStringLiteral("Remove"), look, false, true,
                                        QString(), {}, compact));
  compactRow->addStretch(1);
  add(QStringLiteral("small compact, disabled"), compact);
  auto* toggles = new QWidget(&page);
  auto* toggleRow = new QHBoxLayout(toggles);
  toggleRow->setContentsMargins(0, 0, 0, 0);
  auto* off = new PondToggle(look, QStringLiteral("off"), toggles);
  auto* on = new PondToggle(look, QStringLiteral("on"), toggles);
  on->setChecked(true);
  toggleRow->addWidget(off);
  toggleRow->addWidget(on);
  toggleRow->addStretch(1);
  add(QStringLiteral("toggle off, on"), toggles);
  add(QStringLiteral("slider 1.2 of 0.7-2.0"), new PondSlider(1.2, 0.7, 2.0, 0.05, look, &page));
  add(QStringLiteral("slider at the lower end"), new PondSlider(0.7, 0.7, 2.0, 0.05, look, &page));
  auto* content = new QLabel(QStringLiteral("Speak replies as soon as they arrive"), &page);
  content->setFont(systemFont(13));
  content->setPalette(inkText);
  add(QStringLiteral("section"),
      new PondSection(QStringLiteral("Reading"), look, content,
                      new QLabel(QStringLiteral("The footer wraps to as many lines as it needs when the text is "
                                                "longer than the card is wide."),
                                 &page),
                      &page));
  add(QStringLiteral("rule"), new PondRule(look, &page));
  auto* input = new QLineEdit(QStringLiteral("gemma4:e2b"), &page);
  pondInput(input, look);
  add(QStringLiteral("input"), input);
  auto* typed = new KeyField(QStringLiteral("anthropic"), false, look, &page);
  typed->field()->setText(QStringLiteral("sk-ant-secret"));
  add(QStringLiteral("key: none saved"), new KeyField(QStringLiteral("openrouter"), false, look, &page));
  add(QStringLiteral("key: typed"), typed);
  add(QStringLiteral("key: saved"), new KeyField(QStringLiteral("anthropic"), true, look, &page));
  auto* badge = new QWidget(&page);
  auto* badgeRow = new QHBoxLayout(badge);
  badgeRow->setContentsMargins(0, 0, 0, 0);
  auto* voice = new QLabel(QStringLiteral("Heart"), badge);
  voice->setFont(systemFont(13, QFont::DemiBold));
  voice->setPalette(inkText);
  badgeRow->addWidget(voice);
  badgeRow->addWidget(new FreeBadge(badge));
  badgeRow->addStretch(1);
  add(QStringLiteral("free badge"), badge);
  page.resize(page.sizeHint().expandedTo(QSize(520, 0)));
  press(pressed);
  return renderWidget(page, deviceScale);
}

QImage focusSheet(Look look, double deviceScale) {
  const StillPictures still;
  Page page(look);
  QGridLayout* grid = sheetGrid(page);
  std::vector<QWidget*> controls;
  auto add = [&](const QString& name, QWidget* control, QWidget* focused = nullptr) {
    const int row = grid->rowCount();
    grid->addWidget(caption(name, look, &page), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(control, row, 1);
    controls.push_back(focused != nullptr ? focused : control);
  };
  add(QStringLiteral("chunky"), new ChunkyButton(QStringLiteral("Test the voice"), look, false, false, &page));
  add(QStringLiteral("chunky accent"), new ChunkyButton(QStringLiteral("Get started"), look, true, false, &page));
  add(QStringLiteral("chunky outline"), new ChunkyButton(QStringLiteral("Back"), look, false, true, &page));
  add(QStringLiteral("small"), new SmallButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Check now"), look,
                                               true, false, QString(), {}, &page));
  add(QStringLiteral("small compact"), new SmallButton(QStringLiteral("trash"), QStringLiteral("Uninstall\u2026"), look,
                                                       true, true, QString(), {}, &page));
  auto* on = new PondToggle(look, QStringLiteral("on"), &page);
  on->setChecked(true);
  add(QStringLiteral("toggle off"), new PondToggle(look, QStringLiteral("off"), &page));
  add(QStringLiteral("toggle on"), on);
  add(QStringLiteral("slider"), new PondSlider(1.2, 0.7, 2.0, 0.05, look, &page));
  auto* input = new QLineEdit(QStringLiteral("gemma4:e2b"), &page);
  pondInput(input, look);
  add(QStringLiteral("input"), input);
  auto* levels = new LevelSwitch(levelOptions(), QStringLiteral("summary"), look, {}, &page);
  add(QStringLiteral("level switch"), levels, levels->buttons().at(1));
  page.resize(page.sizeHint().expandedTo(QSize(520, 0)));
  // Each control drawn with the focus in its row, the rows laid one under the other.
  page.show();
  QApplication::processEvents();
  QImage sheet = renderWidget(page, deviceScale);
  QPainter painter(&sheet);
  for (QWidget* control : controls) {
    control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage shot = renderWidget(page, deviceScale);
    const int row = grid->indexOf(control == levels->buttons().at(1) ? levels : control);
    int r = 0, c = 0, rs = 0, cs = 0;
    grid->getItemPosition(row, &r, &c, &rs, &cs);
    const QRect band = grid->cellRect(r, 1).united(grid->cellRect(r, 0)).adjusted(-20, -6, 20, 6);
    painter.drawImage(QRectF(band), shot, QRectF(QPointF(band.topLeft()) * deviceScale, QSizeF(band.size()) * deviceScale));
  }
  painter.end();
  page.hide();
  return sheet;
}

QImage levelsSheet(Look look, double deviceScale) {
  const StillPictures still;
  PreviewModel off, on;
  on->setGrind(true);
  // Shortcuts as a user may have set them, so the tool tips and the notice show where they go.
  const auto keyLabelBefore = kitActions().keyLabel;
  kitActions().keyLabel = [](const QString& command) {
    return command == QLatin1String("more") ? QStringLiteral("Ctrl+Alt+M") : QStringLiteral("Ctrl+Alt+G");
  };
  Page page(look);
  auto* stack = new QVBoxLayout(&page);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(14);
  stack->addWidget(caption(QStringLiteral("grind off, level summary, with a hint"), look, &page));
  stack->addWidget(new LevelPicker(*off, look, QStringLiteral("Read aloud when a reply arrives"), &page));
  stack->addWidget(caption(QStringLiteral("grind on"), look, &page));
  stack->addWidget(new LevelPicker(*on, look, QStringLiteral("not shown in grind mode"), &page));
  stack->addWidget(caption(QStringLiteral("a switch with nothing chosen"), look, &page));
  stack->addWidget(new LevelSwitch(levelOptions(), QStringLiteral("none"), look, {}, &page));
  page.resize(360, page.sizeHint().height());
  QImage image = renderWidget(page, deviceScale);
  kitActions().keyLabel = keyLabelBefore;
  return image;
}

QImage skyPicture(Look look, double t, double width, double height, double deviceScale) {
  const StillPictures still(t);
  QImage image((QSizeF(width, height) * deviceScale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(deviceScale);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  Sky::draw(painter, QSizeF(width, height), look, t);
  return image;
}

QImage pondPicture(Look look, double t, const std::string& kind, double width, double deviceScale) {
  const StillPictures still(t);
  PreviewModel model;
  model->setPet(QString::fromStdString(kind));
  model->setPanelOpen(true);
  // The pond lies at the bottom of a sky, as in the panel.
  Page page(look);
  page.resize(static_cast<int>(width), 200);
  PondScene pond(*model, look, std::nullopt, false,
                 [kind](QWidget* parent, const PondScene::DuckSetup& setup) {
                   return new PondDuckPreview(kind, Look{setup.night}, parent);
                 },
                 &page);
  pond.setGeometry(0, 200 - static_cast<int>(PondScene::sceneHeight), static_cast<int>(width),
                   static_cast<int>(PondScene::sceneHeight));
  QImage image = renderWidget(page, deviceScale);
  // The scene draws at the still clock's t only while it animates; draw the ripples of t here.
  if (t != 0) {
    QPainter painter(&image);
    painter.translate(0, 200 - PondScene::sceneHeight);
    PondScene::draw(painter, QSizeF(width, PondScene::sceneHeight), look, t);
  }
  return image;
}

QImage logoPicture(double px, double deviceScale) {
  Logo logo(px);
  return renderWidget(logo, deviceScale);
}

QImage duckSheet(const std::string& kind, Look look, double deviceScale) {
  struct Pose {
    const char* name;
    const char* mood;
    double t;
    bool look = false;
    bool grind = false;
  };
  const Pose poses[] = {
      // 0 s would catch the blink (the first 0.18 s of every 4.2 s), so the open-eyed poses use 1 s.
      {"idle 1 s", "idle", 1},          {"look 1 s", "idle", 1, true},   {"blink 8.45 s", "idle", 8.45},
      {"sleepy", "sleepy", 1},          {"talking 0 s", "talking", 0},   {"talking 0.2 s", "talking", 0.2},
      {"thinking 0 s", "thinking", 0},  {"thinking 0.5 s", "thinking", 0.5}, {"loading 1 s", "loading", 1},
      {"loading 1.4 s", "loading", 1.4}, {"quack 1 s", "quack", 1},      {"grind 1 s", "idle", 1, false, true},
  };
  const duck::Duck& chosen = duck::petDuck(kind);
  const double cell = std::max(132.0, static_cast<double>(chosen.idle.front().size()) * chosen.px + 16);
  const int columns = 4;
  const int rows = static_cast<int>((std::size(poses) + columns - 1) / columns);
  const QSizeF size(cell * columns, (cell + 16) * rows + 90);
  QImage image((size * deviceScale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(deviceScale);
  image.fill(look.paper());
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const bool grindBefore = duck::grindOn;
  for (std::size_t i = 0; i < std::size(poses); ++i) {
    const Pose& pose = poses[i];
    const QPointF corner(cell * static_cast<double>(i % columns), (cell + 16) * static_cast<double>(i / columns));
    painter.fillRect(QRectF(corner + QPointF(4, 4), QSizeF(cell - 8, cell - 8)), look.sky().front());
    duck::grindOn = pose.grind;
    const duck::Grid grid = duck::duckGrid(chosen, pose.mood, pose.t, pose.look);
    const double w = static_cast<double>(grid.front().size()) * chosen.px;
    const double h = static_cast<double>(grid.size()) * chosen.px;
    duck::drawGrid(painter, grid, look.sprites(), chosen.px,
                   corner + QPointF((cell - w) / 2, (cell - h) / 2));
    painter.setFont(systemFont(10.5));
    painter.setPen(look.ink());
    painter.drawText(QRectF(corner.x(), corner.y() + cell - 4, cell, 18), Qt::AlignCenter, QString::fromLatin1(pose.name));
  }
  // The head images: colour idle and talking, and the template, at the tour's and island's sizes.
  const double headsTop = (cell + 16) * rows + 6;
  double x = 8;
  for (const auto& [mood, mono] : {std::pair{"idle", false}, std::pair{"talking", false}, std::pair{"idle", true}}) {
    duck::grindOn = false;
    const QImage head = duck::petHead(kind, mood, 1, chosen.icon ? 3.5 : 1.5, mono, deviceScale);
    painter.fillRect(QRectF(x - 4, headsTop, head.width() / deviceScale + 8, head.height() / deviceScale + 8),
                     mono ? QColor(Qt::white) : look.sky().front());
    painter.drawImage(QPointF(x, headsTop + 4), head);
    x += head.width() / deviceScale + 24;
  }
  duck::grindOn = grindBefore;
  return image;
}

std::vector<NamedPicture> kitPictures() {
  std::vector<NamedPicture> pictures;
  pictures.push_back({QStringLiteral("logo.png"), logoPicture(1.5)});
  pictures.push_back({QStringLiteral("logo-large.png"), logoPicture(6)});
  for (bool night : {false, true}) {
    const Look look{night};
    const QString when = night ? QStringLiteral("night") : QStringLiteral("day");
    pictures.push_back({QStringLiteral("controls-%1.png").arg(when), controlsSheet(look)});
    pictures.push_back({QStringLiteral("levels-%1.png").arg(when), levelsSheet(look)});
    pictures.push_back({QStringLiteral("focus-%1.png").arg(when), focusSheet(look)});
    pictures.push_back({QStringLiteral("sky-%1.png").arg(when), skyPicture(look, 0)});
    pictures.push_back({QStringLiteral("sky-%1-40s.png").arg(when), skyPicture(look, 40)});
    for (const char* kind : {"corvane", "rubber", "white", "mallard"}) {
      pictures.push_back({QStringLiteral("pond-%1-%2.png").arg(when, QLatin1String(kind)), pondPicture(look, 0, kind)});
      pictures.push_back({QStringLiteral("duck-%1-%2.png").arg(QLatin1String(kind), when), duckSheet(kind, look)});
    }
    pictures.push_back({QStringLiteral("pond-%1-1.2s.png").arg(when), pondPicture(look, 1.2)});
  }
  return pictures;
}

int writePictures(int argc, char** argv, const char* tool, const std::function<std::vector<NamedPicture>()>& pictures) {
  const SnapshotArguments arguments = readSnapshotArguments(argc, argv, tool);
  if (arguments.exitStatus) return *arguments.exitStatus;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt is shown the program's name only: the folder is never one of its options.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  registerDisplayFont(bundledDisplayFont);
  const QDir folder(QString::fromLocal8Bit(arguments.folder.c_str()));
  if (!folder.mkpath(".")) {
    std::fprintf(stderr, "%s: cannot create %s\n", tool, arguments.folder.c_str());
    return 1;
  }
  for (const auto& picture : pictures()) {
    if (!savePng(picture.image, folder.filePath(picture.file))) {
      std::fprintf(stderr, "%s: cannot write %s\n", tool, qPrintable(folder.filePath(picture.file)));
      return 1;
    }
  }
  return 0;
}

}  // namespace corvane::ui
