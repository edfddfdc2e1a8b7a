#include "island/StateFiles.hpp"

#include <gtest/gtest.h>

#include "island/IslandApp.hpp"
#include "shared/duck/StateFolder.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane::island;

TEST(StateFilesTest, ConfigSpeedAndGrind) {
  struct Case {
    const char* config;
    double speed;
    bool grind;
  };
  const Case cases[] = {
      {"", 1.0, false},
      {"SPEED=1.5", 1.5, false},
      {"VOICE=x\n\nSPEED=1.25\nSPEED=2", 1.25, false},
      {"SPEED=fast\nSPEED=1.5", 1.0, false},  // the first line decides
      {"SPEED=1.5 \nGRIND=on", 1.0, true},    // blanks make it no number
      {"GRIND=on\nSPEED=2", 2.0, true},
      {"GRIND=on \nGRIND=ON\nXGRIND=on", 1.0, false},
      // CRLF line ends: the CR that ends a line is no part of the value.
      {"SPEED=1.5\r\nGRIND=on\r", 1.5, true},
      {"MODE=full\r\nGRIND=on\r\nSPEED=0.75\r", 0.75, true},
      {"\r\nSPEED=fast\r\nSPEED=2\r", 1.0, false},  // a blank CRLF line is no line; the first SPEED decides
      {"SPEED=1.5\r\r\nGRIND=on\r\r", 1.0, false},  // only one CR is a line end
      {"SPEED=\r1.5\nGRIND=\ron", 1.0, false},  // a CR inside a line stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(configSpeed(c.config), c.speed);
    EXPECT_EQ(configGrind(c.config), c.grind);
  }
}

