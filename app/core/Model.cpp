/*
 * Keeps the app's state in step with the files that the hook script and the app share, and derives
 * from it what the interface shows. A timer calls poll, which reads the small marker files at each
 * tick; every twelfth tick compares file stamps and, when something differs, reloadFrom reads the
 * larger inputs again. Values pass through setters, and the probes' answers come back as calls
 * queued to the model's thread. The fields set by assignSaved are also written to the user
 * defaults. Order matters in several places: keys and voice presence are read before the engine is
 * chosen, and a left microphone marker is taken over before the first poll.
 */
#include "app/core/Model.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QTextBoundaryFinder>
#include <cmath>
#include <limits>

#include "app/core/ConfigFile.hpp"
#include "app/core/Desktop.hpp"
#include "app/core/HookScript.hpp"
#include "app/core/Hotkeys.hpp"
#include "app/core/InstallState.hpp"
#include "platform/core/Clock.hpp"
#include "shared/duck/Duck.hpp"
#include "shared/duck/StateFolder.hpp"
#include "speech/foundation/NumberText.hpp"

namespace corvane::app {

namespace {

constexpr std::chrono::milliseconds pollInterval{250};
// The duck's frames (every 1/6 s) fall 1/12 s after every other poll instant: the poll waits that
// long for them, so that the two share one wake-up of the thread instead of two.
constexpr auto pollTolerance = std::chrono::nanoseconds(std::chrono::seconds(1)) / 12 + std::chrono::milliseconds(1);
// Twelve ticks of 250 ms, so the stamps are compared and the server is probed every 3 s.
constexpr int reloadEveryTicks = 12;
// The count includes the poll that first sees the microphone, so the marker appears about 750 ms
// after that poll; a shorter use never silences the voice.
constexpr int micPollsToCount = 4;
constexpr double awayAfterSeconds = 300;
// An idle time from 2 s up to 300 s changes nothing: the user neither becomes away nor counts as
// back.
constexpr double backWithinSeconds = 2;

// The items outside the state folder that the reload reads.
struct HomeInputs {
  // reloadStamps stamps these paths and reloadFrom reads them; a path added here needs both, or a
  // change to it stays unnoticed until something else causes a reload.
  std::string claudeSettings, codexHooks, codexConfig, voiceServer, voiceModel;
  explicit HomeInputs(const AppPaths& paths)
      : claudeSettings(paths.inHome(".claude/settings.json")),
        codexHooks(paths.inHome(".codex/hooks.json")),
        codexConfig(paths.inHome(".codex/config.toml")),
        voiceServer(paths.inHome(".local/bin/mlx_audio.server")),
        voiceModel(paths.inHome(".cache/huggingface/hub/models--mlx-community--Voxtral-4B-TTS-2603-mlx-4bit")) {}
};

Date wallNow() { return std::chrono::time_point_cast<Date::duration>(platform::currentClock().wallNow()); }

// A number with a fixed count of decimals, independent of the process's locale.
QString fixed(double value, int decimals) { return QString::fromStdString(vocastrand::fixedDecimals(value, decimals)); }

}  // namespace

Date distantPast() { return Date(std::chrono::seconds(-62'135'596'800)); }

// Counts what a reader sees as characters, not UTF-16 units. Plain ASCII takes the quick way:
// "a\r\nb" has 4 units and one carriage return + line feed pair, which gives 3.
qint64 characterCount(const QString& text) {
  bool ascii = true;
  qint64 crlf = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    if (c == u'\n' && i > 0 && text[i - 1] == u'\r') ++crlf;
  }
  // In ASCII text the only cluster of more than one code point is a carriage return + line feed.
  if (ascii) return text.size() - crlf;
  // The finder starts at position 0 and returns -1 past the end, so each successful step is one
  // cluster: an "e" followed by a combining accent counts once.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qint64 count = 0;
  while (finder.toNextBoundary() >= 0) ++count;
  return count;
}

ModelOptions ModelOptions::forUser() {
  ModelOptions options;
  options.paths = AppPaths::forUser();
  options.providers.presence = desktopPresence();
  options.providers.microphone = desktopMicrophone();
  options.providers.system = desktopSystemFacts();
  options.providers.serverProbe = loopbackProbe();
  options.providers.onDeviceCheck = sumwrenCheck();
  options.providers.runner = std::make_shared<HookScriptRunner>();
  options.defaults = ::corvane::duck::openUserDefaults(::corvane::duck::appDefaultsDomain);
  options.isDuckKind = &ModelOptions::namesDuckKind;
  // The function keeps its own copy of the defaults pointer, so the defaults have to be opened
  // before this line.
  options.loadHotkeys = [defaults = options.defaults] { return Hotkeys::load(defaults.get()); };
  return options;
}

bool ModelOptions::namesDuckKind(const QString& kind) { return ::corvane::duck::ducks().count(kind.toStdString()) > 0; }

// Without `live` the model reads everything once and then stands still: no timer, no handling of
// the microphone marker and no work on quitting.
Model::Model(ModelOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      replies_(options_.paths.stateDir),
      historyFile_(options_.paths.state("history.jsonl")) {
  const QSettings* defaults = options_.defaults.get();
  micStop_ = readBoolDefault(defaults, "micStop", true);
  showPet_ = readBoolDefault(defaults, "showPet", true);
  if (defaults) {
    const QVariant pet = defaults->value(QStringLiteral("pet"));
    // A stored name that is no known duck kind, or a value that is not text, leaves the built-in
    // default in place.
    if (pet.typeId() == QMetaType::QString && options_.isDuckKind && options_.isDuckKind(pet.toString())) {
      pet_ = pet.toString();
    }
    const QVariant look = defaults->value(QStringLiteral("panelLook"));
    if (look.typeId() == QMetaType::QString) panelLook_ = look.toString();
  }
  if (options_.loadHotkeys) hotkeys_ = options_.loadHotkeys();

  // Needs micStop_, read above, because with that setting off a left marker is removed at once.
  if (options_.live) takeOverLeftMarker();
  reload();
  if (options_.live) {
    connect(&timer_, &GridTimer::timeout, this, &Model::poll);
    timer_.setTolerance(pollTolerance);
    timer_.start(pollInterval);
    if (auto* app = QCoreApplication::instance()) {
      // The shared model is never deleted, so removing the microphone marker hangs on this signal
      // and not on the destructor.
      connect(app, &QCoreApplication::aboutToQuit, this, &Model::prepareToQuit);
    }
  }
}

Model::~Model() = default;

Model& Model::shared() {
  static Model* instance = new Model(ModelOptions::forUser());
  return *instance;
}

// Gives `fallback` for a missing key and for any stored value other than a Boolean or exactly
// "true" or "false"; "1" or "True" therefore reads as the fallback.
bool Model::readBoolDefault(const QSettings* settings, const char* key, bool fallback) {
  if (!settings) return fallback;
  const QVariant value = settings->value(QLatin1String(key));
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  // The INI format keeps a Boolean as the text "true" or "false".
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  return fallback;
}

// ---- self-saving fields ---------------------------------------------------------------------

template <typename T>
void Model::assignSaved(T& field, const T& value, const char* key, void (Model::*fieldChanged)()) {
  // The field changes before the signals go out, so that a slot reading the model sees the new
  // value. The signals are sent even when the value is the same as before.
  field = value;
  if (options_.defaults) options_.defaults->setValue(QLatin1String(key), value);
  Q_EMIT(this->*fieldChanged)();
  Q_EMIT changed();
}

void Model::setMicStop(const bool& value) {
  assignSaved(micStop_, value, "micStop", &Model::micStopChanged);
  // The marker must not outlive the setting.
  if (!value) setMic(false);
}
void Model::setShowPet(const bool& value) { assignSaved(showPet_, value, "showPet", &Model::showPetChanged); }
void Model::setPet(const QString& value) { assignSaved(pet_, value, "pet", &Model::petChanged); }
void Model::setPanelLook(const QString& value) { assignSaved(panelLook_, value, "panelLook", &Model::panelLookChanged); }

void Model::setHistory(const History& value) {
  // The cached total belongs to the old entries; avgChars would otherwise divide it by the new
  // entry count.
  historyCharacters_.reset();
  history_ = value;
  Q_EMIT historyChanged();
  Q_EMIT changed();
}

// ---- computed values ------------------------------------------------------------------------

bool Model::onVoiceTime() const { return !hasVoiceKey_ && hasVoiceTime_; }

// A voice key of the user's own takes precedence: while one is stored, no credit count is given,
// even if credits exist.
OptionalCount Model::voiceTimeLeft() const {
  if (hasVoiceKey_) return std::nullopt;
  if (hasVoiceTime_) return creditsLeft();
  return std::nullopt;
}

// Estimates how many more read-outs the balance pays for: balance / (writing cost + average
// characters * voice cost). With a balance of 1.00, 600 characters on average and no cloud writer,
// 1 / 0.0096 gives 104; with an OpenRouter writer whose name lacks "haiku", 1 / 0.0146 gives 68.
OptionalCount Model::creditsLeft() const {
  if (!hasVoiceTime_) return std::nullopt;
  const auto balance = credits_.constFind(QStringLiteral("limit_remaining"));
  // An unknown balance gives no count at all, whereas a used-up or negative one gives 0.
  if (balance == credits_.constEnd() || std::isnan(*balance)) return std::nullopt;
  if (*balance <= 0) return 0;
  double writing = 0;
  if (summarizer_ == QLatin1String("cloud") && cloud_ == QLatin1String("openrouter")) {
    writing = cloudModel_.contains(QLatin1String("haiku")) ? 0.02 : 0.005;
  }
  const double divisor = writing + static_cast<double>(avgChars()) * 0.000016;
  // The divisor is zero when every history text is empty and no writing is paid for. Written as a
  // negation, the test also catches a NaN.
  if (!(divisor > 0)) return std::nullopt;
  // Rounded down, since a balance that covers only part of a read-out does not count as one.
  const double replies = std::trunc(*balance / divisor);
  // 2^63 is the first double past the integer range.
  if (replies >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
  return static_cast<qint64>(replies);
}

// The average length of the history's texts, rounded down: 1000 and 501 characters give 750. An
// empty history counts as 600, which also avoids a division by zero. The total is cached because
// counting clusters walks through every text.
qint64 Model::avgChars() const {
  if (history_.isEmpty()) return 600;
  if (!historyCharacters_) {
    qint64 total = 0;
    for (const SpeechEntry& entry : history_) total += characterCount(entry.text);
    historyCharacters_ = total;
  }
  return *historyCharacters_ / history_.size();
}

bool Model::voiceInstalledFor(const QString& engine) const {
  return engine == QLatin1String("rivaru") ? rivaruInstalled_ : voiceInstalled_;
}

bool Model::engineInstalled() const { return voiceInstalledFor(engine_); }

// May differ from engine_, the chosen engine: it also weighs whether a cloud voice is picked for
// the current language.
QString Model::readingEngine() const {
  return app::readingEngine(engine_, hasVoiceKey_ || hasVoiceTime_, rivaruInstalled_,
                            cloudVoicePickedFor(language_, voicePicks_));
}

bool Model::readingVoiceInstalled() const { return voiceInstalledFor(readingEngine()); }

bool Model::cloudWriterPaid() const {
  if (cloud_ == QLatin1String("anthropic")) return hasKey_;
  if (cloud_ != QLatin1String("openrouter")) return false;
  // Credits pay for OpenRouter writers too, except models with "sonnet" in their name, which need
  // the user's own key.
  return hasKey_ || (hasVoiceTime_ && !cloudModel_.contains(QLatin1String("sonnet")));
}

InstallOffer Model::install() const {
  // The Rivaru voice is made here (the demo voice) or put in place by hand: nothing to download.
  if (engine_ == QLatin1String("rivaru")) return {QStringLiteral("install-rivaru"), QString()};
  return {QStringLiteral("install-voice"), QStringLiteral("2.4 GB")};
}

// Engine prefix plus the language in capitals: engine "cloud" with language "en" gives "CX_EN". An
// engine not named here gets "VX_".
QString Model::voiceKey() const {
  QString prefix = QStringLiteral("VX_");
  if (engine_ == QLatin1String("cloud")) prefix = QStringLiteral("CX_");
  if (engine_ == QLatin1String("rivaru")) prefix = QStringLiteral("KK_");
  return prefix + language_.toUpper();
}

// The preset is not stored but recognised from the current settings, so changing any one of them
// by hand can turn it into "custom".
QString Model::preset() const {
  if ((engine_ == QLatin1String("rivaru") || engine_ == QLatin1String("voxtral")) && summarizer_ == QLatin1String("apple")) {
    return QStringLiteral("mac");
  }
  if (engine_ == QLatin1String("cloud") && summarizer_ == QLatin1String("cloud") && cloud_ == QLatin1String("openrouter")) {
    if (cloudModel_ == QLatin1String("google/gemini-2.5-flash-lite")) return QStringLiteral("fast");
    if (cloudModel_ == QLatin1String("anthropic/claude-haiku-4.5")) return QStringLiteral("best");
  }
  return QStringLiteral("custom");
}

OptionalText Model::usageLine() const {
  if (const auto left = voiceTimeLeft()) {
    return QStringLiteral("About ") + QString::number(*left) + QStringLiteral(" read-outs of credits left");
  }
  const auto monthly = usage_.constFind(QStringLiteral("usage_monthly"));
  if (monthly == usage_.constEnd()) return std::nullopt;
  QString line = u'$' + fixed(*monthly, 2) + QStringLiteral(" this month");
  const auto remaining = usage_.constFind(QStringLiteral("limit_remaining"));
  const auto limit = usage_.constFind(QStringLiteral("limit"));
  if (remaining != usage_.constEnd() && limit != usage_.constEnd()) {
    line += QStringLiteral(" \u00B7 $") + fixed(*remaining, 2) + QStringLiteral(" left of $") + fixed(*limit, 0);
  }
  return line + QStringLiteral(" on your OpenRouter key");
}

// ---- poll -----------------------------------------------------------------------------------

void Model::poll() {
  const AppPaths& paths = options_.paths;

  // No file means no key, while a blank file gives an empty key; the two are different values
  // here.
  OptionalText key;
  if (const auto speaking = readText(paths.state("speaking"), wordFileBytes)) key = speaking->trimmed();
  if (key != speakingKey_) {
    // Set before loadReplies, which looks at speakingKey_ to decide whether the played card shows
    // the selected text.
    setSpeakingKey(key);
    loadReplies();
  }

  OptionalText name;
  if (key) name = replies_.name(key->toStdString());
  if (name != talking_) setTalking(name);

  // The file's presence with valid UTF-8 is what counts as thinking, even when it is empty; its
  // text matters only for the word "loading", compared without trimming.
  const auto thinkingText = readBytes(paths.state("thinking"), wordFileBytes);
  const bool thinkingNow = thinkingText && isWellFormedUtf8(*thinkingText);
  if (thinkingNow != thinking_) setThinking(thinkingNow);

  // Has to stand after talking_ is updated and before audible_ is, because applyLoading combines
  // this tick's name with the previous tick's sound.
  applyLoading(thinkingNow && *thinkingText == "loading");

  const bool audibleNow = fileExists(paths.state("playpos"));
  if (audibleNow != audible_) setAudible(audibleNow);

  if (micStop_) applyMicrophoneRule();
  if (options_.providers.system) options_.providers.system->watchClipboard();

  // While a voice is being set up, its end (and the voice it made) shows at once, not at the
  // next reload: a progress status has install.log looked at every tick.
  if (installStatus_.endsWith(QChar(0x2026)) && fileStamp(paths.state("install.log")) != installLogStamp_) reload();

  ++tick_;
  if (tick_ % reloadEveryTicks == 0) {
    reloadIfChanged();
    checkServer();
  }
  // Runs at every tick, not only with the reload, because a return shows only while the idle time
  // is below two seconds.
  backCheck();
}

// Loading begins with the word "loading" and outlasts it while a name is talking without sound.
// When playpos appears, audible_ turns true later in that tick, so loading ends at the next one,
// 250 ms on.
void Model::applyLoading(bool thinkingIsLoading) {
  // audible_ still holds the previous tick's value here.
  const bool loadingNow = thinkingIsLoading || (loading_ && talking_.has_value() && !audible_);
  if (loadingNow != loading_) setLoading(loadingNow);
}

bool Model::micInUse() { return options_.providers.microphone && options_.providers.microphone->inUse(); }

void Model::applyMicrophoneRule() {
  if (!micInUse()) {
    // One poll without the microphone starts the count again, so only consecutive polls add up.
    micPolls_ = 0;
    setMic(false);
    return;
  }
  ++micPolls_;
  if (micPolls_ < micPollsToCount) {
    setMic(false);
    return;
  }
  // Tested before setMic turns micOn_ on, so the running speech is hushed once per use of the
  // microphone and not at every poll.
  if (!micOn_ && talking_) runScript({QStringLiteral("hush")});
  // Repeated at each poll while the microphone is in use, so a marker deleted meanwhile is created
  // again.
  setMic(true);
}

void Model::setMic(bool on) {
  const std::string path = options_.paths.state("mic");
  if (on) {
    // The marker is an empty file whose existence is the message. O_CLOEXEC keeps the descriptor
    // from passing to programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  } else if (micOn_) {
    ::unlink(path.c_str());
  }
  // Remembers whether this model answers for the marker; switching off removes the file only in
  // that case, so the frequent calls with `false` usually touch nothing.
  micOn_ = on;
}

void Model::takeOverLeftMarker() {
  // A marker left by a run that quit or crashed would keep the voice silent until the microphone
  // is used again; this model takes it over, so the first poll without a microphone removes it.
  if (!fileExists(options_.paths.state("mic"))) return;
  micOn_ = true;
  // With the count already full, a microphone still in use at the first poll keeps the marker;
  // starting from zero would remove it for three polls and let the voice speak.
  micPolls_ = micPollsToCount;
  // With the setting off poll never applies the microphone rule, so nothing later would remove the
  // marker.
  if (!micStop_) setMic(false);
}

void Model::prepareToQuit() { setMic(false); }

void Model::backCheck() {
  if (!options_.providers.presence) return;
  // While the user is present only an idle time of the away threshold can change anything.
  if (!awaySince_ && options_.providers.presence->idleSurelyUnder(awayAfterSeconds)) return;
  const double idle = options_.providers.presence->idleSeconds();
  if (std::isnan(idle)) return;
  const Date now = wallNow();
  if (idle >= awayAfterSeconds) {
    // The absence began when the input stopped, not now: 300 s of idle time noticed at 12:05:00
    // gives 12:00:00.
    if (!awaySince_) awaySince_ = now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(idle));
    return;
  }
  if (idle >= backWithinSeconds || !awaySince_) return;
  // awaySince_ stays set while the screen is locked, so the welcome waits for the unlocking and
  // then counts the whole absence.
  if (options_.providers.presence->screenLocked()) return;
  const Date since = *awaySince_;
  // Cleared before the script runs, so each absence is welcomed at most once.
  awaySince_.reset();
  const double away = std::chrono::duration<double>(now - since).count();
  // Checked again because noteSleep starts an absence without any idle time: a sleep of 120 s ends
  // here without a welcome.
  if (away >= awayAfterSeconds) {
    runScript({QStringLiteral("welcome"), QString::number(static_cast<qint64>(std::trunc(away)))});
  }
}

void Model::noteSleep() {
  // An absence already under way keeps its earlier start, so the time before the sleep counts too.
  if (!awaySince_) awaySince_ = wallNow();
}

std::optional<Reply> Model::reply(const QString& key) const { return replies_.reply(key.toStdString()); }

void Model::runScript(const QStringList& args) {
  if (options_.providers.runner) options_.providers.runner->run(args);
}

void Model::checkServer() {
  if (!options_.providers.serverProbe) return;
  // The model may be gone by the time the answer arrives, so the pointer is tested again inside
  // the queued call.
  QPointer<Model> self(this);
  options_.providers.serverProbe->probe([self](bool up) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, up] {
          if (self && self->serverUp_ != up) self->setServerUp(up);
        },
        Qt::QueuedConnection);
  });
}

void Model::checkAppleAI() {
  if (!options_.providers.onDeviceCheck) return;
  QPointer<Model> self(this);
  options_.providers.onDeviceCheck->check([self](QString word) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, word] {
          if (!self) return;
          // No answer at all counts as "unsupported" (and so is never mistaken for "no answer yet").
          const QString status = word.isEmpty() ? QStringLiteral("unsupported") : word;
          if (status != self->appleAI_) self->setAppleAI(status);
          // As long as the config names no writer, the answer picks one: on the device when
          // "ready", else the cloud. A writer saved by the user is left alone.
          if (!self->modelSaved_) {
            self->setSummarizer(self->appleAI_ == QLatin1String("ready") ? QStringLiteral("apple") : QStringLiteral("cloud"));
          }
        },
        Qt::QueuedConnection);
  });
}

