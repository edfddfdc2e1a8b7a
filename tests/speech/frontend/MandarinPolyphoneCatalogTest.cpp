/*
 * Exercises a text catalogue that has one character and one bopomofo reading per line and gives
 * each distinct reading a label index. One untidy text, with mixed line endings, tabs and repeats,
 * is parsed to check the labels, the characters and the indices that link them. Malformed text
 * must name the offending line, and loading from disk separates read failures from parse failures.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <gtest/gtest.h>

#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using vocastrand::frontend::MandarinPolyphoneCatalog;

TEST(MandarinPolyphoneCatalogTest, LabelsAndCharactersAreSortedByCodePointAndCandidatesKeepFileOrder) {
  const MandarinPolyphoneCatalog catalog(
      "# polyphonic characters\r\n"
      "行 ㄒㄧㄥˊ\n"
      "\n"
      "  行\tㄏㄤˊ  \n"
      "行 ㄒㄧㄥˊ\n"
      "了\tㄌㄜ˙\r"
      "了 ㄌㄧㄠˇ\n"
      "长 ㄓㄤˇ\n"
      "长 ㄔㄤˊ\n");
  EXPECT_EQ(catalog.chars, (std::vector<std::string>{"了", "行", "长"}));  // U+4E86, U+884C, U+957F
  EXPECT_EQ(catalog.labels, (std::vector<std::string>{"ㄌㄜ˙", "ㄌㄧㄠˇ", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ"}));
  // The numbers index the sorted labels but follow file order: ㄒㄧㄥˊ comes first for 行, so 3
  // precedes 2. The repeated line adds no second 3.
  EXPECT_EQ(*catalog.candidates("行"), (std::vector<int>{3, 2}));
  EXPECT_EQ(*catalog.candidates("长"), (std::vector<int>{4, 5}));
  EXPECT_EQ(catalog.candidates("好"), nullptr);
  EXPECT_EQ(catalog.charIndex.at("长"), 2);
  EXPECT_EQ(catalog.bopomofo(2), "ㄏㄤˊ");
  EXPECT_EQ(catalog.bopomofoDigitForm(0), "ㄌㄜ5");
  // Six labels give indices 0 to 5, and anything outside yields no value.
  EXPECT_FALSE(catalog.bopomofo(-1));
  EXPECT_FALSE(catalog.bopomofoDigitForm(6));
  // Everything after the first separator is the label, inner spaces included.
  EXPECT_EQ(MandarinPolyphoneCatalog("的 ㄉㄜ ˙\n").labels, (std::vector<std::string>{"ㄉㄜ ˙"}));
  EXPECT_TRUE(MandarinPolyphoneCatalog("\n# nothing\n\n").labels.empty());
}

TEST(MandarinPolyphoneCatalogTest, MalformedLinesAreNamed) {
  struct Case {
    const char* text;
    const char* description;
  };
  // The ideographic space is trimmed as whitespace, so the third line fails like the first, for
  // want of a label.
  const Case cases[] = {
      {"行\n", "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'"},
      {"行行 ㄒㄧㄥˊ\n", "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '行行'"},
      {"行 \u3000\n", "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'"},
  };
  for (const Case& c : cases) {
    const auto error = testsupport::thrownBy<MandarinPolyphoneCatalog::LoadError>([&] { MandarinPolyphoneCatalog{c.text}; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), c.description);
  }
  testsupport::TempDir folder;
  EXPECT_THROW(MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt"), std::filesystem::filesystem_error);
  // 0xFF cannot occur in UTF-8, so this file is readable but fails in parsing.
  EXPECT_THROW(MandarinPolyphoneCatalog::load(folder.write("POLYPHONIC_CHARS.txt", "\xFF ㄇㄚ\n")),
               MandarinPolyphoneCatalog::LoadError);
  EXPECT_EQ(MandarinPolyphoneCatalog::load(folder.write("POLYPHONIC_CHARS.txt", "吗 ㄇㄚ\n")).labels.size(), 1u);
}

}  // namespace
