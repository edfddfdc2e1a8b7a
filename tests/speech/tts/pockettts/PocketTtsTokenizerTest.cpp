#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "speech/tts/pockettts/SentencePieceTokenizer.hpp"
#include "tests/support/ProtobufBytes.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
using SentencePieceProto::ParseError;
using SentencePieceProto::Piece;
using Kind = ParseError::Kind;
using testsupport::protobuf::fixed32;
using testsupport::protobuf::lengthDelimited;
using testsupport::protobuf::varint;

const std::string meta = "\xE2\x96\x81";

// A piece message: text, score, and the piece type (field 3, a varint) as real models write it.
std::string pieceMessage(const std::string& text, float score) {
  return lengthDelimited(1, lengthDelimited(1, text) + fixed32(2, score) + varint(3 << 3 | 0) + varint(1));
}

std::string model(const std::vector<Piece>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += pieceMessage(piece.piece, piece.score);
  // Trainer and normalizer specs (fields 2 and 3) are skipped.
  out += lengthDelimited(2, varint(1 << 3 | 0) + varint(1));
  out += lengthDelimited(3, lengthDelimited(1, "identity"));
  return out;
}

Kind parseFailure(const std::string& bytes) {
  try {
    SentencePieceProto::parse(bytes);
  } catch (const ParseError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "parsed";
  return Kind::invalidData;
}

TEST(PocketTtsTokenizerTest, ParsesPiecesAndSkipsOtherFields) {
  const std::vector<Piece> pieces{{"<unk>", 0.0f}, {"<s>", 0.0f}, {meta + "hello", -1.5f}, {"é", -3.25f}};
  EXPECT_EQ(SentencePieceProto::parse(model(pieces)), pieces);
  EXPECT_TRUE(SentencePieceProto::parse("").empty());

  // Every skippable wire type inside a piece and at the top level; the later text wins; a missing
  // score is 0; a score written as a varint is skipped.
  std::string piece = lengthDelimited(1, "first") + varint(9 << 3 | 1) + std::string(8, 'x') + lengthDelimited(1, "second") +
                      varint(2 << 3 | 0) + varint(7);
  std::string bytes = varint(7 << 3 | 5) + "abcd" + lengthDelimited(1, piece) + varint(8 << 3 | 1) + std::string(8, 'y');
  EXPECT_EQ(SentencePieceProto::parse(bytes), (std::vector<Piece>{{"second", 0.0f}}));
}

TEST(PocketTtsTokenizerTest, RefusesMalformedModels) {
  const std::string good = pieceMessage("ab", -1.0f);
  struct Case {
    std::string name;
    std::string bytes;
    Kind kind;
  };
  const Case cases[] = {
      {"varint cut", std::string("\x0a\x85"), Kind::unexpectedEnd},
      {"payload cut", good.substr(0, good.size() - 1), Kind::unexpectedEnd},
      {"fixed64 cut", varint(4 << 3 | 1) + "1234567", Kind::unexpectedEnd},
      {"fixed32 inside piece cut", lengthDelimited(1, varint(2 << 3 | 5) + "12"), Kind::unexpectedEnd},
      {"group start", varint(4 << 3 | 3), Kind::invalidData},
      {"group end inside piece", lengthDelimited(1, varint(4 << 3 | 4)), Kind::invalidData},
      {"wire type 6", varint(4 << 3 | 6), Kind::invalidData},
      {"eleven-byte varint", std::string("\x08") + std::string(10, '\xff') + "\x01", Kind::invalidData},
      {"length of 2^63", varint(1 << 3 | 2) + varint(1ULL << 63), Kind::invalidData},
      {"length past the end", varint(1 << 3 | 2) + varint(1000) + "ab", Kind::unexpectedEnd},
      {"not UTF-8", lengthDelimited(1, lengthDelimited(1, "a\xff")), Kind::invalidUtf8},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFailure(c.bytes), c.kind) << c.name;

  // A ten-byte varint whose last byte ends it is read; its tenth byte gives only bit 63.
  std::size_t offset = 0;
  const std::string ten = std::string(9, '\xff') + "\x01";
  EXPECT_EQ(SentencePieceProto::readVarint(reinterpret_cast<const std::uint8_t*>(ten.data()), ten.size(), offset),
            ~0ULL);
  EXPECT_EQ(offset, 10u);
}

TEST(PocketTtsTokenizerTest, BuildsLookupTablesFromPieces) {
  const SentencePieceTokenizer positive(std::vector<Piece>{{"a", 1.0f}, {"b", 2.0f}});
  EXPECT_FLOAT_EQ(positive.unknownScore(), -10.0f);
  const SentencePieceTokenizer negative(std::vector<Piece>{{"a", -25.5f}, {"bcd", -1.0f}, {"a", -2.0f}, {"<0x41>", 0.0f}});
  EXPECT_FLOAT_EQ(negative.unknownScore(), -35.5f);
  EXPECT_EQ(negative.maxPieceLength(), 6);
  EXPECT_EQ(negative.pieceToId("a"), 2);  // the higher id of two equal texts
  EXPECT_EQ(negative.byteToId(0x41), 3);
  EXPECT_FALSE(negative.byteToId(0x42));
  const SentencePieceTokenizer empty(std::string_view{});
  EXPECT_EQ(empty.maxPieceLength(), 0);
  EXPECT_TRUE(empty.encode("anything").empty());
  EXPECT_TRUE(empty.encode("").empty());

  // Piece lengths are counted as stored: a decomposed é is two scalars long.
  const SentencePieceTokenizer decomposed(std::vector<Piece>{{"e\xCC\x81", -1.0f}});
  EXPECT_EQ(decomposed.maxPieceLength(), 2);
  EXPECT_EQ(decomposed.pieceToId("\xC3\xA9"), 0);
}

std::vector<Piece> bytePieces() {
  std::vector<Piece> pieces;
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    pieces.push_back({name, 0.0f});
  }
  return pieces;
}

