/*
 * Draws pictures of the settings pages from a model set up over a temporary folder with a sample
 * configuration. settingsPictures() writes the files, builds the model and its helpers, and then,
 * once by day and once by night, makes a new SettingsView for each shot, moves it to a step and
 * page, and has drawWhole() render it. All shots share one model, so each sets what it depends on
 * before its view is built.
 */
#include "app/settings/SettingsSnapshot.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>

#include "app/core/Hotkeys.hpp"
#include "app/core/Providers.hpp"
#include "app/settings/SettingsView.hpp"
#include "app/ui/KitSnapshot.hpp"

namespace corvane::settings {

namespace {

// Runs nothing: the pictures show the state folder as written below.
struct NoScript final : app::ScriptRunner {
  // Drops the callback without calling it, so a command that waits for a script's output gets no
  // answer.
  void run(const QStringList&, std::optional<QString>, std::function<void(QString)>) override {}
};

// The table is built once and lives until the program ends, so the voices service can hand it out
// by reference.
const std::vector<app::VoiceRow>& sampleVoices() {
  static const std::vector<app::VoiceRow> rows = {
      {"en", "rivaru", "af_heart", "\U0001F1FA\U0001F1F8", "Heart", "Rivaru", "0"},
      {"en", "rivaru", "am_adam", "\U0001F1FA\U0001F1F8", "Adam", "Rivaru", "0"},
      {"en", "cloud", "nova", "\u2601", "Nova \u00b7 Free", "OpenRouter", "0"},
      {"en", "cloud", "sage", "\u2601", "Sage", "OpenAI", "25"},
      {"en", "cloud", "aria", "\u2601", "Aria", "ElevenLabs", "40"},
      {"de", "cloud", "hanna", "\U0001F1E9\U0001F1EA", "Hanna", "OpenRouter", "25"},
  };
  return rows;
}

// Makes the parent folders first, since opening a file does not create them. A file that cannot be
// opened is passed over without a message.
void write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(text);
}

// The whole page column drawn, however tall the page is.
QImage drawWhole(SettingsView& view, double deviceScale) {
  view.resize(820, 620);
  view.show();
  // Runs the layouts and any refresh queued by showing the view, so the height measured next
  // belongs to the finished page.
  QApplication::processEvents();
  const int tall = view.pageScroll() ? view.pageScroll()->widget()->sizeHint().height() : 620;
  // A page of 900 gives a view of 820 x 900, and one of 400 keeps the window's 620. The width
  // stays the same, because the wrapped lines were measured at it.
  view.resize(820, std::max(620, tall));
  QApplication::processEvents();
  QImage image = ui::renderWidget(view, deviceScale);
  view.hide();
  return image;
}

}  // namespace

std::vector<PagePicture> settingsPictures(double deviceScale) {
  // Removes the folder when it goes out of scope. Declared first, it outlasts the model and the
  // settings file that use it.
  QTemporaryDir folder;
  const QString state = folder.filePath(QStringLiteral("state"));
  write(state + QStringLiteral("/config"),
        "ENGINE=cloud\nMODEL=cloud\nCLOUD=openrouter\nCLOUD_MODEL=google/gemini-2.5-flash-lite\nLANGUAGE=en\n");
  write(folder.filePath(QStringLiteral(".claude/settings.json")),
        R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"/opt/corvane/voice.sh stop-hook"}]}]}})");

  app::ModelOptions options;
  options.paths.stateDir = state.toStdString();
  options.paths.home = folder.path().toStdString();
  options.live = false;
  options.isDuckKind = [](const QString&) { return true; };
  options.loadHotkeys = [] { return app::Hotkeys::defaults(); };
  // Facts as this desktop answers them (the selection needs no permission), kept by every re-read.
  options.providers.system = app::neutralSystemFacts();
  app::Model model(std::move(options));
  model.reload();
  model.setAppleAI(QStringLiteral("ready"));
  NoScript script;
  app::Commands commands(model, script);
  // The recorder gets a bare pointer to these settings, so they are declared before it and
  // destroyed after it.
  auto defaults = std::make_shared<QSettings>(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
  app::Updates updates(defaults, {});
  ShortcutRecorder recorder(model, defaults.get(), {}, {});
  // The services not set here stay empty. The view then takes the desktop as light and offers no
  // tour.
  SettingsServices services;
  services.voices = []() -> const std::vector<app::VoiceRow>& { return sampleVoices(); };

  std::vector<PagePicture> pictures;
  for (const bool night : {false, true}) {
    const QString suffix = night ? QStringLiteral("-night.png") : QStringLiteral("-day.png");
    model.setPanelLook(night ? QStringLiteral("night") : QStringLiteral("day"));
    struct Shot {
      QString name;
      app::Page page;
      QString step;
      // The voice on this computer is there: it reads while the cloud voice waits for its key.
      bool localVoice = false;
    };
    const std::vector<Shot> shots = {
        {QStringLiteral("setup"), app::Page::setup, QStringLiteral("summary")},
        {QStringLiteral("general"), app::Page::general, QStringLiteral("summary")},
        {QStringLiteral("voice-summary"), app::Page::voice, QStringLiteral("summary")},
        {QStringLiteral("voice-voices"), app::Page::voice, QStringLiteral("voice")},
        {QStringLiteral("setup-local-voice"), app::Page::setup, QStringLiteral("summary"), true},
        {QStringLiteral("voice-voices-local-voice"), app::Page::voice, QStringLiteral("voice"), true},
        {QStringLiteral("quib"), app::Page::quib, QStringLiteral("summary")},
        {QStringLiteral("shortcuts"), app::Page::shortcuts, QStringLiteral("summary")},
        {QStringLiteral("feedback"), app::Page::feedback, QStringLiteral("summary")},
    };
    for (const Shot& shot : shots) {
      // Set for each shot, false included, since the model would otherwise carry the flag over
      // from the shot before.
      model.setRivaruInstalled(shot.localVoice);
      SettingsView view(model, commands, updates, recorder, services, {}, false);
      // Written straight into the state without a refresh; setPage() then refreshes once for step
      // and page together.
      view.state().step = shot.step;
      view.setPage(shot.page);
      pictures.push_back({shot.name + suffix, drawWhole(view, deviceScale)});
    }
  }
  return pictures;
}

}  // namespace corvane::settings
