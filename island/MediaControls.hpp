#pragma once
// The island as an MPRIS media player on the session bus ("org.mpris.MediaPlayer2.brimlight"):
// media keys and the desktop's media controls reach the hook script, and the reply being spoken
// shows as now playing.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "island/HookScript.hpp"

namespace corvane::island {

class MediaControls : public QObject {
  Q_OBJECT

 public:
  explicit MediaControls(const HookScript& script, QObject* parent = nullptr);
  // The now-playing artwork's file URL, sent with the next publication.
  void setArtUrl(QString artUrl) { artUrl_ = std::move(artUrl); }

  // Registers the player on the session bus; false when there is no bus or the name is taken.
  bool registerOnSessionBus();

  // Title = the project, artist = the subtitle or "Claude Code", album "Claude Code"; playing.
  void publishNowPlaying(const QString& project, const QString& subtitle);
  // Stopped, with no now-playing information.
  void clear();

  // The remote commands, as the bus calls them.
  void pause() { script_.voice({"stop"}); }
  void playPause() { script_.voice({"stop"}); }
  void stop() { script_.voice({"stop"}); }
  void next() { script_.voice({"more"}); }
  void previous() { script_.skip(-5); }
  void play() { script_.voice({"read"}); }
  // MPRIS seeks by microseconds; the script by whole seconds.
  void seek(qlonglong offsetMicroseconds);

  const QString& playbackStatus() const noexcept { return playbackStatus_; }
  const QVariantMap& metadata() const noexcept { return metadata_; }

  static constexpr const char* serviceName = "org.mpris.MediaPlayer2.brimlight";
  static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";

 private:
  void announce(const QVariantMap& changedProperties);

  const HookScript& script_;
  QString artUrl_;
  QString playbackStatus_ = QStringLiteral("Stopped");
  QVariantMap metadata_;
};

}  // namespace corvane::island
