#include "island/MediaControls.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include <cmath>

namespace corvane::island {
namespace {

constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";

}  // namespace

// org.mpris.MediaPlayer2: who the player is; it cannot be raised or quit from outside.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ no)
  Q_PROPERTY(bool CanRaise READ no)
  Q_PROPERTY(bool HasTrackList READ no)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QStringList SupportedUriSchemes READ none)
  Q_PROPERTY(QStringList SupportedMimeTypes READ none)

 public:
  explicit MprisRootAdaptor(MediaControls* controls) : QDBusAbstractAdaptor(controls) {}
  bool no() const { return false; }
  QString identity() const { return QStringLiteral("Corvane"); }
  QStringList none() const { return {}; }

 public slots:
  void Raise() {}
  void Quit() {}
};

// org.mpris.MediaPlayer2.Player: every command becomes a hook-script sub-command.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Rate READ one)
  Q_PROPERTY(double MinimumRate READ one)
  Q_PROPERTY(double MaximumRate READ one)
  Q_PROPERTY(double Volume READ one)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ yes)
  Q_PROPERTY(bool CanGoPrevious READ yes)
  Q_PROPERTY(bool CanPlay READ yes)
  Q_PROPERTY(bool CanPause READ yes)
  Q_PROPERTY(bool CanSeek READ yes)
  Q_PROPERTY(bool CanControl READ yes)

 public:
  explicit MprisPlayerAdaptor(MediaControls* controls) : QDBusAbstractAdaptor(controls), controls_(controls) {}
  QString playbackStatus() const { return controls_->playbackStatus(); }
  QVariantMap metadata() const { return controls_->metadata(); }
  double one() const { return 1.0; }
  qlonglong position() const { return 0; }
  bool yes() const { return true; }

 public slots:
  void Next() { controls_->next(); }
  void Previous() { controls_->previous(); }
  void Pause() { controls_->pause(); }
  void PlayPause() { controls_->playPause(); }
  void Stop() { controls_->stop(); }
  void Play() { controls_->play(); }
  void Seek(qlonglong offset) { controls_->seek(offset); }
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}

 private:
  MediaControls* controls_;
};

MediaControls::MediaControls(const HookScript& script, QObject* parent) : QObject(parent), script_(script) {
  new MprisRootAdaptor(this);
  new MprisPlayerAdaptor(this);
}

bool MediaControls::registerOnSessionBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  if (!bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors)) return false;
  return bus.registerService(serviceName);
}

void MediaControls::seek(qlonglong offsetMicroseconds) {
  const auto seconds = static_cast<int>(std::lround(static_cast<double>(offsetMicroseconds) / 1e6));
  if (seconds != 0) script_.skip(seconds);
}

void MediaControls::publishNowPlaying(const QString& project, const QString& subtitle) {
  const QString artist = subtitle.isEmpty() ? QStringLiteral("Claude Code") : subtitle;
  metadata_ = {
      {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath("/org/corvane/brimlight/reply"))},
      {QStringLiteral("xesam:title"), project},
      {QStringLiteral("xesam:artist"), QStringList{artist}},
      {QStringLiteral("xesam:album"), QStringLiteral("Claude Code")},
  };
  if (!artUrl_.isEmpty()) metadata_.insert(QStringLiteral("mpris:artUrl"), artUrl_);
  playbackStatus_ = QStringLiteral("Playing");
  announce({{QStringLiteral("Metadata"), metadata_}, {QStringLiteral("PlaybackStatus"), playbackStatus_}});
}

void MediaControls::clear() {
  playbackStatus_ = QStringLiteral("Stopped");
  metadata_.clear();
  announce({{QStringLiteral("PlaybackStatus"), playbackStatus_}, {QStringLiteral("Metadata"), metadata_}});
}

void MediaControls::announce(const QVariantMap& changedProperties) {
  QDBusMessage signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  signal << QString::fromLatin1(playerInterface) << changedProperties << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

}  // namespace corvane::island

#include "MediaControls.moc"
