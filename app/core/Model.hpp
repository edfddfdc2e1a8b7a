#pragma once
// The app's one observable state. It mirrors the shared state folder, `config`, the coding
// agents' hook files and a few system facts: a 0.25-second poll keeps the speaking state current
// and every twelfth tick (and every hook-script run) reloads everything else. Every published
// field has a change signal of its own, and every write of any of them also emits changed().
//
// Thread: the model lives on the main thread and is used there only; completions of the probe,
// the on-device check and the script runner are handed to it through its event queue.

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/AppPaths.hpp"
#include "app/core/Combo.hpp"
#include "app/core/GridTimer.hpp"
#include "app/core/Providers.hpp"
#include "app/core/Replies.hpp"
#include "app/core/SettingsPage.hpp"
#include "app/core/StateFiles.hpp"

class QSettings;

namespace corvane::app {

using StringMap = QMap<QString, QString>;
using NumberMap = QMap<QString, double>;
using StringSet = QSet<QString>;
using ReplyList = QList<Reply>;
using History = QList<SpeechEntry>;
using OptionalText = std::optional<QString>;
using OptionalDate = std::optional<Date>;
using OptionalReply = std::optional<Reply>;
using OptionalPage = std::optional<Page>;
using OptionalCount = std::optional<qint64>;

// The download offered for the chosen engine's voice: the sub-command and the size shown.
struct InstallOffer {
  QString cmd;
  QString size;
  bool operator==(const InstallOffer&) const = default;
};

// The moment long before anything happened ("the distant past"): 0001-01-01 00:00 UTC.
Date distantPast();

struct ModelOptions {
  AppPaths paths;
  ModelProviders providers;
  // The app's user defaults ("micStop", "showPet", "pet", "panelLook"); shared with the island.
  std::shared_ptr<QSettings> defaults;
  // Whether a text names a duck kind (the stored "pet" must).
  std::function<bool(const QString&)> isDuckKind;
  // The saved shortcuts.
  std::function<ComboMap()> loadHotkeys;
  // A live model starts its poll timer, takes over a microphone marker left by an earlier run and
  // removes its marker at quit; an inspecting one (a dump) only reads.
  bool live = true;

