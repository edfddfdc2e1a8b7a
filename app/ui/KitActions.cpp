/*
 * Passes interface requests on to callbacks held in one shared object; while a callback is unset,
 * its request does nothing or gives an empty string.
 */
#include "app/ui/KitActions.hpp"

namespace corvane::ui {

KitActions& kitActions() {
  static KitActions actions;
  return actions;
}

void runScript(const QStringList& args, std::optional<QString> input) {
  if (kitActions().run) kitActions().run(args, std::move(input));
}

void toggleGrindMode() {
  if (kitActions().toggleGrind) kitActions().toggleGrind();
}

QString shortcutLabel(const QString& command) {
  return kitActions().keyLabel ? kitActions().keyLabel(command) : QString();
}

QString keySentence(const QString& key, const QString& before, const QString& after, const QString& without) {
  // An empty key, as shortcutLabel gives without a callback, selects the complete alternative
  // sentence.
  return key.isEmpty() ? without : before + key + after;
}

void playQuack() {
  if (kitActions().quack) kitActions().quack();
}

}  // namespace corvane::ui