void Model::onDeviceShown() {
  // "ready" is taken as final; any other answer is asked for again each time, since the state of
  // the device may have changed.
  if (appleAI_ != QLatin1String("ready")) checkAppleAI();
}

// ---- reload ---------------------------------------------------------------------------------

StampSet Model::reloadStamps() const {
  const AppPaths& paths = options_.paths;
  const HomeInputs home(paths);
  StampSet stamps;
  // The state folder holds config, the key files, install.log, the spending and credit files,
  // history.jsonl and lastsrc; the replies folder the replies.
  stamps.addFolder(paths.stateDir);
  stamps.addFolder(paths.stateDir + "/replies");
  for (const std::string* path : {&home.claudeSettings, &home.codexHooks, &home.codexConfig, &home.voiceServer,
                                  &home.voiceModel, &paths.serverPlist}) {
    stamps.addFile(*path);
  }
  // The manifests that installedOllamaModels looks for, so adding or removing a writer model in
  // Ollama leads to a reload.
  for (const std::string_view id : knownWriterModels) stamps.addFile(ollamaManifest(paths.home, id));
  return stamps;
}

bool Model::reloadIfChanged() {
  StampSet stamps = reloadStamps();
  // A reply that gets too old changes no file, so equal stamps alone would leave it in the waiting
  // list.
  const bool replyAgedOut = nextAgeOut_ && wallNow() >= *nextAgeOut_;
  // Stamps that are equal but not settled do not count as unchanged; the files are then read
  // again.
  if (replyAgedOut || !reloaded_ || !reloaded_->settled() || !(*reloaded_ == stamps)) {
    reloadFrom(std::move(stamps));
    return true;
  }
  // The system's own facts have no file to stamp: they are asked every time.
  if (options_.providers.system) {
    const bool trusted = options_.providers.system->accessibilityTrusted();
    if (trusted != axTrusted_) setAxTrusted(trusted);
    const bool login = options_.providers.system->loginItemEnabled();
    if (login != loginItem_) setLoginItem(login);
  }
  // Nor has the voice: its folder may lie outside the state folder and its files deep in it.
  const bool rivaru = rivaruVoiceNow();
  if (rivaru != rivaruInstalled_) {
    setRivaruInstalled(rivaru);
    // The chosen engine depends on rivaruInstalled_, so it is worked out again as soon as that
    // changes.
    chooseEngine();
  }
  return false;
}

