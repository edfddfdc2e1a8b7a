#pragma once
// The per-user secret that guards the speech route. Each start of the server makes a new one from
// the kernel's random source and writes it, readable by its owner only, into the state folder it
// shares with voice.sh; a speech request is answered only when it carries the secret as
// "Authorization: Bearer <secret>". So another account on the machine can neither have the
// user's server speak nor, once the server is gone, pose as it with the secret of a past start.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::server {

// A server's secret and the file it was written to.
struct SpeechSecret {
  std::string value;
  std::filesystem::path file;
};

// The secret file of the server on `port`: ".server.<port>.secret" in the state folder,
// $XDG_DATA_HOME/Corvane. One file per port, so servers on other ports never replace it.
std::filesystem::path serverSecretFile(std::uint16_t port);

// 32 bytes from getrandom(2) as 64 lower-case hexadecimal digits.
std::string makeServerSecret();

// Replaces `file` with `secret` (no line end) in one rename; the new file is created with mode
// 0600 before the secret is written to it. Creates the folder when missing. Throws
// std::filesystem::filesystem_error.
void writeServerSecret(const std::filesystem::path& file, std::string_view secret);

// Whether the head's first Authorization header is "Bearer" (in any case) followed by blanks and
// exactly `secret`. The secret is compared in time that does not depend on where it differs.
bool carriesSecret(std::string_view head, std::string_view secret);

// The body of the 401 answer to a speech request without the secret: it names the secret file
// by its name and its folder by what it is, never by its path.
std::string missingSecretMessage(const std::filesystem::path& file);

}  // namespace corvane::server
