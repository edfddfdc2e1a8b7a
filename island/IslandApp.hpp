#pragma once
// The island program: reads its command line, the state folder and the user defaults, waits
// unmapped for the player's first position, then opens at the top centre of the screen, follows
// the captions, answers the media controls and ends with status 0 on SIGTERM or after its limit.

#include <QByteArray>
#include <QObject>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "island/Captions.hpp"
#include "island/Geometry.hpp"
#include "island/HookScript.hpp"
#include "island/Island.hpp"

class QTimer;
class QSocketNotifier;

namespace corvane::island {

class IslandView;
class MediaControls;

struct IslandOptions {
  QString sessionID;
  QString project = QStringLiteral("Claude");
  QString captionFile;
  std::string voiceSh;
  bool animations = true;
  double limitSeconds = 900;
  // Set when the program ends at once: 0 after -h/--help (the usage on standard output), 2 for an
  // option it does not know (the usage on standard error).
  std::optional<int> exitStatus;
};

// What `brimlight --help` prints.
extern const char* const islandUsage;

// brimlight [--] [<sessionID> [<project> [<captionFile>]]], with VOICE_SH from
// `environmentVoiceSh`. A first argument "-h" or "--help" asks for the usage, "--version" for the
// version; any other first
// argument beginning with "-" but "--" is an unknown option (a session id that begins with "-"
// follows "--"). Prints what it says about the usage.
IslandOptions parseArguments(const std::vector<std::string>& args, const char* environmentVoiceSh);

// Catches SIGTERM: each one writes a byte to `wakeDescriptor`, for the event loop to close the
// island, and arms a backstop: a process still there `graceSeconds` later (its thread blocked
// where it cannot see the byte) ends at once with status 0. So SIGTERM always ends the island.
void catchTermination(int wakeDescriptor, unsigned graceSeconds = 2);

// Terminal title as shown: without a leading run of marks and a trailing part in parentheses.
QString cleanTitle(const QString& title);

class IslandApp : public QObject {
 public:
  explicit IslandApp(IslandOptions options);
  ~IslandApp() override;

  // Start-up; false when there is no screen to show on (the caller exits with status 0).
  bool start();
  // Stops now-playing, shrinks the island back to the notch and exits 0.4 s later.
  void close();

  Island& state() { return *state_; }
  IslandView* view() { return view_.get(); }
  const IslandGeometry& geometry() const { return geometry_; }
  double captionLine() const { return captionLine_; }
  int linesFor(const QString& text) const;
  // One caption tick (every 0.08 s while the island has captions).
  void captionTick();
  // One start tick (every 0.02 s until the position file exists).
  void startTick();

 private:
  void grow(int lines);
  void lookUpTitle();
  void watchTerminationSignal();

  IslandOptions options_;
  HookScript script_;
  std::unique_ptr<Island> state_;
  std::unique_ptr<MediaControls> media_;
  std::unique_ptr<IslandView> view_;
  IslandGeometry geometry_;
  QRectF screenFrame_;
  QByteArray captionBytes_;  // the caption file as last read
  QString marksText_;         // `marks` as last read, and its numbers
  std::vector<double> marks_;
  CaptionState captions_;
  CaptionMemory memory_;
  double fontLine_ = 16;
  double captionLine_ = 18;
  static constexpr int maxLines = 6;
  bool opened_ = false;
  std::chrono::steady_clock::time_point captionStart_ = std::chrono::steady_clock::time_point::max();
  QTimer* startTimer_ = nullptr;
  QTimer* captionTimer_ = nullptr;
  QSocketNotifier* terminationNotifier_ = nullptr;
};

// Writes the now-playing artwork (300 x 300) once into the cache folder; its file URL, or "".
QString writeArtwork();

}  // namespace corvane::island
