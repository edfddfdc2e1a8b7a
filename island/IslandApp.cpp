/*
 * Runs one caption island from its arguments to its exit. Setup builds the media controls, the
 * shared state and a view that stays hidden until a timer finds the playpos file. From then on
 * caption ticks turn the files' contents into a position, the position into a caption, and store
 * it in the state the view was built on. The title lookup works on its own thread and posts its
 * result back to the event loop. SIGTERM and the time limit both end in the same closing step.
 */
#include "island/IslandApp.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "app/ui/Fonts.hpp"
#include "corvane/Version.hpp"
#include "app/ui/OverlayWindow.hpp"
#include "island/IslandView.hpp"
#include "island/MediaControls.hpp"
#include "island/StateFiles.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/StandardOutput.hpp"
#include "platform/desktop/TerminalTitle.hpp"
#include "platform/paths/Paths.hpp"
#include "shared/duck/ShownText.hpp"
#include "shared/duck/StateFolder.hpp"

namespace corvane::island {
namespace {

// The event loop watches the read end [0]; the signal handler writes to [1].
int terminationPipe[2] = {-1, -1};
volatile sig_atomic_t terminationWake = -1;
volatile sig_atomic_t terminationGrace = 2;

// Does only what a signal handler may: write and alarm are async-signal-safe, while Qt calls are
// not. The byte wakes the event loop for an orderly close, and the alarm ends the process if that
// loop is stuck. A grace of 0 would set no alarm at all.
void onTermination(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = write(terminationWake, &byte, 1);
  alarm(static_cast<unsigned>(terminationGrace));
}

// Skips destructors and buffered output, which must not run inside a handler, and still reports
// status 0.
void onTerminationGraceOver(int) { _exit(0); }

}  // namespace

// The descriptor and the grace time are stored before the handlers that read them are installed.
// SIGALRM comes before SIGTERM, because an alarm without its handler would kill the process by
// signal instead of ending it with status 0.
void catchTermination(int wakeDescriptor, unsigned graceSeconds) {
  terminationWake = wakeDescriptor;
  terminationGrace = static_cast<sig_atomic_t>(graceSeconds);
  struct sigaction action {};
  action.sa_handler = onTerminationGraceOver;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  action.sa_handler = onTermination;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

const char* const islandUsage =
    "usage: brimlight [--] [<session id> [<project> [<caption file>]]]\n"
    "The caption island of one spoken reply: it shows the reply's captions at the top of the screen\n"
    "while the reading plays and answers the desktop's media controls through the hook script\n"
    "(VOICE_SH). Corvane's hook script starts it for each reading.\n"
    "\n"
    "  <session id>    the reply key of the tab the reply came from\n"
    "  <project>       the name shown for it (default: Claude)\n"
    "  <caption file>  the file of caption lines, one a line\n"
    "  --              what follows is no option (a session id that begins with \"-\")\n"
    "  -h, --help      print this and leave\n"
    "  --version       print the version and leave\n";

// Only the first word after the program name can be an option, so "abc --help" makes "--help" the
// project. With "-- -x" the positional words start at index 2 and the session id is "-x". A lone
// "-" is also taken as a session id.
IslandOptions parseArguments(const std::vector<std::string>& args, const char* environmentVoiceSh) {
  IslandOptions options;
  std::size_t first = 1;
  if (args.size() > 1) {
    const std::string& option = args[1];
    if (option == "-h" || option == "--help") {
      std::fputs(islandUsage, stdout);
      options.exitStatus = platform::standardOutputWritten("brimlight") ? 0 : 1;
      return options;
    }
    if (option == "--version") {
      std::fputs(versionLine("brimlight").c_str(), stdout);
      options.exitStatus = platform::standardOutputWritten("brimlight") ? 0 : 1;
      return options;
    }
    if (option == "--") {
      first = 2;
    } else if (option.size() > 1 && option.front() == '-') {
      std::fprintf(stderr, "brimlight: unknown option %s\n%s", option.c_str(), islandUsage);
      options.exitStatus = 2;
      return options;
    }
  }
  if (args.size() > first) options.sessionID = QString::fromStdString(args[first]);
  if (args.size() > first + 1) options.project = duck::withoutBidiControls(QString::fromStdString(args[first + 1]));
  if (args.size() > first + 2) options.captionFile = QString::fromStdString(args[first + 2]);
  // A std::string must not be built from a null pointer, so an unset variable becomes an empty
  // path.
  options.voiceSh = environmentVoiceSh != nullptr ? environmentVoiceSh : "";
  return options;
}

// Drops a leading run of characters that are neither letters nor digits, and one parenthesised
// group at the end: "* Build docs (node)" becomes "Build docs". A title made of symbols alone ends
// up empty.
QString cleanTitle(const QString& title) {
  static const QRegularExpression decoration(QStringLiteral("^[^\\p{L}\\p{N}]+\\s*|\\s*\\([^)]*\\)$"),
                                             QRegularExpression::UseUnicodePropertiesOption);
  return duck::withoutBidiControls(title).trimmed().replace(decoration, QString());
}

QString writeArtwork() {
  const auto folder = platform::paths::cacheHome() / "Corvane";
  const auto path = folder / "brimlight-artwork.png";
  std::error_code error;
  // An existing file is used as it is, so a changed drawing shows only once the old file is gone.
  if (!std::filesystem::exists(path, error)) {
    std::filesystem::create_directories(folder, error);
    QImage image(300, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      // The inner block destroys the painter, which ends the painting before the image is saved.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgbF(0.2f, 0.43f, 0.54f));
      painter.drawRoundedRect(QRectF(0, 0, 300, 300), 60, 60);
      painter.setFont(ui::symbolFont(190));
      painter.setPen(Qt::white);
      painter.drawText(QRectF(0, 0, 300, 300), Qt::AlignCenter, ui::symbolGlyph("waveform"));
    }
    // QSaveFile puts the file in place only on commit, so a failed write leaves no partial picture
    // for the exists check to accept later. Failure gives an empty string.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) return {};
  }
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
}

IslandApp::IslandApp(IslandOptions options) : options_(std::move(options)), script_(options_.voiceSh) {}

IslandApp::~IslandApp() = default;

// Wraps the text at the width the island offers, in a box too tall to matter, and divides the
// height by one line. Rounding absorbs the difference left by fontLine_ being rounded up: 31.2 /
// 16 = 1.95 counts as 2 lines. Needs geometry_ and fontLine_, which start sets.
int IslandApp::linesFor(const QString& text) const {
  const QFontMetricsF metrics(ui::systemFont(13, QFont::Medium));
  const QRectF box = metrics.boundingRect(QRectF(0, 0, geometry_.size.width() - 40, 10000), Qt::TextWordWrap, text);
  return static_cast<int>(std::round(box.height() / fontLine_));
}

bool IslandApp::start() {
  const bool hasCaptions = !options_.captionFile.isEmpty();
  // SIGTERM is caught before the player appears on the bus: whoever sees the player may end the
  // island at once, and it still ends with status 0 once the event loop reads the signal.
  watchTerminationSignal();
  // Media keys work from the first moment, also while the island waits for playback.
  media_ = std::make_unique<MediaControls>(script_);
  media_->registerOnSessionBus();
  const QString config = voiceFile(QStringLiteral("config"));
  state_ = std::make_unique<Island>(configSpeed(config));
  duck::grindOn = configGrind(config);
  const std::string pet = chosenPet();

  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return false;
  screenFrame_ = screen->geometry();
  // The notch fields keep their defaults here, so the notch is always the 120-wide drawn one and
  // its height comes from the top bar, at least 24.
  geometry_ = islandGeometry({screenFrame_, screen->availableGeometry()}, hasCaptions);

  const QFontMetricsF captionMetrics(ui::systemFont(13, QFont::Medium));
  fontLine_ = std::ceil(captionMetrics.ascent() + captionMetrics.descent() + captionMetrics.leading());
  // Captions take this height per line when the panel grows, while linesFor measures with the bare
  // fontLine_.
  captionLine_ = fontLine_ + 2;

  ViewSettings settings{geometry_.notch, geometry_.size, hasCaptions, captionLine_, options_.project, pet,
                        options_.animations};
  view_ = std::make_unique<IslandView>(*state_, settings, script_);
  view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                        Qt::WindowDoesNotAcceptFocus);
  view_->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
  view_->setAttribute(Qt::WA_ShowWithoutActivating);
  view_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
  view_->setWindowTitle(QStringLiteral("brimlight"));
  view_->setGeometry(geometry_.panel.toRect());
  // Out of taskbars and pagers and on every workspace, as a notification is.
  ui::keepAsOverlay(*view_, platform::desktop::OverlayKind::notification);

  startTimer_ = new QTimer(this);
  startTimer_->setInterval(20);
  connect(startTimer_, &QTimer::timeout, this, [this] { startTick(); });
  startTimer_->start();
  if (hasCaptions) {
    captionTimer_ = new QTimer(this);
    captionTimer_->setInterval(80);
    connect(captionTimer_, &QTimer::timeout, this, [this] { captionTick(); });
    captionTimer_->start();
  }
  lookUpTitle();
  // Counts from the start, not from the opening, so an island whose playback never begins closes
  // too.
  QTimer::singleShot(static_cast<int>(options_.limitSeconds * 1000), this, [this] { close(); });
  // The player usually starts first: open at once when it already plays.
  startTick();
  return true;
}

// Polled until playpos exists; stopping the timer makes the opening happen once. The time taken
// here is the zero point for the estimated position in captionTick.
void IslandApp::startTick() {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(duck::voiceDir()) / "playpos", error)) return;
  startTimer_->stop();
  captionStart_ = platform::currentClock().now();
  opened_ = true;
  view_->show();
  view_->startFrames();
  state_->setOpen(true);
  // The window maps first; the artwork is drawn (once per cache folder) just after.
  QTimer::singleShot(0, this, [this] {
    media_->setArtUrl(writeArtwork());
    // The title may still be empty at this point. If so, lookUpTitle publishes again when it
    // arrives; a title that came earlier is already in the state.
    media_->publishNowPlaying(options_.project, state_->title(), readingSource(options_.sessionID));
  });
}

