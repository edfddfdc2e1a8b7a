#pragma once
// Every hook-script sub-command the app sends, with its exact argument formats. A command that
// changes a setting first sets the model's published field, so every view shows the change at
// once; the reload that ends the run then shows what the script really stored.

#include <QString>
#include <functional>

#include "app/core/Model.hpp"
#include "app/core/Providers.hpp"

namespace corvane::app {

// Argument formats, independent of the process's locale.
QString speedArgument(double speed);    // "%.2g": 1 -> "1", 1.25 -> "1.2", 1.5 -> "1.5"
QString volumeArgument(double volume);  // "%.1f": 0.8 -> "0.8", 1 -> "1.0"
QString switchArgument(bool on);        // "on" / "off"

enum class Sound { quack, grind };

// What became of a feedback message, from the hook script's answer: "sent" (exactly), "kept in
// <folder>" (no address to send to is set up: kept on this computer) or anything else, a message
// not sent ("not sent: kept in <folder>" names where it was kept).
struct FeedbackAnswer {
  enum class Outcome { sent, kept, failed };
  Outcome outcome = Outcome::failed;
  QString keptIn;  // the folder it was kept in; "" when sent or not said
  static FeedbackAnswer from(const QString& output);
  bool operator==(const FeedbackAnswer&) const = default;
};

class Commands {
 public:
  // `play` stops the named sound and plays it from the start (a sound that failed to load plays
  // nothing).
  Commands(Model& model, ScriptRunner& runner, std::function<void(Sound)> play = {});

  void relink();
  void readText(const QString& text);  // nothing for an empty text
  void read(const QString& key = {});
  void jump(const QString& key = {});
  void more();
  void again();
  void catchup();
  void stop();
  // A hotkey that sends its own word: "read", "jump", "more", "stop", "catchup", "auto",
  // "language", "cycle".
  void hotkey(const QString& word);

  void speed(double value);
  void volume(double value);
  void language(const QString& code);
  void autoRead(bool on);
  void level(const QString& word);
  void toggleGrind();
  void pill(bool on);
  void captions(bool on);
  void projectVoices(bool on);
  void alerts(bool on);
  void duck(bool on);
  void warm(bool on);
  void welcome(bool on);
  void welcomeLevel(const QString& word);
  void summaryWriter(const QString& id);
  void cloudProvider(const QString& provider);
  // The model menu and the tour set the model first; the custom model's "Save" does not.
  void cloudModel(const QString& provider, const QString& model, bool showFirst = true);
  void apiKey(const QString& provider, const QString& key);
  void engine(const QString& id);
  // Picks a voice for the model's language, stored under `key` (default: the model's voice key).
  void voice(const QString& voiceId, const QString& key = {});
  void preset(const QString& word);
  void install();  // the current engine's download
  void test();
  void hello();
  void connectAgent(const QString& agent);
  void disconnectAgent(const QString& agent);
  void usage();
  // Sets readName from the reply of the focused terminal tab (none when there is no such reply).
  // An answer for which `stillWanted` returns false (the panel that asked has closed since) is
  // dropped.
  void focused(std::function<bool()> stillWanted = {});
  // `done` gets what became of the message (FeedbackAnswer, from the script's answer).
  void feedback(const QString& kind, const QString& email, bool details, const QString& message,
                std::function<void(const FeedbackAnswer& answer)> done);
  void feedbackDetails(std::function<void(QString details)> done);
  // When the script has finished: `finished` gets whether both agents' hook files are free of
  // the voice hooks, the condition for removing the app itself.
  void uninstall(std::function<void(bool hooksGone)> finished);

 private:
  void send(const QStringList& args);
  // Shows the new value at once, then sends the command that stores it.
  template <typename T>
  void showThenSend(void (Model::*setter)(const T&), const T& value, const QStringList& args) {
    (model_.*setter)(value);
    send(args);
  }
  Model& model_;
  ScriptRunner& runner_;
  std::function<void(Sound)> play_;
};

}  // namespace corvane::app
