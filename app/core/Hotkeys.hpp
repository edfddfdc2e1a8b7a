#pragma once
// The ten global shortcuts: the command table, the default and stored shortcuts, their printed
// form, registration as X11 key grabs, and the recorder that takes a new shortcut from the keys.

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/Combo.hpp"

namespace platform::desktop {
class GlobalHotkeys;
}

namespace corvane::app {

class Model;

struct HotkeyRow {
  QString cmd;
  qint64 key;  // macOS virtual key code of the default (ANSI letter)
  QString title;
};

// Carbon modifier bits of a combo.
inline constexpr qint64 commandBit = 0x100;
inline constexpr qint64 shiftBit = 0x200;
inline constexpr qint64 optionBit = 0x800;
inline constexpr qint64 controlBit = 0x1000;

// F1 ... F20.
const std::vector<qint64>& functionKeys();
// The printable name of a key: "F1".."F20", the named keys, else the current layout's symbol,
// else (no keyboard map to ask) the key's symbol on the ANSI layout; "?" when none is known.
QString keyName(qint64 code);
// A shortcut as Linux desktops write it: the modifiers' names present ("Ctrl", "Alt", "Shift",
// "Super", in that order), then the key's name; empty when off. `comboLabel` joins them with "+"
// ("Ctrl+Alt+R"); every view that shows a shortcut prints it through these.
QStringList comboParts(const Combo& combo);
QStringList modifierNames(qint64 mods);
QString comboLabel(const Combo& combo);

class Hotkeys {
 public:
  static const std::vector<HotkeyRow>& all();
  static Combo standard(const QString& cmd);
  static ComboMap defaults();
  // Defaults overlaid with the stored changes ("hotkeys": command -> [key, mods]).
  static ComboMap load(const QSettings* defaults);
  // Stores only what differs from the defaults.
  static void save(QSettings* defaults, const ComboMap& combos);
};

// Registration of the model's shortcuts. `act` runs a command's action (on the thread of
// `context`, normally the main thread).
class HotkeyRegistry {
 public:
  HotkeyRegistry(Model& model, std::function<void(const QString& cmd)> act, QObject* context);
  ~HotkeyRegistry();

  // Whether shortcuts can be grabbed at all (there is a display).
  bool available() const { return grabs_ != nullptr; }
  // Releases every shortcut, grabs the model's, and sets the model's hotkeysTaken.
  void registerAll();
  void pause();

 private:
  Model& model_;
  std::unique_ptr<platform::desktop::GlobalHotkeys> grabs_;
};

// Takes a new shortcut for one command from key presses (Carbon masks, macOS key codes).
class KeyRecorder {
 public:
  // `pause` / `resume` stop and restart the global shortcuts around a recording.
  KeyRecorder(Model& model, QSettings* defaults, std::function<void()> pause, std::function<void()> resume);

  void start(const QString& cmd);
  void stop();
  // A key press while recording (always swallowed by the caller).
  void keyDown(qint64 code, qint64 carbonMods);

  const std::optional<QString>& cmd() const { return cmd_; }
  const std::map<QString, QString>& notes() const { return notes_; }

 private:
  Model& model_;
  QSettings* defaults_;
  std::function<void()> pause_;
  std::function<void()> resume_;
  std::optional<QString> cmd_;
  std::map<QString, QString> notes_;
};

}  // namespace corvane::app