TEST(PocketTtsTokenizerTest, SegmentsByBestScoreWithByteFallback) {
  std::vector<Piece> pieces = bytePieces();  // ids 0..255
  const auto add = [&](const std::string& text, float score) {
    pieces.push_back({text, score});
    return static_cast<int>(pieces.size() - 1);
  };
  const int m = add(meta, -2.0f);
  const int hello = add("hello", -1.0f);
  const int world = add("world", -1.0f);
  const int wor = add("wor", -0.5f);
  const int ld = add("ld", -0.1f);
  const int sos = add("<s>", -50.0f);
  for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c), -8.0f);
  const SentencePieceTokenizer tokenizer(pieces);

  EXPECT_EQ(tokenizer.encode("hello world"), (std::vector<int>{m, hello, m, wor, ld}));
  EXPECT_EQ(tokenizer.encode(" hello"), (std::vector<int>{m, m, hello}));
  // é has no piece: its UTF-8 bytes 0xC3 0xA9 fall back to byte pieces in order.
  EXPECT_EQ(tokenizer.encode("\xC3\xA9"), (std::vector<int>{m, 0xC3, 0xA9}));
  // Literal text spelling a control or byte piece matches it: piece types are not read.
  EXPECT_EQ(tokenizer.encode("<s>"), (std::vector<int>{m, sos}));
  EXPECT_EQ(tokenizer.encode("<0x41>"), (std::vector<int>{m, 0x41}));
  // A decomposed é (e + U+0301) finds a precomposed piece.
  const int eAcute = add("\xC3\xA9", -1.0f);
  const SentencePieceTokenizer withAccent(pieces);
  EXPECT_EQ(withAccent.encode("e\xCC\x81"), (std::vector<int>{m, eAcute}));
  EXPECT_EQ(withAccent.encode("\xC3\xA9"), (std::vector<int>{m, eAcute}));
  // A piece stored decomposed (three scalars long) is found from plain letters followed by a
  // combining mark, which the letters alone ("xe") do not start in NFC, and from the precomposed text.
  const SentencePieceTokenizer composed(std::vector<Piece>{{meta, -1.0f}, {"xe\xCC\x81", -1.0f}, {"x", -1.0f}});
  EXPECT_EQ(composed.encode("xe\xCC\x81"), (std::vector<int>{0, 1}));
  EXPECT_EQ(composed.encode("x\xC3\xA9"), (std::vector<int>{0, 1}));
  (void)world;
}

