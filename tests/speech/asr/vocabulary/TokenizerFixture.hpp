#pragma once
// A tiny CTC "tokenizer.json" for the vocabulary tests: single letters a, b, c, the word-boundary
// mark and its merges with each letter, and "▁ab" as one piece.
//   ids: 0 "<unk>", 1 "▁", 2 "a", 3 "b", 4 "c", 5 "▁a", 6 "▁b", 7 "▁c", 8 "▁ab"; blank 9.
// So "ab" encodes as [8] with the boundary and [2, 3] without; "c" as [7] and [4].
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vocabularytests {

inline constexpr std::int64_t fixtureBlankId = 9;

inline void writeTokenizerJson(const std::filesystem::path& folder) {
  const std::string mark = "\u2581";
  const nlohmann::json vocab = {{"<unk>", 0}, {mark, 1},       {"a", 2},         {"b", 3},        {"c", 4},
                                {mark + "a", 5}, {mark + "b", 6}, {mark + "c", 7}, {mark + "ab", 8}};
  const nlohmann::json root = {
      {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {mark + " a", mark + " b", mark + " c", mark + "a b"}}}}};
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "tokenizer.json") << root.dump();
}

// A letter tokenizer for whole words: ids 0 "<unk>", 1 "▁", 2 + i the letter 'a' + i, 28 + i "▁"
// followed by that letter; blank 54. So "kube" encodes as [38, 22, 3, 6] with the boundary.
inline constexpr std::int64_t letterBlankId = 54;
inline void writeLetterTokenizerJson(const std::filesystem::path& folder) {
  const std::string mark = "\u2581";
  nlohmann::json vocab = {{"<unk>", 0}, {mark, 1}};
  nlohmann::json merges = nlohmann::json::array();
  for (int i = 0; i < 26; ++i) {
    const std::string letter(1, static_cast<char>('a' + i));
    vocab[letter] = 2 + i;
    vocab[mark + letter] = 28 + i;
    merges.push_back(mark + " " + letter);
  }
  const nlohmann::json root = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "tokenizer.json") << root.dump();
}

}  // namespace vocabularytests
