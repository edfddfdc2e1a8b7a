#pragma once
// What the pond controls ask of the app when they act: running a hook-script sub-command, flipping
// grind mode, the printable shortcut of a command and the duck's quack. The app fills these in at
// start; tests put fakes in. An action that is not filled in does nothing.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace corvane::ui {

struct KitActions {
  // `voice.sh <args...>` with optional standard input, output not read; never blocks.
  std::function<void(const QStringList& args, std::optional<QString> input)> run;
  // Flips grind mode (the model's flag, the process-wide flag, the sound and the script).
  std::function<void()> toggleGrind;
  // The user's current shortcut for a command, as printed in tool tips ("" when none).
  std::function<QString(const QString& command)> keyLabel;
  // Plays the quack and shows the quacking duck.
  std::function<void()> quack;
};

// The process's actions (main thread only).
KitActions& kitActions();

// Shorthands that do nothing while the action is missing.
void runScript(const QStringList& args, std::optional<QString> input = std::nullopt);
void toggleGrindMode();
QString shortcutLabel(const QString& command);
// A text that names a shortcut: `before`, the shortcut `key` and `after`; `without` while `key` is
// empty (the command's shortcut is turned off), so that no text names a key that does nothing.
QString keySentence(const QString& key, const QString& before, const QString& after, const QString& without = {});
void playQuack();

}  // namespace corvane::ui
