// Signs in an agent's reply on the whole speaking road: what voice.sh sends to the speech server
// (through the stand-in server, which logs each request), then the English front end's
// normalisation, then the phonemizer. Each sign must arrive as its words, and no word of the text
// may be dropped on the way to phonemes.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/VoiceFolderLayout.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vocastrand::frontend::EnglishTextNormalizer;
using vocastrand::frontend::RivaruAneEnglishPhonemizer;

class SpokenSymbolsRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    for (const char* program : {"corvane-rivaru", "purlsound"}) {
      fs::copy_file(testsupport::sourceDir() / "tests/app/stand-ins" / program, root_ / "bin" / program);
    }
    testsupport::layOutVoiceFolder(root_ / "models");
    options_.environment = {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"CORVANE_BIN", (root_ / "bin").string()},
        {"CORVANE_PORT", std::to_string(testsupport::freeLoopbackPort())},
        {"CORVANE_MODELS", (root_ / "models").string()},
        {"FAKE_PLAYER_LOG", (root_ / "player.log").string()},
        {"FAKE_BYTES_PER_CHAR", "2"},
        {"FAKE_PLAY_RATE", std::to_string(48000 * 8)},
        {"VOICE_WAIT", "1"},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"PULSE_SERVER", "unix:" + (root_ / "no-sound-server").string()},
    };
    options_.workingDirectory = root_.path().string();
  }

  void TearDown() override {
    run({"stop"}, "");
    const fs::path server = root_ / "data/Corvane/.server";
    if (fs::exists(server)) {
      const std::string pid = testsupport::readFile(server);
      if (!pid.empty() && fs::exists("/proc/" + pid)) testsupport::runProcess({"kill", pid});
    }
  }

  testsupport::ProcessResult run(const std::vector<std::string>& arguments, const std::string& input) {
    options_.standardInput = input;
    std::vector<std::string> argv = {"setsid", "-w", "bash", (testsupport::sourceDir() / "app/resources/voice.sh").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::runProcess(argv, options_);
  }

  // What voice.sh sent to the speech server for the text, its requests joined by spaces.
  std::string sentToServer(const std::string& text) {
    fs::remove(root_ / "models/requests.jsonl");
    const auto result = run({"read-text"}, text);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    std::string sent;
    std::istringstream lines(fs::exists(root_ / "models/requests.jsonl") ? testsupport::readFile(root_ / "models/requests.jsonl") : "");
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) sent += (sent.empty() ? "" : " ") + json::parse(line).at("input").get<std::string>();
    }
    return sent;
  }

  testsupport::TempDir root_{"spoken-symbols"};
  testsupport::ProcessOptions options_;
};

// A phonemizer whose every ASCII word is its own letters, so that a word's phonemes are
// predictable; anything else it is asked is noted as dropped.
struct LetterPhonemizer {
  std::vector<std::string> dropped;
  std::string phonemize(const std::string& text) {
    const RivaruAneEnglishPhonemizer phonemizer({}, {}, {}, {",", ".", "!", "?", ":", ";"});
    return phonemizer.phonemize(text, [this](const std::string& key) -> std::optional<std::vector<std::string>> {
      std::vector<std::string> tokens;
      for (char c : key) {
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '\'') {
          dropped.push_back(key);
          return std::nullopt;
        }
        tokens.emplace_back(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      }
      return tokens;
    });
  }
};

std::string lettersOf(const std::string& words) {
  std::string letters;
  for (char c : words) {
    if (std::isalpha(static_cast<unsigned char>(c))) letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return letters;
}

TEST_F(SpokenSymbolsRoadTest, EverySignOfAReplyIsReadAndNoWordIsLost) {
  struct Case {
    std::string written;
    std::string reading;  // words that must be heard, in this order
  };
  const Case cases[] = {
      {"x \u2265 5 and y \u2264 3.", "x greater than or equal to five and y less than or equal to three"},
      {"Use a\u22651 here.", "greater than or equal to one"},
      {"It is 3 \u00D7 4.", "three times four"},
      {"A 1920\u00D71080 screen.", "nineteen twenty by one thousand eighty screen"},
      {"It took \u00B120% longer.", "plus or minus twenty percent longer"},
      {"It is \u2248 5 seconds.", "about five seconds"},
      {"It costs 5 \u20AC.", "five euros"},
      {"It costs 12\u00A3 now.", "twelve pounds now"},
      {"Pay in \u20AC please.", "pay in euros please"},
      {"Then a \u2260 b.", "a not equal to b"},
      {"Split 10 \u00F7 2.", "ten divided by two"},
      {"Go from A \u2192 B.", "a to b"},
      {"The limit is \u221E.", "the limit is infinity"},
  };
  for (const Case& c : cases) {
    const std::string sent = sentToServer(c.written);
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(sent);
    LetterPhonemizer phonemizer;
    const std::string phonemes = phonemizer.phonemize(normalized);
    EXPECT_TRUE(phonemizer.dropped.empty()) << c.written << " -> " << normalized << ": dropped " << phonemizer.dropped.front();
    EXPECT_NE(lettersOf(phonemes).find(lettersOf(c.reading)), std::string::npos)
        << c.written << " -> sent " << sent << " -> " << normalized << " -> " << phonemes;
  }
}

}  // namespace
