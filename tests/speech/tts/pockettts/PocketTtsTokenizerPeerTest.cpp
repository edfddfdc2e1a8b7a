// Debian's SentencePiece tools as the peer: a unigram model trained here with byte fallback,
// identity normalisation, the dummy prefix and extra spaces kept; our pieces must equal its
// exported vocabulary and our ids its encoder's, line by line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "speech/text/Utf8.hpp"
#include "speech/tts/pockettts/SentencePieceTokenizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/SentencePieceTrainer.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::pockettts;

// Accented Latin, Chinese, Japanese and Korean text brings characters of two and three UTF-8 bytes
// into both the training and the comparison.
const char* const kExtraLines[] = {
    "Le présent document décrit les conditions d'utilisation du logiciel libre.",
    "Élève, garçon, cœur, où êtes-vous ? « Très bien », répondit-il.",
    "Die Größe der Straße überrascht jeden Fußgänger in München.",
    "Äpfel, Öfen und Übungen: schön, grün, müde.",
    "El niño pequeño comió piña en España, ¿verdad? ¡Sí, señor!",
    "La canción del corazón suena en la montaña.",
    "自由软件基金会发布了通用公共许可证。",
    "ソフトウェアの自由を守るためのライセンスです。",
    "소프트웨어 자유를 위한 라이선스입니다.",
};

// Blank lines are kept, but a final newline adds no empty entry, so the count equals the number of
// lines written.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

std::string scoreText(float score) {
  std::ostringstream out;
  // The default format rounds to six significant digits, so scores are compared as text; the
  // parsed floats may hold more.
  out << score;  // as spm_export_vocab prints it
  return out.str();
}

TEST(PocketTtsTokenizerPeerTest, MatchesDebianSentencePieceOnATrainedModel) {
  ASSERT_FALSE(testsupport::programPath("spm_train").empty()) << "scripts/setup installs sentencepiece";
  testsupport::TempDir dir("spm-peer");
  std::string corpus = testsupport::commonLicensesText();
  // The repeats give these few lines more weight in the training corpus.
  for (int repeat = 0; repeat < 20; ++repeat) {
    for (const char* line : kExtraLines) corpus += std::string(line) + "\n";
  }
  const auto modelPath = testsupport::trainSentencePieceModel(dir.path(), corpus);
  // The tools below open m.model in this directory, so the trainer has to write its model under
  // that name.
  const std::string prefix = (dir / "m").string();
  const std::string modelBytes = testsupport::readFile(modelPath);
  const SentencePieceTokenizer tokenizer(modelBytes);

  const auto vocab = testsupport::runProcess({"spm_export_vocab", "--model=" + prefix + ".model"});
  ASSERT_EQ(vocab.exitStatus, 0) << vocab.standardError;
  const auto vocabLines = lines(vocab.standardOutput);
  // The sizes must agree before the loop indexes our pieces by the peer's line number.
  ASSERT_EQ(vocabLines.size(), tokenizer.pieces().size());
  ASSERT_EQ(vocabLines.size(), 600u);
  for (std::size_t id = 0; id < vocabLines.size(); ++id) {
    // The score follows the last tab, so searching from the end keeps a piece whole even if it
    // contained a tab.
    const auto tab = vocabLines[id].rfind('\t');
    ASSERT_NE(tab, std::string::npos);
    EXPECT_EQ(tokenizer.pieces()[id].piece, vocabLines[id].substr(0, tab)) << id;
    EXPECT_EQ(scoreText(tokenizer.pieces()[id].score), vocabLines[id].substr(tab + 1)) << id;
    EXPECT_EQ(tokenizer.pieceToId(vocabLines[id].substr(0, tab)), static_cast<int>(id));
  }

  // Every corpus line, plus lines with characters the model never saw (byte fallback), runs of
  // spaces and tabs.
  std::string input = corpus;
  input += "An emoji \xF0\x9F\x98\x80 and a rare \xE9\xBE\x98 glyph.\n";
  input += "  two  spaces,\tone tab, trailing space \n";
  // A blank line must give an empty line of ids on both sides, keeping the outputs in step.
  input += "\n";
  testsupport::ProcessOptions options;
  options.standardInput = input;
  const auto encoded = testsupport::runProcess({"spm_encode", "--model=" + prefix + ".model", "--output_format=id"}, options);
  ASSERT_EQ(encoded.exitStatus, 0) << encoded.standardError;
  const auto inputLines = lines(input);
  const auto idLines = lines(encoded.standardOutput);
  // Lines are paired by index below, so one line too many or too few would make the later
  // comparisons meaningless.
  ASSERT_EQ(idLines.size(), inputLines.size());
  int mismatches = 0;
  std::size_t byteFallbacks = 0;
  for (std::size_t i = 0; i < inputLines.size(); ++i) {
    std::string ours;
    for (const int id : tokenizer.encode(inputLines[i])) {
      ours += (ours.empty() ? "" : " ") + std::to_string(id);
      // Pieces named "<0x…" stand for single bytes; the emoji above, for one, has four.
      byteFallbacks += tokenizer.pieces()[id].piece.starts_with("<0x") ? 1 : 0;
    }
    // The counter rises for each differing line, but only the first five are printed, so a broad
    // failure stays readable while the total is still checked.
    if (ours != idLines[i] && ++mismatches <= 5) {
      ADD_FAILURE() << "line " << i << ": " << inputLines[i] << "\nours:  " << ours << "\npeer:  " << idLines[i];
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(byteFallbacks, 0u);  // the comparison covered byte fallback
}

}  // namespace
