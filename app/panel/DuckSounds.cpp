/*
 * Holds the two sounds in function statics and plays them, and ties the quack to the model's time
 * stamp.
 */
#include "app/panel/DuckSounds.hpp"

#include <QPointer>
#include <QTimer>
#include <optional>

#include "app/core/HookScript.hpp"
#include "platform/core/Clock.hpp"

namespace corvane::panel {

// Both live until the process ends; their players are joined when the statics go.
platform::audio::SystemSound* quackSound() {
  // A failed load is remembered as an empty value, so it is not tried again.
  static std::optional<platform::audio::SystemSound> sound =
      platform::audio::SystemSound::load(app::appResource("quack.wav"), "Corvane");
  return sound ? &*sound : nullptr;
}

platform::audio::SystemSound* grindSound() {
  static std::optional<platform::audio::SystemSound> sound =
      platform::audio::SystemSound::load(app::appResource("grind-quack.wav"), "Corvane");
  return sound ? &*sound : nullptr;
}

void playSound(app::Sound sound) {
  if (auto* chosen = sound == app::Sound::quack ? quackSound() : grindSound()) chosen->play();
}

void quack(app::Model& m) {
  playSound(app::Sound::quack);
  m.setQuackAt(std::chrono::time_point_cast<std::chrono::microseconds>(platform::currentClock().wallNow()));
  QPointer<app::Model> model(&m);
  QTimer::singleShot(quackRefreshMs, &m, [model] {
    // Sets the stamp to itself only to make the model report a change. It is read now, so a newer
    // quack keeps its own time.
    if (model) model->setQuackAt(model->quackAt());
  });
}

}  // namespace corvane::panel
