/*
 * Reads a MeCab dictionary in place from its mapped files and decodes records only when asked.
 * Construction checks the file sizes against their headers and the context counts of both lexicons
 * against the matrix, and later offsets rest on those checks. A lookup walks the double array
 * along the bytes of the text, each key found expands into token records, and a record's feature
 * offset leads to its text columns. The mappings must outlive the offsets and the cost pointer
 * taken from them.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <cstdint>
#include <cstring>

#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {

namespace {

constexpr std::size_t lexiconHeaderSize = 72;
constexpr std::uint32_t lexiconVersion = 102;
// One four-byte record for each code from 0 to 0xFFFE, which is why charInfo sends higher codes to
// record 0.
constexpr std::uint64_t categoryRecordsSize = 4 * 65535;
constexpr const char* times = "\u00D7";

// Built byte by byte, so it needs neither an aligned offset nor a little-endian host. The caller
// must make sure that four bytes remain.
std::uint32_t uint32At(std::string_view data, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + offset);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t uint16At(std::string_view data, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + offset);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::int16_t int16At(std::string_view data, std::size_t offset) {
  return static_cast<std::int16_t>(uint16At(data, offset));
}

// The view owns nothing and is valid only while the mapping lives.
std::string_view view(const MappedBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

[[noreturn]] void refuse(const std::string& message) { throw RivaruAneError::modelNotLoaded(message); }

// A feature column: "*" stands for an empty one.
std::string column(const std::vector<std::string_view>& columns, std::size_t index) {
  if (index >= columns.size() || columns[index] == "*") return {};
  return std::string(columns[index]);
}

constexpr std::int64_t recordSize = 16;
constexpr std::int64_t unitSize = 8;

}  // namespace

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url) : data_(MappedBytes::mapFile(url)) {
  const std::string_view data = view(*data_);
  // Must come before the header is used: it ensures that the header is present and that the
  // sections add up to the file size. They follow one another as header, double array, token
  // records and features.
  validateLexicon(data, url.filename().string());
  const std::int64_t dartsSize = uint32At(data, 24);
  const std::int64_t tokensSize = uint32At(data, 28);
  dartsOffset_ = lexiconHeaderSize;
  dartsUnits_ = dartsSize / unitSize;
  tokensOffset_ = dartsOffset_ + dartsSize;
  tokenCount_ = tokensSize / recordSize;
  featuresOffset_ = tokensOffset_ + tokensSize;
  featuresLength_ = uint32At(data, 32);
  leftSize_ = uint32At(data, 16);
  rightSize_ = uint32At(data, 20);
}

// Does not check the index; callers test it against dartsUnits_ first.
JapaneseMecabDictionary::Lexicon::Unit JapaneseMecabDictionary::Lexicon::unit(std::int64_t index) const {
  const std::string_view data = view(*data_);
  const auto offset = static_cast<std::size_t>(dartsOffset_ + unitSize * index);
  return {static_cast<std::int32_t>(uint32At(data, offset)), uint32At(data, offset + 4)};
}

// A key ends at a node when the unit at the node's own index points back to it and has a negative
// base, which carries the key's value.
bool JapaneseMecabDictionary::Lexicon::endsKey(std::int64_t node) const {
  if (node < 0 || node >= dartsUnits_) return false;
  const Unit u = unit(node);
  return u.check == node && u.base < 0;
}

// Visits the keys that begin at `from`, shortest first. `node` holds the base of the current
// state, and a byte b leads to unit node + b + 1, so byte 0xE3 (227) is looked up at node + 228.
// The walk stops when that unit is out of range or does not name `node` as its check.
template <class Visit>
void JapaneseMecabDictionary::Lexicon::visitPrefixes(std::string_view bytes, std::size_t from, Visit&& visit) const {
  if (dartsUnits_ < 1 || from > bytes.size()) return;
  std::int64_t node = unit(0).base;
  const auto matchAt = [&](std::size_t end) {
    // The value is stored as a negative base, shifted by one so that value 0 is also negative:
    // base -1 means 0 and base -515 means 514.
    if (endsKey(node)) visit(PrefixMatch{-unit(node).base - 1, static_cast<std::int64_t>(end - from)});
  };
  for (std::size_t i = from; i < bytes.size(); ++i) {
    matchAt(i);
    const std::int64_t next = node + static_cast<unsigned char>(bytes[i]) + 1;
    if (node < 0 || next < 0 || next >= dartsUnits_ || unit(next).check != node) return;
    node = unit(next).base;
  }
  // The loop tests for a key before it consumes a byte, so a key that runs to the end of the text
  // is found only here.
  matchAt(bytes.size());
}

std::vector<JapaneseMecabDictionary::Lexicon::PrefixMatch> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, std::size_t from) const {
  std::vector<PrefixMatch> found;
  visitPrefixes(bytes, from, [&](const PrefixMatch& match) { found.push_back(match); });
  return found;
}

void JapaneseMecabDictionary::Lexicon::appendEntries(std::string_view bytes, std::size_t from,
                                                     std::vector<Entry>& out) const {
  const std::string_view data = view(*data_);
  visitPrefixes(bytes, from, [&](const PrefixMatch& match) {
    // The value packs the first record index above an eight-bit count: 514 is 2 * 256 + 2, so
    // records 2 and 3 belong to the key.
    const std::int64_t first = match.value >> 8;
    const std::int64_t count = match.value & 0xFF;
    for (std::int64_t k = first; k < first + count; ++k) {
      // Validation checks the section sizes but not the values inside the double array, so an
      // index past the token table is skipped here.
      if (k >= tokenCount_) continue;
      const auto offset = static_cast<std::size_t>(tokensOffset_ + recordSize * k);
      // The record also has bytes 4 to 5 and 12 to 15, which are not read.
      out.push_back({match.length, uint16At(data, offset), uint16At(data, offset + 2), int16At(data, offset + 6),
                     uint32At(data, offset + 8)});
    }
  });
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                      std::size_t from) const {
  std::vector<Entry> found;
  appendEntries(bytes, from, found);
  return found;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entriesForExactKey(
    std::string_view key) const {
  std::vector<Entry> found = entries(key, 0);
  // The search returns every prefix of the key that is itself an entry, so the shorter ones are
  // removed.
  std::erase_if(found, [&](const Entry& entry) { return entry.byteLength != static_cast<std::int64_t>(key.size()); });
  return found;
}

JapaneseMecabDictionary::Lexicon::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
  if (offset < 0 || offset >= featuresLength_) return {};
  const std::string_view section = view(*data_).substr(static_cast<std::size_t>(featuresOffset_),
                                                       static_cast<std::size_t>(featuresLength_));
  std::string_view raw = section.substr(static_cast<std::size_t>(offset));
  // Without a closing NUL the text runs to the end of the feature section, but not beyond it.
  raw = raw.substr(0, raw.find('\0'));
  const std::string text = repairUtf8(raw);
  std::vector<std::string_view> columns;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    columns.push_back(std::string_view(text).substr(start, comma - start));
  }
  columns.push_back(std::string_view(text).substr(start));
  // The columns are views into the local `text`, so they are copied into strings before it goes
  // away. Missing columns come out empty.
  return {column(columns, 0), column(columns, 1), column(columns, 2)};
}

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    : system_(directory / "sys.dic"), unknown_(directory / "unk.dic") {
  charData_ = MappedBytes::mapFile(directory / "char.bin");
  const std::string_view categories = view(*charData_);
  validateCharCategories(categories);
  const std::uint32_t count = uint32At(categories, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each name fills a fixed field of 32 bytes and ends at its first NUL. The character records
    // start after the last field, so 11 categories put them at offset 356.
    const std::string_view field = categories.substr(4 + 32 * std::size_t{i}, 32);
    categoryNames_.push_back(repairUtf8(field.substr(0, field.find('\0'))));
  }
  charMapOffset_ = 4 + 32 * std::int64_t{count};

  matrix_ = MappedBytes::mapFile(directory / "matrix.bin");
  validateConnectionMatrix(view(*matrix_));
  leftSize_ = uint16At(view(*matrix_), 0);
  rightSize_ = uint16At(view(*matrix_), 2);
  // The costs follow the two 16-bit context counts.
  matrixCosts_ = matrix_->data() + 4;
  // The context ids of the entries select costs in the matrix, so different counts would pair
  // words with the wrong costs.
  for (const Lexicon* lexicon : {&system_, &unknown_}) {
    if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_) {
      refuse("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + times +
             std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) + times +
             std::to_string(rightSize_));
    }
  }
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
  // Scalars without a record of their own, such as those beyond the Basic Multilingual Plane,
  // share the record of code 0.
  const std::size_t code = scalar < 0xFFFF ? scalar : 0;
  const std::uint32_t record = uint32At(view(*charData_), static_cast<std::size_t>(charMapOffset_) + 4 * code);
  // The 32 bits split from the lowest up into 18, 8, 4, 1 and 1: 0x80040001 gives 1, 1, 0, false
  // and true.
  return {record & 0x3FFFFu, (record >> 18) & 0xFF, (record >> 26) & 0xF, ((record >> 30) & 1) != 0,
          (record >> 31) != 0};
}

void JapaneseMecabDictionary::validateLexicon(std::string_view data, const std::string& name) {
  if (data.size() < lexiconHeaderSize) refuse("MeCab dictionary " + name + " is truncated");
  const std::uint32_t version = uint32At(data, 4);
  if (version != lexiconVersion) {
    refuse("MeCab dictionary " + name + " has version " + std::to_string(version) + ", expected 102");
  }
  const std::uint32_t lexiconSize = uint32At(data, 12);
  const std::uint32_t leftSize = uint32At(data, 16);
  const std::uint32_t rightSize = uint32At(data, 20);
  const std::uint32_t dartsSize = uint32At(data, 24);
  const std::uint32_t tokensSize = uint32At(data, 28);
  const std::uint32_t featuresSize = uint32At(data, 32);
  // The sizes must also be multiples of 8 and 16, so that the sections divide into whole units and
  // records.
  if (lexiconSize == 0 || leftSize == 0 || rightSize == 0 || dartsSize == 0 || tokensSize == 0 || featuresSize == 0 ||
      dartsSize % 8 != 0 || tokensSize % 16 != 0) {
    refuse("MeCab dictionary " + name + " has an empty section");
  }
  // Summed in 64 bits, because three 32-bit sizes could wrap around and match a wrong file size.
  const std::uint64_t implied = lexiconHeaderSize + std::uint64_t{dartsSize} + tokensSize + featuresSize;
  if (implied != data.size()) {
    refuse("MeCab dictionary " + name + " is " + std::to_string(data.size()) + " bytes, header implies " +
           std::to_string(implied));
  }
}

void JapaneseMecabDictionary::validateCharCategories(std::string_view data) {
  if (data.size() < 4) refuse("MeCab char.bin is truncated");
  const std::uint32_t categories = uint32At(data, 0);
  if (categories == 0 || data.size() != 4 + 32 * std::uint64_t{categories} + categoryRecordsSize) {
    refuse("MeCab char.bin is " + std::to_string(data.size()) + " bytes with " + std::to_string(categories) +
           " categories");
  }
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::string_view data) {
  if (data.size() < 4) refuse("MeCab matrix.bin is truncated");
  const std::uint16_t left = uint16At(data, 0);
  const std::uint16_t right = uint16At(data, 2);
  // The size must match exactly: 3 by 2 contexts need 2 * 3 * 2 + 4 = 16 bytes. The product is
  // taken in 64 bits, since the largest counts exceed 32.
  if (left == 0 || right == 0 || data.size() != 2 * std::uint64_t{left} * right + 4) {
    refuse("MeCab matrix.bin is " + std::to_string(data.size()) + " bytes for " + std::to_string(left) + times +
           std::to_string(right) + " contexts");
  }
}

// Applies the constructor's checks to one file by itself, so it cannot compare context counts
// between files. A name without a format of its own here only has to be non-empty.
void JapaneseMecabDictionary::validateAsset(const std::string& name, const std::filesystem::path& file) {
  const auto bytes = MappedBytes::mapFile(file);
  const std::string_view data = view(*bytes);
  if (name == "sys.dic" || name == "unk.dic") {
    validateLexicon(data, name);
  } else if (name == "char.bin") {
    validateCharCategories(data);
  } else if (name == "matrix.bin") {
    validateConnectionMatrix(data);
  } else if (data.empty()) {
    refuse("Japanese G2P asset " + name + " is empty");
  }
}

}  // namespace vocastrand::frontend
