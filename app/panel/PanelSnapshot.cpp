#include "app/panel/PanelSnapshot.hpp"

#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "app/panel/PanelParts.hpp"
#include "app/panel/RelativeTime.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/SnapshotArguments.hpp"

namespace corvane::panel {

QImage renderPanel(Panel& panel, double deviceScale) {
  panel.refresh();
  // Parts made since the last event loop pass have asked for layout by a posted event. A widget
  // that was never shown keeps its resize events for its first showing, so a scroll area would
  // not hear of the size it was laid out at, and it shows or hides its bar by a queued call once
  // its range changed: without both the main page was drawn with a bar where the panel shows
  // none. The resize events go out parents first, then the layout settles.
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::vector<QWidget*> widgets{&panel};
    for (QWidget* child : panel.findChildren<QWidget*>()) widgets.push_back(child);
    for (QWidget* widget : widgets) {
      if (!widget->testAttribute(Qt::WA_PendingResizeEvent)) continue;
      widget->setAttribute(Qt::WA_PendingResizeEvent, false);
      QResizeEvent resized(widget->size(), QSize());
      QCoreApplication::sendEvent(widget, &resized);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  }
  return ui::renderWidget(panel, deviceScale);
}

bool writePanelSnapshot(app::Model& m, app::Commands& commands, app::Updates& updates, bool night, const QString& path,
                        ui::PondScene::DuckFactory duck) {
  m.setPanelOpen(true);
  PanelOptions options;
  options.darkScheme = night;
  options.duck = std::move(duck);
  Panel panel(m, commands, updates, std::move(options));
  // The state the opened panel shows: the files on disk now, the sliders at the settings.
  panel.appear();
  const QImage image = renderPanel(panel);
  return ui::savePng(image, path);
}

namespace {

// The panel's height on a work area 540 points high.
constexpr int shortHeight = 540 - 2 * 6;

// The moment every picture shows: 2026-03-10 14:00 UTC (seconds since 2001-01-01).
constexpr double pictureMoment = 795'362'400;

// Runs nothing: the pictures only draw.
struct SilentRunner final : app::ScriptRunner {
  void run(const QStringList&, std::optional<QString>, std::function<void(QString)>) override {}
};

class Scene {
 public:
  Scene() : still_(pictureMoment), kit_(ui::kitActions()) {
    // The standard shortcuts, with the key names of a US layout (no display to ask here).
    ui::kitActions().keyLabel = [](const QString& command) {
      static const QMap<QString, QString> letters = {{"read", "R"}, {"jump", "J"}, {"more", "M"}, {"stop", "S"},
                                                     {"catchup", "W"}, {"grind", "G"}};
      return letters.contains(command) ? QStringLiteral("Ctrl+Alt+") + letters.value(command) : QString();
    };
    settings_ = std::make_shared<QSettings>(folder_.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
  }
  ~Scene() { ui::kitActions() = kit_; }
  app::Model& model() { return *model_; }
  app::Date ago(double seconds) const {
    return currentDate() - std::chrono::microseconds(static_cast<qint64>(seconds * 1e6));
  }
  // The panel of the current model in one look.
  QImage picture(bool night, const ui::PondScene::DuckFactory& duck, const std::function<void(Panel&)>& arrange,
                 const QStringList& updateArguments = {}) {
    app::Updates updates(settings_, updateArguments);
    app::Commands commands(*model_, runner_);
    model_->setPanelOpen(true);
    model_->setPanelLook(QStringLiteral("auto"));
    PanelOptions options;
    options.darkScheme = night;
    options.duck = duck;
    options.arguments = {};
    Panel panel(*model_, commands, updates, std::move(options));
    if (arrange) arrange(panel);
    return renderPanel(panel);
  }

 private:
  ui::StillPictures still_;
  ui::KitActions kit_;
  ui::PreviewModel model_;
  QTemporaryDir folder_;
  std::shared_ptr<QSettings> settings_;
  SilentRunner runner_;
};

app::Reply reply(const QString& key, const QString& name, const QString& gist, app::Date date, bool canJump) {
  return app::Reply{key, name, date, gist, canJump};
}

// A voice that can talk: the cloud voice with a key of the user's own.
void ready(app::Model& m) {
  m.setEngine(QStringLiteral("cloud"));
  m.setHasVoiceKey(true);
}

void someWaiting(Scene& scene) {
  app::Model& m = scene.model();
  m.setWaiting({reply("k-web", "web", "Fixed the login redirect and added a test for the expired session.", scene.ago(240), true),
                reply("k-api", "api", "The migration is ready; it needs your OK before it runs on staging.", scene.ago(900), false),
                reply("k-web2", "web", "Bumped the linter.", scene.ago(3600), true),
                reply("k-cli", "cli", "Release notes drafted.", scene.ago(7200), true)});
}

void someHistory(Scene& scene, int count) {
  app::History history;
  const QStringList projects = {"web", "api", "docs", "cli"};
  for (int i = 0; i < count; ++i) {
    app::SpeechEntry entry;
    entry.at = std::chrono::duration<double>(scene.ago(600.0 + 5400.0 * i).time_since_epoch()).count();
    entry.project = projects[i % projects.size()];
    entry.text = i == 0 ? QStringLiteral(
                              "I moved the session check into the middleware, so every page now sends an expired "
                              "login back to the sign-in form. The old redirect loop is gone, and there is a test "
                              "that logs in, waits out the session and checks where it lands.")
                        : QStringLiteral("Reply number %1: the build is green and the branch is pushed.").arg(i + 1);
    history.push_back(entry);
  }
  scene.model().setHistory(history);
}

void lastPlayed(Scene& scene, const QString& level, bool speaking) {
  app::Model& m = scene.model();
  const app::Reply played = reply("k-docs", "docs", "Rewrote the install guide for Debian and Fedora.", scene.ago(1800), true);
  m.setLastPlayed(played);
  m.setLastLevel(level);
  m.setLastPlayedAt(scene.ago(420));
  if (speaking) m.setSpeakingKey(played.key);
}

struct State {
  const char* name;
  std::function<void(Scene&)> set;
  std::function<void(Panel&)> arrange = {};
  QStringList updateArguments = {};
};

std::vector<State> states() {
  return {
      {"idle", [](Scene& s) { ready(s.model()); }},
      {"naps", [](Scene& s) {
         ready(s.model());
         s.model().setAutoRead(false);
         lastPlayed(s, QStringLiteral("summary"), false);
       }},
      {"gist", [](Scene& s) {
         ready(s.model());
         s.model().setThinking(true);
         lastPlayed(s, QStringLiteral("brief"), false);
         someWaiting(s);
       }},
      {"next", [](Scene& s) {
         ready(s.model());
         s.model().setTalking(QStringLiteral("docs"));
         lastPlayed(s, QStringLiteral("detailed"), true);
       }},
      {"talking", [](Scene& s) {
         ready(s.model());
         s.model().setTalking(QStringLiteral("docs"));
         s.model().setAudible(true);
         lastPlayed(s, QStringLiteral("summary"), true);
         someWaiting(s);
       }},
      {"needs-key", [](Scene& s) { s.model().setEngine(QStringLiteral("cloud")); }},
      // The cloud voice without a key, the voice on this computer there: that one reads.
      {"no-key-local-voice", [](Scene& s) {
         s.model().setEngine(QStringLiteral("cloud"));
         s.model().setRivaruInstalled(true);
       }},
      {"needs-download", [](Scene& s) {
         s.model().setEngine(QStringLiteral("rivaru"));
         lastPlayed(s, QStringLiteral("full"), false);
       }},
      {"read-name", [](Scene& s) {
         ready(s.model());
         s.model().setReadName(QStringLiteral("web"));
         s.model().setGrind(true);
         lastPlayed(s, QStringLiteral("grind"), false);
         someWaiting(s);
       },
       [](Panel& panel) { panel.setReadHover(true); }, {QStringLiteral("--update-ready")}},
      {"replies-empty", [](Scene& s) { ready(s.model()); }, [](Panel& panel) { panel.setPage(1); }},
      {"replies", [](Scene& s) {
         ready(s.model());
         someWaiting(s);
         someHistory(s, 12);
         s.model().setUsage({{QStringLiteral("usage_daily"), 0.5}, {QStringLiteral("usage_monthly"), 3.2}});
       },
       [](Panel& panel) {
         panel.setPage(1);
         panel.setExpandedEntry(panel.model().history().front().id());
       }},
      {"replies-heard", [](Scene& s) {
         ready(s.model());
         someHistory(s, 45);
       },
       [](Panel& panel) { panel.setPage(1); }},
      // On a short work area (1920 x 1080 at desktop scale 2: 540 points high) the panel takes its
      // height less 6 at either end, and its main page scrolls: at its top and scrolled down.
      {"short", [](Scene& s) {
         ready(s.model());
         lastPlayed(s, QStringLiteral("summary"), false);
         someWaiting(s);
       },
       [](Panel& panel) { panel.resize(Panel::panelWidth, shortHeight); }},
      {"short-scrolled", [](Scene& s) {
         ready(s.model());
         lastPlayed(s, QStringLiteral("summary"), false);
         someWaiting(s);
       },
       [](Panel& panel) {
         panel.resize(Panel::panelWidth, shortHeight);
         QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
         panel.mainScroll()->verticalScrollBar()->setValue(panel.mainScroll()->verticalScrollBar()->maximum());
       }},
  };
}

}  // namespace

std::vector<ui::NamedPicture> panelPictures(ui::PondScene::DuckFactory duck) {
  std::vector<ui::NamedPicture> pictures;
  for (const State& state : states()) {
    for (const bool night : {false, true}) {
      Scene scene;
      state.set(scene);
      pictures.push_back({QStringLiteral("panel-%1-%2.png").arg(QLatin1String(state.name), night ? "night" : "day"),
                          scene.picture(night, duck, state.arrange, state.updateArguments)});
    }
  }
  return pictures;
}

}  // namespace corvane::panel
