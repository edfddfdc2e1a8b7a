#pragma once
// The app's one shortcut recorder as the settings window uses it: the recorder's rules (app
// core's KeyRecorder) fed by the keyboard while a recording runs. Recording pauses the global
// shortcuts and swallows every key press the app receives; each press is judged by the rules and
// may end the recording. `changed` follows every change of what is recorded or of the notes.
// Also the key cap that shows one command's shortcut and starts and stops its recording.

#include <QKeyEvent>
#include <QObject>
#include <QSettings>

#include <functional>
#include <map>
#include <optional>

#include "app/core/Hotkeys.hpp"
#include "app/core/Model.hpp"
#include "app/ui/Controls.hpp"

namespace corvane::settings {

// The macOS key code of the key at the place of an X key code (the stored shortcuts' form); none
// for a key the table does not place.
std::optional<qint64> macKeyCode(quint32 xKeyCode);
// The Carbon modifier bits of Qt's modifiers (Control, Alt as Option, Shift, Super as Command).
qint64 carbonModifiers(Qt::KeyboardModifiers modifiers);

class ShortcutRecorder : public QObject {
  Q_OBJECT
 public:
  // `pause` and `resume` stop and restart the global shortcuts around a recording; `resume` is
  // also the registration the reset asks for.
  ShortcutRecorder(app::Model& model, QSettings* defaults, std::function<void()> pause,
                   std::function<void()> resume, QObject* parent = nullptr);
  ~ShortcutRecorder() override;

  void start(const QString& cmd);
  void stop();
  // A key press while recording: the macOS key code and Carbon modifier bits.
  void keyDown(qint64 code, qint64 carbonMods);
  // Every shortcut back to its default: stops a recording, stores and registers again.
  void reset();

  const std::optional<QString>& cmd() const { return recorder_.cmd(); }
  const std::map<QString, QString>& notes() const { return recorder_.notes(); }

 Q_SIGNALS:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchKeys(bool on);
  app::Model& model_;
  QSettings* defaults_;
  std::function<void()> resume_;
  app::KeyRecorder recorder_;
  bool watching_ = false;
};

// The key-cap button of one command: its shortcut, "Off", or "Press keys…" while recording.
class KeyCap : public ui::PressButton {
 public:
  KeyCap(const QString& cmd, app::Model& model, ShortcutRecorder& recorder, ui::Look look, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QString label() const;
  bool recording() const;

 protected:
  void paintLabel(QPainter& painter) override;

 private:
  void refresh();
  QString cmd_;
  app::Model& model_;
  ShortcutRecorder& recorder_;
  ui::Look look_;
};

}  // namespace corvane::settings
