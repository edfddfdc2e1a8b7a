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
        {"FAKE_CAPTURE", (root_ / "capture.raw").string()},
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

  // The caption lines of the last reading, joined by spaces: what the listener sees.
  std::string captions() const {
    const fs::path file = root_ / "data/Corvane/captions";
    std::string shown;
    std::istringstream lines(fs::exists(file) ? testsupport::readFile(file) : "");
    for (std::string line; std::getline(lines, line);) shown += (shown.empty() ? "" : " ") + line;
    return shown;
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

// Code in a reply, hashes, versions and CJK words: what the voice is given for each text (the
// captions keep the text as written), then what the English front end makes of it. The rows
// after the first group pin what must reach the voice as the captions show it.
TEST_F(SpokenSymbolsRoadTest, CodeHashesVersionsAndForeignWordsAreGivenToTheVoiceInWords) {
  struct Case {
    std::string written;
    std::string sent;     // what the speech server is given
    std::string reading;  // words that must be heard, in this order ("" : not checked past the server)
  };
  const Case cases[] = {
      {"The loop used i <= n where it needed i < n.", "The loop used i less than or equal to n where it needed i less than n.",
       "i less than or equal to n where it needed i less than n"},
      {"The loop used `i<=n` where it needed `i<n`.", "The loop used i less than or equal to n where it needed i less than n.", ""},
      {"a != b && c >= d || !e", "a not equal to b and c greater than or equal to d or not e.",
       "a not equal to b and c greater than or equal to d or not e"},
      {"Then a == b and a === b and a !== b.", "Then a double equals b and a triple equals b and a strictly not equal to b.", ""},
      {"2^10 = 1024", "2 to the power of 10 equals 1024.", "two to the power of ten equals one thousand twenty four"},
      {"It returns `Option<&str>`.", "It returns Option of ampersand str.", "option of ampersand str"},
      {"A `HashMap<String, Vec<u8>>` here.", "A HashMap of String, Vec of u8 here.", ""},
      {"Set MAX_RETRIES=5 now.", "Set MAX_RETRIES equals 5 now.", "retries equals five now"},
      {"Then x += 2, y -= 1 and i++.", "Then x plus equals 2, y minus equals 1 and i plus plus.", "x plus equals two"},
      {"Use `ptr->next` and `x => x * 2`.", "Use ptr arrow next and x arrow x times 2.", "ptr arrow next and x arrow x times two"},
      {"It calls `std::move`.", "It calls std double colon move.", ""},
      {"Both `a | b` and `a & b` and `a % b`, `a ^ b`, `~x`.", "Both a pipe b and a and b and a mod b, a xor b, tilde x.", ""},
      {"It used = where it needed ==.", "It used equals where it needed double equals.", "used equals where it needed double equals"},
      {"Replaced && with ||.", "Replaced double ampersand with double pipe.", ""},
      {"Commit 8031f95 fixed it.", "Commit 8 0 3 1 F 9 5 fixed it.", "commit eight zero three one f nine five fixed it"},
      {"Commit a1b2c3d.", "Commit A 1 B 2 C 3 D.", ""},
      {"See 3f786850e387550fdab836ed7e6dc881de23001b.", "See a hash.", "see a hash"},
      {"Python/3.12 and 3.12.1 and v3.12.", "Python 3 point 12 and 3 point 12 point 1 and version 3 point 12.",
       "python three point twelve and three point twelve point one and version three point twelve"},
      {"Try 2.0.0-rc.1 now.", "Try 2 point 0 point 0 RC 1 now.", "two point zero point zero r c one now"},
      {"It needs Python 3.11 or Node 20.11.", "It needs Python 3 point 11 or Node 20 point 11.",
       "python three point eleven or node twenty point eleven"},
      {"It now takes <50 ms.", "It now takes less than 50 ms.", "takes less than fifty"},
      {"It stops when x<-1, and a <- b reads.", "It stops when x less than -1, and a from b reads.", ""},
      {"The word \u4F60\u597D means hello.", "The word something in Chinese means hello.", "the word something in chinese means hello"},
      {"It says \u3053\u3093\u306B\u3061\u306F\u4E16\u754C.", "It says something in Japanese.", ""},
      {"And \uC548\uB155\uD558\uC138\uC694 \uC138\uACC4 too.", "And something in Korean too.", ""},
      // What the voice is given as the captions show it.
      {"Read https://github.com/morvessa/corvane/pull/12 now.", "", ""},
      {"Edit ~/src/app/main.cpp and lib/util.h.", "", ""},
      {"Mail a.b@example.com today.", "", ""},
      {"Go from A \u2192 B, x \u2265 5 and y \u2264 3.", "", ""},
      {"It is **bold** and _slanted_ and `code`.", "", ""},
      {"On 2025-12-16 at 10:30, about HTTP/1.1.", "", ""},
      {"It costs 3.14 and 50% of 1,000.", "", ""},
      {"Open Settings > Privacy, then see <agent> and --verbose -- really.", "", ""},
      {"Wait, really?! Done :-)", "", ""},
      {"The deadbeef flag and decade2 stay words.", "", ""},
  };
  // Two readings, one paragraph a row: the rows that change, then those that must not.
  std::string changing, kept, expected;
  for (const Case& c : cases) {
    (c.sent.empty() ? kept : changing) += c.written + "\n\n";
    if (!c.sent.empty()) expected += (expected.empty() ? "" : " ") + c.sent;
  }
  const std::string sent = sentToServer(changing);
  const std::string shown = captions();
  for (const Case& c : cases) {
    if (c.sent.empty()) continue;
    EXPECT_NE(sent.find(c.sent), std::string::npos) << c.written << " is not given as " << c.sent << "; given: " << sent;
    EXPECT_EQ(shown.find(c.sent), std::string::npos) << c.written << ": the captions keep the text as written: " << shown;
    if (c.reading.empty()) continue;
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(c.sent);
    LetterPhonemizer phonemizer;
    const std::string phonemes = phonemizer.phonemize(normalized);
    EXPECT_TRUE(phonemizer.dropped.empty()) << c.written << " -> " << normalized << ": dropped " << phonemizer.dropped.front();
    EXPECT_NE(lettersOf(phonemes).find(lettersOf(c.reading)), std::string::npos)
        << c.written << " -> sent " << c.sent << " -> " << normalized << " -> " << phonemes;
  }
  EXPECT_EQ(sent, expected);
  const std::string keptSent = sentToServer(kept);
  EXPECT_EQ(keptSent, captions()) << "the voice is given these as the captions show them";
}

}  // namespace
