// Signs in an agent's reply on the whole speaking road: what voice.sh sends to the speech server
// (through the stand-in server, which logs each request), then the English front end's
// normalisation, then the phonemizer. Each sign must arrive as its words, and no word of the text
// may be dropped on the way to phonemes.

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/text/Utf8.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/ScriptPrograms.hpp"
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
        {"CORVANE_PORT", std::to_string(port_.number())},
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
  testsupport::ReservedLoopbackPort port_;  // the speech server's
  testsupport::ProcessOptions options_;
};

// A phonemizer whose every ASCII word is its own letters, so that a word's phonemes are
// predictable; anything else it is asked is noted as dropped.
// The punctuation of the voices' vocabulary, which the phonemizer keeps as pauses.
const std::unordered_set<std::string> kVoicePunctuation = {",", ".", "!", "?", ":", ";"};

struct LetterPhonemizer {
  std::vector<std::string> dropped;
  std::string phonemize(const std::string& text) {
    const RivaruAneEnglishPhonemizer phonemizer({}, {}, {}, kVoicePunctuation);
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

// The signs of a text that the phonemizer drops without a sound: one-character tokens (by its own
// token rule) that are neither an ASCII letter or digit nor punctuation of the voices.
std::vector<std::string> silentSigns(const std::string& text) {
  std::vector<std::string> silent;
  for (const std::string& token : RivaruAneEnglishPhonemizer::splitWords(RivaruAneEnglishPhonemizer::normalizeApostrophes(text))) {
    std::size_t characters = 0;
    for (const char c : token) characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    if (characters != 1 || kVoicePunctuation.contains(token)) continue;
    if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) continue;
    silent.push_back(token);
  }
  return silent;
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
      {"The loop used `i<=n` where it needed `i<n`.", "The loop used I less than or equal to N where it needed I less than N.", ""},
      {"a != b && c >= d || !e", "a not equal to b and c greater than or equal to d or not e.",
       "a not equal to b and c greater than or equal to d or not e"},
      {"Then a == b and a === b and a !== b.", "Then a double equals b and a triple equals b and a strictly not equal to b.", ""},
      {"2^10 = 1024", "2 to the power of 10 equals 1024.", "two to the power of ten equals one thousand twenty four"},
      {"It returns `Option<&str>`.", "It returns Option of ampersand str.", "option of ampersand str"},
      {"A `HashMap<String, Vec<u8>>` here.", "A HashMap of String, Vec of u8 here.", ""},
      {"Set MAX_RETRIES=5 now.", "Set MAX_RETRIES equals 5 now.", "retries equals five now"},
      {"Then x += 2, y -= 1 and i++.", "Then x plus equals 2, y minus equals 1 and i plus plus.", "x plus equals two"},
      {"Use `ptr->next` and `x => x * 2`.", "Use ptr arrow next and X arrow X times 2.", "ptr arrow next and x arrow x times two"},
      {"It calls `std::move`.", "It calls std double colon move.", ""},
      {"Both `a | b` and `a & b` and `a % b`, `a ^ b`, `~x`.", "Both A pipe B and A and B and A mod B, A xor B, tilde X.", ""},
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
      // A menu path is no comparison: its ">" is a pause.
      {"Open Settings > Privacy, then see <agent> and --verbose -- really.",
       "Open Settings, Privacy, then see <agent> and --verbose, really.", ""},
      // Arrows and signs of mathematics, which the cloud voice is given too.
      {"Go from A \u2192 B, x \u2265 5 and y \u2264 3.", "Go from A to B, x greater than or equal to 5 and y less than or equal to 3.",
       "go from a to b, x greater than or equal to five and y less than or equal to three"},
      // Ideographs without kana may be Chinese or Japanese (\u65E5\u672C\u8A9E is Japanese).
      {"The word \u4F60\u597D means hello.", "The word something in Chinese or Japanese means hello.",
       "the word something in chinese or japanese means hello"},
      {"It is \u65E5\u672C\u8A9E here.", "It is something in Chinese or Japanese here.", ""},
      {"It says \u3053\u3093\u306B\u3061\u306F\u4E16\u754C.", "It says something in Japanese.", ""},
      {"And \uC548\uB155\uD558\uC138\uC694 \uC138\uACC4 too.", "And something in Korean too.", ""},
      // A short hash is spelled after a word of git, in code and in a range of commits (whose ".."
      // is "to"), even when it starts with letters that make a word.
      {"Cherry-pick cafe123 onto main.", "Cherry-pick C A F E 1 2 3 onto main.", "cherry-pick c a f e one two three onto main"},
      {"Compare abc1234..def5678 first.", "Compare A B C 1 2 3 4 to D E F 5 6 7 8 first.", "a b c one two three four to d e f five six seven eight"},
      {"It was `added10`.", "It was A D D E D 1 0.", ""},
      // A date-time is a date and a time of day.
      {"The backup ran at 2025-03-04T09:15:00Z.", "The backup ran at 2025-03-04 at 09:15 UTC.",
       "march fourth twenty twenty five at nine fifteen utc"},
      {"It ran at 2026-12-17T08:26:12+01:00 too.", "It ran at 2026-12-17 at 08:26:12 UTC plus 1 too.",
       "december seventeenth twenty twenty six at eight twenty six and twelve seconds utc plus one"},
      {"Then 2026-12-17T08:26-05:30 came.", "Then 2026-12-17 at 08:26 UTC minus 5:30 came.",
       "december seventeenth twenty twenty six at eight twenty six utc minus five thirty"},
      // Signs that no rule reads are named where they stand.
      {"Net change +30/\u221212 lines.", "Net change plus 30 slash minus 12 lines.", "net change plus thirty slash minus twelve lines"},
      {"Throughput rose (~+40%).", "Throughput rose (about plus 40%).", "throughput rose about plus forty percent"},
      {"Pinned numpy to ^1.26.0.", "Pinned numpy to caret 1 point 26 point 0.", "pinned numpy to caret one point twenty six point zero"},
      {"The angle is \u03C0/4 radians.", "The angle is pi over 4 radians.", "the angle is pi over four radians"},
      {"It listens on ::1 only.", "It listens on colon colon 1 only.", "it listens on colon colon one only"},
      {"Set `PATH=$HOME/bin:$PATH` first.", "Set PATH equals HOME slash bin colon PATH first.", "equals home slash bin colon path first"},
      // SQL's star and LIKE pattern, and a regular expression, are no arithmetic.
      {"Run `SELECT * FROM orders WHERE note LIKE '%late%';` now.",
       "Run SELECT star FROM orders WHERE note LIKE ' percent late percent '; now.", "select star from orders where note like"},
      {"Use `count(*)` and `from os import *` here.", "Use count(star) and from os import star here.", "count star and from os import star here"},
      {"Match `^[a-z]+\\d*$` here.", "Match a regular expression here.", "match a regular expression here"},
      // Build metadata after a version.
      {"Release 1.4.2+build.7 is out.", "Release 1 point 4 point 2 build 7 is out.", "release one point four point two build seven is out"},
      // A name of one letter in code is a letter, not the article.
      {"Then `if (a > b) swap(a, b);` runs.", "Then if (A greater than B) swap(A, B); runs.", ""},
      // The dots of a file's, a host's and an address's name are said.
      {"Read https://github.com/morvessa/corvane/pull/12 now.", "Read a link to github dot com now.", "read a link to github dot com now"},
      {"Edit ~/src/app/main.cpp and lib/util.h.", "Edit main dot cpp and util dot h.", "edit main dot cpp and util dot h"},
      {"Mail a.b@example.com today.", "Mail a dot b at example dot com today.", "mail a dot b at example dot com today"},
      // A task box is a check box in the captions, its state in words for the voice.
      {"- [x] tests pass\n- [ ] changelog written", "Done: tests pass. Not done: changelog written.", "done tests pass not done changelog written"},
      // What the voice is given as the captions show it.
      {"It is **bold** and _slanted_ and `code`.", "", ""},
      {"On 2025-12-16 at 10:30, about HTTP/1.1.", "", ""},
      {"It costs 3.14 and 50% of 1,000.", "", ""},

      {"Wait, really?! Done :-)", "", ""},
      {"Use it (e.g., on x86_64) and see build/ then.", "", ""},
      {"The folder is src/.", "", ""},
      {"Cells x1-y2 stay.", "", ""},
      {"The deadbeef flag, decade2 and added10 stay words.", "", ""},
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

// Every printable ASCII sign and the Unicode signs agents write, each between two names, between
// two numbers, inside inline code and in prose: what the voice is given. Where a sign carries
// meaning the server's normaliser and the phonemizer's token rule must turn it into words (the
// phonemizer drops a lone sign without a sound); only brackets and quotes may then go unheard.
// Where a sign is decoration by its rule (a footnote star, an underscore inside a name; "heard" is
// empty) nothing but such signs may go unheard. The rows after the
// signs pin what the voice is promised to keep as written (an IPv4 address, a dotted date, a
// dot-grouped number) and what is one unit (a UUID, an API route).
TEST_F(SpokenSymbolsRoadTest, EverySignIsPutIntoWordsWhereItCarriesMeaning) {
  struct Case {
    std::string sign;
    std::string written;
    std::string sent;   // what the speech server is given
    std::string heard;  // what the normaliser makes of it, every sign in words ("": decoration)
  };
  const Case cases[] = {
      {"!", "x != y.", "x not equal to y.", "x not equal to y"},
      {"!", "2 != 3.", "2 not equal to 3.", "two not equal to three"},
      {"!", "`!done`.", "not done.", "not done"},
      {"!", "It works!", "It works!", "It works"},
      {"!", "Merged PR !56 today.", "Merged PR number 56 today.", "Merged PR number fifty six today"},
      {"!", "Check `!0` now.", "Check not 0 now.", "Check not zero now"},
      {"\"", "x \" y.", "x \" y.", "x \" y"},
      {"\"", "2 \" 3.", "2 \" 3.", "two \" three"},
      {"\"", "`\"q\"`.", "\"Q\".", "\"q\""},
      {"\"", "It is \"quoted\" here.", "It is \"quoted\" here.", "It is \"quoted\" here"},
      {"#", "x # y.", "x hash y.", "x hash y"},
      {"#", "2 # 3.", "2 hash 3.", "two hash three"},
      {"#", "`#include`.", "include.", "include"},
      {"#", "Use C# or F# for issue #42.", "Use C sharp or F sharp for issue number 42.", "Use C sharp or F sharp for issue number forty two"},
      {"$", "x $ y.", "x dollar y.", "x dollar y"},
      {"$", "2 $ 3.", "2 dollar 3.", "two dollar three"},
      {"$", "`$HOME` and `${name}`.", "HOME and {name}.", "HOME and {name}"},
      {"$", "It costs $5.", "It costs $5.", "It costs five dollars"},
      {"$", "It costs 12 $ now.", "It costs 12 dollars now.", "It costs twelve dollars now"},
      {"%", "x % y.", "x mod y.", "x mod y"},
      {"%", "10 % 3.", "10 mod 3.", "ten mod three"},
      {"%", "`x%y`.", "X mod Y.", "x mod y"},
      {"%", "It is 50% faster.", "It is 50% faster.", "It is fifty percent faster"},
      {"&", "x & y.", "x and y.", "x and y"},
      {"&", "2 & 3.", "2 and 3.", "two and three"},
      {"&", "`&x`.", "ampersand X.", "ampersand x"},
      {"&", "Ask AT&T.", "Ask AT and T.", "Ask AT and T"},
      {"'", "x ' y.", "x ' y.", "x ' y"},
      {"'", "2 ' 3.", "2 ' 3.", "two ' three"},
      {"'", "`'c'`.", "'C'.", "'c'"},
      {"'", "It's fine.", "It's fine.", "It's fine"},
      {"( )", "x ( y ).", "x ( y ).", "x ( y )"},
      {"( )", "2 ( 3 ).", "2 ( 3 ).", "two ( three )"},
      {"( )", "`f(x)`.", "F(X).", "f(x)"},
      {"( )", "It is (mostly) done.", "It is (mostly) done.", "It is (mostly) done"},
      {"*", "x * y.", "x times y.", "x times y"},
      {"*", "2 * 3.", "2 times 3.", "two times three"},
      {"*", "`*ptr`.", "star ptr.", "star ptr"},
      {"*", "See the footnote*.", "See the footnote*.", ""},
      {"**", "x ** y.", "x to the power of y.", "x to the power of y"},
      {"**", "2**10.", "2 to the power of 10.", "two to the power of ten"},
      {"**", "`x **= 2`.", "X power equals 2.", "x power equals two"},
      {"**", "It is **bold**.", "It is bold.", "It is bold"},
      {"+", "x + y.", "x plus y.", "x plus y"},
      {"+", "2 + 3.", "2 plus 3.", "two plus three"},
      {"+", "`i++`.", "I plus plus.", "i plus plus"},
      {"+", "Write it in C++.", "Write it in C plus plus.", "Write it in C plus plus"},
      {",", "x , y.", "x , y.", "x , y"},
      {",", "2 , 3.", "2 , 3.", "two , three"},
      {",", "`f(a, b)`.", "F(A, B).", "f(a, b)"},
      {",", "So, it works.", "So, it works.", "So, it works"},
      {"-", "x - y.", "x minus y.", "x minus y"},
      {"-", "10 - 20.", "10 to 20.", "ten to twenty"},
      {"-", "`a - b` and `n-1`.", "A minus B and N minus 1.", "a minus b and n minus one"},
      {"-", "It works - mostly.", "It works, mostly.", "It works, mostly"},
      {"-", "total - offset.", "total, offset.", "total, offset"},
      {"-", "`total - offset`.", "total minus offset.", "total minus offset"},
      {"-", "Then `x = a - b` holds and C# runs.", "Then X equals A minus B holds and C sharp runs.",
       "Then x equals a minus b holds and C sharp runs"},
      {"-", "foo-bar.", "foo-bar.", "foo-bar"},
      {"-", "3-2.", "3-2.", "three to two"},
      {"-", "`utf-8`.", "utf-8.", "utf eight"},
      {"-", "Use - here.", "Use minus here.", "Use minus here"},
      {"-", "Then a, - b.", "Then a, b.", "Then a, b"},
      {"-", "Then x, -1 and y = -5.", "Then x, -1 and y equals -5.", "Then x, minus one and y equals minus five"},
      {".", "x.y.", "x.y.", "x.y"},
      {".", "3.14.", "3.14.", "three point one four"},
      {".", "`a.b`.", "A dot B.", "a dot b"},
      {".", "It ends.", "It ends.", "It ends"},
      {".", "It ends in `code.`", "It ends in code.", "It ends in code"},
      {"/", "x / y.", "x divided by y.", "x divided by y"},
      {"/", "12/12.", "12 over 12.", "twelve over twelve"},
      {"/", "0/5 skipped.", "0 over 5 skipped.", "zero over five skipped"},
      {"/", "`a / b` and `x/2`.", "A divided by B and X divided by 2.", "a divided by b and x divided by two"},
      {"/", "Use and/or here.", "Use and slash or here.", "Use and slash or here"},
      {"/", "origin/main.", "origin slash main.", "origin slash main"},
      {"/", "3/4.", "3/4.", "three quarters"},
      {"/", "On 12/17/2026 and 2026/12/17.", "On 12/17/2026 and 2026/12/17.",
       "On december seventeenth twenty twenty six and december seventeenth twenty twenty six"},
      {"/", "`origin/main`.", "origin slash main.", "origin slash main"},
      {"/", "Read it/write it.", "Read it slash write it.", "Read it slash write it"},
      {":", "x : y.", "x : y.", "x : y"},
      {":", "16:9.", "16 to 9.", "sixteen to nine"},
      {":", "42:17 and 09:45:30.", "42 to 17 and 09:45:30.", ""},
      {":", "`a ? b : c`.", "A then B else C.", "a then b else c"},
      {":", "Note: this.", "Note: this.", "Note: this"},
      {":", "Check `x == 'main':`.", "Check X double equals 'main' colon.", "Check x double equals 'main' colon"},
      {";", "x ; y.", "x ; y.", "x ; y"},
      {";", "2 ; 3.", "2 ; 3.", "two ; three"},
      {";", "`a; b`.", "A; B.", "a; b"},
      {";", "This; that.", "This; that.", "This; that"},
      {"<", "x < y.", "x less than y.", "x less than y"},
      {"<", "2 < 3.", "2 less than 3.", "two less than three"},
      {"<", "`x << 2` and `x <<= 1`.", "X shift left 2 and X shift left equals 1.", "x shift left two and x shift left equals one"},
      {"<", "It takes <50 ms.", "It takes less than 50 ms.", "It takes less than fifty milliseconds"},
      {"<", "It returns `Result<(), Box<dyn Error>>`.", "It returns Result of (), Box of dyn Error.", "It returns Result of (), Box of dyn Error"},
      {"=", "x = y.", "x equals y.", "x equals y"},
      {"=", "2 = 2.", "2 equals 2.", "two equals two"},
      {"=", "`x ?\?= 5`.", "X or else equals 5.", "x or else equals five"},
      {"=", "Use the = sign.", "Use the equals sign.", "Use the equals sign"},
      {">", "x > y.", "x greater than y.", "x greater than y"},
      {">", "3 > 2.", "3 greater than 2.", "three greater than two"},
      {">", "`x >> 2` and `x >>= 1`.", "X shift right 2 and X shift right equals 1.", "x shift right two and x shift right equals one"},
      {">", "Open Settings > Privacy.", "Open Settings, Privacy.", "Open Settings, Privacy"},
      {"?", "x ?? y.", "x or else y.", "x or else y"},
      {"?", "2 ? 3.", "2 ? 3.", "two ? three"},
      {"?", "`a ?? b`.", "A or else B.", "a or else b"},
      {"?", "Why?", "Why?", "Why"},
      {"@", "x @ y.", "x at y.", "x at y"},
      {"@", "2 @ 3.", "2 at 3.", "two at three"},
      {"@", "`@Override`.", "at Override.", "at Override"},
      {"@", "Ask @alice.", "Ask at alice.", "Ask at alice"},
      {"[ ]", "x [ y ].", "x [ y ].", "x [ y ]"},
      {"[ ]", "2 [ 3 ].", "2 [ 3 ].", "two [ three ]"},
      {"[ ]", "`a[0]`.", "A[0].", "a[zero]"},
      {"[ ]", "See [note].", "See [note].", "See [note]"},
      {"\\", "x \\ y.", "x backslash y.", "x backslash y"},
      {"\\", "2 \\ 3.", "2 backslash 3.", "two backslash three"},
      {"\\", "`\\n`.", "backslash n.", "backslash n"},
      {"\\", "Open C:\\temp\\new.", "Open C colon backslash temp backslash new.", "Open C colon backslash temp backslash new"},
      {"^", "x ^ y.", "x xor y.", "x xor y"},
      {"^", "2^10.", "2 to the power of 10.", "two to the power of ten"},
      {"^", "`x ^= y`.", "X xor equals Y.", "x xor equals y"},
      {"^", "It is O(n^2).", "It is O of (n to the power of 2).", "It is O of (n to the power of two)"},
      {"_", "x_y.", "x_y.", ""},
      {"_", "1_000_000.", "1000000.", "one million"},
      {"_", "`__init__`.", "__init__.", ""},
      {"_", "Use _ here.", "Use underscore here.", "Use underscore here"},
      {"`", "x ` y.", "x y.", "x y"},
      {"`", "2 ` 3.", "2 3.", "two three"},
      {"`", "`code`.", "code.", "code"},
      {"`", "A lone ` here.", "A lone here.", "A lone here"},
      {"{ }", "x { y }.", "x { y }.", "x { y }"},
      {"{ }", "2 { 3 }.", "2 { 3 }.", "two { three }"},
      {"{ }", "`{a}`.", "{A}.", "{a}"},
      {"{ }", "Call /api/v1/items/{name} now.", "Call api slash v1 slash items slash name now.", "Call api slash v one slash items slash name now"},
      {"|", "x | y.", "x pipe y.", "x pipe y"},
      {"|", "2 | 3.", "2 pipe 3.", "two pipe three"},
      {"|", "`x |= y`.", "X or equals Y.", "x or equals y"},
      {"|", "Pipe it: ls | wc.", "Pipe it: ls pipe wc.", "Pipe it: ls pipe wc"},
      {"~", "x ~ y.", "x tilde y.", "x tilde y"},
      {"~", "5~6.", "5 to 6.", "five to six"},
      {"~", "`~x`.", "tilde X.", "tilde x"},
      {"~", "About ~5 files.", "About about 5 files.", "About about five files"},
      {"\u2013", "x \u2013 y.", "x, y.", "x, y"},
      {"\u2013", "10\u201320.", "10 to 20.", "ten to twenty"},
      {"\u2013", "`x \u2013 y`.", "X, Y.", "x, y"},
      {"\u2013", "Yes \u2013 no.", "Yes, no.", "Yes, no"},
      {"\u2014", "x \u2014 y.", "x, y.", "x, y"},
      {"\u2014", "10 \u2014 20.", "10 to 20.", "ten to twenty"},
      {"\u2014", "`x \u2014 y`.", "X, Y.", "x, y"},
      {"\u2014", "Yes\u2014no.", "Yes, no.", "Yes, no"},
      {"\u2014", "Call `f()` \u2014 it failed.", "Call F(), it failed.", "Call f(), it failed"},
      {"\u2013", "The fix \u2013 `x` works.", "The fix, X works.", "The fix, x works"},
      {"\u2014", "`x` \u2014 `y`.", "X, Y.", "x, y"},
      {"\u2212", "x \u2212 y.", "x minus y.", "x minus y"},
      {"\u2212", "5 \u2212 3.", "5 minus 3.", "five minus three"},
      {"\u2212", "`x \u2212 y`.", "X minus Y.", "x minus y"},
      {"\u2212", "It is \u22125.", "It is minus 5.", "It is minus five"},
      {"\u2192", "x \u2192 y.", "x to y.", "x to y"},
      {"\u2192", "2 \u2192 3.", "2 to 3.", "two to three"},
      {"\u2192", "`x \u2192 y`.", "X to Y.", "x to y"},
      {"\u2192", "Then \u2192 next.", "Then to next.", "Then to next"},
      {"\u2192", "Build \u2192 test \u2192 deploy.", "Build then test then deploy.", "Build then test then deploy"},
      {"\u2190", "x \u2190 y.", "x from y.", "x from y"},
      {"\u2190", "2 \u2190 3.", "2 from 3.", "two from three"},
      {"\u2190", "`x \u2190 y`.", "X from Y.", "x from y"},
      {"\u2190", "Go \u2190 back.", "Go from back.", "Go from back"},
      {"\u21D2", "x \u21D2 y.", "x implies y.", "x implies y"},
      {"\u21D2", "2 \u21D2 3.", "2 implies 3.", "two implies three"},
      {"\u21D2", "`tests pass \u21D2 merge`.", "tests pass implies merge.", "tests pass implies merge"},
      {"\u21D2", "It fails \u21D2 stop.", "It fails so stop.", "It fails so stop"},
      {"\u2260", "x \u2260 y.", "x not equal to y.", "x not equal to y"},
      {"\u2260", "2 \u2260 3.", "2 not equal to 3.", "two not equal to three"},
      {"\u2260", "`x \u2260 y`.", "X not equal to Y.", "x not equal to y"},
      {"\u2260", "`x\u2260y`.", "X not equal to Y.", "x not equal to y"},
      {"\u2260", "Then \u2260 holds.", "Then not equal to holds.", "Then not equal to holds"},
      {"\u2264", "x \u2264 y.", "x less than or equal to y.", "x less than or equal to y"},
      {"\u2264", "2 \u2264 3.", "2 less than or equal to 3.", "two less than or equal to three"},
      {"\u2264", "`x \u2264 y`.", "X less than or equal to Y.", "x less than or equal to y"},
      {"\u2264", "Keep it \u2264 here.", "Keep it less than or equal to here.", "Keep it less than or equal to here"},
      {"\u2264", "Keep it (\u226410) here.", "Keep it (less than or equal to 10) here.", "Keep it (less than or equal to ten) here"},
      {"\u2265", "x \u2265 y.", "x greater than or equal to y.", "x greater than or equal to y"},
      {"\u2265", "3 \u2265 2.", "3 greater than or equal to 2.", "three greater than or equal to two"},
      {"\u2265", "`x \u2265 y`.", "X greater than or equal to Y.", "x greater than or equal to y"},
      {"\u2265", "Keep it \u2265 here.", "Keep it greater than or equal to here.", "Keep it greater than or equal to here"},
      {"\u2265", "Use a\u22651 here.", "Use a greater than or equal to 1 here.", "Use a greater than or equal to one here"},
      {"\u00D7", "x \u00D7 y.", "x times y.", "x times y"},
      {"\u00D7", "1920\u00D71080.", "1920 by 1080.", "nineteen twenty by one thousand eighty"},
      {"\u00D7", "`x \u00D7 y`.", "X times Y.", "x times y"},
      {"\u00D7", "Make it 3 \u00D7 faster.", "Make it 3 times faster.", "Make it three times faster"},
      {"\u00F7", "x \u00F7 y.", "x divided by y.", "x divided by y"},
      {"\u00F7", "10 \u00F7 2.", "10 divided by 2.", "ten divided by two"},
      {"\u00F7", "`x \u00F7 y`.", "X divided by Y.", "x divided by y"},
      {"\u00F7", "Use \u00F7 here.", "Use divided by here.", "Use divided by here"},
      {"\u00B1", "x \u00B1 y.", "x plus or minus y.", "x plus or minus y"},
      {"\u00B1", "5 \u00B1 1.", "5 plus or minus 1.", "five plus or minus one"},
      {"\u00B1", "`x \u00B1 y`.", "X plus or minus Y.", "x plus or minus y"},
      {"\u00B1", "It is \u00B120% off.", "It is plus or minus 20% off.", "It is plus or minus twenty percent off"},
      {"\u2713", "x \u2713 y.", "x yes y.", "x yes y"},
      {"\u2713", "2 \u2713 3.", "2 yes 3.", "two yes three"},
      {"\u2713", "`\u2713`.", "yes.", "yes"},
      {"\u2713", "Build \u2713.", "Build yes.", "Build yes"},
      {"\u2714", "x \u2714 y.", "x yes y.", "x yes y"},
      {"\u2714", "2 \u2714 3.", "2 yes 3.", "two yes three"},
      {"\u2714", "`\u2714`.", "yes.", "yes"},
      {"\u2714", "Build \u2714\uFE0F.", "Build yes.", "Build yes"},
      {"\u2705", "x \u2705 y.", "x yes y.", "x yes y"},
      {"\u2705", "2 \u2705 3.", "2 yes 3.", "two yes three"},
      {"\u2705", "`\u2705`.", "yes.", "yes"},
      {"\u2705", "\u2705 Tests pass.", "Yes: Tests pass.", "Yes: Tests pass"},
      {"\u2717", "x \u2717 y.", "x no y.", "x no y"},
      {"\u2717", "2 \u2717 3.", "2 no 3.", "two no three"},
      {"\u2717", "`\u2717`.", "no.", "no"},
      {"\u2717", "Deploy \u2717.", "Deploy no.", "Deploy no"},
      {"\u274C", "x \u274C y.", "x no y.", "x no y"},
      {"\u274C", "2 \u274C 3.", "2 no 3.", "two no three"},
      {"\u274C", "`\u274C`.", "no.", "no"},
      {"\u274C", "Build \u2705, deploy \u274C.", "Build yes, deploy no.", "Build yes, deploy no"},
      {"\u26A0", "x \u26A0 y.", "x warning y.", "x warning y"},
      {"\u26A0", "2 \u26A0 3.", "2 warning 3.", "two warning three"},
      {"\u26A0", "`\u26A0`.", "warning.", "warning"},
      {"\u26A0", "\u26A0\uFE0F Disk is full.", "Warning: Disk is full.", "Warning: Disk is full"},
      // Crosses, check boxes, stars and arrows that are no emoji reach the voice, as what they mean.
      {"\u2718", "Deploy \u2718.", "Deploy no.", "Deploy no"},
      {"\u2715", "Lint \u2715, tests \u2713.", "Lint no, tests yes.", "Lint no, tests yes"},
      {"\u2715", "It is 3 \u2715 4.", "It is 3 times 4.", "It is three times four"},
      {"\u2715", "A 1920\u27151080 screen.", "A 1920 by 1080 screen.", "A nineteen twenty by one thousand eighty screen"},
      {"\u2716", "Then 2 \u2716\uFE0F 3.", "Then 2 times 3.", "Then two times three"},
      {"\u2610", "\u2610 Write the notes.", "Not done: Write the notes.", "Not done: Write the notes"},
      {"\u2611", "\u2611\uFE0F Ship it.", "Done: Ship it.", "Done: Ship it"},
      {"\u2612", "Cookies \u2612 and ads \u2610.", "Cookies checked and ads unchecked.", "Cookies checked and ads unchecked"},
      {"\u2605", "Rated \u2605\u2605\u2605\u2606\u2606 by users.", "Rated 3 of 5 stars by users.", "Rated three of five stars by users"},
      {"\u2605", "Give it a \u2605 now.", "Give it a star now.", "Give it a star now"},
      {"\u2605", "\u2605 Faster builds.", "Faster builds.", "Faster builds"},
      {"\u27A1", "Build \u27A1\uFE0F ship.", "Build to ship.", "Build to ship"},
      {"\u27A1", "\u27A1\uFE0F Next step.", "Next step.", "Next step"},
      {"\u2B06", "Latency \u2B06 20%.", "Latency up 20%.", "Latency up twenty percent"},
      {"\u2B07", "Memory \u2B07\uFE0F 5 MB.", "Memory down 5 MB.", "Memory down five megabytes"},
      {"\u2B62", "Build \u2B62 ship.", "Build to ship.", "Build to ship"},
      {"\u266A", "Play \u266A now.", "Play \u266A now.", "Play eighth note now"},
      // The signs of the supplementary plane that are no emoji: arrows by the way they point,
      // letters in squares and circles as letters, any other by the speech server's name.
      {"\U0001F812", "Build \U0001F812 ship.", "Build to ship.", "Build to ship"},
      {"\U0001F812", "\U0001F812 Next step.", "Next step.", "Next step"},
      {"\U0001F851", "Latency \U0001F851 20%.", "Latency up 20%.", "Latency up twenty percent"},
      {"\U0001F130", "Press \U0001F130 then \U0001F151.", "Press A then B.", "Press A then B"},
      {"\U0001F0A1", "Play \U0001F0A1 now.", "Play \U0001F0A1 now.", "Play playing card ace of spades now"},
      // A pause where punctuation stands already, or where an emoji was taken out, is none.
      {"\u2022", "Fast, \u2022 small.", "Fast, small.", "Fast, small"},
      {"\u2014", "Then a, \u2014 b.", "Then a, b.", "Then a, b"},
      {"emoji", "One, \U0001F680, two.", "One, two.", "One, two"},
      {"\u2022", "x \u2022 y.", "x, y.", "x, y"},
      {"\u2022", "2 \u2022 3.", "2, 3.", "two, three"},
      {"\u2022", "`x \u2022 y`.", "X, Y.", "x, y"},
      {"\u2022", "This \u2022 that.", "This, that.", "This, that"},
      {"\u00B7", "It is 3 \u00B7 4 and 2\u00B75 and a\u00B7b.", "It is 3 times 4 and 2 times 5 and a times b.",
       "It is three times four and two times five and a times b"},
      {"\u00B7", "Docs \u00B7 API \u00B7 Blog.", "Docs, API, Blog.", "Docs, API, Blog"},
      {"\u280B", "\u280B Building now, \U0001F784 then \U0001FB00.", "Building now, then.", "Building now, then"},
      {"\u30FB", "Ship Tokyo\u30FBOsaka and \u30C8\u30E8\u30BF\u30FB\u30AB\u30ED\u30FC\u30E9 now.",
       "Ship Tokyo, Osaka and something in Japanese now.", "Ship Tokyo, Osaka and something in Japanese now"},
      {"\u2026", "x \u2026 y.", "x ... y.", "x ... y"},
      {"\u2026", "1\u202610.", "1 to 10.", "one to ten"},
      {"\u2026", "`x \u2026 y`.", "X ... Y.", "x ... y"},
      {"\u2026", "Wait\u2026 then go.", "Wait... then go.", "Wait... then go"},
      // Variants of a sign read as that sign, digits written otherwise as digits, keys and
      // currencies by their names; what no row reads is left to the speech server's names.
      {"\u27F6", "Build \u27F6 test \u27F6 ship.", "Build then test then ship.", "Build then test then ship"},
      {"\u279C", "Build \u279C ship.", "Build to ship.", "Build to ship"},
      {"\u2197", "Latency \u2197 20%.", "Latency up 20%.", "Latency up twenty percent"},
      {"\uFF0B", "Then 2 \uFF0B 3.", "Then 2 plus 3.", "Then two plus three"},
      {"\u2074", "It is 10\u2074.", "It is 10 to the power of 4.", "It is ten to the power of four"},
      {"\u207B", "Then 2\u207B\u00B3 holds.", "Then 2 to the power of -3 holds.", "Then two to the power of minus three holds"},
      {"\u00B9", "See the note\u00B9.", "See the note 1.", "See the note one"},
      {"\u2082", "Then H\u2082O.", "Then H 2 O.", "Then H two O"},
      {"\u2153", "About \u2153 left.", "About 1/3 left.", "About one third left"},
      {"\u2460", "\u2460 Fix it.", "1 Fix it.", "one Fix it"},
      {"\u2776", "\u2776 Fix it.", "1 Fix it.", "one Fix it"},
      {"\u216B", "Chapter \u216B.", "Chapter 12.", "Chapter twelve"},
      {"\u3251", "Steps \u3251 and \u32BF.", "Steps 21 and 50.", "Steps twenty one and fifty"},
      {"\u338F", "It weighs 5\u338F and 3 \u339E.", "It weighs 5 kg and 3 km.", "It weighs five kilograms and three kilometers"},
      {"\u33A7", "It moves 2\u33A7 on 12\u33A1.", "It moves 2 m per second on 12 m squared.", "It moves two meters per second on twelve meters squared"},
      {"\u2318", "Press \u2318K now.", "Press Command K now.", "Press Command K now"},
      {"\u2234", "So x \u2234 y.", "So x therefore y.", "So x therefore y"},
      {"\u20BD", "It costs \u20BD500.", "It costs 500 rubles.", "It costs five hundred rubles"},
      {"\u2103", "Keep it at 25 \u2103.", "Keep it at 25 degrees Celsius.", "Keep it at twenty five degrees Celsius"},
      {"\u00BA", "Keep it at 25\u00BAC or 77\u02DAF, 90\u02DA.", "Keep it at 25 degrees Celsius or 77 degrees Fahrenheit, 90 degrees.",
       "Keep it at twenty five degrees Celsius or seventy seven degrees Fahrenheit, ninety degrees"},
      {"\u00BA", "It came 1\u00BA, 2\u00AA and 23\u00BA.", "It came 1st, 2nd and 23rd.", "It came first, second and twenty third"},
      {"\u00BA", "It came 3.\u00BA, N\u00BA 5.", "It came 3rd, number 5.", "It came third, number five"},
      {"\u20D6", "Then v\u20D6, w\u20E1, A\u20DD and B\u20DE hold.", "Then vector v, vector w, A and B hold.", "Then vector v, vector w, A and B hold"},
      {"\u20D7", "Then v\u20D7 and F\u20D1 hold.", "Then vector v and vector F hold.", "Then vector v and vector F hold"},
      {"\u1D40", "Then A\u1D40 and x\u1D43 hold.", "Then A transpose and x superscript a hold.", "Then A transpose and x superscript a hold"},
      {"\u2207", "Then \u2207\u00B7F and x \u00B7 y hold.", "Then nabla dot F and x times y hold.", "Then nabla dot F and x times y hold"},
      {"\u2042", "Part one \u2042 part two\u2E2E Yes.", "Part one, part two? Yes.", "Part one, part two? Yes"},
      {"\u301C", "Pages 10\u301C20 and more\u301C now.", "Pages 10 to 20 and more now.", "Pages ten to twenty and more now"},
      {"\U0001D378", "Count \U0001D378\U0001D378\U0001D377 votes.", "Count 11 votes.", "Count eleven votes"},
      {"\u337B", "It is \u337B and \u3231 and \uFF76\uFF80\uFF76\uFF85 now.",
       "It is something in Japanese and something in Japanese and something in Japanese now.",
       "It is something in Japanese and something in Japanese and something in Japanese now"},
      {"-", "Then y = -x, f(-x) and -x + 1, not ls -l.", "Then y equals minus x, f(minus x) and minus x plus 1, not ls -l.", ""},
      {"range", "Pages 10-20, 1-5 and 9-17 h, not 2024-01-05, 555-1234, 2019-20 or 10-20-30.",
       "Pages 10 to 20, 1 to 5 and 9 to 17 h, not 2024-01-05, 555-1234, 2019-20 or 10-20-30.", ""},
      {"\U0001D465", "Let \U0001D465 = \U0001D400 + \U0001D7D9.", "Let x equals A plus 1.", "Let x equals A plus one"},
      {"\U0001D70B", "Then \U0001D70B\U0001D45F\u00B2 holds.", "Then pi r squared holds.", "Then pi r squared holds"},
      {"\u2135", "Then \u2135\u2080 sets.", "Then aleph 0 sets.", "Then aleph zero sets"},
      {"\u03A9", "It is 1 k\u03A9, 10 m\u03A9 and 4.7 M\u03A9.", "It is 1 kilohms, 10 milliohms and 4.7 megohms.",
       "It is one kilohms, ten milliohms and four point seven megohms"},
      {"\u33C2", "Meet at 9 \u33C2.", "Meet at 9 a.m.", "Meet at nine AM"},
      {"\u2016", "Then \u2016x\u2016\u00B2 holds.", "Then the norm of x squared holds.", "Then the norm of x squared holds"},
      {"\u1D62", "Then \u2211\u1D62 x\u1D62\u2C7C holds.", "Then sum i x ij holds.", "Then sum i x ij holds"},
      {"\u2044", "Add \u00B3\u2044\u2084 cup and 1\u00B9\u2044\u2082.", "Add 3/4 cup and 1 1/2.", "Add three quarters cup and one and a half"},
      {"\u222B", "Then \u222B\u2080\u00B9 x dx and \u2211\u1D62\u208C\u2081\u207F i.", "Then integral from 0 to 1 x dx and sum from i equals 1 to n i.",
       "Then integral from zero to one x dx and sum from i equals one to n i"},
      {"\U00010107", "Then \U00010107 and \U00010110 and \U00010119.", "Then 1 and 10 and 100.", "Then one and ten and one hundred"},
      {"\U00010140", "Then \U00010140 holds.", "Then \U00010140 holds.", "Then greek acrophonic attic one quarter holds"},
      {"\u2121", "Call \u2121 555.", "Call telephone 555.", "Call telephone five hundred fifty five"},
      {"\u0662", "It has \u0662\u0660\u0662\u0664 rows and \u0969 files.", "It has 2024 rows and 3 files.",
       "It has two thousand twenty four rows and three files"},
      {"\u22C8", "Join R \u22C8 S.", "Join R \u22C8 S.", "Join R bowtie S"},
      {"UUID", "Its id is 550e8400-e29b-41d4-a716-446655440000.", "Its id is an ID.", "Its id is an ID"},
      {"IPv4", "Ping 192.168.1.20 first.", "Ping 192.168.1.20 first.", ""},
      {"dotted date", "It shipped on 16.12.2025.", "It shipped on 16.12.2025.", ""},
      {"dot-grouped number", "It has 1.000.000 rows.", "It has 1.000.000 rows.", ""},
      {"route", "Call /api/v1/items/{name} to fetch it.", "Call api slash v1 slash items slash name to fetch it.", "Call api slash v one slash items slash name to fetch it"},
      {"route", "Then GET /users/:id again.", "Then GET users slash id again.", "Then GET users slash id again"},
      {"rate", "It moves 100 MB/s, 5 req/s and 60 km/h.", "It moves 100 MB per second, 5 req per second and 60 km per hour.",
       "It moves one hundred megabytes per second, five req per second and sixty kilometers per hour"},
      {"rate", "It is 5 MB/sample now.", "It is 5 MB slash sample now.", "It is five megabytes slash sample now"},
      {"rate", "It grows 3 %/day and 5%/h.", "It grows 3 percent per day and 5 percent per hour.",
       "It grows three percent per day and five percent per hour"},
      {"list", "Then p50/p95/p99 were 10/20/30 ms.", "Then p50 slash p95 slash p99 were 10 slash 20 slash 30 ms.",
       "Then p fifty slash p ninety five slash p ninety nine were ten slash twenty slash thirty milliseconds"},
      {"list", "Then 1/100/2026, 1/2/2026/4 and 2024/2025/1 ran.",
       "Then 1 slash 100 slash 2026, 1 slash 2 slash 2026 slash 4 and 2024 slash 2025 slash 1 ran.",
       "Then one slash one hundred slash two thousand twenty six, one slash two slash two thousand twenty six slash four and two "
       "thousand twenty four slash two thousand twenty five slash one ran"},
      {"ratio", "Aspect 1.5:1 here.", "Aspect 1.5 to 1 here.", "Aspect one point five to one here"},
      {"port", "Bind 0.0.0.0:8080 now.", "Bind 0.0.0.0:8080 now.", "Bind zero dot zero dot zero dot zero colon eight thousand eighty now"},
      {"math", "The formula $a + b$ holds and $$E = mc^2$$ too.", "The formula a plus b holds and E equals mc to the power of 2 too.",
       "The formula a plus b holds and E equals mc to the power of two too"},
      {"money range", "It costs $5-$10.", "It costs $5 to $10.", "It costs five dollars to ten dollars"},
      {"line range", "See L10-L20 and A1-A9.", "See L10 to L20 and A1 to A9.", "See L ten to L twenty and A one to A nine"},
      {"w/", "Tested w/ and w/o the cache.", "Tested with and without the cache.", "Tested with and without the cache"},
      {"radix", "Flags 0b1010 and 0o755.", "Flags binary 1 0 1 0 and octal 7 5 5.", "Flags binary one zero one zero and octal seven five five"},
  };
  std::string text;
  for (const Case& c : cases) text += c.written + "\n\n";
  const std::string sent = sentToServer(text);
  // The rows one after another, as the voice is given them.
  std::size_t at = 0;
  for (const Case& c : cases) {
    const std::size_t found = sent.find(c.sent, at);
    EXPECT_EQ(found, at) << c.sign << ": " << c.written << " is not given as " << c.sent << "; given: " << sent.substr(at, 120);
    // A row given otherwise is passed over up to its full stop.
    const std::size_t stop = sent.find(". ", at);
    at = found == at ? at + c.sent.size() + 1 : stop == std::string::npos ? sent.size() + 1 : stop + 2;
  }
  EXPECT_EQ(at, sent.size() + 1) << "given more: " << sent.substr(std::min(at, sent.size()));
  // The marks of code spans reach neither the captions nor the history.
  std::string history;
  std::istringstream entries(testsupport::readFile(root_ / "data/Corvane/history.jsonl"));
  for (std::string line; std::getline(entries, line);) {
    if (!line.empty()) history = json::parse(line).at("text").get<std::string>();
  }
  for (const std::string& shown : {captions(), history}) {
    EXPECT_EQ(shown.find_first_of("\x02\x03"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Then x = a - b holds and C# runs."), std::string::npos) << shown;
  }
  // A sentence ends neither inside a code span nor at "??" between operands (the first sentence
  // is a caption line of its own).
  EXPECT_EQ(sentToServer("Use `a. b - c` here. Then x ?? y holds."), "Use A. B minus C here. Then x or else y holds.");
  EXPECT_EQ(testsupport::readFile(root_ / "data/Corvane/captions"), "Use a. b - c here.\nThen x ?? y holds.\n");
  EXPECT_EQ(sentToServer("Then x ?? y holds."), "Then x or else y holds.");

  for (const Case& c : cases) {
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(c.sent);
    const std::string unheard = c.heard.empty() ? "()[]{}\"'*_" : "()[]{}\"'";
    for (const std::string& sign : silentSigns(normalized)) {
      EXPECT_NE(unheard.find(sign), std::string::npos) << c.sign << ": " << c.written << " -> " << normalized << ": " << sign << " is not heard";
    }
    if (c.heard.empty()) continue;
    LetterPhonemizer phonemizer;
    const std::string phonemes = phonemizer.phonemize(normalized);
    EXPECT_TRUE(phonemizer.dropped.empty()) << c.written << " -> " << normalized << ": dropped " << phonemizer.dropped.front();
    EXPECT_EQ(lettersOf(phonemes), lettersOf(c.heard)) << c.sign << ": " << c.written << " -> sent " << c.sent << " -> " << normalized;
  }
}


std::string awkProgram(const std::string& name) {
  const std::string program = testsupport::awkProgramOf(testsupport::readFile(testsupport::sourceDir() / "app/resources/voice.sh"), name);
  EXPECT_FALSE(program.empty()) << "voice.sh keeps its programs otherwise";
  return program;
}

// The caption text of each text, as a reading makes it: the caption lines of the texts (each a
// paragraph of its own, a paragraph "Zebra." after each, some hundred texts to a reply), joined.
std::vector<std::string> captionTexts(const std::vector<std::string>& texts) {
  const std::string captionsProgram = awkProgram("CAPTIONS_AWK");
  testsupport::ProcessOptions options;
  options.environment = {{"LC_ALL", "C"}};
  std::vector<std::string> shown;
  for (std::size_t first = 0; first < texts.size(); first += 300) {
    const std::size_t end = std::min(texts.size(), first + 300);
    options.standardInput.clear();
    for (std::size_t i = first; i < end; ++i) options.standardInput += texts[i] + "\n\nZebra.\n\n";
    const auto captions = testsupport::runProcess({"awk", "-v", "limit=100000000", "-v", "cut_sentence=", captionsProgram}, options);
    EXPECT_EQ(captions.exitStatus, 0) << captions.standardError;
    std::string joined = captions.standardOutput;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    std::size_t at = 0;
    for (std::size_t i = first; i < end; ++i) {
      const std::size_t separator = joined.find("Zebra.", at);
      if (separator == std::string::npos) break;
      std::string text = joined.substr(at, separator - at);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      while (!text.empty() && text.front() == ' ') text.erase(0, 1);
      shown.push_back(text);
      at = separator + 6;
    }
  }
  return shown;
}

// What voice.sh gives a voice for each caption text, one line, through the spoken text's program
// for the language: by default English as a cloud voice is given it; with `server` as the speech
// server is given it, which names the symbols left itself.
std::vector<std::string> spokenOf(const std::vector<std::string>& captions, const std::string& language = "en", bool server = false) {
  testsupport::ProcessOptions options;
  options.environment = {{"LC_ALL", "C"}};
  for (const std::string& caption : captions) options.standardInput += caption + "\n";
  const auto spoken = testsupport::runProcess(
      {"awk", "-v", "language=" + language, "-v", std::string("server_names=") + (server ? "1" : ""), awkProgram("SPOKEN_AWK")}, options);
  EXPECT_EQ(spoken.exitStatus, 0) << spoken.standardError;
  std::vector<std::string> given;
  std::istringstream lines(spoken.standardOutput);
  for (std::string line; std::getline(lines, line);) given.push_back(line);
  return given;
}

// What voice.sh gives an English voice for each text, as a reading does it.
std::vector<std::string> spokenTexts(const std::vector<std::string>& texts) {
  std::vector<std::string> given = spokenOf(captionTexts(texts));
  EXPECT_EQ(given.size(), texts.size()) << "one spoken text for each text";
  given.resize(texts.size());
  return given;
}

// Every sign in every place, as a property: each printable ASCII sign and the Unicode signs replies
// use (dashes, quotes, bullets, arrows, signs of mathematics, Greek letters, units, currencies,
// the return key) before, between (with and without spaces) and after two words, numbers,
// one-letter names and paths, in prose and in inline code: some 3,400 texts. Each goes through
// voice.sh's spoken text and the speech server's normalisation; a sign that is no decoration must
// yield a word: the letters heard differ from those of the same text with the sign taken out (a
// space in its place), and no sign of its own and no character outside the voice's alphabet
// reaches the phonemizer.
TEST(SpokenSignsTest, EverySignOutsideTheDecorationYieldsAWordWhereverItStands) {
  std::vector<std::string> signs;
  for (char c = 33; c < 127; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(c))) signs.emplace_back(1, c);
  }
  for (const char* sign : {"\u2013", "\u2014", "\u2026", "\u2022", "\u00B7", "\u201C", "\u201D", "\u2018", "\u2019", "\u00AB",
                           "\u00BB", "\u2212", "\u00D7", "\u00F7", "\u00B1", "\u2248", "\u2260", "\u2264", "\u2265", "\u2192",
                           "\u2190", "\u2191", "\u2193", "\u2194", "\u21D2", "\u21D0", "\u21D4", "\u221E", "\u221A", "\u2211",
                           "\u220F", "\u222B", "\u2202", "\u2206", "\u2207", "\u2208", "\u2209", "\u2282", "\u222A", "\u2229",
                           "\u2227", "\u2228", "\u00AC", "\u2200", "\u2203", "\u2261", "\u221D", "\u00B0", "\u00B2", "\u00B3",
                           "\u00B5", "\u00A7", "\u00A9", "\u00AE", "\u2122", "\u20AC", "\u00A3", "\u00A5", "\u2030", "\u21B5",
                           "\u03B1", "\u03B2", "\u03B3", "\u03B4", "\u03B5", "\u03B8", "\u03BB", "\u03BC", "\u03C0",
                           "\u03C3", "\u03C6", "\u03C9", "\u0394", "\u03A3", "\u03A9", "\u2286", "\u22C5", "\u2116"}) {
    signs.emplace_back(sign);
  }
  enum Kind { kWord, kNumber, kLetter, kPath };
  enum Place { kBefore, kGlued, kSpaced, kAfter };
  const std::pair<std::string, std::string> operands[] = {{"cat", "dog"}, {"42", "17"}, {"x", "y"}, {"lib/util.h", "src/main.cpp"}};
  const auto written = [](Place place, const std::string& sign, const std::pair<std::string, std::string>& pair) {
    switch (place) {
      case kBefore: return sign + pair.first;
      case kGlued: return pair.first + sign + pair.second;
      case kSpaced: return pair.first + " " + sign + " " + pair.second;
      case kAfter: return pair.first + sign;
    }
    return std::string();
  };
  // Decoration, which may go unheard: brackets, quotes, backticks and bullets; "," and ";", which
  // the voices keep as a pause; a dash or an ellipsis as a pause or a hyphen (not between numbers,
  // nor a minus before or between names and numbers in code); ".", "!", "?" and ":" before a space
  // (a pause); "_" touching a name or a number; "*" after one (a footnote mark); "/" after one (a
  // folder: "build/"); "$" and "#" before a name (a variable, a tag); a sign that begins a path
  // ("/lib/...", ".lib/...", "@lib/..."), which is read by its file's name.
  const std::string alwaysDecoration = "()[]{}\"'`,;\u201C\u201D\u2018\u2019\u00AB\u00BB\u2022\u00B7";
  const auto decoration = [&](const std::string& sign, Kind kind, Place place, bool code) {
    if (alwaysDecoration.find(sign) != std::string::npos) return true;
    if (sign == "-" || sign == "\u2013" || sign == "\u2014" || sign == "\u2026") {
      if (kind == kNumber && (place == kGlued || place == kSpaced)) return false;
      if (sign == "-" && code && kind != kWord && kind != kPath && place != kAfter) return false;
      return !(sign == "-" && kind == kNumber && place == kBefore);
    }
    if (std::string(".!?:").find(sign) != std::string::npos && (place == kSpaced || place == kAfter)) return true;
    if (sign == "_" && place != kSpaced) return true;
    if ((sign == "*" || sign == "/") && place == kAfter) return true;
    if ((sign == "$" || sign == "#") && place == kBefore && kind != kNumber) return true;
    return kind == kPath && place == kBefore && std::string("/.@+-_").find(sign) != std::string::npos;
  };

  struct Text {
    std::string sign, written;
    std::size_t at, control;  // where the text and its control are among the inputs
  };
  std::vector<Text> texts;
  std::vector<std::string> inputs;
  std::map<std::string, std::size_t> controls;
  for (const std::string& sign : signs) {
    for (const Kind kind : {kWord, kNumber, kLetter, kPath}) {
      for (const Place place : {kBefore, kGlued, kSpaced, kAfter}) {
        for (const bool code : {false, true}) {
          if (decoration(sign, kind, place, code)) continue;
          const auto sentence = [&](const std::string& t) { return code ? "Then `" + t + "` now." : "Then " + t + " now."; };
          const std::string control = sentence(written(place, " ", operands[kind]));
          if (controls.emplace(control, inputs.size()).second) inputs.push_back(control);
          texts.push_back({sign, sentence(written(place, sign, operands[kind])), inputs.size(), controls[control]});
          inputs.push_back(texts.back().written);
        }
      }
    }
  }
  ASSERT_GT(texts.size(), 2500u);
  const std::vector<std::string> given = spokenTexts(inputs);
  std::vector<std::string> heard;
  for (const std::string& text : given) heard.push_back(EnglishTextNormalizer::normalizeForFrontend(text));
  std::size_t failures = 0;
  for (const Text& text : texts) {
    if (failures >= 40) break;
    const std::string& normalized = heard[text.at];
    std::vector<std::string> unread = silentSigns(normalized);
    for (const std::string& token : RivaruAneEnglishPhonemizer::splitWords(normalized)) {
      if (std::any_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
          alwaysDecoration.find(token) == std::string::npos) {
        unread.push_back(token);
      }
    }
    std::erase_if(unread, [&](const std::string& token) { return alwaysDecoration.find(token) != std::string::npos; });
    const bool unheard = lettersOf(normalized) == lettersOf(heard[text.control]);
    if (unheard || !unread.empty()) {
      ++failures;
      ADD_FAILURE() << text.sign << " yields no word: " << text.written << " -> given " << given[text.at] << " -> " << normalized
                    << (unread.empty() ? "" : " (unread: " + unread.front() + ")");
    }
  }
}

// Every symbol and number of Unicode, on every road to a voice: each character of the categories
// the speech server names (math, currency and other symbols, other numbers), letter numbers
// (Roman numerals, Greek acrophonic and cuneiform numbers) and the digits of every script
// ("\u0663", "\u0969"), from U+00A1 on in every plane, between two words and glued between two
// numbers. A cloud voice of each language is given the spoken text as it stands, the local voice the English one, which the speech server then normalises: no
// such character may reach either, and the words must differ from those of the same text without
// it. Decoration is left out: box drawing, block elements and geometric shapes (their half-width
// forms and those of U+1F780-1F7FF too), the blocks of old terminals (U+1FB00-1FBFF), Braille, the
// pieces of tall brackets, the ellipses of mathematics (a pause, as "…" is), the stand-ins for
// what could not be read (U+FFFC, U+FFFD), and what the captions leave out as emoji; so is "€"
// or "£" glued to an amount, which every voice reads as it reads "$5". The captions leave out
// only emoji and the ornaments of U+2619-261F, U+2700-2775 and U+1F650-1F67F (pointing hands, floral
// hearts, dingbat stars and florettes, heavy quotation marks, leaves): every other sign (a star, a
// check box, an arrow, a note of music, a letter in a square, an Aegean number) is read.
TEST(SpokenSignsTest, NoSymbolReachesAVoiceUnreadInAnyLanguage) {
  const auto tested = [](char32_t c) {
    const auto category = u_charType(static_cast<UChar32>(c));
    if (category != U_MATH_SYMBOL && category != U_CURRENCY_SYMBOL && category != U_OTHER_SYMBOL && category != U_OTHER_NUMBER &&
        category != U_LETTER_NUMBER && category != U_DECIMAL_DIGIT_NUMBER) {
      return false;
    }
    return !((c >= 0x2500 && c <= 0x25FF) || (c >= 0x2800 && c <= 0x28FF) || (c >= 0x239B && c <= 0x23B5) || (c >= 0x23DC && c <= 0x23E1) ||
             c == 0xFFED || c == 0xFFEE || c == 0xFFFC || c == 0xFFFD || c == 0x22EE || c == 0x22EF || c == 0x22F0 || c == 0x22F1 ||
             (c >= 0x1F780 && c <= 0x1F7FF) || (c >= 0x1FB00 && c <= 0x1FBFF));
  };
  // A text without its spaces and pauses: what a voice says of it, in words or with the signs of
  // ASCII that the spoken text leaves to the voices beside numbers ("$17", "42/17").
  const auto wordsOf = [](std::string text) {
    std::erase_if(text, [](char c) { return std::string(" \t,.;:!?").find(c) != std::string::npos; });
    return text;
  };
  const auto unread = [&](const std::string& text) {
    for (const char32_t c : vocastrand::text::scalars(text)) {
      if (c >= 0x80 && tested(c)) return vocastrand::text::utf8(c);
    }
    return std::string();
  };
  std::vector<std::string> signs;
  for (char32_t c = 0xA1; c <= 0x10FFFF; ++c) {
    if (tested(c)) signs.push_back(vocastrand::text::utf8(c));
  }
  ASSERT_GT(signs.size(), 7000u);
  const std::vector<std::string> controls = {"Then cat dog now.", "Then 42 17 now."};
  std::vector<std::string> inputs = controls;
  for (const std::string& sign : signs) {
    const bool voicesKnowIt = sign == "\u20AC" || sign == "\u00A3" || sign == "\uFFE1";
    inputs.push_back("Then cat " + sign + " dog now.");
    inputs.push_back(voicesKnowIt ? "Then cat " + sign + " dog now." : "Then 42" + sign + "17 now.");
  }
  const std::vector<std::string> captions = captionTexts(inputs);
  ASSERT_EQ(captions.size(), inputs.size());
  std::size_t dropped = 0;
  for (std::size_t i = controls.size(); i < inputs.size() && dropped < 40; ++i) {
    const char32_t c = vocastrand::text::scalars(signs[(i - controls.size()) / 2]).front();
    const bool ornament = (c >= 0x2619 && c <= 0x261F) || (c >= 0x2700 && c <= 0x2775) || (c >= 0x1F650 && c <= 0x1F67F);
    if (captions[i] == captions[(i - controls.size()) % 2] && !ornament && !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI)) {
      ++dropped;
      ADD_FAILURE() << inputs[i] << ": the captions leave out " << signs[(i - controls.size()) / 2] << ", which is no emoji";
    }
  }
  struct Road {
    std::string language;
    bool server;
  };
  const Road roads[] = {{"en", true}, {"en", false}, {"de", false}, {"es", false}, {"fr", false}, {"it", false}, {"nl", false}, {"pt", false}};
  std::size_t failures = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.language + (road.server ? " to the speech server" : " to a cloud voice"));
    std::vector<std::string> heard = spokenOf(captions, road.language, road.server);
    ASSERT_EQ(heard.size(), inputs.size());
    if (road.server) {
      for (std::string& text : heard) text = EnglishTextNormalizer::normalizeForFrontend(text);
    }
    for (std::size_t i = controls.size(); i < inputs.size() && failures < 40; ++i) {
      // (What the captions leave out as emoji is not the spoken text's to read.)
      if (captions[i] == captions[(i - controls.size()) % 2]) continue;
      const std::string& control = heard[(i - controls.size()) % 2];
      const std::string left = unread(heard[i]);
      const bool unheard = wordsOf(heard[i]) == wordsOf(control);
      if (!left.empty() || unheard) {
        ++failures;
        ADD_FAILURE() << inputs[i] << " -> " << heard[i] << (left.empty() ? ": nothing heard of the sign" : ": " + left + " is not read");
      }
    }
  }
}