void Model::reload() { reloadFrom(reloadStamps()); }

// Starts from the stored choice, not from engine_, so an engine replaced for want of a key or
// voice can return once that is there. The key flags and rivaruInstalled_ must be current before
// the call.
void Model::chooseEngine() { setEngine(chosenEngine(storedEngine_, hasVoiceKey_ || hasVoiceTime_, rivaruInstalled_)); }

bool Model::rivaruVoiceNow() const {
  return rivaruVoicePresent(voiceModelsFolder(options_.paths.stateDir), exportedVoice_);
}

QString Model::localVoiceOffer() const {
  return app::localVoiceOffer(demoVoiceMakerPresent(programsFolder()), voiceModelsFolder(options_.paths.stateDir));
}

void Model::reloadFrom(StampSet stamps) {
  // Taken before anything is read: a change while reading shows at the next look.
  reloaded_ = std::move(stamps);
  const AppPaths& paths = options_.paths;
  const HomeInputs home(paths);
  const auto configText = readUtf8(paths.state("config"));
  // A config that is missing or unreadable is parsed as empty text, so the settings come out as
  // for a file with no entries.
  const ConfigTable table = parseConfig(configText ? std::string_view(*configText) : std::string_view());
  const ConfigSettings settings = readSettings(table);

  setMode(settings.mode);
  setAutoRead(settings.autoRead);
  setPill(settings.pill);
  setCaptions(settings.captions);
  setSpeed(settings.speed);
  setVolume(settings.volume);
  setLanguage(settings.language);
  setAltLanguage(settings.altLanguage);
  setVoicePicks(settings.voicePicks);
  // Only remembered here; the engine in use is set by chooseEngine below, once the keys and the
  // local voice are known.
  storedEngine_ = settings.engine;
  // A key counts as stored when the hook script would read one from its file (an empty file, or
  // one of blanks, is no key): the same test decides the engine chosen and the voice that reads.
  setHasVoiceKey(holdsKey(paths.state("openrouter.key")));
  setHasVoiceTime(holdsKey(paths.state("voicetime.key")));
  setVoiceRefused(readText(paths.state("voice.refused")).value_or(QString()).trimmed());
  setAlerts(settings.alerts);
  setProjectVoices(settings.projectVoices);
  setDuck(settings.duck);
  setWelcome(settings.welcome);
  setWelcomeLevel(settings.welcomeLevel);
  setGrind(settings.grind);
  ::corvane::duck::grindOn = settings.grind;
  modelSaved_ = settings.model.has_value();
  if (settings.model) {
    setSummarizer(*settings.model);
  } else {
    // Before the first answer of the on-device check the device is presumed able, which
    // checkAppleAI corrects when the answer comes.
    const bool onDevice = appleAI_.isEmpty() || appleAI_ == QLatin1String("ready");
    setSummarizer(onDevice ? QStringLiteral("apple") : QStringLiteral("cloud"));
  }

  setClaudeConnected(hookFileConnected(home.claudeSettings));
  setCodexConnected(hookFileConnected(home.codexHooks));
  const auto codexConfig = readUtf8(home.codexConfig);
  setCodexTrusted(codexTrusts(home.codexHooks, codexConfig ? std::string_view(*codexConfig) : std::string_view()));
  setAxTrusted(options_.providers.system && options_.providers.system->accessibilityTrusted());
  setVoiceInstalled(fileExists(home.voiceServer) && fileExists(home.voiceModel));
  setRivaruInstalled(rivaruVoiceNow());
  // Stands after storedEngine_, both key flags and rivaruInstalled_, all of which it reads.
  chooseEngine();
  setOllamaModels(installedOllamaModels(paths.home));
  const std::string configNow = configText.value_or(std::string());
  // While the device is not ready, a changed config text causes a new check; reloads for other
  // reasons do not repeat it.
  if (appleAI_ != QLatin1String("ready") && checkedConfig_ != configNow) {
    checkedConfig_ = configNow;
    checkAppleAI();
  }
  // Stamped before the log is read: a line added during the reading makes the stamp differ at a
  // later look, so it is not missed.
  installLogStamp_ = fileStamp(paths.state("install.log"));
  const auto log = readUtf8(paths.state("install.log"));
  setInstallStatus(log ? installStatusFrom(*log) : QString());
  setInstallProblem(log ? installProblemFrom(*log) : QString());
  const auto problem = readText(paths.state("voice.problem"));
  setVoiceProblem(problem ? problem->section(u'\n', 0, 0).trimmed() : QString());
  setCloud(settings.cloud);
  setCloudModel(settings.cloudModel);
  // The key file is named after the chosen service, so "openrouter" leads to openrouter.key, the
  // file that hasVoiceKey_ also rests on.
  setHasKey(holdsKey(paths.stateDir + "/" + settings.cloud.toStdString() + ".key"));
  setWarm(fileExists(paths.serverPlist));
  setLoginItem(options_.providers.system && options_.providers.system->loginItemEnabled());

  loadReplies();
  setUsage(readNumberMap(paths.state("usage.json")));
  setCredits(readNumberMap(paths.state("voicetime.json")));
  bool historyChanged = false;
  // When no history can be read, the one already shown stays.
  if (const auto history = historyFile_.read(&historyChanged)) {
    // The character count of an unchanged history stays valid.
    const auto characters = historyCharacters_;
    setHistory(*history);
    if (!historyChanged) historyCharacters_ = characters;
  }
}

