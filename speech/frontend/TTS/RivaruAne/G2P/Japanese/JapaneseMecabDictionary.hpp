#pragma once
// The compiled MeCab-format Japanese dictionary: "sys.dic" and "unk.dic" (double-array trie,
// word records, feature strings behind a 72-byte header), "char.bin" (character categories) and
// "matrix.bin" (connection costs). All numbers in the files are little-endian.
//
// The checks below look at sizes and header fields only, so that a truncated or mislabelled
// file is refused before anything reads past its end. Every refusal is
// RivaruAneError::modelNotLoaded carrying the message; file-system read errors pass unchanged.
// Safe to call from any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace vocastrand::frontend {

class JapaneseMecabDictionary {
 public:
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
};

}  // namespace vocastrand::frontend
