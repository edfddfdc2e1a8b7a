#pragma once
// The command line of corvane-rivaru: `[<model folder>] [<port>] [--download]`, the three kinds of
// argument in any order, or --help or --version alone; an option it does not know (an argument
// beginning with "-" that is no decimal integer) is a usage error, any other argument is ignored.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::server {

inline constexpr std::uint16_t kDefaultPort = 8891;

struct ServerArguments {
  // The first argument that begins with "/".
  std::optional<std::filesystem::path> modelFolder;
  // The first argument that is a whole decimal integer within 64 bits ("+9000" counts), as read.
  std::optional<std::int64_t> portNumber;
  // "--download" anywhere: stop once the engine is prepared.
  bool downloadOnly = false;
  // "--help" or "-h" anywhere: print the usage and do nothing else.
  bool help = false;
  // "--version" anywhere: print the version and do nothing else.
  bool version = false;
  // The first argument beginning with "-" that is neither one of the options above nor a decimal
  // integer (a port, even one that is no TCP port, such as -1).
  std::optional<std::string> unknownOption;

  // The port to listen on: 8891 without a port argument; none when the chosen number is no TCP
  // port (below 0 or above 65535).
  std::optional<std::uint16_t> port() const;
};

// `args` without the program name.
ServerArguments parseServerArguments(const std::vector<std::string>& args);

// What `corvane-rivaru --help` prints; `defaultModels` is where the models go without a folder.
std::string usageText(const std::filesystem::path& defaultModels);

}  // namespace corvane::server
