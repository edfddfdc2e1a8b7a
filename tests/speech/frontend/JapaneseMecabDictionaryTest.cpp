#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "platform/core/DomainError.hpp"
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using vocastrand::frontend::JapaneseMecabDictionary;
using vocastrand::frontend::RivaruAneError;
using vocastrand::frontend::RivaruAneErrorKind;

// Debian's mecab-ipadic-utf8 builds the IPA dictionary here.
const fs::path debianDictionary = "/var/lib/mecab/dic/ipadic-utf8";

// The message carried by the modelNotLoaded error that `call` throws ("" and a failure otherwise).
template <class Call>
std::string refusal(Call&& call) {
  try {
    call();
  } catch (const RivaruAneError& error) {
    EXPECT_EQ(error.kind(), RivaruAneErrorKind::modelNotLoaded);
    return error.values().at(0);
  }
  ADD_FAILURE() << "accepted";
  return {};
}

void put32(std::string& data, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<char>(value >> (8 * i));
}

// A dictionary header with the given section sizes, followed by `body` bytes.
std::string lexicon(std::uint32_t darts, std::uint32_t tokens, std::uint32_t features, std::size_t body,
                    std::uint32_t version = 102) {
  std::string data(72 + body, '\0');
  put32(data, 0, 0xdeadbeef);  // magic: never checked
  put32(data, 4, version);
  put32(data, 8, 7);  // dictionary type: never checked
  put32(data, 12, 1);
  put32(data, 16, 3);
  put32(data, 20, 2);
  put32(data, 24, darts);
  put32(data, 28, tokens);
  put32(data, 32, features);
  return data;
}

TEST(JapaneseMecabDictionary, DictionaryHeadersAreCheckedInOrder) {
  struct Case {
    std::string data;
    std::string message;
  };
  std::string zeroLexicon = lexicon(8, 16, 4, 28);
  put32(zeroLexicon, 12, 0);
  const std::vector<Case> cases = {
      {std::string(71, '\0'), "MeCab dictionary sys.dic is truncated"},
      {lexicon(8, 16, 4, 28, 101), "MeCab dictionary sys.dic has version 101, expected 102"},
      {lexicon(12, 16, 4, 100), "MeCab dictionary sys.dic has an empty section"},  // not a size mismatch
      {lexicon(8, 24, 4, 100), "MeCab dictionary sys.dic has an empty section"},
      {lexicon(8, 16, 0, 100), "MeCab dictionary sys.dic has an empty section"},
      {zeroLexicon, "MeCab dictionary sys.dic has an empty section"},
      {lexicon(8, 16, 4, 0), "MeCab dictionary sys.dic is 72 bytes, header implies 100"},
      {lexicon(8, 16, 4, 29), "MeCab dictionary sys.dic is 101 bytes, header implies 100"},
      // Sizes whose sum passes 32 bits are compared without wrapping.
      {lexicon(0xfffffff8u, 0xfffffff0u, 0xffffffffu, 4), "MeCab dictionary sys.dic is 76 bytes, header implies 12884901935"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateLexicon(c.data, "sys.dic"); }), c.message);
  }
  EXPECT_NO_THROW(JapaneseMecabDictionary::validateLexicon(lexicon(8, 16, 4, 28), "unk.dic"));
}

TEST(JapaneseMecabDictionary, CategoriesAndMatrixMustHaveTheirExactSizes) {
  std::string categories(262176, '\0');
  put32(categories, 0, 1);
  EXPECT_NO_THROW(JapaneseMecabDictionary::validateCharCategories(categories));
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateCharCategories(categories + "x"); }),
            "MeCab char.bin is 262177 bytes with 1 categories");
  put32(categories, 0, 0);
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateCharCategories(categories); }),
            "MeCab char.bin is 262176 bytes with 0 categories");
  EXPECT_EQ(refusal([] { JapaneseMecabDictionary::validateCharCategories("abc"); }), "MeCab char.bin is truncated");

  std::string matrix(16, '\0');
  matrix[0] = 3;
  matrix[2] = 2;
  EXPECT_NO_THROW(JapaneseMecabDictionary::validateConnectionMatrix(matrix));
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateConnectionMatrix(matrix.substr(0, 15)); }),
            "MeCab matrix.bin is 15 bytes for 3\u00D72 contexts");
  matrix[2] = 0;
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateConnectionMatrix(matrix); }),
            "MeCab matrix.bin is 16 bytes for 3\u00D70 contexts");
  EXPECT_EQ(refusal([] { JapaneseMecabDictionary::validateConnectionMatrix("abc"); }), "MeCab matrix.bin is truncated");
}

TEST(JapaneseMecabDictionary, AssetsAreCheckedByName) {
  testsupport::TempDir dir;
  const fs::path words = dir.path() / "ja_words.txt";
  std::ofstream(words).close();
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("ja_words.txt", words); }),
            "Japanese G2P asset ja_words.txt is empty");
  try {
    JapaneseMecabDictionary::validateAsset("ja_words.txt", words);
  } catch (const RivaruAneError& error) {
    EXPECT_STREQ(error.what(),
                 "RivaruAne model 'Japanese G2P asset ja_words.txt is empty' not loaded. Call initialize() first.");
  }
  std::ofstream(words) << "\xff not even text";
  EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset("ja_words.txt", words));
  // The dictionary check goes by the name, whatever the content.
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("unk.dic", words); }),
            "MeCab dictionary unk.dic is truncated");
  EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", dir.path() / "missing"), platform::DomainError);
}

// The real dictionary Debian builds from the IPA dictionary sources passes every check; copies cut
// short fail with the texts of their kind.
TEST(JapaneseMecabDictionary, DebiansIpadicPassesAndItsTruncatedCopiesFail) {
  if (!fs::exists(debianDictionary / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 is not installed";
  for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset(name, debianDictionary / name)) << name;
  }

  testsupport::TempDir dir;
  auto truncatedCopy = [&](const std::string& name, std::uintmax_t keep) {
    const fs::path copy = dir.path() / name;
    fs::copy_file(debianDictionary / name, copy, fs::copy_options::overwrite_existing);
    fs::resize_file(copy, keep);
    return copy;
  };
  const auto sysSize = fs::file_size(debianDictionary / "sys.dic");
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("sys.dic", truncatedCopy("sys.dic", sysSize - 1)); }),
            "MeCab dictionary sys.dic is " + std::to_string(sysSize - 1) + " bytes, header implies " +
                std::to_string(sysSize));
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("unk.dic", truncatedCopy("unk.dic", 40)); }),
            "MeCab dictionary unk.dic is truncated");
  const auto charSize = fs::file_size(debianDictionary / "char.bin");
  const auto categories = (charSize - 262144) / 32;
  EXPECT_EQ(
      refusal([&] { JapaneseMecabDictionary::validateAsset("char.bin", truncatedCopy("char.bin", charSize / 2)); }),
      "MeCab char.bin is " + std::to_string(charSize / 2) + " bytes with " + std::to_string(categories) +
          " categories");
  const auto matrixSize = fs::file_size(debianDictionary / "matrix.bin");
  const std::string matrixMessage =
      refusal([&] { JapaneseMecabDictionary::validateAsset("matrix.bin", truncatedCopy("matrix.bin", matrixSize - 2)); });
  EXPECT_TRUE(matrixMessage.starts_with("MeCab matrix.bin is " + std::to_string(matrixSize - 2) + " bytes for "))
      << matrixMessage;
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("matrix.bin", truncatedCopy("matrix.bin", 3)); }),
            "MeCab matrix.bin is truncated");
}

}  // namespace
