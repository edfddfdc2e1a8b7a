#pragma once
// The island as an MPRIS media player on the session bus ("org.mpris.MediaPlayer2.brimlight"):
// media keys and the desktop's media controls reach the hook script, and the reply being spoken
// shows as now playing, with the position the player publishes in `playpos`. It cannot be sought
// from outside (the island's remote has no such control), but a seek made elsewhere is announced.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

#include "island/HookScript.hpp"

class QTimer;

namespace corvane::island {

class MprisPlayerAdaptor;

// The elapsed playback time, in microseconds, of the position file's text: a byte offset into
// the 16-bit mono 24000 Hz stream of the whole reply (48000 bytes a second; a negative offset
// counts as 0). nullopt when the text is no number.
std::optional<qlonglong> playedMicroseconds(const QString& playposText);

// True when the position went from `before` to `after` (microseconds) in `elapsed` otherwise than
// by playing on: it went back, or further on than the fastest playback speed covers in that time
// with a quarter of a second to spare. Within one player the position only grows, at the speed's
// pace or slower (it stands still while audio is late); only a restart elsewhere in the reply (a
// seek, or a new speed or volume) makes it jump.
bool positionJumped(qlonglong before, qlonglong after, std::chrono::nanoseconds elapsed);

class MediaControls : public QObject {
  Q_OBJECT

 public:
  explicit MediaControls(const HookScript& script, QObject* parent = nullptr);
  // The now-playing artwork's file URL, sent with the next publication.
  void setArtUrl(QString artUrl) { artUrl_ = std::move(artUrl); }

  // Registers the player on the session bus; false when there is no bus or the name is taken.
  bool registerOnSessionBus();

  // Title = the project, artist = the subtitle or else `source`, album `source` (the agent the
  // reply came from, readingSource); playing.
  void publishNowPlaying(const QString& project, const QString& subtitle, const QString& source);
  // Stopped, with no now-playing information.
  void clear();

  // The remote commands, as the bus calls them.
  void pause() { script_.voice({"stop"}); }
  void playPause() { script_.voice({"stop"}); }
  void stop() { script_.voice({"stop"}); }
  void next() { script_.voice({"more"}); }
  void previous() { script_.skip(-5); }
  void play() { script_.voice({"read"}); }

  const QString& playbackStatus() const noexcept { return playbackStatus_; }
  const QVariantMap& metadata() const noexcept { return metadata_; }
  // The elapsed playback time from `playpos`, in microseconds; 0 before the player published any.
  qlonglong position() const;

  static constexpr const char* serviceName = "org.mpris.MediaPlayer2.brimlight";
  static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* trackId = "/org/corvane/brimlight/reply";

 private:
  void announce(const QVariantMap& changedProperties);
  // One position watch tick (every 0.1 s while playing): a jump since the last one is announced
  // with the Seeked signal, which tells clients to read the position again.
  void watchPosition();

  const HookScript& script_;
  MprisPlayerAdaptor* player_;
  QTimer* positionTimer_;
  std::optional<qlonglong> lastPosition_;
  std::chrono::steady_clock::time_point lastPositionTime_;
  QString artUrl_;
  QString playbackStatus_ = QStringLiteral("Stopped");
  QVariantMap metadata_;
};

}  // namespace corvane::island
