/*
 * Runs the tokenizer and the reading model together on a small forged network whose answers can be
 * worked out by hand. Characters become vocabulary ids between [CLS] and [SEP], the network scores
 * the six catalogue labels, and the best candidate of each requested character becomes its
 * reading. By the sums traced in the cases, the favoured label is the character's id plus the id
 * of the next token, modulo 6. The fixture keeps the files in one temporary folder.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPolyphoneModel.hpp"

#include <gtest/gtest.h>

#include "speech/text/Graphemes.hpp"
#include "tests/support/G2pwForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using vocastrand::text::graphemes;
using vocastrand::frontend::MandarinBertTokenizer;
using vocastrand::frontend::MandarinG2pwModel;
using vocastrand::frontend::MandarinPolyphoneCatalog;
using platform::ml::MLModel;

// Ids: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, then one character a line.
const char* kVocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n银\n很\n了\n好\n";

// Labels in code-point order: 0 ㄌㄜ˙, 1 ㄌㄧㄠˇ, 2 ㄏㄤˊ, 3 ㄒㄧㄥˊ, 4 ㄓㄤˇ, 5 ㄔㄤˊ.
const char* kCatalog =
    "行 ㄒㄧㄥˊ\n"
    "行\tㄏㄤˊ\n"
    "长 ㄓㄤˇ\n"
    "长 ㄔㄤˊ\n"
    "了 ㄌㄜ˙\n"
    "了 ㄌㄧㄠˇ\n";

struct Fixture {
  testsupport::TempDir folder;
  // Members are initialised in declaration order, so folder has to stand above tokenizer, which
  // writes its vocabulary there.
  MandarinBertTokenizer tokenizer = MandarinBertTokenizer::load(folder.write("vocab.txt", kVocab));
  MandarinPolyphoneCatalog catalog = MandarinPolyphoneCatalog(std::string_view(kCatalog));

  MandarinG2pwModel model(std::int64_t length, std::int64_t declaredLabels = -1) {
    // The 6 matches the distinct labels of kCatalog, which the model's constructor compares with
    // the network's output. A test passes declaredLabels to break that match.
    const auto path = testsupport::writeG2pwModel(folder / "g2pw.mlmodelc", length, 6, declaredLabels);
    return MandarinG2pwModel(MLModel::load(path, {platform::ml::MLComputeUnits::cpuOnly}), tokenizer, catalog,
                             MandarinBertTokenizer::defaultMaxLength);
  }
};

TEST(MandarinPolyphoneModelTest, TokenizerEncodesOneTokenPerCharacter) {
  Fixture fixture;
  const auto& tokenizer = fixture.tokenizer;
  EXPECT_EQ(tokenizer.clsId, 2);
  EXPECT_EQ(tokenizer.sepId, 3);
  EXPECT_EQ(tokenizer.padId, 0);
  EXPECT_EQ(tokenizer.unkId, 1);
  const std::string text = "行x长";
  const auto encoded = tokenizer.encode(graphemes(text), 8);
  // 行 is 4, the unknown x becomes 1 and 长 is 5. Three padding ids fill the length of 8, and their
  // mask is 0 so that they can be told from real tokens.
  EXPECT_EQ(encoded.inputIds, (std::vector<std::int32_t>{2, 4, 1, 5, 3, 0, 0, 0}));
  EXPECT_EQ(encoded.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(encoded.tokenTypeIds, std::vector<std::int32_t>(8, 0));
  // [CLS] takes token 0, so each character sits one place after its own index.
  EXPECT_EQ(encoded.tokenPositionForChar, (std::vector<int>{1, 2, 3}));
  // Only maxLength - 2 characters are kept.
  const auto cut = tokenizer.encode(graphemes(text), 3);
  // [SEP] is kept even when text is cut; the dropped characters simply have no entry in the
  // position list.
  EXPECT_EQ(cut.inputIds, (std::vector<std::int32_t>{2, 4, 3}));
  EXPECT_EQ(cut.tokenPositionForChar, (std::vector<int>{1}));
}

TEST(MandarinPolyphoneModelTest, VocabularyFilesAndTheirFaults) {
  testsupport::TempDir folder;
  const auto crlf = MandarinBertTokenizer::load(folder.write("crlf.txt", "[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n行\r\n"));
  const auto lf = MandarinBertTokenizer::load(folder.write("lf.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n"));
  // An id is the zero-based line number. A carriage return left on the tokens would make these
  // maps differ and hide the special tokens.
  EXPECT_EQ(crlf.vocab, lf.vocab);
  EXPECT_EQ(lf.vocab.at("行"), 4);
  // An empty line inside the file is the empty token; a repeated token takes its last line.
  const auto gaps = MandarinBertTokenizer::load(folder.write("gaps.txt", "[PAD]\n\n[UNK]\n[CLS]\n[SEP]\n[PAD]"));
  EXPECT_EQ(gaps.vocab.at(""), 1);
  EXPECT_EQ(gaps.padId, 5);
  struct Case {
    const char* contents;
    const char* description;
  };
  // With several tokens absent only one is named: the empty file lacks them all, yet [CLS] is
  // reported.
  const Case cases[] = {
      {"", "BERT vocab is missing required special token '[CLS]'"},
      {"[CLS]\n[PAD]\n[UNK]\n", "BERT vocab is missing required special token '[SEP]'"},
      {"[CLS]\n[SEP]\n[UNK]\n", "BERT vocab is missing required special token '[PAD]'"},
  };
  for (const Case& c : cases) {
    const auto file = folder.write("vocab.txt", c.contents);
    const auto error = testsupport::thrownBy<MandarinBertTokenizer::LoadError>([&] { MandarinBertTokenizer::load(file); });
    EXPECT_EQ(error->description(), c.description);
  }
  EXPECT_THROW(MandarinBertTokenizer::load(folder / "missing.txt"), std::filesystem::filesystem_error);
}

// Only a character's own candidates compete. If the favoured label is not among them, their scores
// tie and the first in file order wins. That is why the cases that give a second candidate, ㄏㄤˊ or
// ㄌㄧㄠˇ, are the ones that prove the context was used.
TEST(MandarinPolyphoneModelTest, ContextPicksTheReadingAndTiesKeepTheFirstCandidate) {
  Fixture fixture;
  MandarinG2pwModel model = fixture.model(16);
  EXPECT_EQ(model.maxLength(), 16);  // the model's own length wins over 512
  const std::string text = "银行很长了好行";
  const auto chars = graphemes(text);
  // 行 at 1: ids 4 + 7 (很) = 11 % 6 = 5: not a candidate of 行 -> tie -> first (ㄒㄧㄥˊ).
  // 长 at 3: 5 + 8 (了) = 13 % 6 = 1: not a candidate -> first (ㄓㄤˇ).
  // 了 at 4: 8 + 9 (好) = 17 % 6 = 5 -> first (ㄌㄜ˙).
  // 行 at 6: 4 + 3 ([SEP]) = 7 % 6 = 1 -> first.
  // 好 at 5 is not in the catalogue; 9 and -1 are outside the sentence.
  const auto labels = model.disambiguate(chars, {1, 3, 4, 5, 6, 9, -1});
  EXPECT_EQ(labels, (std::map<int, std::string>{{1, "ㄒㄧㄥˊ"}, {3, "ㄓㄤˇ"}, {4, "ㄌㄜ˙"}, {6, "ㄒㄧㄥˊ"}}));

  // 行 before 行: 4 + 4 = 8 % 6 = 2 = ㄏㄤˊ, the second candidate; the last 行 meets [SEP].
  const std::string twice = "行行";
  // For the last 行 the sum is 4 + 3 = 7, and 7 % 6 = 1 is ㄌㄧㄠˇ, not a reading of 行, so its first
  // candidate stands.
  EXPECT_EQ(model.disambiguate(graphemes(twice), {0, 1}),
            (std::map<int, std::string>{{0, "ㄏㄤˊ"}, {1, "ㄒㄧㄥˊ"}}));
  const std::string unknownAfter = "了x";  // 了 + [UNK] = 8 + 1 = 9 % 6 = 3 -> tie -> first
  EXPECT_EQ(model.disambiguate(graphemes(unknownAfter), {0}), (std::map<int, std::string>{{0, "ㄌㄜ˙"}}));
  const std::string le = "了长";  // 8 + 5 = 13 % 6 = 1 = ㄌㄧㄠˇ, the second candidate of 了
  EXPECT_EQ(model.disambiguate(graphemes(le), {0}), (std::map<int, std::string>{{0, "ㄌㄧㄠˇ"}}));
}

TEST(MandarinPolyphoneModelTest, NoTargetsRunNothingAndTruncatedCharactersAreSkipped) {
  Fixture fixture;
  MandarinG2pwModel model = fixture.model(5);  // room for 3 characters
  const std::string text = "很好行行行";
  // The counter adds up time spent in forward passes on this thread: an unchanged value shows that
  // no pass ran, and a larger one at the end shows that one did.
  const auto before = MLModel::forwardNanosecondsOnThisThread();
  EXPECT_TRUE(model.disambiguate(graphemes(text), {}).empty());
  EXPECT_EQ(MLModel::forwardNanosecondsOnThisThread(), before);
  // Indices 0 to 2 fit the model, so 行 at 3 and 4 gets no entry and raises no error.
  const auto labels = model.disambiguate(graphemes(text), {2, 3, 4});
  EXPECT_EQ(labels.size(), 1u);
  EXPECT_TRUE(labels.contains(2));
  EXPECT_GT(MLModel::forwardNanosecondsOnThisThread(), before);
}

TEST(MandarinPolyphoneModelTest, ModelsThatDoNotFitTheCatalogueAreRefused) {
  Fixture fixture;
  // The mismatch is raised while the model is being constructed, before any sentence is run.
  const auto error = testsupport::thrownBy<MandarinG2pwModel::InferenceError>([&] { fixture.model(8, 5); });
  EXPECT_EQ(error->description(), "g2pW model signature mismatch: model emits 5 labels but POLYPHONIC_CHARS.txt defines 6");

  using DataType = platform::ml::MLMultiArrayDataType;
  // This network has input_ids alone, so the check gets past that input and stops at
  // attention_mask.
  const auto missing = testsupport::ModelForge(R"(
def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:
    return {"probs": input_ids.float()}
)")
                           .input("input_ids", DataType::int32, {1, 6})
                           .output("probs", DataType::float32, {1, 6})
                           .write(fixture.folder / "partial.mlmodelc");
  const auto missingInput = testsupport::thrownBy<MandarinG2pwModel::InferenceError>([&] {
    MandarinG2pwModel(MLModel::load(missing), fixture.tokenizer, fixture.catalog, 512);
  });
  EXPECT_EQ(missingInput->description(), "g2pW model signature mismatch: missing input 'attention_mask'");

  // A length of 1 cannot hold both [CLS] and [SEP], so it is refused at construction and not at
  // the first sentence.
  const auto tooShort = testsupport::thrownBy<MandarinG2pwModel::InferenceError>([&] { fixture.model(1); });
  EXPECT_EQ(tooShort->kind(), MandarinG2pwModel::InferenceError::Kind::signatureMismatch);
  EXPECT_EQ(MandarinG2pwModel::featureNamed("char_ids"), MandarinG2pwModel::Feature::charIds);
  EXPECT_EQ(MandarinG2pwModel::featureNamed("probs"), MandarinG2pwModel::Feature::probs);
  // An unknown name gives no value, which lets a caller tell a foreign feature from a known one.
  EXPECT_FALSE(MandarinG2pwModel::featureNamed("logits"));
  EXPECT_EQ(MandarinG2pwModel::inputs().size(), 6u);
}

}  // namespace
