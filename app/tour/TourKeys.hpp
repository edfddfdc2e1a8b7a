#pragma once
// The practice-key recorder. While the tour's practice screen is on screen (`active`), the global
// shortcut handler offers it every command first: it swallows "read", "jump" and "catchup", notes
// them, marks the latest for 0.8 s and quacks, so the user can try the keys without anything being
// read. Everything else goes on to its normal action. Main thread only.

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace corvane::tour {

class TourKeys : public QObject {
  Q_OBJECT

 public:
  // The one recorder of the app, created on first use and kept all run long.
  static TourKeys& shared();
  TourKeys() = default;

  // The practice commands, in the order the practice screen shows them.
  static const QStringList& practiced();

  // True when the command was taken (it must not run); false when it should run as usual.
  bool take(const QString& cmd);

  // Practice commands pressed at least once while active; only ever grows.
  const QSet<QString>& pressed() const { return pressed_; }
  // The command pressed most recently, for 0.8 s after its press.
  const std::optional<QString>& last() const { return last_; }
  bool active() const { return active_; }
  void setActive(bool active) { active_ = active; }

 Q_SIGNALS:
  // `pressed` or `last` changed.
  void changed();

 private:
  QSet<QString> pressed_;
  std::optional<QString> last_;
  bool active_ = false;
};

}  // namespace corvane::tour
