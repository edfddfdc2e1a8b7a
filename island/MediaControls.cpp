#include "island/MediaControls.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "island/Captions.hpp"
#include "island/StateFiles.hpp"
#include "platform/core/Clock.hpp"

namespace corvane::island {
namespace {

constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr double bytesPerSecond = 2 * 24000.0;
// The fastest speed the hook script plays at; the position cannot run ahead of it.
constexpr double fastestSpeed = 3.0;
constexpr double jumpSlackMicroseconds = 250'000;
constexpr int positionWatchMilliseconds = 100;

}  // namespace

std::optional<qlonglong> playedMicroseconds(const QString& playposText) {
  const auto bytes = parseNumber(playposText);
  if (!bytes) return std::nullopt;
  // Far beyond any reply; keeps the conversion inside the 64-bit range.
  constexpr double longest = 1e15;
  return std::llround(std::clamp(*bytes / bytesPerSecond * 1e6, 0.0, longest));
}

bool positionJumped(qlonglong before, qlonglong after, std::chrono::nanoseconds elapsed) {
  if (after < before) return true;
  const double micros = std::chrono::duration<double, std::micro>(elapsed).count();
  return static_cast<double>(after - before) > std::max(micros, 0.0) * fastestSpeed + jumpSlackMicroseconds;
}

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

// org.mpris.MediaPlayer2.Player: every command becomes a hook-script sub-command. Seeking is no
// control of this player (CanSeek is false): Seek and SetPosition do nothing, as MPRIS asks of a
// player that cannot seek; Position and Seeked still report where the reading is. Rate and Volume
// are writable, as MPRIS has them, but neither is a control of this player either: a rate of 0
// pauses (as MPRIS asks), any other rate and every volume leave them at 1.0, which they report.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(double Rate READ one WRITE setRate)
  Q_PROPERTY(double MinimumRate READ one)
  Q_PROPERTY(double MaximumRate READ one)
  Q_PROPERTY(double Volume READ one WRITE setVolume)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ yes)
  Q_PROPERTY(bool CanGoPrevious READ yes)
  Q_PROPERTY(bool CanPlay READ yes)
  Q_PROPERTY(bool CanPause READ yes)
  Q_PROPERTY(bool CanSeek READ no)
  Q_PROPERTY(bool CanControl READ yes)

 public:
  explicit MprisPlayerAdaptor(MediaControls* controls) : QDBusAbstractAdaptor(controls), controls_(controls) {}
  QString playbackStatus() const { return controls_->playbackStatus(); }
  QVariantMap metadata() const { return controls_->metadata(); }
  double one() const { return 1.0; }
  qlonglong position() const { return controls_->position(); }
  bool yes() const { return true; }
  bool no() const { return false; }
  void setRate(double rate) {
    if (rate == 0.0) controls_->pause();
  }
  void setVolume(double) {}

 signals:
  void Seeked(qlonglong Position);

 public slots:
  void Next() { controls_->next(); }
  void Previous() { controls_->previous(); }
  void Pause() { controls_->pause(); }
  void PlayPause() { controls_->playPause(); }
  void Stop() { controls_->stop(); }
  void Play() { controls_->play(); }
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}

 private:
  MediaControls* controls_;
};

MediaControls::MediaControls(const HookScript& script, QObject* parent)
    : QObject(parent), script_(script), player_(nullptr), positionTimer_(new QTimer(this)) {
  new MprisRootAdaptor(this);
  player_ = new MprisPlayerAdaptor(this);
  positionTimer_->setInterval(positionWatchMilliseconds);
  connect(positionTimer_, &QTimer::timeout, this, [this] { watchPosition(); });
}

bool MediaControls::registerOnSessionBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  if (!bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors)) return false;
  return bus.registerService(serviceName);
}

qlonglong MediaControls::position() const {
  return playedMicroseconds(voiceFile(QStringLiteral("playpos"), playposFileBytes)).value_or(0);
}

void MediaControls::watchPosition() {
  const auto now = platform::currentClock().now();
  const auto current = playedMicroseconds(voiceFile(QStringLiteral("playpos"), playposFileBytes));
  if (!current) return;
  if (lastPosition_ && positionJumped(*lastPosition_, *current, now - lastPositionTime_)) {
    emit player_->Seeked(*current);
  }
  lastPosition_ = current;
  lastPositionTime_ = now;
}

void MediaControls::publishNowPlaying(const QString& project, const QString& subtitle, const QString& source) {
  const QString artist = subtitle.isEmpty() ? source : subtitle;
  metadata_ = {
      {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId))},
      {QStringLiteral("xesam:title"), project},
      {QStringLiteral("xesam:artist"), QStringList{artist}},
      {QStringLiteral("xesam:album"), source},
  };
  if (!artUrl_.isEmpty()) metadata_.insert(QStringLiteral("mpris:artUrl"), artUrl_);
  playbackStatus_ = QStringLiteral("Playing");
  if (!positionTimer_->isActive()) {
    // The first sample now, so that a seek even before the first tick counts as one.
    lastPosition_.reset();
    watchPosition();
    positionTimer_->start();
  }
  announce({{QStringLiteral("Metadata"), metadata_}, {QStringLiteral("PlaybackStatus"), playbackStatus_}});
}

void MediaControls::clear() {
  positionTimer_->stop();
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
