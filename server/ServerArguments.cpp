/*
 * Reads the command line in one pass and never rejects anything itself. Mistakes are kept as data
 * for the caller to act on: an unknown option in its own field, and a bad port number as it was
 * read until port() is asked for it.
 */
#include "server/ServerArguments.hpp"

#include "speech/foundation/StringUtils.hpp"

namespace corvane::server {

std::optional<std::uint16_t> ServerArguments::port() const {
  if (!portNumber) return kDefaultPort;
  // Checked before the cast, which would wrap 70000 to 4464. Port 0 passes, and the system then
  // picks a free port when the server binds.
  if (*portNumber < 0 || *portNumber > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*portNumber);
}

ServerArguments parseServerArguments(const std::vector<std::string>& args) {
  ServerArguments parsed;
  for (const std::string& arg : args) {
    if (!parsed.modelFolder && !arg.empty() && arg.front() == '/') parsed.modelFolder = std::filesystem::path(arg);
    // Parsed for every argument, because the option check below needs to know that "-1" is a
    // number and not an unknown option.
    const std::optional<std::int64_t> number = vocastrand::StringUtils::parseDecimalInteger(arg);
    // Assigning an empty result leaves the field unset, so the first real number wins.
    if (!parsed.portNumber) parsed.portNumber = number;
    if (arg == "--download") {
      parsed.downloadOnly = true;
    } else if (arg == "--help" || arg == "-h") {
      parsed.help = true;
    } else if (arg == "--version") {
      parsed.version = true;
    } else if (arg.starts_with('-') && !number && !parsed.unknownOption) {
      // Only the first is kept: "-x -y" gives "-x".
      parsed.unknownOption = arg;
    }
  }
  return parsed;
}

std::string usageText(const std::filesystem::path& defaultModels) {
  return "usage: corvane-rivaru [<model folder>] [<port>] [--download]\n"
         "The local speech server: answers POST /v1/audio/speech on 127.0.0.1:<port> (default " +
         std::to_string(kDefaultPort) +
         ") with 24 kHz 16-bit mono PCM of the English Rivaru voice, and exits after 15 idle minutes.\n"
         "  <model folder>  an absolute path: a voice folder (manifest.json beside base/, fast/ and\n"
         "                  decoder/, as tools/make-demo-voice writes it), or where the voice is\n"
         "                  downloaded to; without one: " +
         defaultModels.string() +
         "\n"
         "  --download      prepare the voice (downloading what is missing), then exit\n"
         "  -h, --help      print this and exit\n"
         "  --version       print the version and exit\n";
}

}  // namespace corvane::server
