#include "server/ServerArguments.hpp"

#include "speech/foundation/StringUtils.hpp"

namespace corvane::server {

std::optional<std::uint16_t> ServerArguments::port() const {
  if (!portNumber) return kDefaultPort;
  if (*portNumber < 0 || *portNumber > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*portNumber);
}

ServerArguments parseServerArguments(const std::vector<std::string>& args) {
  ServerArguments parsed;
  for (const std::string& arg : args) {
    if (!parsed.modelFolder && !arg.empty() && arg.front() == '/') parsed.modelFolder = std::filesystem::path(arg);
    if (!parsed.portNumber) parsed.portNumber = vocastrand::StringUtils::parseDecimalInteger(arg);
    if (arg == "--download") parsed.downloadOnly = true;
  }
  return parsed;
}

}  // namespace corvane::server
