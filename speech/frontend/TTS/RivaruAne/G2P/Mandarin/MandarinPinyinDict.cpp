/*
 * Decodes two little-endian binary tables into hash maps and answers lookups by phrase or by code
 * point. One reader for length-prefixed strings serves both parsers, which pass it a shared offset
 * that each step moves past what it has consumed. Parsing ends when the offset lands exactly on
 * the end of the data. The loader parses both tables before it builds the dictionary, so a fault
 * in either file yields no dictionary at all.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <algorithm>

#include "speech/foundation/LittleEndianBytes.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/models/FileSystem.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Reads `count` length-prefixed UTF-8 readings starting at `offset`, moving it past them.
// `label` is the table's prefix ("singles", "phrases").
MandarinPinyinDict::Readings readReadings(std::string_view data, std::size_t& offset, unsigned count,
                                          const std::string& label) {
  MandarinPinyinDict::Readings readings;
  readings.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    if (offset >= data.size()) throw MandarinPinyinDictLoadError::truncated(label + " pinyin");
    const std::size_t length = static_cast<unsigned char>(data[offset]);
    ++offset;
    // Comparing with the bytes left cannot wrap, because the check above keeps offset within
    // data.size(). With 3 bytes left, a length of 4 throws and a length of 3 passes.
    if (length > data.size() - offset) throw MandarinPinyinDictLoadError::truncated(label + " pinyin payload");
    const std::string_view text = data.substr(offset, length);
    if (!isValidUtf8(text)) throw MandarinPinyinDictLoadError::truncated(label + " pinyin utf8");
    readings.emplace_back(text);
    offset += length;
  }
  return readings;
}

}  // namespace

MandarinPinyinDictLoadError MandarinPinyinDictLoadError::truncated(std::string label) {
  std::string description = "Mandarin G2P dict " + label + " is truncated";
  return {Kind::truncated, std::move(description), std::move(label)};
}

std::string MandarinPinyinDictLoadError::textForm() const { return TextForm("truncated").field("", label_).str(); }

MandarinPinyinDict::MandarinPinyinDict(PhraseTable phraseTable, SingleTable singleTable)
    : phrases(std::move(phraseTable)), singles(std::move(singleTable)) {
  // Phrase length is counted in graphemes, not bytes, so a two-character phrase of 6 UTF-8 bytes
  // counts as 2. An empty table leaves the initial 1.
  for (const auto& [phrase, readings] : phrases) {
    maxPhraseCharCount = std::max(maxPhraseCharCount, static_cast<int>(graphemeCount(phrase)));
  }
}

MandarinPinyinDict::SingleTable MandarinPinyinDict::parseSingles(std::string_view data) {
  SingleTable table;
  std::size_t offset = 0;
  while (offset < data.size()) {
    // Four bytes of code point plus the count byte. A record with one 3-byte reading takes 5 + 1 +
    // 3 = 9 bytes.
    if (data.size() - offset < 5) throw LoadError::truncated("singles");
    const std::uint32_t codePoint = littleendian::u32(data, offset);
    const unsigned count = static_cast<unsigned char>(data[offset + 4]);
    offset += 5;
    table.insert_or_assign(codePoint, readReadings(data, offset, count, "singles"));
  }
  return table;
}

MandarinPinyinDict::PhraseTable MandarinPinyinDict::parsePhrases(std::string_view data) {
  PhraseTable table;
  std::size_t offset = 0;
  while (offset < data.size()) {
    if (data.size() - offset < 3) throw LoadError::truncated("phrases");
    const std::size_t phraseLength = littleendian::u16(data, offset);
    // The 3 covers the two length bytes and the count byte, so the count read below stays in
    // bounds. A 6-byte phrase needs 9 bytes: its count sits at offset + 8 and its readings start
    // at offset + 9.
    if (phraseLength + 3 > data.size() - offset) throw LoadError::truncated("phrases payload");
    const std::string_view phrase = data.substr(offset + 2, phraseLength);
    if (!isValidUtf8(phrase)) throw LoadError::truncated("phrases utf8");
    const unsigned count = static_cast<unsigned char>(data[offset + 2 + phraseLength]);
    offset += 3 + phraseLength;
    Readings readings = readReadings(data, offset, count, "phrases");
    table.insert_or_assign(std::string(phrase), std::move(readings));
  }
  return table;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                            const std::filesystem::path& phrasesFile) {
  // The file's bytes are a temporary that lives until the parse call returns. This suffices
  // because the tables hold their own string copies, not views.
  SingleTable singleTable = parseSingles(models::readWholeFile(singlesFile));
  PhraseTable phraseTable = parsePhrases(models::readWholeFile(phrasesFile));
  return MandarinPinyinDict(std::move(phraseTable), std::move(singleTable));
}

// The result points into the map, so it must not outlive the dictionary or the entry.
const MandarinPinyinDict::Readings* MandarinPinyinDict::phrase(std::string_view text) const {
  const auto found = phrases.find(text);
  return found == phrases.end() ? nullptr : &found->second;
}

const MandarinPinyinDict::Readings* MandarinPinyinDict::single(std::uint32_t codePoint) const {
  const auto found = singles.find(codePoint);
  return found == singles.end() ? nullptr : &found->second;
}

}  // namespace vocastrand::frontend
