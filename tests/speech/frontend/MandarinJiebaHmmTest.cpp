#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/MandarinTables.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using vocastrand::frontend::JiebaHmmState;
using vocastrand::frontend::MandarinJiebaHmm;
using vocastrand::frontend::MandarinJiebaHmmTables;
using Words = std::vector<std::string>;
using LoadError = MandarinJiebaHmmTables::LoadError;

std::string joined(const Words& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : "/") + word;
  return text;
}

// The HMM trained on the fixture corpus, written to files by the tables' own encoder and read
// back the way the engine reads them.
MandarinJiebaHmm fixtureHmm(const testsupport::TempDir& folder) {
  const auto corpus = testsupport::readFile(testsupport::sourceDir() / "tests/speech/frontend/fixtures/mandarin_hmm_training.txt");
  const auto files = testsupport::trainJiebaHmm(corpus).encoded();
  folder.write("jieba_hmm_start.bin", files.start);
  folder.write("jieba_hmm_trans.bin", files.trans);
  folder.write("jieba_hmm_emit.bin", files.emit);
  return MandarinJiebaHmm(MandarinJiebaHmmTables::load(folder.path()));
}

struct Sentence {
  const char* text;
  const char* words;  // separated by "/"
};

// New sentences made of the corpus's words.
const Sentence kSentences[] = {
    {"他们喜欢北京", "他们/喜欢/北京"},
    {"我爱学习", "我/爱/学习"},
    {"老师今天很高兴", "老师/今天/很/高兴"},
    {"你们去上海工作", "你们/去/上海/工作"},
    {"学生喜欢天安门", "学生/喜欢/天安门"},
    {"我的老师是朋友", "我/的/老师/是/朋友"},
    {"明天我们学习中文吗", "明天/我们/学习/中文/吗"},
};

TEST(MandarinJiebaHmmTest, SegmentsSentencesWithTablesTrainedOnTheFixture) {
  testsupport::TempDir folder;
  const MandarinJiebaHmm hmm = fixtureHmm(folder);
  for (const Sentence& sentence : kSentences) {
    EXPECT_EQ(joined(hmm.segment(sentence.text)), sentence.words) << sentence.text;
  }
}

// Debian's jieba (python3-jieba) cuts the same sentences with its HMM-only segmenter over the
// same tables (as read back from the files, so both see the same float-rounded values).
TEST(MandarinJiebaHmmTest, AgreesWithJiebasHmmCutOnTheSameTables) {
  const auto probe = testsupport::runProcess({"/usr/bin/python3", "-c", "import jieba.finalseg"});
  if (probe.exitStatus != 0) GTEST_SKIP() << "python3-jieba is not installed";
  testsupport::TempDir folder;
  const MandarinJiebaHmm hmm = fixtureHmm(folder);
  const MandarinJiebaHmmTables& tables = hmm.tables();

  const char* names = "BMES";
  nlohmann::json start, trans, emit;
  for (int s = 0; s < 4; ++s) {
    const std::string from(1, names[s]);
    start[from] = tables.start[s];
    emit[from] = nlohmann::json::object();
    for (int t = 0; t < 4; ++t) trans[from][std::string(1, names[t])] = tables.trans[s][t];
  }
  for (const auto& [character, values] : tables.emit) {
    for (int s = 0; s < 4; ++s) emit[std::string(1, names[s])][vocastrand::text::utf8(character)] = values[s];
  }
  nlohmann::json sentences = nlohmann::json::array();
  for (const Sentence& sentence : kSentences) sentences.push_back(sentence.text);
  sentences.push_back("天天学习");  // not in the expectations above: only the peer's agreement is checked
  sentences.push_back("好很天学");
  const nlohmann::json request = {{"start", start}, {"trans", trans}, {"emit", emit}, {"sentences", sentences}};

  const char* script = R"(
import json, sys
import jieba.finalseg as finalseg
request = json.load(sys.stdin)
finalseg.start_P = request["start"]
finalseg.trans_P = request["trans"]
finalseg.emit_P = request["emit"]
for sentence in request["sentences"]:
    print("/".join(finalseg.cut(sentence)))
)";
  testsupport::ProcessOptions options;
  options.standardInput = request.dump();
  const auto result = testsupport::runProcess({"/usr/bin/python3", "-c", script}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::istringstream lines(result.standardOutput);
  for (const auto& sentence : sentences) {
    std::string peer;
    ASSERT_TRUE(std::getline(lines, peer));
    EXPECT_EQ(joined(hmm.segment(sentence.get<std::string>())), peer) << sentence;
  }
}

