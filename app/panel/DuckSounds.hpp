#pragma once
// The duck's two sounds and its quack. The sounds are the app's resources "quack.wav" and
// "grind-quack.wav", loaded once on first use; a missing or unreadable file, or no sound server,
// leaves that sound silent. Every player stops a sound before playing it, so a new quack restarts
// it. Main thread only.

#include "app/core/Commands.hpp"
#include "app/core/Model.hpp"
#include "platform/audio/SystemSound.hpp"

namespace corvane::panel {

// None when the resource is missing.
platform::audio::SystemSound* quackSound();
platform::audio::SystemSound* grindSound();

// Stops the sound and plays it from the start; nothing for a missing sound.
void playSound(app::Sound sound);

// Plays the quack, stamps the model's quackAt with now (the duck shows its quacking frame for
// 0.3 s) and, 0.35 s later, has every view look at the model again so the quack mood ends even
// when nothing else changes.
void quack(app::Model& m = app::Model::shared());

inline constexpr int quackRefreshMs = 350;

}  // namespace corvane::panel
