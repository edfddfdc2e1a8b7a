#pragma once
// The update controller. On Linux the app is installed and updated by the system's package
// manager, so there is no updater of its own and nothing to switch on or off: this stand-in
// reports the installed version and answers a check by saying where updates come from. Its `ready`
// is only ever set by the "--update-ready" launch argument (previews of the announcement).

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace corvane::app {

class Updates : public QObject {
  Q_OBJECT
 public:
  Updates(std::shared_ptr<QSettings> defaults, const QStringList& arguments, QObject* parent = nullptr);
  // Created on first use with the app's user defaults and launch arguments.
  static Updates& shared();

  const std::optional<QString>& ready() const { return ready_; }
  // The installed version ("" when the build has none).
  QString version() const;
  // The feed named by the user default "updateFeed"; none without it.
  std::optional<QString> feed() const;

  // Nothing to start: no schedule of its own.
  void start() {}
  // Answers at once through `answered`, and keeps the answer.
  void check();
  // The answer of the last check; none before the first.
  const std::optional<QString>& answer() const { return answer_; }

 Q_SIGNALS:
  void readyChanged();
  void answered(const QString& message);

 private:
  std::shared_ptr<QSettings> defaults_;
  std::optional<QString> ready_;
  std::optional<QString> answer_;
};

}  // namespace corvane::app
