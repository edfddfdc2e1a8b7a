#include "app/tour/TourSupport.hpp"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <cmath>

#include "app/ui/Fonts.hpp"
#include "app/ui/KitActions.hpp"

namespace corvane::tour {

namespace {

std::uint64_t ticks = 0;

}  // namespace

Scheduler& scheduler() {
  static Scheduler schedule = [](double seconds, QObject* context, Task task) {
    const int ms = static_cast<int>(std::lround(seconds * 1000));
    if (context != nullptr) QTimer::singleShot(ms, context, std::move(task));
    else QTimer::singleShot(ms, std::move(task));
  };
  return schedule;
}

void later(double seconds, QObject* context, Task task) {
  QPointer<QObject> guard(context);
  const bool guarded = context != nullptr;
  scheduler()(seconds, context, [guard, guarded, task = std::move(task)] {
    if (guarded && guard.isNull()) return;
    task();
  });
}

SoundPlayer& soundPlayer() {
  static SoundPlayer player = [](Sound sound) {
    if (sound == Sound::quack) ui::playQuack();
  };
  return player;
}

void restartSound(Sound sound) {
  if (soundPlayer()) soundPlayer()(sound);
}

QString tourSymbol(const QString& name) {
  // Material Icons code points standing in for the symbol names the tour's Parts give.
  static const QHash<QString, char16_t> glyphs = {
      {"arrow.right", 0xe5c8},              // arrow_forward
      {"xmark", 0xe5cd},                    // close
      {"checkmark.circle.fill", 0xe86c},    // check_circle
      {"circle", 0xe836},                   // radio_button_unchecked
      {"speaker.wave.2.fill", 0xe050},      // volume_up
      {"speaker.wave.3.fill", 0xe050},      // volume_up
      {"speaker.wave.2", 0xe04d},           // volume_down
      {"ear", 0xe023},                      // hearing
      {"bell", 0xe7f4},                     // notifications
      {"arrow.uturn.left", 0xe166},         // undo
      {"text.alignleft", 0xe236},           // format_align_left
      {"waveform", 0xe1b8},                 // graphic_eq
      {"globe", 0xe894},                    // language
      {"laptopcomputer", 0xe31e},           // laptop
      {"cloud", 0xe2bd},                    // cloud
      {"sparkle", 0xe65f},                  // auto_awesome
      {"hare", 0xe3e7},                     // flash_on
      {"terminal", 0xe30a},                 // computer
      {"chevron.left.forwardslash.chevron.right", 0xe86f},  // code
      {"exclamationmark.triangle.fill", 0xe002},            // warning
      {"hand.point.up.left", 0xe913},       // touch_app
      {"arrow.up.forward.app", 0xe89e},     // open_in_new
      {"mic.slash", 0xe02b},                // mic_off
      {"hand.tap", 0xe913},                 // touch_app
      {"hand.draw", 0xe155},                // gesture
      {"arrow.counterclockwise", 0xe042},   // replay
      {"arrow.down", 0xe5db},               // arrow_downward
      {"checkmark", 0xe5ca},                // check
  };
  const auto found = glyphs.find(name);
  return found == glyphs.end() ? ui::symbolGlyph(name) : QString(QChar(found.value()));
}

std::uint64_t sceneTicks() { return ticks; }
void countSceneTick() { ++ticks; }

QFont roundedFont(double points, QFont::Weight weight) { return ui::systemFont(points, weight); }

}  // namespace corvane::tour
