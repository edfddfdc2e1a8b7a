#pragma once
// What the island reads of the state folder and the app's user defaults at start-up.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>

namespace corvane::island {

// The whole content of a regular file of the state files' size at most (duck::readStateFile);
// nullopt otherwise. Never waits: the island reads its three small files every 0.08 s on the
// thread that also answers SIGTERM.
std::optional<QByteArray> fileBytes(const QString& path);

// The text of <state folder>/<name>, trimmed of white space and newlines; "" when the file is
// missing, unreadable, not valid UTF-8 or larger than `limit` bytes.
QString voiceFile(const QString& name, std::size_t limit);
// The same with the state files' size as the limit.
QString voiceFile(const QString& name);

// The most the island reads of `playpos` (one decimal number) and of `marks` (a number a caption
// line: the hook script reads at most 12,000 characters aloud, so some 12,000 lines of about ten
// bytes); a larger file counts as missing. Both are read every 0.08 s.
inline constexpr std::size_t playposFileBytes = 64;
inline constexpr std::size_t marksFileBytes = std::size_t(1) << 20;

// The lines of `config` are split at line feeds, a CR that ends a line taken off (CRLF files).
// The speed of `config`'s first "SPEED=" line when the rest of it is a number, else 1.0.
double configSpeed(const QString& config);
// True when a line of `config` is exactly "GRIND=on".
bool configGrind(const QString& config);

// The duck kind the user chose (the app's "pet" default); "corvane" when there is none.
std::string chosenPet();

// A reply key as the hook script writes it: only letters, digits, ".", "_" and "-".
bool isReplyKey(const QString& key);

// The largest replies/<key>.agent note read: an agent's name ("Claude Code", "Codex") is a few
// bytes, and what is read goes out over D-Bus to every media client.
inline constexpr std::size_t agentFileBytes = 4096;

// Who a reading under `key` comes from, for the media controls: the agent its stop hook noted in
// replies/<key>.agent ("Claude Code", "Codex"); "Corvane" where no agent is known (selected text,
// a catch-up of several replies, a reply kept before agents were noted, a note of more than one
// line or larger than agentFileBytes).
QString readingSource(const QString& key);

}  // namespace corvane::island