void IslandApp::captionTick() {
  // Marks are parsed again only when their text changed (parsing takes microseconds a line).
  if (QString marks = voiceFile(QStringLiteral("marks"), marksFileBytes); marks != marksText_) {
    marks_ = parseMarks(marks);
    marksText_ = std::move(marks);
  }
  const QString playpos = voiceFile(QStringLiteral("playpos"), playposFileBytes);
  // The caption file is decoded and split again only when its bytes changed.
  QByteArray bytes = fileBytes(options_.captionFile).value_or(QByteArray());
  if (bytes != captionBytes_) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Invalid UTF-8 counts as an empty file, which leaves no sentences, so the caption on screen
    // stays as it is. The bytes are remembered all the same and are not decoded again on the next
    // tick.
    if (decoder.hasError()) text.clear();
    loadCaptions(captions_, text);
    captionBytes_ = std::move(bytes);
  }
  double x = 0;
  // The position from marks and playpos wins. Without one, the time since opening serves: 4
  // seconds at speed 1.5 give 4 * 15 * 1.5 = 90 characters. Before the opening x stays 0.
  if (const auto reached = spokenChars(captions_, marks_, playpos)) {
    x = *reached;
  } else if (opened_) {
    x = estimatedChars(std::chrono::duration<double>(platform::currentClock().now() - captionStart_).count(),
                       state_->speed());
  }
  const auto frame = captionStep(captions_, x, state_->lines(), maxLines, memory_,
                                 [this](const QString& sentence) { return linesFor(sentence); });
  if (!frame) return;
  // Growing comes first, so that a longer sentence finds its room when it is set. The comparison
  // below matters because setCaption announces a change even for equal text, and this runs every
  // 80 ms.
  if (frame->growTo) grow(*frame->growTo);
  if (frame->spoken != state_->spoken() || frame->rest != state_->rest()) state_->setCaption(frame->spoken, frame->rest);
}

