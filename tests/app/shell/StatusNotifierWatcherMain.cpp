// status-notifier-watcher <log>: a stand-in of a desktop's tray host for tests. It owns
// org.kde.StatusNotifierWatcher on the session bus, says that a host is registered, and appends
// "ready" once it owns the name, then "item <service> <sender>" for each registered tray item,
// followed by that item's "id <Id>" and "status <Status>" as read back from it.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdio>

namespace {

class Watcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  explicit Watcher(QString log) : log_(std::move(log)) {}
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return items_; }
  void note(const QString& line) {
    QFile file(log_);
    if (file.open(QIODevice::Append)) file.write((line + QLatin1Char('\n')).toUtf8());
  }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service) {
    const QString sender = calledFromDBus() ? message().service() : QString();
    items_ << service;
    note(QStringLiteral("item %1 %2").arg(service, sender));
    Q_EMIT StatusNotifierItemRegistered(service);
    // Once the registration has been answered, read the item back as a host would.
    const QString owner = service.startsWith(QLatin1Char(':')) ? service : sender;
    QTimer::singleShot(0, this, [this, owner] {
      QDBusInterface item(owner, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"));
      note(QStringLiteral("id %1").arg(item.property("Id").toString()));
      note(QStringLiteral("status %1").arg(item.property("Status").toString()));
    });
  }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  QString log_;
  QStringList items_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: status-notifier-watcher <log>\n", stderr);
    return 2;
  }
  Watcher watcher(QString::fromLocal8Bit(argv[1]));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                              QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    std::fputs("status-notifier-watcher: cannot own org.kde.StatusNotifierWatcher\n", stderr);
    return 1;
  }
  watcher.note(QStringLiteral("ready"));
  return QCoreApplication::exec();
}

#include "StatusNotifierWatcherMain.moc"
