#pragma once
// The files the configuration reload inspects besides `config`: the coding agents' hook files and
// Codex's trust entries, the writer models Ollama holds, the download log and the JSON number
// files of spending and credits.

#include <QMap>
#include <QSet>
#include <QString>
#include <string>
#include <string_view>

#include "app/core/StateFiles.hpp"

namespace corvane::app {

// A hook file counts as connected when its text holds "voice.sh stop-hook" or
// "voice.sh' stop-hook"; a file that cannot be read is not connected.
bool hookFileConnected(const std::string& path);

// Whether config.toml (`configText`) holds a trust entry for a voice.sh hook of both the
// UserPromptSubmit and the Stop event of the hooks.json at `hooksPath`.
bool codexTrusts(const std::string& hooksPath, std::string_view configText);

// The two writer models offered, in the order they are tested: Ollama's Linux tags (Ollama has no
// MLX builds here; a stored "-mlx" tag is read without its suffix).
inline constexpr std::string_view knownWriterModels[] = {"gemma4:e2b", "gemma4:12b"};
inline constexpr std::string_view mlxSuffix = "-mlx";
// Where Ollama keeps the manifest of a model id under `home`.
std::string ollamaManifest(const std::string& home, std::string_view id);
// The known writer models whose Ollama manifest exists under `home`.
QSet<QString> installedOllamaModels(const std::string& home);

// The speech server's voice folder, formed as voice.sh forms it: $CORVANE_MODELS when set and not
// empty (a relative path taken from `stateDir`, as the script takes it, whatever folder the app or
// an agent's hook runs in), else `stateDir` + "/models". Read at every call, so it always names
// the folder the script uses.
std::string voiceModelsFolder(const std::string& stateDir);

// Whether every file the exported voice's manifest.json in `models` lists ("files": [{"path",
// "bytes"}, ...]) is a regular file of that size there, as the speech server checks them before
// it speaks (a path outside the folder counts as missing; so does a manifest listing nothing).
bool exportedVoiceComplete(const std::string& models);
// The same answer, kept in `kept` and worked out again (the manifest read and parsed, the listed
// files looked at) only when an item it rests on changed: the folder, its manifest.json, each
// folder a listed file lies in (a file created, removed or renamed there changes it) and, while
// the voice is incomplete, the listed file found missing or of another size (one still being
// copied grows in place). A listed file of a complete voice rewritten in place to another size,
// with its folder and the manifest untouched, is not looked at again.
bool exportedVoiceComplete(const std::string& models, StampedAnswer<bool>& kept);

// Whether the Rivaru voice is there, by the hook script's own test (`voice.sh __has-voice`, which
// decides whether a reading can speak): `models` holds a complete exported or demo voice
// (manifest.json beside the folders base/, fast/ and decoder/, exportedVoiceComplete) or a finished
// download
// (rivaru-82m-coreml/ANE-v3/<version>/en/manifest.json), or VOCASTRAND_RIVARU_V3_PINS names a pinned
// set that the speech server downloads. The set-up's marker rivaru.ok says nothing either way.
// Only files are looked at (a few lookups, the exported voice's answer kept in `exported`), so the
// reload can ask every time.
bool rivaruVoicePresent(const std::string& models, StampedAnswer<bool>& exported);

// What decides which local voices `voice.sh voices` lists for the voice folder `models`: whether
// it is an exported or demo voice folder (which speaks only the voices in it) and the names of
// the voice files there (voices/*.bin, *.bin). Equal texts, equal lists.
std::string localVoicesKey(const std::string& models);
// The same text, kept in `kept` and worked out again (the folders listed) only when the folder,
// its voices/ folder, its manifest.json or its base/, fast/ or decoder/ folder changed.
std::string localVoicesKey(const std::string& models, StampedAnswer<std::string>& kept);

// The last line of install.log that ends in "…" or is "done" or "failed"; "" when none.
QString installStatusFrom(std::string_view log);
// Why the set-up failed: when that status is "failed", the line written just before it unless
// that is a status line too; "" otherwise.
QString installProblemFrom(std::string_view log);
// What the app says of a failed set-up: the problem as a sentence (capital, full stop), or that
// voice.log says why.
QString installFailureText(const QString& problem);
// The folder voice.sh takes its programs from when they are not beside it: $CORVANE_BIN when set
// and not empty, else the app's own folder (the build's program folder, or the installed copy's).
std::string programsFolder();
// Whether the demo-voice maker is among those programs: a built copy has it, an installed copy not.
bool demoVoiceMakerPresent(const std::string& programs);
// What setting up the local voice does here (no voice is published for download): with the
// demo-voice maker at hand it makes the demo voice; without it, it takes a voice folder the user
// puts at `voiceFolder`.
QString localVoiceOffer(bool demoVoiceMaker, const std::string& voiceFolder);

// A JSON object whose every value is a number, as a text-to-number map; empty for anything else
// (a missing file, another JSON value, or any value that is not a number).
QMap<QString, double> readNumberMap(const std::string& path);

}  // namespace corvane::app
