#include "app/tour/TourKeys.hpp"

#include "app/tour/TourSupport.hpp"

namespace corvane::tour {

TourKeys& TourKeys::shared() {
  static auto* keys = new TourKeys;  // lives as long as the program
  return *keys;
}

const QStringList& TourKeys::practiced() {
  static const QStringList commands = {QStringLiteral("read"), QStringLiteral("jump"), QStringLiteral("catchup")};
  return commands;
}

bool TourKeys::take(const QString& cmd) {
  if (!active_ || !practiced().contains(cmd)) return false;
  pressed_.insert(cmd);
  last_ = cmd;
  Q_EMIT changed();
  restartSound(Sound::quack);
  later(0.8, this, [this, cmd] {
    if (last_ != cmd) return;  // a newer press of another command stays lit
    last_.reset();
    Q_EMIT changed();
  });
  return true;
}

}  // namespace corvane::tour
