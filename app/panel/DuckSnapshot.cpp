/*
 * Renders the duck and its quick-controls card from sample models into images. Each picture
 * function first fixes the moment shown, then prepares its models, builds the widgets over them
 * and hands the finished widget to the renderer. The order of the local variables matters, because
 * widgets refer to their models and must be destroyed before them.
 */
#include "app/panel/DuckSnapshot.hpp"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include "app/core/Hotkeys.hpp"
#include "app/core/Model.hpp"
#include "app/panel/PetMenu.hpp"
#include "app/panel/PetView.hpp"
#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"

namespace corvane::panel {

namespace {

// A moment when the duck's eyes are open and it bobs up.
constexpr double stillMoment = 1000.6;

// A desktop behind the duck: light grey by day, dark blue-grey at night.
class Desktop : public QWidget {
 public:
  explicit Desktop(bool night) : night_(night) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), night_ ? QColor(34, 38, 48) : QColor(214, 219, 226));
  }

 private:
  bool night_;
};

// The standard shortcuts as the printed labels, while alive.
class StandardShortcuts {
 public:
  // The label function is shared by the whole process. The old one is copied before the body
  // replaces it, and the destructor puts it back, so overlapping instances must end in reverse
  // order.
  StandardShortcuts() : before_(ui::kitActions().keyLabel) {
    ui::kitActions().keyLabel = [](const QString& cmd) { return app::comboLabel(app::Hotkeys::standard(cmd)); };
  }
  ~StandardShortcuts() { ui::kitActions().keyLabel = before_; }

 private:
  std::function<QString(const QString&)> before_;
};

void writeReply(app::Model& m, int index) {
  const QDir replies(QString::fromStdString(m.paths().stateDir + "/replies"));
  // Creates the replies folder itself, with any missing parents; opening a file does not create
  // folders.
  replies.mkpath(QStringLiteral("."));
  QFile file(replies.filePath(QStringLiteral("reply-%1.txt").arg(index)));
  if (file.open(QIODevice::WriteOnly)) file.write("The build passes now.\n");
}

}  // namespace

QImage duckSheet(bool night, double deviceScale) {
  // Declared first and so destroyed last: the moment stays fixed until the page has been rendered
  // and taken down.
  const ui::StillPictures still(stillMoment);
  struct Mood {
    const char* name;
    std::function<void(app::Model&)> setUp;
    bool hover = false;
  };
  const std::vector<Mood> moods = {
      {"sleepy", [](app::Model& m) { m.setAutoRead(false); }},
      {"idle, pointer over it", [](app::Model&) {}, true},
      {"talking",
       [](app::Model& m) {
         m.setTalking(QStringLiteral("corvane-app"));
         m.setAudible(true);
       }},
      {"thinking", [](app::Model& m) { m.setThinking(true); }},
      {"loading", [](app::Model& m) { m.setLoading(true); }},
      {"quack",
       [](app::Model& m) {
         m.setQuackAt(std::chrono::time_point_cast<std::chrono::microseconds>(platform::currentClock().wallNow()));
       }},
  };
  // Declared before the page, so the views go before the models they refer to. The pointers keep
  // each model at its address while the vector grows.
  std::vector<std::unique_ptr<ui::PreviewModel>> models;
  Desktop page(night);
  auto* grid = new QGridLayout(&page);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setSpacing(12);
  int column = 0;
  for (const Mood& mood : moods) {
    // A fresh model for each mood, so no setting carries over into the next column.
    models.push_back(std::make_unique<ui::PreviewModel>());
    app::Model& m = **models.back();
    mood.setUp(m);
    auto* view = new PetView(m, night, std::nullopt, true, &page);
    if (mood.hover) view->setHover(true);
    auto* label = new QLabel(QString::fromUtf8(mood.name), &page);
    label->setFont(ui::systemFont(11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, night ? QColor(220, 224, 232) : QColor(40, 44, 52));
    label->setPalette(palette);
    grid->addWidget(view, 0, column);
    // The column moves on only here, after the view and its caption have both used it.
    grid->addWidget(label, 1, column++, Qt::AlignHCenter);
  }
  // The page is not shown here, so it is given its layout's size explicitly.
  page.adjustSize();
  return ui::renderWidget(page, deviceScale);
}

QImage quickControlsPicture(bool night, int waiting, double deviceScale) {
  const ui::StillPictures still(stillMoment);
  const StandardShortcuts shortcuts;
  ui::PreviewModel m;
  // The files must be there before reload() reads the state. With waiting = 2 they are reply-0.txt
  // and reply-1.txt; 0 writes none.
  for (int index = 0; index < waiting; ++index) writeReply(*m, index);
  m->reload();
  PetMenu menu(*m, PetMenuActions{}, night);
  return ui::renderWidget(menu, deviceScale);
}

std::vector<ui::NamedPicture> duckPictures() {
  return {
      {QStringLiteral("duck-day.png"), duckSheet(false)},
      {QStringLiteral("duck-night.png"), duckSheet(true)},
      {QStringLiteral("quick-controls-day.png"), quickControlsPicture(false)},
      {QStringLiteral("quick-controls-night.png"), quickControlsPicture(true)},
  };
}

}  // namespace corvane::panel
