#pragma once
// A settings window over a model of its own (temporary state folder and home), whose hook-script
// runs go to a logging stand-in script through the real runner; the desktop's services are fakes
// that record what they were asked.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/Commands.hpp"
#include "app/core/HookScript.hpp"
#include "app/core/Model.hpp"
#include "app/core/Updates.hpp"
#include "app/settings/SettingsView.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace settingstest {

using namespace corvane;

// Logs every run's arguments as one line to $SETTINGS_LOG; `feedback details` prints a details
// text (once the file $DETAILS_GATE exists, when that is set), `feedback ...` prints what
// $FEEDBACK_ANSWER holds.
extern const char* const standInScript;

// Delivers events until `condition` holds; false when `limit` passed first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Forwards to the real runner and counts the runs, so the fixture can wait for all of them.
struct CountingRunner final : app::ScriptRunner {
  app::ScriptRunner* inner = nullptr;
  int started = 0;
  void run(const QStringList& args, std::optional<QString> input, std::function<void(QString)> output) override {
    ++started;
    inner->run(args, std::move(input), std::move(output));
  }
};

class SettingsFixture {
 public:
  // `script`: the hook script the runner starts (default: the logging stand-in).
  explicit SettingsFixture(std::string config = {}, std::string script = {});
  ~SettingsFixture();

  // A view built with these launch arguments (the previous one is dropped), shown offscreen.
  settings::SettingsView& open(const QStringList& arguments = {}, bool firstRun = false);
  settings::SettingsView& view() { return *view_; }
  // Runs queued work (the deferred rebuilds).
  void settle();

  // The lines the stand-in logged so far.
  QStringList log() const;
  // Waits until the stand-in logged `count` lines.
  bool waitForRuns(int count);

  // The visible widget of a type whose accessible name is `name`; fails the test when missing.
  template <typename T>
  T* find(const QString& name) {
    for (T* widget : all<T>()) {
      if (widget->accessibleName() == name) return widget;
    }
    return nullptr;
  }
  // The visible widgets of a type, in creation order (the pond widgets carry no meta-object, so
  // Qt's own search cannot tell them apart).
  template <typename T>
  QList<T*> all(QWidget* under = nullptr) {
    QList<T*> found;
    QWidget* root = under ? under : view_.get();
    for (QWidget* widget : root->findChildren<QWidget*>()) {
      if (auto* typed = dynamic_cast<T*>(widget); typed && widget->isVisibleTo(view_.get())) found << typed;
    }
    return found;
  }
  // The texts of the visible labels whose object name is `name`, in the order `all` finds them.
  QStringList labelTexts(const QString& name) {
    QStringList texts;
    for (QLabel* label : all<QLabel>()) {
      if (label->objectName() == name) texts << label->text();
    }
    return texts;
  }
  // Clicks the visible button named `name`; false when there is none.
  bool click(const QString& name);

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedEnv> logEnv;
  std::shared_ptr<QSettings> defaults;
  std::unique_ptr<app::Model> model;
  std::unique_ptr<app::HookScriptRunner> runner;
  CountingRunner counting;
  int finished = 0;
  std::unique_ptr<app::Commands> commands;
  std::unique_ptr<app::Updates> updates;
  std::unique_ptr<settings::ShortcutRecorder> recorder;
  settings::SettingsServices services;
  std::vector<app::VoiceRow> voices;
  int pauses = 0, resumes = 0;
  // What the fake services were asked.
  std::vector<bool> loginItemCalls;
  std::vector<QString> told;
  std::vector<QUrl> opened;
  bool openWorks = true;  // whether the fake desktop has a program for what is opened
  int quits = 0;
  bool confirmAnswer = true;
  std::vector<QString> confirmDetails;  // what each question said under it
  // The installed copy uninstalling removes is read from <dir>/prefix/lib/corvane, with the menu
  // entry's folder <dir>/share/applications; the fake Trash deletes what it takes while it works.
  std::vector<QString> trashed;
  bool trashWorks = true;

 private:
  std::unique_ptr<settings::SettingsView> view_;
};

}  // namespace settingstest