void IslandApp::grow(int lines) {
  // geometry_ already holds two lines, so only the lines beyond them add height: 4 lines of 18
  // need 36 more.
  const double extra = captionLine_ * (lines - 2);
  view_->setGeometry(grownPanel(geometry_, screenFrame_, extra).toRect());
  state_->setLines(lines);
}

void IslandApp::lookUpTitle() {
  // The key names the terminal; anything but a plain key gets no lookup at all.
  if (!isReplyKey(options_.sessionID)) return;
  QFile app(QString::fromStdString(duck::voiceDir()) + QStringLiteral("/replies/") + options_.sessionID +
            QStringLiteral(".app"));
  if (!app.exists()) return;
  const std::string key = options_.sessionID.toStdString();
  // A slow lookup on its own thread cannot hold up the timers. The key is copied, so the lookup
  // does not read options_ from that thread.
  std::thread([this, key] {
    const QString title = cleanTitle(
        QString::fromUtf8(platform::desktop::terminalWindowTitle(platform::desktop::terminalDevice(key))));
    // The queued call runs on this object's thread, the only place where the state and the media
    // controls are touched.
    QMetaObject::invokeMethod(this, [this, title] {
      state_->setTitle(title);
      if (state_->open()) media_->publishNowPlaying(options_.project, title, readingSource(options_.sessionID));
    }, Qt::QueuedConnection);
  }).detach();
}

void IslandApp::watchTerminationSignal() {
  // The pipe is made once per process and reused. If it cannot be made, no handler is installed
  // and SIGTERM keeps the effect it had.
  if (terminationPipe[0] < 0 && pipe(terminationPipe) != 0) return;
  terminationNotifier_ = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
  connect(terminationNotifier_, &QSocketNotifier::activated, this, [this] {
    char byte;
    // The byte has to be taken out, or the notifier would fire again at once.
    [[maybe_unused]] const auto got = read(terminationPipe[0], &byte, 1);
    close();
  });
  catchTermination(terminationPipe[1]);
}

void IslandApp::close() {
  media_->clear();
  state_->setOpen(false);
  // The 400 ms let the event loop run on after the state turns closed. They must stay below the
  // grace time set for SIGTERM, or the alarm ends the process first.
  QTimer::singleShot(400, qApp, [] { QCoreApplication::exit(0); });
}

}  // namespace corvane::island
