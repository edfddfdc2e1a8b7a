/*
 * Turns choices made in the app into argument lists for the hook script and hands them to one
 * ScriptRunner. Setting changes mostly go through showThenSend, which updates the model before the
 * script runs, while plain actions go straight to send. Message texts and API keys travel as run's
 * second argument, apart from the argument list. Calls that need an answer give run a callback,
 * which turns the script's output into a model change or a value for the caller.
 */
#include "app/core/Commands.hpp"

#include <charconv>

#include "app/core/InstallState.hpp"
#include "shared/duck/StateFolder.hpp"
#include "speech/foundation/NumberText.hpp"

namespace corvane::app {

namespace {

QString word(const char* text) { return QString::fromLatin1(text); }

}  // namespace

// "%.2g" as printf writes it in the C locale (std::to_chars with a precision does exactly that).
QString speedArgument(double speed) {
  // Two significant digits fit easily in 64 characters. to_chars writes no terminating zero, so
  // the length has to come from result.ptr.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::general, 2);
  return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}
QString volumeArgument(double volume) { return QString::fromStdString(vocastrand::fixedDecimals(volume, 1)); }
QString switchArgument(bool on) { return on ? word("on") : word("off"); }

// The model and the runner are kept as references and must outlive this object. An empty play_ is
// allowed and means no sound.
Commands::Commands(Model& model, ScriptRunner& runner, std::function<void(Sound)> play)
    : model_(model), runner_(runner), play_(std::move(play)) {}

void Commands::send(const QStringList& args) { runner_.run(args); }

void Commands::relink() { send({word("relink")}); }

void Commands::readText(const QString& text) {
  if (text.isEmpty()) return;
  runner_.run({word("read-text")}, text);
}

// An empty key is left out altogether, so the script sees a one-word command and not a second,
// empty argument.
void Commands::read(const QString& key) { send(key.isEmpty() ? QStringList{word("read")} : QStringList{word("read"), key}); }
void Commands::jump(const QString& key) { send(key.isEmpty() ? QStringList{word("jump")} : QStringList{word("jump"), key}); }
void Commands::more() { send({word("more")}); }
void Commands::again() { send({word("again")}); }
void Commands::catchup() { send({word("catchup")}); }
void Commands::stop() { send({word("stop")}); }
void Commands::hotkey(const QString& hotkeyWord) { send({hotkeyWord}); }

// The model takes the value unrounded while the script gets the short form: for 1.25 the field
// holds 1.25 and the argument is "1.2".
void Commands::speed(double value) { showThenSend(&Model::setSpeed, value, {word("speed"), speedArgument(value)}); }

void Commands::volume(double value) { showThenSend(&Model::setVolume, value, {word("volume"), volumeArgument(value)}); }

void Commands::language(const QString& code) { showThenSend(&Model::setLanguage, code, {word("lang"), code}); }

// Unlike the other switches, this one sends a bare "on" or "off" with no setting name before it.
void Commands::autoRead(bool on) { showThenSend(&Model::setAutoRead, on, {switchArgument(on)}); }

void Commands::level(const QString& levelWord) { showThenSend(&Model::setMode, levelWord, {levelWord}); }

// The old state is read before the setter changes it, because the sound and the argument both
// depend on it. From off, the model and duck::grindOn become true, the grind sound plays and
// "grind on" is sent; from on, both become false, the quack plays and "grind off" is sent.
void Commands::toggleGrind() {
  const bool wasOn = model_.grind();
  model_.setGrind(!wasOn);
  duck::grindOn = !wasOn;
  if (play_) play_(wasOn ? Sound::quack : Sound::grind);
  send({word("grind"), switchArgument(!wasOn)});
}

void Commands::pill(bool on) { showThenSend(&Model::setPill, on, {word("pill"), switchArgument(on)}); }

void Commands::captions(bool on) { showThenSend(&Model::setCaptions, on, {word("captions"), switchArgument(on)}); }

void Commands::projectVoices(bool on) { showThenSend(&Model::setProjectVoices, on, {word("project-voices"), switchArgument(on)}); }

void Commands::alerts(bool on) { showThenSend(&Model::setAlerts, on, {word("alerts"), switchArgument(on)}); }

void Commands::duck(bool on) { showThenSend(&Model::setDuck, on, {word("duck"), switchArgument(on)}); }

void Commands::warm(bool on) { showThenSend(&Model::setWarm, on, {word("warm"), switchArgument(on)}); }

void Commands::welcome(bool on) { showThenSend(&Model::setWelcome, on, {word("welcome"), switchArgument(on)}); }

// Shares the command word "welcome" with the switch above, so only the second word tells a level
// from on or off.
void Commands::welcomeLevel(const QString& levelWord) { showThenSend(&Model::setWelcomeLevel, levelWord, {word("welcome"), levelWord}); }

void Commands::summaryWriter(const QString& id) { showThenSend(&Model::setSummarizer, id, {word("model"), id}); }

void Commands::cloudProvider(const QString& provider) { showThenSend(&Model::setCloud, provider, {word("cloud"), provider}); }

void Commands::cloudModel(const QString& provider, const QString& model, bool showFirst) {
  // Without showFirst the model field keeps its old value here, and only the script is told of the
  // new one.
  if (showFirst) model_.setCloudModel(model);
  send({word("cloud"), provider, model});
}

void Commands::apiKey(const QString& provider, const QString& key) { runner_.run({word("apikey"), provider}, key); }

void Commands::engine(const QString& id) { showThenSend(&Model::setEngine, id, {word("engine"), id}); }

void Commands::voice(const QString& voiceId, const QString& key) {
  // Works on a copy of the picks and sets the whole map back, so the change passes through the
  // model's setter and the other picks survive.
  StringMap picks = model_.voicePicks();
  picks[key.isEmpty() ? model_.voiceKey() : key] = voiceId;
  model_.setVoicePicks(picks);
  // The script is given the voice and the language; the key under which the pick was shown is not
  // sent.
  send({word("vx"), voiceId, model_.language()});
}

void Commands::preset(const QString& presetWord) { send({word("preset"), presetWord}); }

void Commands::install() {
  model_.setInstallStatus(QString::fromUtf8("Starting\xE2\x80\xA6"));
  send({model_.install().cmd});
}

void Commands::test() { send({word("test")}); }
void Commands::hello() { send({word("hello")}); }
void Commands::connectAgent(const QString& agent) { send({word("connect"), agent}); }
void Commands::disconnectAgent(const QString& agent) { send({word("disconnect"), agent}); }
void Commands::usage() { send({word("usage")}); }

// The callback holds the model's address but not this object, so the model must still exist when
// the script answers. stillWanted is asked at that moment, not when the command is sent. An empty
// answer or an unknown key clears readName.
void Commands::focused(std::function<bool()> stillWanted) {
  Model* model = &model_;
  runner_.run({word("focused")}, std::nullopt, [model, stillWanted = std::move(stillWanted)](const QString& key) {
    if (stillWanted && !stillWanted()) return;
    const std::optional<Reply> reply = key.isEmpty() ? std::nullopt : model->reply(key);
    model->setReadName(reply ? OptionalText(reply->name) : std::nullopt);
  });
}

// "kept in " with no folder after it fails the size test and ends as failed with an empty folder.
// "not sent: kept in /a" gives failed with "/a", so a failure can still name a folder.
FeedbackAnswer FeedbackAnswer::from(const QString& output) {
  static const QString kept = QStringLiteral("kept in ");
  static const QString notSent = QStringLiteral("not sent: kept in ");
  if (output == u"sent") return {Outcome::sent, QString()};
  if (output.startsWith(kept) && output.size() > kept.size()) return {Outcome::kept, output.mid(kept.size())};
  if (output.startsWith(notSent)) return {Outcome::failed, output.mid(notSent.size())};
  return {Outcome::failed, QString()};
}

void Commands::feedback(const QString& kind, const QString& email, bool details, const QString& message,
                        std::function<void(const FeedbackAnswer&)> done) {
  // Spaces and tabs around the typed address go; the message is sent as typed.
  qsizetype first = 0;
  // The range from first to last shrinks from both ends: "  x@y " has size 6 and ends with first 2
  // and last 5, so three characters are sent. An address of blanks only ends with first equal to
  // last and is sent as an empty argument, which keeps the switch after it in its place.
  qsizetype last = email.size();
  while (first < last && (email[first] == u' ' || email[first] == u'\t')) ++first;
  while (last > first && (email[last - 1] == u' ' || email[last - 1] == u'\t')) --last;
  runner_.run({word("feedback"), kind, email.mid(first, last - first), switchArgument(details)}, message,
              [done = std::move(done)](const QString& output) {
                if (done) done(FeedbackAnswer::from(output));
              });
}

void Commands::feedbackDetails(std::function<void(QString)> done) {
  runner_.run({word("feedback"), word("details")}, std::nullopt, [done = std::move(done)](const QString& output) {
    if (done) done(output);
  });
}

void Commands::uninstall(std::function<void(bool)> finished) {
  // The paths are copied now, so the callback needs neither the model nor this object.
  const AppPaths paths = model_.paths();
  runner_.run({word("uninstall")}, std::nullopt, [paths, finished = std::move(finished)](const QString&) {
    // Success is judged by the hook files once the script has ended, not by its output, which is
    // ignored. One file that is still connected is enough to report false.
    const bool hooksGone = !hookFileConnected(paths.inHome(".claude/settings.json")) &&
                           !hookFileConnected(paths.inHome(".codex/hooks.json"));
    if (finished) finished(hooksGone);
  });
}

}  // namespace corvane::app