TEST(MandarinJiebaHmmTest, EncodedTablesReadBackTheSame) {
  MandarinJiebaHmmTables tables({-1.0, -2.5, -3.0, -0.25}, {{{-1, -2, -3, -4}, {-5, -6, -7, -8}, {-9, -10, -11, -12},
                                                             {-13, -14, -15, -16}}},
                                {{U'好', {-1.5, -2.5, -3.5, -4.5}}, {U'中', {-0.5, -1, -2, -3}}});
  const auto files = tables.encoded();
  ASSERT_EQ(files.start.size(), 16u);
  ASSERT_EQ(files.trans.size(), 64u);
  ASSERT_EQ(files.emit.size(), 40u);
  // Records sorted by code point: 中 (U+4E2D) before 好 (U+597D).
  EXPECT_EQ(vocastrand::littleendian::u32(files.emit, 0), 0x4E2Du);
  const MandarinJiebaHmmTables back(files.start, files.trans, files.emit);
  EXPECT_EQ(back.start, tables.start);
  EXPECT_EQ(back.trans, tables.trans);
  EXPECT_EQ(back.emit, tables.emit);
}

TEST(MandarinJiebaHmmTest, MalformedFilesAreRefusedWithTheirSizesOrLabels) {
  const std::string start(16, '\0'), trans(64, '\0');
  struct Case {
    std::string start, trans, emit;
    const char* description;
  };
  std::string surrogate(20, '\0'), beyond(20, '\0');
  surrogate[1] = '\xD8';     // 0xD800
  beyond[2] = '\x11';        // 0x110000
  const Case cases[] = {
      {std::string(15, '\0'), trans, "", "Jieba HMM table start has size 15 bytes, expected 16"},
      {std::string(17, '\0'), trans, "", "Jieba HMM table start has size 17 bytes, expected 16"},
      {start, std::string(60, '\0'), "", "Jieba HMM table trans has size 60 bytes, expected 64"},
      {start, trans, std::string(21, '\0'), "Jieba HMM table emit (size not a multiple of 20) is truncated"},
      {start, trans, surrogate, "Jieba HMM table emit codepoint U+d800 is truncated"},
      {start, trans, beyond, "Jieba HMM table emit codepoint U+110000 is truncated"},
  };
  for (const Case& c : cases) {
    const auto error = testsupport::thrownBy<LoadError>([&] { MandarinJiebaHmmTables(c.start, c.trans, c.emit); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), c.description);
  }
  EXPECT_EQ(testsupport::thrownBy<LoadError>([&] { MandarinJiebaHmmTables(std::string(15, '\0'), trans, ""); })->textForm(),
            "wrongSize(\"start\", expected: 16, actual: 15)");
  testsupport::TempDir folder;
  EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), std::filesystem::filesystem_error);
}

TEST(MandarinJiebaHmmTest, UnknownCharactersAreCutByStartAndTransitionsAlone) {
  // An empty emission file: every character scores the unknown floor under every state.
  MandarinJiebaHmmTables tables(std::string(16, '\0'), std::string(64, '\0'), "");
  EXPECT_TRUE(tables.emit.empty());
  EXPECT_EQ(tables.emission("好")[0], MandarinJiebaHmmTables::unknownCharLogProb);
  // The floor swamps the start and transition values in double precision, so every path of
  // unknown characters scores the same and the tie rules decide: the earlier listed predecessor,
  // and `end` over `single` at the last character.
  tables.emit[U'中'] = {-1, -1, -1, -1};
  const MandarinJiebaHmm hmm(tables);
  EXPECT_EQ(joined(hmm.segment("甲乙丙丁")), "甲乙/丙丁");
  EXPECT_EQ(joined(hmm.segment("甲乙丙")), "甲/乙丙");
  EXPECT_TRUE(hmm.segment("").empty());
  EXPECT_EQ(joined(hmm.segment("我")), "我");
  // An ideograph with a variation selector is one character, scored as unknown, and kept whole.
  EXPECT_EQ(tables.emission("中\U000E0100")[0], MandarinJiebaHmmTables::unknownCharLogProb);
  EXPECT_EQ(tables.emission("中")[0], -1);
  std::string joinedWords;
  for (const auto& word : hmm.segment("中\U000E0100中中好")) joinedWords += word;
  EXPECT_EQ(joinedWords, "中\U000E0100中中好");
  EXPECT_EQ(vocastrand::frontend::jiebaHmmState(2), JiebaHmmState::end);
  EXPECT_FALSE(vocastrand::frontend::jiebaHmmState(4));
}

}  // namespace