void Model::loadReplies() {
  LastReading last = readLastReading(options_.paths.stateDir, replies_);
  // While the user's selected text is read, the played card shows that text, not the last reply.
  if (speakingKey_ && *speakingKey_ == fromUtf8(selectionKey)) {
    // If the selected text cannot be read, the card keeps the last reply.
    if (std::optional<Reply> selection = selectionReading(options_.paths.stateDir)) {
      // The date is copied out first, because the next line moves the reading away.
      last.at = selection->date;
      last.played = std::move(selection);
      last.level = QStringLiteral("full");
    }
  }
  const ReplyList waiting = replies_.waiting(wallNow());
  // The oldest waiting reply stops waiting when it reaches the wait limit, with no file changing.
  nextAgeOut_.reset();
  // Keeps the earliest moment at which a waiting reply becomes too old; reloadIfChanged compares
  // the clock with it. With nothing waiting it stays empty and forces no reload.
  for (const Reply& reply : waiting) {
    const Date ageOut = reply.date + replyWaitLimit;
    if (!nextAgeOut_ || ageOut < *nextAgeOut_) nextAgeOut_ = ageOut;
  }
  setLastPlayed(last.played);
  setLastLevel(last.level);
  setLastPlayedAt(last.at);
  setWaiting(waiting);
}

}  // namespace corvane::app
