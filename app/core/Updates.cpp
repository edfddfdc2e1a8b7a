/*
 * Keeps no update machinery: a check composes a fixed answer around the built-in version, stores
 * it and signals it at once.
 */
#include "app/core/Updates.hpp"

#include <QCoreApplication>

#include "shared/duck/StateFolder.hpp"

namespace corvane::app {

Updates::Updates(std::shared_ptr<QSettings> defaults, const QStringList& arguments, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
  if (arguments.contains(QStringLiteral("--update-ready"))) ready_ = QStringLiteral("1.1");
}

Updates& Updates::shared() {
  // Never deleted, so it outlives every static at exit. The first call needs a QCoreApplication
  // for the arguments.
  static Updates* instance = new Updates(std::shared_ptr<QSettings>(duck::openUserDefaults(duck::appDefaultsDomain)),
                                         QCoreApplication::arguments());
  return *instance;
}

QString Updates::version() const { return QStringLiteral(CORVANE_VERSION); }

std::optional<QString> Updates::feed() const {
  if (!defaults_) return std::nullopt;
  const QVariant value = defaults_->value(QStringLiteral("updateFeed"));
  // A missing key gives an invalid QVariant, which also ends here.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

void Updates::check() {
  answer_ = QStringLiteral("Corvane %1 is installed. Updates come with your system's packages.").arg(version());
  // Stored first, so a slot calling answer() finds this text.
  Q_EMIT answered(*answer_);
}

}  // namespace corvane::app