// A sign between a code span and the prose beside it, as the property above puts it in prose or
// in code: every sign, spaced, with the code span left, right or on both sides. Whatever the sign
// becomes, the words on either side stay words of their own: the words the voice is given (each
// of the phonemizer's words with its signs taken out) hold "then", both operands and "now" apart,
// as the same text without the sign does ("Call `f()` - it" was given as "F()it").
TEST(SpokenSignsTest, ASignBesideACodeSpanKeepsTheWordsOnEitherSideApart) {
  std::vector<std::string> signs;
  for (char c = 33; c < 127; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '`') signs.emplace_back(1, c);
  }
  for (const char* sign : {"\u2013", "\u2014", "\u2026", "\u2022", "\u2212", "\u00D7", "\u2192", "\u2248", "\u2264"}) signs.emplace_back(sign);
  const std::pair<std::string, std::string> operands[] = {{"cat", "dog"}, {"x", "y"}};
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, std::string>> expected;  // the operands each input must keep apart
  for (const std::string& sign : signs) {
    for (const auto& [left, right] : operands) {
      for (const std::string& text : {"Then `" + left + "` " + sign + " " + right + " now.", "Then " + left + " " + sign + " `" + right + "` now.",
                                      "Then `" + left + "` " + sign + " `" + right + "` now."}) {
        inputs.push_back(text);
        expected.emplace_back(left, right);
      }
    }
  }
  const std::vector<std::string> given = spokenTexts(inputs);
  const auto wordsOf = [](const std::string& text) {
    std::vector<std::string> words;
    for (const std::string& token : RivaruAneEnglishPhonemizer::splitWords(EnglishTextNormalizer::normalizeForFrontend(text))) {
      std::string word;
      for (const char c : token) {
        if (std::isalnum(static_cast<unsigned char>(c))) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (!word.empty()) words.push_back(word);
    }
    return words;
  };
  std::size_t failures = 0;
  for (std::size_t i = 0; i < inputs.size() && failures < 40; ++i) {
    const std::vector<std::string> words = wordsOf(given[i]);
    for (const std::string& word : {std::string("then"), expected[i].first, expected[i].second, std::string("now")}) {
      if (std::find(words.begin(), words.end(), word) == words.end()) {
        ++failures;
        ADD_FAILURE() << inputs[i] << " -> given " << given[i] << ": \"" << word << "\" is no word of its own";
        break;
      }
    }
  }
}

}  // namespace
