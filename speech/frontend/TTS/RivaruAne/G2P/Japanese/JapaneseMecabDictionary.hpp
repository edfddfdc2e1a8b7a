#pragma once
// The compiled MeCab-format Japanese dictionary: "sys.dic" and "unk.dic" (double-array trie,
// word records, feature strings behind a 72-byte header), "char.bin" (character categories) and
// "matrix.bin" (connection costs). All numbers in the files are little-endian.
//
// The files are memory-mapped and read in place: only the headers and the category names are
// decoded at opening. Opening checks every size against the file length, and every lookup
// checks its index against the section it reads, so a truncated or hostile file is refused (or
// yields nothing) instead of being read past its end. Every refusal is
// RivaruAneError::modelNotLoaded carrying the message; file-system read errors pass unchanged.
// Immutable once built; safe to read from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand {
class MappedBytes;
}

namespace vocastrand::frontend {

class JapaneseMecabDictionary {
 public:
  // One word record found for a key.
  struct Entry {
    std::int64_t byteLength = 0;  // UTF-8 bytes of the key that matched
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    std::int64_t featureOffset = 0;
    bool operator==(const Entry&) const = default;
  };

  // The category record of one character.
  struct CharInfo {
    std::uint32_t typeMask = 0;    // categories the character belongs to (bit i = category i)
    std::int64_t defaultType = 0;  // its own category index
    std::int64_t length = 0;       // how many characters an unknown word of it may span
    bool group = false;            // an unknown word may take the whole run of the category
    bool invoke = false;           // unknown words are tried even where dictionary words match
    bool operator==(const CharInfo&) const = default;
  };

  // One dictionary file ("sys.dic" or "unk.dic").
  class Lexicon {
   public:
    // The first three comma-separated columns of a word's feature text; "*" or a missing
    // column is empty.
    struct Feature {
      std::string first;
      std::string pron;
      std::string kana;
      bool operator==(const Feature&) const = default;
    };
    // A key of the trie that is a prefix of the searched bytes: its value and its byte length.
    struct PrefixMatch {
      std::int64_t value = 0;
      std::int64_t length = 0;
      bool operator==(const PrefixMatch&) const = default;
    };

    // Maps and checks the file; the check's messages name the file by its last path component.
    explicit Lexicon(const std::filesystem::path& url);

    // Every key that is a prefix of bytes[from...], shortest first.
    std::vector<PrefixMatch> commonPrefixSearch(std::string_view bytes, std::size_t from) const;
    // The word records of every prefix found, in prefix order, then record order. Records past
    // the end of the record section are skipped.
    std::vector<Entry> entries(std::string_view bytes, std::size_t from) const;
    // The same records appended to `out` (for callers that reuse one buffer).
    void appendEntries(std::string_view bytes, std::size_t from, std::vector<Entry>& out) const;
    // The word records whose key is exactly `key`.
    std::vector<Entry> entriesForExactKey(std::string_view key) const;
    // The feature text at an offset of the feature section (all empty past the section).
    Feature feature(std::int64_t offset) const;

    std::int64_t tokenCount() const { return tokenCount_; }
    std::int64_t leftSize() const { return leftSize_; }
    std::int64_t rightSize() const { return rightSize_; }

   private:
    struct Unit {
      std::int64_t base;
      std::int64_t check;
    };
    Unit unit(std::int64_t index) const;
    template <class Visit>
    void visitPrefixes(std::string_view bytes, std::size_t from, Visit&& visit) const;
    bool endsKey(std::int64_t node) const;

    std::shared_ptr<const MappedBytes> data_;
    std::int64_t dartsOffset_ = 0;
    std::int64_t dartsUnits_ = 0;
    std::int64_t tokensOffset_ = 0;
    std::int64_t tokenCount_ = 0;
    std::int64_t featuresOffset_ = 0;
    std::int64_t featuresLength_ = 0;
    std::int64_t leftSize_ = 0;
    std::int64_t rightSize_ = 0;
  };

  // Opens "sys.dic", "unk.dic", "char.bin" and "matrix.bin" of the folder, in that order, and
  // checks that both dictionaries use the matrix's context counts; throws on the first failure.
  explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

  const Lexicon& system() const { return system_; }
  const Lexicon& unknown() const { return unknown_; }
  // Category names, indexed by category number.
  const std::vector<std::string>& categoryNames() const { return categoryNames_; }
  std::int64_t leftSize() const { return leftSize_; }
  std::int64_t rightSize() const { return rightSize_; }

  // The category record of a scalar; scalars from U+FFFF up use the record of U+0000.
  CharInfo charInfo(char32_t scalar) const;
  // The cost of a word with left context `leftID` after a word with right context `rightID`;
  // 0 when either id lies outside the matrix.
  // Inline: the lattice asks this once per candidate and predecessor.
  std::int64_t connectionCost(std::int64_t rightID, std::int64_t leftID) const {
    if (rightID < 0 || leftID < 0 || rightID >= leftSize_ || leftID >= rightSize_) return 0;
    const std::uint8_t* cost = matrixCosts_ + 2 * (rightID + leftSize_ * leftID);
    return static_cast<std::int16_t>(cost[0] | cost[1] << 8);
  }

  // A "sys.dic" / "unk.dic" header: at least 72 bytes, version 102, non-zero lexicon size,
  // context counts and section sizes (the double array a multiple of 8, the word records of 16),
  // and a length of exactly 72 + the three section sizes.
  static void validateLexicon(std::string_view data, const std::string& name);
  // "char.bin": n > 0 categories and exactly 32n + 262144 bytes.
  static void validateCharCategories(std::string_view data);
  // "matrix.bin": non-zero sizes L and R and exactly 4 + 2 * L * R bytes.
  static void validateConnectionMatrix(std::string_view data);
  // Reads the file (memory-mapped) and checks it by its name: the two dictionaries, the
  // categories, the matrix; any other file (the word list) only has to be non-empty.
  static void validateAsset(const std::string& name, const std::filesystem::path& file);

 private:
  Lexicon system_;
  Lexicon unknown_;
  std::shared_ptr<const MappedBytes> charData_;
  std::vector<std::string> categoryNames_;
  std::int64_t charMapOffset_ = 0;
  std::shared_ptr<const MappedBytes> matrix_;
  const std::uint8_t* matrixCosts_ = nullptr;  // the costs inside matrix_, past its 4-byte header
  std::int64_t leftSize_ = 0;
  std::int64_t rightSize_ = 0;
};

}  // namespace vocastrand::frontend
