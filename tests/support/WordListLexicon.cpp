#include "tests/support/WordListLexicon.hpp"

#include <array>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

constexpr std::array<const char*, 26> letterSymbols{"æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "ʤ", "k", "l", "m",
                                                    "n", "ɑ", "p", "q", "ɹ", "s", "t", "ʌ", "v", "w", "χ", "j", "z"};
constexpr const char* otherLetterSymbol = "ə";

// The symbols of one word, in order: ASCII letters through the table, apostrophes and other
// ASCII marks nothing, every other character (one UTF-8 sequence) the neutral vowel.
std::vector<std::string> symbolsOf(std::string_view word) {
  std::vector<std::string> symbols;
  for (std::size_t i = 0; i < word.size();) {
    const auto byte = static_cast<unsigned char>(word[i]);
    if (byte < 0x80) {
      const char lower = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      if (lower >= 'a' && lower <= 'z') symbols.emplace_back(letterSymbols[static_cast<std::size_t>(lower - 'a')]);
      ++i;
      continue;
    }
    symbols.emplace_back(otherLetterSymbol);
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    i += length;
  }
  return symbols;
}

// Words that may hold capitals (any ASCII capital, or any non-ASCII letter, which this fixture
// does not case-fold) belong to the case-sensitive table.
bool caseSensitiveWord(std::string_view word) {
  for (char c : word) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::string WordListLexicon::phonemesOf(std::string_view word) {
  std::string text;
  for (const std::string& symbol : symbolsOf(word)) text += symbol;
  return text;
}

WordListLexicon buildWordListLexicon(const std::filesystem::path& list) {
  std::ifstream stream(list);
  if (!stream) throw std::runtime_error("cannot read the word list " + list.string() + " (install wamerican)");
  WordListLexicon lexicon;
  nlohmann::json lower = nlohmann::json::object();
  nlohmann::json caseSensitive = nlohmann::json::object();
  for (std::string word; std::getline(stream, word);) {
    if (word.empty()) continue;
    (caseSensitiveWord(word) ? caseSensitive : lower)[word] = symbolsOf(word);
    lexicon.words.push_back(word);
  }
  for (const char* symbol : letterSymbols) lexicon.symbols.insert(symbol);
  lexicon.symbols.insert(otherLetterSymbol);
  lexicon.json = nlohmann::json{{"lower", lower}, {"caseSensitive", caseSensitive}}.dump();
  return lexicon;
}

}  // namespace testsupport
