#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane/Version.hpp"
#include "server/ServerArguments.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::server {
namespace {

TEST(ServerArgumentsTest, FolderPortAndDownloadComeInAnyOrder) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> folder;
    std::optional<std::uint16_t> port;
    bool download;
  } cases[] = {
      {{}, std::nullopt, 8891, false},
      {{"9000", "/tmp/models"}, "/tmp/models", 9000, false},
      {{"/tmp/models", "9000"}, "/tmp/models", 9000, false},
      {{"abc", "12x", "9000", "9100"}, std::nullopt, 9000, false},
      {{"12345678901234567890", "9000"}, std::nullopt, 9000, false},
      {{"+9000"}, std::nullopt, 9000, false},
      {{"/a", "/b"}, "/a", 8891, false},
      {{"--download"}, std::nullopt, 8891, true},
      {{"9000", "--download", "/m"}, "/m", 9000, true},
      {{"--Download", "-download", "download"}, std::nullopt, 8891, false},
      {{"", " 9000", "9000 ", "9 000", "+-9000", "8892"}, std::nullopt, 8892, false},
      {{"0"}, std::nullopt, 0, false},
      {{"65535"}, std::nullopt, 65535, false},
      {{"relative/dir", "./x", "~/models"}, std::nullopt, 8891, false},
  };
  for (const auto& c : cases) {
    const ServerArguments parsed = parseServerArguments(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(parsed.modelFolder ? std::optional<std::string>(parsed.modelFolder->string()) : std::nullopt, c.folder)
        << shown;
    EXPECT_EQ(parsed.port(), c.port) << shown;
    EXPECT_EQ(parsed.downloadOnly, c.download) << shown;
  }
}

TEST(ServerArgumentsTest, TheFirstDecimalIntegerMustBeATcpPort) {
  // A decimal integer that is no port is chosen all the same (the search stops there), and the
  // program refuses to start on it rather than falling back to another argument.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-1", "9000"}, {"70000"}, {"65536"},
                                              {"-9223372036854775808"}}) {
    const ServerArguments parsed = parseServerArguments(args);
    ASSERT_TRUE(parsed.portNumber.has_value()) << args[0];
    EXPECT_EQ(parsed.portNumber, std::stoll(args[0]));
    EXPECT_EQ(parsed.port(), std::nullopt) << args[0];
  }
}

// --help (or -h) anywhere prints the usage, with the folder the models go to without one, and
// --version the version, both on standard output with status 0; an option the server does not know
// prints the usage on standard error with status 2. None of them touches a model: nothing is
// created there and nothing is downloaded.
TEST(ServerArgumentsTest, HelpVersionAndUnknownOptionsStartNothing) {
  EXPECT_TRUE(parseServerArguments({"--help"}).help);
  EXPECT_TRUE(parseServerArguments({"/m", "-h", "9000"}).help);
  EXPECT_FALSE(parseServerArguments({"--helpful", "help"}).help);
  EXPECT_TRUE(parseServerArguments({"9000", "--version"}).version);
  EXPECT_EQ(parseServerArguments({"--helpful", "-x"}).unknownOption, "--helpful");
  EXPECT_EQ(parseServerArguments({"--Download"}).unknownOption, "--Download");
  // Numbers (ports, even negative ones), folders, words and the known options are no unknown option.
  EXPECT_EQ(parseServerArguments({"-1", "+9000", "/m", "abc", "--download", "--help", "-h", "--version"}).unknownOption,
            std::nullopt);

  testsupport::TempDir home("rivaru-help");
  testsupport::ProcessOptions options;
  options.environment = {{"XDG_CACHE_HOME", (home / "cache").string()}, {"HOME", home.path().string()}};
  options.timeout = std::chrono::seconds(30);
  const std::string usageStart = "usage: corvane-rivaru [<model folder>] [<port>] [--download]\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;  // how standard output begins
    std::string error;   // how standard error begins
  } cases[] = {
      {{"--help"}, 0, usageStart, ""},
      {{"/m", "--version"}, 0, "corvane-rivaru " + std::string(kVersion) + "\n", ""},
      {{"--dowload"}, 2, "", "corvane-rivaru: unknown option --dowload\n" + usageStart},
      {{"/m", "9000", "-v"}, 2, "", "corvane-rivaru: unknown option -v\n" + usageStart},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {(testsupport::programDir() / "corvane-rivaru").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = testsupport::runProcess(argv, options);
    EXPECT_EQ(result.exitStatus, c.status) << c.args.back();
    EXPECT_EQ(result.standardOutput.substr(0, c.output.size()), c.output) << c.args.back();
    EXPECT_EQ(c.output.empty(), result.standardOutput.empty()) << c.args.back() << result.standardOutput;
    EXPECT_EQ(result.standardError.substr(0, c.error.size()), c.error) << c.args.back();
    EXPECT_EQ(c.error.empty(), result.standardError.empty()) << c.args.back() << result.standardError;
  }
  const auto help = testsupport::runProcess({(testsupport::programDir() / "corvane-rivaru").string(), "--help"}, options);
  EXPECT_NE(help.standardOutput.find("without one: " + (home / "cache/vocastrand/Models").string() + "\n"),
            std::string::npos)
      << help.standardOutput;
  EXPECT_FALSE(std::filesystem::exists(home / "cache"));
  // The usage or the version that cannot be written (a full disk): status 1, saying so.
  for (const char* asked : {"--help", "--version"}) {
    const auto lost = testsupport::runProcess(
        testsupport::withOutputOnFullDisk({(testsupport::programDir() / "corvane-rivaru").string(), asked}), options);
    EXPECT_EQ(lost.exitStatus, 1) << asked;
    EXPECT_EQ(lost.standardError, "corvane-rivaru: standard output could not be written (No space left on device)\n")
        << asked;
  }
}

}  // namespace
}  // namespace corvane::server