TEST(PocketTtsTokenizerTest, DropsCharactersWithoutPiecesOrBytes) {
  // Only the byte piece of 0xC3 exists: é (C3 A9) disappears, and so does a tab.
  const SentencePieceTokenizer tokenizer(std::vector<Piece>{{meta, -1.0f}, {"a", -1.0f}, {"<0xC3>", -1.0f}});
  EXPECT_EQ(tokenizer.encode("a\xC3\xA9" "a\t"), (std::vector<int>{0, 1, 1}));
}

TEST(PocketTtsTokenizerTest, TiesKeepTheCandidateFromTheEarlierStart) {
  // "abc" as a|bc or ab|c scores the same at the end: "bc" (from position 2) and "c" (from
  // position 3) both end there, and the one from the smaller start stays.
  const SentencePieceTokenizer tokenizer(std::vector<Piece>{
      {meta, 0.0f}, {"a", -1.0f}, {"b", -5.0f}, {"c", -1.0f}, {"ab", -2.0f}, {"bc", -2.0f}});
  EXPECT_EQ(tokenizer.encode("abc"), (std::vector<int>{0, 1, 5}));
  // "▁x" whole, or "▁" then "x", score the same: the piece from position 0 stays.
  const SentencePieceTokenizer same(std::vector<Piece>{{meta + "x", -1.0f}, {meta, -0.5f}, {"x", -0.5f}});
  EXPECT_EQ(same.encode("x"), (std::vector<int>{0}));
}

}  // namespace

TEST(PocketTtsTokenizerTest, VeryLongEntriesLoadAndEncodeLikeShortOnes) {
  // Hostile vocabularies: one entry nearly as long as a whole small model file. Each loads at once
  // and finds its own text in any Unicode spelling, beside the short entries.
  const std::string longAscii(60000, 'a');
  std::string longAccented;
  for (int i = 0; i < 10000; ++i) longAccented += "\xC3\xA9";  // é × 10,000 (20,000 bytes)
  std::string longDecomposed;
  for (int i = 0; i < 5000; ++i) longDecomposed += "e\xCC\x81";  // e + U+0301 × 5,000
  std::vector<int> metaThenLetters(60000, 1);  // "▁" and 59,999 × "a"
  metaThenLetters[0] = 0;
  struct Case {
    std::string name;
    std::string entry;  // the long entry's text after the word-start symbol
    std::string text;   // encoded
    int entryScalars;
    std::vector<int> ids;  // 0: "▁", 1: "a", 2: "é", 3: the long entry
  };
  const std::vector<Case> cases{
      {"ascii entry, its own text", longAscii, longAscii, 60001, {3}},
      {"ascii entry, short text", longAscii, "aa aa", 60001, {0, 1, 1, 0, 1, 1}},
      {"ascii entry, one letter short", longAscii, longAscii.substr(1), 60001, metaThenLetters},
      {"accented entry, its own text", longAccented, longAccented, 10001, {3}},
      {"decomposed entry, its own text", longDecomposed, longDecomposed, 10001, {3}},
      {"accented entry, short text", longAccented, "\xC3\xA9\xC3\xA9 a", 10001, {0, 2, 2, 0, 1}},
      {"decomposed entry, precomposed text", longDecomposed, longAccented.substr(0, 10000), 10001, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SentencePieceTokenizer tokenizer(
        model({{meta, -1.0f}, {"a", -1.0f}, {"\xC3\xA9", -1.0f}, {meta + c.entry, -1.0f}}));
    EXPECT_EQ(tokenizer.maxPieceLength(), c.entryScalars);
    EXPECT_EQ(tokenizer.pieceToId(meta + c.entry), 3);
    EXPECT_EQ(tokenizer.encode(c.text), c.ids);
  }
}
