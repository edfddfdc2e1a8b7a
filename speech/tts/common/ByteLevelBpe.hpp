#pragma once
// The byte-level byte-pair encoding core of the GPT-2 tokenizer family: every byte of a piece's
// UTF-8 text stands for one printable character (bytesToUnicode), and adjacent symbols are merged
// by rank, lowest first. How text is cut into pieces, which tokens are special and what happens to
// a symbol missing from the vocabulary is each tokenizer's own business.

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocastrand::tts {

// The GPT-2 byte-to-character table: bytes 33-126, 161-172 and 174-255 stand for the character of
// the same code point; the other 68 bytes, in increasing order, for U+0100, U+0101, ... U+0143.
// Each entry is the character's UTF-8 text.
using ByteCharacters = std::array<std::string, 256>;
ByteCharacters bytesToUnicode();

// Merge rules keyed by the two symbols joined with one space; lower ranks merge first.
using MergeRanks = std::unordered_map<std::string, int>;

// One symbol per UTF-8 byte of `piece`: its `table` entry.
std::vector<std::string> mapBytes(std::string_view piece, const ByteCharacters& table);

// Merges `symbols` until no adjacent pair has a rank: each round merges the one pair of lowest
// rank (the leftmost among equals) into one symbol.
std::vector<std::string> bpe(std::vector<std::string> symbols, const MergeRanks& ranks);

}  // namespace vocastrand::tts