TEST(StateFilesTest, CommandLineReplyKeysAndTitles) {
  const auto all = parseArguments({"brimlight", "pts-4", "corvane", "/tmp/c.txt", "ignored"}, "/x/voice.sh");
  EXPECT_EQ(all.sessionID, "pts-4");
  EXPECT_EQ(all.project, "corvane");
  EXPECT_EQ(all.captionFile, "/tmp/c.txt");
  EXPECT_EQ(all.voiceSh, "/x/voice.sh");
  const auto none = parseArguments({"brimlight"}, nullptr);
  EXPECT_EQ(none.sessionID, "");
  EXPECT_EQ(none.project, "Claude");
  EXPECT_EQ(none.captionFile, "");
  EXPECT_EQ(none.voiceSh, "");
  // A project name with a right-to-left override or an isolate would show in another order.
  const auto reversed = parseArguments({"brimlight", "pts-4", "\u202Egnp.exe\u2066x\u2069"}, nullptr);
  EXPECT_EQ(reversed.project, "gnp.exex");
  EXPECT_EQ(none.exitStatus, std::nullopt);

  // "--" ends the options: a session id may begin with "-" after it. -h/--help, --version and an
  // unknown option end the program at once (0, 0 and 2), whatever follows.
  struct Case {
    std::vector<std::string> args;
    std::optional<int> exitStatus;
    const char* sessionID;
  };
  const std::vector<Case> cases = {
      {{"brimlight", "--", "-pts-4", "p"}, std::nullopt, "-pts-4"},
      {{"brimlight", "--", "--help"}, std::nullopt, "--help"},
      {{"brimlight", "--help"}, 0, ""},
      {{"brimlight", "-h", "pts-4"}, 0, ""},
      {{"brimlight", "--version"}, 0, ""},
      {{"brimlight", "--verbose"}, 2, ""},
      {{"brimlight", "-pts-4", "p"}, 2, ""},
      {{"brimlight", "-"}, std::nullopt, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto options = parseArguments(c.args, nullptr);
    EXPECT_EQ(options.exitStatus, c.exitStatus);
    EXPECT_EQ(options.sessionID, c.sessionID);
  }

  for (const char* good : {"pts-4", "ttys004", "a.b_c-9"}) EXPECT_TRUE(isReplyKey(good)) << good;
  for (const char* bad : {"", "pts/4", "x\"; do shell script \"rm", "a b", "caf\u00e9"}) EXPECT_FALSE(isReplyKey(bad)) << bad;

  EXPECT_EQ(cleanTitle(QString::fromUtf8("\xE2\x9C\xB3 Refactor the parser (node)")), "Refactor the parser");
  EXPECT_EQ(cleanTitle(QString::fromUtf8("\xE2\x9C\xB3 \xE2\x80\xA2 -- ")), "");
  EXPECT_EQ(cleanTitle("  vim (a) b  "), "vim (a) b");
  EXPECT_EQ(cleanTitle("build (x (y))"), "build (x (y))");
  EXPECT_EQ(cleanTitle("\u202Bvim \u202Dgnp.exe\u202C\u2067x\u2068"), "vim gnp.exex");
}

// The one test here that reads the state folder (voiceDir is computed once per process).
TEST(StateFilesTest, VoiceFileAndPetFromTheirFolders) {
  testsupport::TempDir home;
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
  EXPECT_EQ(voiceFile("config"), "");
  EXPECT_EQ(chosenPet(), "corvane");
  home.write("data/Corvane/config", "\n  SPEED=1.5\nGRIND=on\n\n");
  home.write("data/Corvane/bad", "\xff\xfe");
  EXPECT_EQ(voiceFile("config"), "SPEED=1.5\nGRIND=on");
  EXPECT_EQ(voiceFile("bad"), "");
  // `playpos` and `marks` are read up to their bounds; a larger file counts as missing.
  const struct {
    std::size_t bytes;
    std::size_t limit;
  } sizes[] = {{playposFileBytes, playposFileBytes}, {marksFileBytes, marksFileBytes}};
  for (const auto& size : sizes) {
    home.write("data/Corvane/sized", std::string(size.bytes, '7'));
    EXPECT_EQ(voiceFile("sized", size.limit), QString(qsizetype(size.bytes), u'7')) << size.limit;
    home.write("data/Corvane/sized", std::string(size.bytes + 1, '7'));
    EXPECT_EQ(voiceFile("sized", size.limit), "") << size.limit;
    EXPECT_EQ(voiceFile("sized").size(), qsizetype(size.bytes + 1)) << "without a bound of its own";
  }
  home.write("config/com.morvessa.corvane.ini", "[General]\npet=mallard\n");
  EXPECT_EQ(chosenPet(), "mallard");
}

// The media controls name the agent a reading comes from: what the stop hook noted beside the
// reply, or Corvane itself where no agent is known.
TEST(StateFilesTest, TheReadingsSourceIsTheAgentNotedBesideTheReply) {
  testsupport::TempDir home;
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  home.write("data/Corvane/replies/pts-3.agent", "Codex");
  home.write("data/Corvane/replies/pts-4.agent", "Claude Code\n");
  home.write("data/Corvane/replies/blank.agent", " \n");
  home.write("data/Corvane/replies/two.agent", "Codex\nClaude Code");
  home.write("data/Corvane/outside.agent", "Codex");
  home.write("data/Corvane/replies/edge.agent", std::string(agentFileBytes, 'a'));
  home.write("data/Corvane/replies/huge.agent", std::string(agentFileBytes + 1, 'a'));
  struct Case {
    const char* key;
    const char* source;
  };
  const Case cases[] = {
      {"pts-3", "Codex"},
      {"pts-4", "Claude Code"},
      {"pts-5", "Corvane"},       // a reply kept before agents were noted
      {"selection", "Corvane"},   // selected text
      {"catchup", "Corvane"},     // several replies at once
      {"blank", "Corvane"},
      {"two", "Corvane"},         // two lines name no one agent
      {"../outside", "Corvane"},  // no reply key: nothing is read for it
      {"", "Corvane"},
      {"huge", "Corvane"},        // larger than any agent's name: not read
  };
  for (const Case& c : cases) EXPECT_EQ(readingSource(c.key), c.source) << c.key;
  EXPECT_EQ(readingSource("edge"), QString(agentFileBytes, u'a'));
}
