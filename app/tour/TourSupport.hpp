#pragma once
// What the tour's views share besides the pond kit: a way to run something on the main thread a
// little later (tests install a scheduler they step by hand), the duck's two sounds, the symbol
// glyphs the tour's labels use, and a count of the redraws its moving pictures ask for (so a test
// can see that nothing ticks while the tour is still). Main thread only.

#include <QFont>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace corvane::tour {

using Task = std::function<void()>;

// Runs `task` on the main thread `seconds` from now, unless `context` is gone by then.
// The default uses Qt's single-shot timers; a test replaces `scheduler()`.
void later(double seconds, QObject* context, Task task);
using Scheduler = std::function<void(double seconds, QObject* context, Task task)>;
Scheduler& scheduler();

enum class Sound { quack, grind };
// Stops both duck sounds and plays `sound` from its start. The default plays the quack through
// the pond kit's quack action; a sound the app has not loaded plays nothing.
void restartSound(Sound sound);
using SoundPlayer = std::function<void(Sound sound)>;
SoundPlayer& soundPlayer();

// The glyph of the symbol face that stands for a symbol name the tour uses; empty for none.
QString tourSymbol(const QString& name);

// Every redraw a tour picture's timer asked for since the program started.
std::uint64_t sceneTicks();
void countSceneTick();

// The system face in the rounded design (the tour's kickers and speech labels): Inter, as the
// rest of the app, at `points` with `weight`.
QFont roundedFont(double points, QFont::Weight weight);

}  // namespace corvane::tour
