// Debian's SentencePiece tools as the peer of the multilingual tokenizer: a unigram model trained by
// spm_train on licence prose and a few sentences in other languages; the pieces it exports become
// the vocabulary (with three language tags after them), and decoding the ids spm_encode gives must
// equal spm_decode's text, the tags hidden and the first one reported, with runs of spaces
// collapsed and blanks trimmed at both ends (spm keeps them: the model is trained with extra
// spaces kept).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "speech/asr/streaming/multilingual/NemotronMultilingualTokenizer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/SentencePieceTrainer.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;

const char* const kSentences[] = {
    "Der Vertrag gilt für alle Nutzer dieser freien Software.",
    "Les utilisateurs peuvent copier et modifier le programme librement.",
    "El programa se distribuye con la esperanza de que sea útil.",
    "この文書は自由なソフトウェアの条件を説明します。",
    "Il software è distribuito senza alcuna garanzia.",
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

std::vector<std::int64_t> idsOf(const std::string& line) {
  std::vector<std::int64_t> ids;
  std::istringstream stream(line);
  for (std::int64_t id; stream >> id;) ids.push_back(id);
  return ids;
}

// spm_decode's text as the recognizer shows it: spaces and tabs trimmed at both ends, runs of
// spaces made one.
std::string tidy(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  std::string out;
  for (const char c : trimmed) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

TEST(MultilingualTokenizerPeer, DecodesLikeSpmDecodeWithTagsHidden) {
  ASSERT_FALSE(testsupport::programPath("spm_train").empty()) << "scripts/setup installs sentencepiece";
  testsupport::TempDir dir("multilingual-spm");
  std::string corpus = testsupport::commonLicensesText();
  for (int repeat = 0; repeat < 20; ++repeat) {
    for (const char* sentence : kSentences) corpus += std::string(sentence) + "\n";
  }
  const auto model = testsupport::trainSentencePieceModel(dir.path(), corpus).string();

  const auto vocab = testsupport::runProcess({"spm_export_vocab", "--model=" + model});
  ASSERT_EQ(vocab.exitStatus, 0) << vocab.standardError;
  nlohmann::json pieces = nlohmann::json::object();
  const auto vocabLines = lines(vocab.standardOutput);
  for (std::size_t id = 0; id < vocabLines.size(); ++id) {
    pieces[std::to_string(id)] = vocabLines[id].substr(0, vocabLines[id].rfind('\t'));
  }
  const auto tagBase = static_cast<std::int64_t>(vocabLines.size());
  const std::vector<std::string> tags{"de", "fr", "ja"};
  for (std::size_t t = 0; t < tags.size(); ++t) pieces[std::to_string(tagBase + t)] = "<" + tags[t] + ">";
  const NemotronMultilingualTokenizer tokenizer(dir.write("tokenizer.json", pieces.dump()),
                                                {tagBase, tagBase + 1, tagBase + 2});
  EXPECT_EQ(tokenizer.langTagTokenId("fr"), tagBase + 1);

  // Licence lines (some indented, some with runs of spaces) and the other languages' sentences.
  std::string input;
  const auto corpusLines = lines(corpus);
  for (std::size_t i = 0; i < 400 && i < corpusLines.size(); ++i) input += corpusLines[i] + "\n";
  for (const char* sentence : kSentences) input += std::string(sentence) + "\n";
  testsupport::ProcessOptions encodeOptions;
  encodeOptions.standardInput = input;
  const auto encoded = testsupport::runProcess({"spm_encode", "--model=" + model, "--output_format=id"}, encodeOptions);
  ASSERT_EQ(encoded.exitStatus, 0) << encoded.standardError;
  // Lines spelled with byte pieces ("<0xE3>") show bytes, not text, through an id-to-piece
  // vocabulary: the recognizer's vocabularies have none, so they are left out.
  std::string kept;
  for (const auto& line : lines(encoded.standardOutput)) {
    bool plain = true;
    for (const auto id : idsOf(line)) plain = plain && !pieces[std::to_string(id)].get<std::string>().starts_with("<");
    if (plain) kept += line + "\n";
  }
  const auto idLines = lines(kept);
  ASSERT_GT(idLines.size(), 300U);
  testsupport::ProcessOptions decodeOptions;
  decodeOptions.standardInput = kept;
  const auto decoded = testsupport::runProcess({"spm_decode", "--model=" + model, "--input_format=id"}, decodeOptions);
  ASSERT_EQ(decoded.exitStatus, 0) << decoded.standardError;
  const auto textLines = lines(decoded.standardOutput);
  ASSERT_EQ(textLines.size(), idLines.size());

  int mismatches = 0;
  std::size_t withRuns = 0;
  for (std::size_t i = 0; i < idLines.size(); ++i) {
    auto ids = idLines[i].empty() ? std::vector<std::int64_t>{} : idsOf(idLines[i]);
    // A tag in front and another in the middle: hidden, and the first one is the language.
    const std::int64_t firstTag = tagBase + static_cast<std::int64_t>(i % 3);
    ids.insert(ids.begin(), firstTag);
    ids.insert(ids.begin() + 1 + static_cast<std::ptrdiff_t>((ids.size() - 1) / 2), tagBase + static_cast<std::int64_t>((i + 1) % 3));
    const auto ours = tokenizer.decode(ids);
    withRuns += textLines[i].find("  ") != std::string::npos ? 1 : 0;
    if ((ours.text != tidy(textLines[i]) || ours.detectedLanguage != tags[i % 3]) && ++mismatches <= 5) {
      ADD_FAILURE() << "line " << i << "\nours: [" << ours.text << "] " << ours.detectedLanguage.value_or("-")
                    << "\npeer: [" << textLines[i] << "]";
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(withRuns, 0U);  // the comparison covered runs of spaces
}

}  // namespace