  // The running user's folders, providers and defaults.
  static ModelOptions forUser();
  // Whether a text names one of the shared duck kinds (what `forUser` checks "pet" with).
  static bool namesDuckKind(const QString& kind);
};

// A published field: a getter, a setter that stores, emits name##Changed() and changed() without
// comparing values, and the change signal.
#define CORVANE_PUBLISHED(Type, name, Setter, ...)                          \
  Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed)         \
 public:                                                                    \
  const Type& name() const { return name##_; }                              \
  void Setter(const Type& value) {                                          \
    name##_ = value;                                                        \
    Q_EMIT name##Changed();                                                 \
    Q_EMIT changed();                                                       \
  }                                                                         \
  Q_SIGNAL void name##Changed();                                            \
                                                                            \
 private:                                                                   \
  Type name##_{__VA_ARGS__};

// A published field whose setter does more (defined in Model.cpp).
#define CORVANE_PUBLISHED_CUSTOM(Type, name, Setter, ...)                   \
  Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed)         \
 public:                                                                    \
  const Type& name() const { return name##_; }                              \
  void Setter(const Type& value);                                           \
  Q_SIGNAL void name##Changed();                                            \
                                                                            \
 private:                                                                   \
  Type name##_{__VA_ARGS__};

class Model : public QObject {
  Q_OBJECT

  CORVANE_PUBLISHED(QString, mode, setMode, QStringLiteral("summary"))
  CORVANE_PUBLISHED(bool, autoRead, setAutoRead, true)
  CORVANE_PUBLISHED(bool, pill, setPill, true)
  CORVANE_PUBLISHED(bool, captions, setCaptions, true)
  CORVANE_PUBLISHED(double, speed, setSpeed, 1.0)
  CORVANE_PUBLISHED(double, volume, setVolume, 1.0)
  CORVANE_PUBLISHED(QString, language, setLanguage, QStringLiteral("en"))
  CORVANE_PUBLISHED(QString, altLanguage, setAltLanguage, QStringLiteral("de"))
  CORVANE_PUBLISHED(StringMap, voicePicks, setVoicePicks)
  CORVANE_PUBLISHED(QString, engine, setEngine, QStringLiteral("cloud"))
  // The cloud voice's keys are stored: openrouter.key (the user's own) and voicetime.key (the
  // credits) each count when the file holds something, as the hook script tests them.
  CORVANE_PUBLISHED(bool, hasVoiceKey, setHasVoiceKey, false)
  CORVANE_PUBLISHED(bool, hasVoiceTime, setHasVoiceTime, false)
  // What the cloud voice's service said of the stored key at the last reading (the state file
  // `voice.refused`): "key" (refused) or "credits" (none left); empty while nothing was refused.
  CORVANE_PUBLISHED(QString, voiceRefused, setVoiceRefused)
  CORVANE_PUBLISHED(bool, alerts, setAlerts, true)
  CORVANE_PUBLISHED(bool, welcome, setWelcome, true)
  CORVANE_PUBLISHED(QString, welcomeLevel, setWelcomeLevel, QStringLiteral("summary"))
  CORVANE_PUBLISHED(bool, projectVoices, setProjectVoices, false)
  CORVANE_PUBLISHED(bool, duck, setDuck, true)
  CORVANE_PUBLISHED(bool, grind, setGrind, false)
  CORVANE_PUBLISHED_CUSTOM(bool, micStop, setMicStop, true)
  CORVANE_PUBLISHED(QString, summarizer, setSummarizer, QStringLiteral("apple"))
  CORVANE_PUBLISHED(bool, claudeConnected, setClaudeConnected, false)
  CORVANE_PUBLISHED(bool, codexConnected, setCodexConnected, false)
  CORVANE_PUBLISHED(bool, codexTrusted, setCodexTrusted, false)
  CORVANE_PUBLISHED(bool, axTrusted, setAxTrusted, false)
  CORVANE_PUBLISHED(OptionalDate, axAskedAt, setAxAskedAt)
  CORVANE_PUBLISHED(OptionalPage, settingsPage, setSettingsPage)
  CORVANE_PUBLISHED(ComboMap, hotkeys, setHotkeys)
  CORVANE_PUBLISHED(StringSet, hotkeysTaken, setHotkeysTaken)
  CORVANE_PUBLISHED(bool, voiceInstalled, setVoiceInstalled, false)
  // The Rivaru voice is in the voice folder the hook script speaks from (voiceModelsFolder), by
  // the script's own test of its files (rivaruVoicePresent).
  CORVANE_PUBLISHED(bool, rivaruInstalled, setRivaruInstalled, false)
  CORVANE_PUBLISHED(QString, appleAI, setAppleAI)
  CORVANE_PUBLISHED(StringSet, ollamaModels, setOllamaModels)
  CORVANE_PUBLISHED(QString, installStatus, setInstallStatus)
  // Why the last voice set-up failed, as install.log says it, or empty.
  CORVANE_PUBLISHED(QString, installProblem, setInstallProblem)
  // Why the last reading could not get a voice (voice.problem), or empty.
  CORVANE_PUBLISHED(QString, voiceProblem, setVoiceProblem)
  CORVANE_PUBLISHED(QString, cloud, setCloud, QStringLiteral("anthropic"))
  CORVANE_PUBLISHED(QString, cloudModel, setCloudModel)
  // The writer's provider (`cloud`) has its key stored: its key file holds something.
  CORVANE_PUBLISHED(bool, hasKey, setHasKey, false)
  CORVANE_PUBLISHED(OptionalText, talking, setTalking)
  CORVANE_PUBLISHED(bool, audible, setAudible, false)
  CORVANE_PUBLISHED(bool, thinking, setThinking, false)
  CORVANE_PUBLISHED(bool, loading, setLoading, false)
  CORVANE_PUBLISHED(Date, quackAt, setQuackAt, distantPast())
  CORVANE_PUBLISHED_CUSTOM(bool, showPet, setShowPet, true)
  CORVANE_PUBLISHED_CUSTOM(QString, pet, setPet, QStringLiteral("corvane"))
  CORVANE_PUBLISHED_CUSTOM(QString, panelLook, setPanelLook, QStringLiteral("auto"))
  CORVANE_PUBLISHED(bool, panelOpen, setPanelOpen, false)
  CORVANE_PUBLISHED(bool, warm, setWarm, false)
  CORVANE_PUBLISHED(bool, serverUp, setServerUp, false)
  CORVANE_PUBLISHED(bool, loginItem, setLoginItem, false)
  CORVANE_PUBLISHED_CUSTOM(History, history, setHistory)
  CORVANE_PUBLISHED(OptionalReply, lastPlayed, setLastPlayed)
  CORVANE_PUBLISHED(QString, lastLevel, setLastLevel)
  CORVANE_PUBLISHED(OptionalDate, lastPlayedAt, setLastPlayedAt)
  CORVANE_PUBLISHED(ReplyList, waiting, setWaiting)
  CORVANE_PUBLISHED(OptionalText, speakingKey, setSpeakingKey)
  CORVANE_PUBLISHED(OptionalText, readName, setReadName)
  CORVANE_PUBLISHED(NumberMap, usage, setUsage)
  CORVANE_PUBLISHED(NumberMap, credits, setCredits)

  // Values computed from the fields on every read.
  Q_PROPERTY(bool onVoiceTime READ onVoiceTime NOTIFY changed)
  Q_PROPERTY(OptionalCount voiceTimeLeft READ voiceTimeLeft NOTIFY changed)
  Q_PROPERTY(OptionalCount creditsLeft READ creditsLeft NOTIFY changed)
  Q_PROPERTY(qint64 avgChars READ avgChars NOTIFY changed)
  Q_PROPERTY(bool engineInstalled READ engineInstalled NOTIFY changed)
  Q_PROPERTY(QString readingEngine READ readingEngine NOTIFY changed)
  Q_PROPERTY(InstallOffer install READ install NOTIFY changed)
  Q_PROPERTY(QString voiceKey READ voiceKey NOTIFY changed)
  Q_PROPERTY(QString preset READ preset NOTIFY changed)
  Q_PROPERTY(OptionalText usageLine READ usageLine NOTIFY changed)

 public:
  explicit Model(ModelOptions options, QObject* parent = nullptr);
  ~Model() override;

  // The single instance of the app, created on first use with the user's folders.
  static Model& shared();

  // Plain fields, never observed.
  qint64 tick() const { return tick_; }
  bool micOn() const { return micOn_; }
  qint64 micPolls() const { return micPolls_; }
  const OptionalDate& awaySince() const { return awaySince_; }
  bool modelSaved() const { return modelSaved_; }

  bool onVoiceTime() const;
  OptionalCount voiceTimeLeft() const;
  OptionalCount creditsLeft() const;
  qint64 avgChars() const;
  // The voice of `engine` is installed (the cloud voice's is the other local voice's: it has none).
  bool engineInstalled() const;
  // The voice a reading speaks with (app::readingEngine): the cloud voice when `engine` is the
  // cloud or a cloud voice is picked for the spoken language (not English), and a key can pay for
  // it; else the local voice when it is there; else `engine`.
  QString readingEngine() const;
  // The voice of `readingEngine` is installed, as engineInstalled says it of `engine`.
  bool readingVoiceInstalled() const;
  // The cloud writer (`cloud`, `cloudModel`) has a key that pays for it, as the hook script's
  // summarise takes it: Anthropic's own key; OpenRouter's, or the credits for any model but Sonnet.
  // The local-model writer hands its replies to it while the local summariser is not ready.
  bool cloudWriterPaid() const;
  InstallOffer install() const;
  QString voiceKey() const;
  QString preset() const;
  OptionalText usageLine() const;

  const AppPaths& paths() const { return options_.paths; }
  // What setting up the Rivaru voice does on this copy (localVoiceOffer), for its voice folder.
  QString localVoiceOffer() const;
  // The reply of a key (as `focused` prints it), or none.
  std::optional<Reply> reply(const QString& key) const;

  // One tick of the heartbeat.
  void poll();
  // Re-reads `config`, the key files, the hook files, the install state, the replies, spending,
  // credits and history. While the on-device model is not "ready" it starts the on-device check at
  // the first reload and when `config` changed since the check last ran: the check starts a
  // program, too much for every reload.
  void reload();
  // The reload of every twelfth tick: done only when one of the items the reload reads was
  // created, removed, replaced or written since the last reload (by their stamps), or a waiting
  // reply reached the wait limit; otherwise only the system's facts are asked again, and each is
  // published when it changed. Returns whether it reloaded.
  bool reloadIfChanged();
  // Fills the waiting replies and the last reading.
  void loadReplies();
  // Starts the liveness probe; its answer sets serverUp when it differs.
  void checkServer();
  // Starts `sumwren --check`; its answer sets appleAI (and, without a MODEL line, summarizer).
  void checkAppleAI();
  // A view that shows the on-device model's readiness appears: the check runs again while it is
  // not "ready".
  void onDeviceShown();
  // The away and welcome-back rule.
  void backCheck();
  // Creates (on) or removes (off, only when this model created it) the `mic` marker.
  void setMic(bool on);
  bool micInUse();
  // The machine or its displays are going to sleep: the user is away from now on (an earlier
  // moment of going away is kept).
  void noteSleep();
  // Normal quit: the microphone marker must not outlive the app.
  void prepareToQuit();

 Q_SIGNALS:
  // Emitted after every write of any published field.
  void changed();

 private:
  // Stores a field that saves itself as a user default, then notifies.
  template <typename T>
  void assignSaved(T& field, const T& value, const char* key, void (Model::*fieldChanged)());
  void runScript(const QStringList& args);
  void applyLoading(bool thinkingIsLoading);
  void applyMicrophoneRule();
  void takeOverLeftMarker();
  // The stamps of everything the reload reads, now.
  StampSet reloadStamps() const;
  // The reload, with the stamps taken just before it.
  void reloadFrom(StampSet stamps);
  // Whether the Rivaru voice is in the voice folder the hook script uses, by the script's test.
  bool rivaruVoiceNow() const;
  // Sets `engine` from the stored one, the keys and the local voice (chosenEngine).
  void chooseEngine();
  // The voice of an engine is installed: the Rivaru voice for "rivaru", the other local voice else.
  bool voiceInstalledFor(const QString& engine) const;
  static bool readBoolDefault(const QSettings* settings, const char* key, bool fallback);

  ModelOptions options_;
  // ENGINE as stored in `config` ("" when none is): `engine` is what chooseEngine makes of it.
  QString storedEngine_;
  ReplyFolder replies_;
  HistoryFile historyFile_;
  // The poll's beat, shared with the duck's frames so that both run in one wake-up where they meet.
  GridTimer timer_;
  qint64 tick_ = 0;
  bool micOn_ = false;
  qint64 micPolls_ = 0;
  OptionalDate awaySince_;
  bool modelSaved_ = false;
  // The `config` text the on-device check last ran with (none before the first check).
  std::optional<std::string> checkedConfig_;
  // The stamps taken at the last reload; none before the first.
  std::optional<StampSet> reloaded_;
  // install.log's stamp at the last reload, compared at every tick while a voice is set up.
  std::optional<FileStamp> installLogStamp_;
  // When the oldest waiting reply stops waiting; none while none waits.
  OptionalDate nextAgeOut_;
  // The characters of the history's texts, counted once per distinct history.
  mutable std::optional<qint64> historyCharacters_;
  // Whether the exported voice in the voice folder is complete, looked at again only when its
  // files changed (the reload asks at every twelfth tick).
  mutable StampedAnswer<bool> exportedVoice_;
};

// User-perceived characters (grapheme clusters) of a text.
qint64 characterCount(const QString& text);

}  // namespace corvane::app

Q_DECLARE_METATYPE(corvane::app::InstallOffer)
Q_DECLARE_METATYPE(corvane::app::Combo)
