/*
 * Gives the words of an English text a lexical class by lookup, spelling and neighbours.
 * setString() cuts the text into words and punctuation, looks up the classes a word may have,
 * falls back on its ending when the lexicon lacks it, and lets the words on both sides settle the
 * rest. The outcome is kept in tokens_ as byte ranges in text order, which lexicalClass()
 * searches, so setString() has to run first. The word tables are built once and shared read-only
 * between taggers.
 */
#include "platform/nlp/LexicalTagger.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace platform::nlp {

namespace {

using Classes = std::vector<LexicalClass>;
using LC = LexicalClass;

// Words and their classes, the most usual first.
const std::unordered_map<std::string_view, Classes>& lexicon() {
  static const std::unordered_map<std::string_view, Classes> words = [] {
    std::unordered_map<std::string_view, Classes> w;
    // The keys are views of string literals, which live as long as the program. emplace() keeps
    // the first entry for a word, so a word with two classes needs both in one list; repeating it
    // in a later list changes nothing.
    const auto add = [&w](std::initializer_list<std::string_view> list, Classes classes) {
      for (const std::string_view word : list) w.emplace(word, classes);
    };
    add({"the", "a", "an", "this", "that", "these", "those", "my", "your", "his", "her", "its", "our", "their",
         "each", "every", "some", "any", "no", "another", "either", "neither", "all", "both"},
        {LC::Determiner});
    add({"i", "you", "he", "she", "it", "we", "they", "me", "him", "us", "them", "myself", "yourself", "itself",
         "ourselves", "themselves", "who", "whom", "what", "which", "someone", "something", "anyone", "anything",
         "everyone", "everything", "nobody", "nothing", "mine", "yours", "hers", "ours", "theirs"},
        {LC::Pronoun});
    add({"of", "in", "on", "at", "by", "for", "with", "from", "into", "onto", "about", "over", "under", "after",
         "before", "between", "through", "during", "without", "within", "against", "among", "across", "behind",
         "beyond", "near", "since", "until", "upon", "via", "per", "like", "minus", "times"},
        {LC::Preposition});
    // The context rules for words with several classes pick just Noun or Verb, so "to" stays a
    // Particle, as do the words of the next list.
    add({"to"}, {LC::Particle, LC::Preposition});
    add({"up", "off", "out", "down", "away", "back"}, {LC::Particle, LC::Adverb});
    add({"and", "or", "but", "nor", "so", "yet", "if", "because", "while", "than", "although", "though", "unless",
         "whether"},
        {LC::Conjunction});
    add({"is", "are", "was", "were", "be", "been", "being", "am", "do", "does", "did", "have", "has", "had", "will",
         "would", "can", "could", "should", "may", "might", "must", "shall", "go", "goes", "went", "make", "made",
         "take", "took", "put", "get", "got", "see", "saw", "say", "said", "use", "used", "add", "type", "write",
         "wrote", "insert", "press", "draw", "hit", "ran", "run", "come", "came", "give", "gave", "know", "knew",
         "think", "thought", "want", "need", "let", "keep", "kept"},
        {LC::Verb});
    add({"oh", "hey", "hello", "hi", "wow", "yes", "ok", "okay", "please", "thanks", "well"}, {LC::Interjection});
    add({"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
         "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty",
         "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million", "billion",
         "trillion"},
        {LC::Number});
    add({"not", "very", "too", "also", "just", "only", "now", "then", "here", "there", "again", "always", "never",
         "often", "soon", "still", "already", "even", "quite", "rather", "almost"},
        {LC::Adverb});
    add({"good", "bad", "new", "old", "long", "short", "big", "small", "great", "little", "high", "low", "right",
         "left", "last", "next", "first", "other", "same", "different", "full", "empty", "free"},
        {LC::Adjective});
    // The words a spoken-to-written normalizer could read as symbols.
    add({"period", "colon", "percent", "sentence", "word", "symbol", "comma"}, {LC::Noun});
    add({"dash", "dot", "slash", "pipe", "hash", "mark", "point", "sign", "space", "line", "end", "time"},
        {LC::Noun, LC::Verb});
    // Reads as a joiner unless a determiner or adjective comes before it: "the plus" gives Noun.
    // The Adjective entry steers a following word that can be a Noun towards that class.
    add({"plus"}, {LC::Conjunction, LC::Noun, LC::Adjective});
    return w;
  }();
  return words;
}

// Spoken symbol names that stand between two numbers or inside an address as joiners.
bool isJoinerName(std::string_view word) {
  static const std::unordered_set<std::string_view> names = {"dot", "dash", "slash", "colon", "plus", "point",
                                                              "hash", "pipe", "period", "percent"};
  return names.count(word) > 0;
}

bool isTopLevelDomain(std::string_view word) {
  static const std::unordered_set<std::string_view> domains = {"com", "org", "net", "edu", "gov", "io",
                                                               "co",  "uk",  "de",  "dev", "app", "ai"};
  return domains.count(word) > 0;
}

// Asks for at least two bytes before the suffix, to spare short words: "shed" (4 > 3) ends in
// "ed", while "red" (3 > 3 fails) does not.
bool endsWith(std::string_view word, std::string_view suffix) {
  return word.size() > suffix.size() + 1 && word.substr(word.size() - suffix.size()) == suffix;
}

// Suffix rules for words outside the lexicon.
LexicalClass classBySuffix(std::string_view word) {
  if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return LC::Number;
  if (endsWith(word, "ly")) return LC::Adverb;
  for (const std::string_view suffix : {"ing", "ed", "ize", "ise", "ify", "ate"}) {
    if (endsWith(word, suffix)) return LC::Verb;
  }
  for (const std::string_view suffix : {"ous", "ful", "ive", "able", "ible", "al", "ic", "less", "ish", "ary", "est"}) {
    if (endsWith(word, suffix)) return LC::Adjective;
  }
  return LC::Noun;
}

// Bytes from 0x80 up count as word bytes, so a UTF-8 character is not split between tokens;
// non-ASCII punctuation therefore joins the word beside it. The apostrophe keeps "don't" in one
// piece.
bool isWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || b >= 0x80;
}

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string lowerAscii(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has(const Classes& classes, LexicalClass c) { return std::find(classes.begin(), classes.end(), c) != classes.end(); }

}  // namespace

std::string_view name(LexicalClass lexicalClass) {
  // Indexed by the enumerator's value, so the order must match LexicalClass; a new class needs its
  // name at the same position and a larger array size.
  static constexpr std::array<std::string_view, 13> kNames = {
      "Noun",        "Verb",   "Adjective",   "Adverb",       "Pronoun",     "Determiner", "Particle",
      "Preposition", "Number", "Conjunction", "Interjection", "Punctuation", "OtherWord"};
  return kNames[static_cast<std::size_t>(lexicalClass)];
}

// Splits the whole text before classifying, because a word's class depends on the word after it
// and on whether an address occurs later. The tokens keep offsets, not views, so the text may go
// away after the call.
void EnglishLexicalTagger::setString(std::string_view text) {
  tokens_.clear();
  struct Raw {
    std::size_t begin;
    std::size_t end;
    std::string word;  // lower case; empty for punctuation
  };
  std::vector<Raw> raw;
  for (std::size_t i = 0; i < text.size();) {
    if (isSpaceByte(text[i])) {
      ++i;
    } else if (isWordByte(text[i])) {
      std::size_t end = i;
      while (end < text.size() && isWordByte(text[end])) ++end;
      raw.push_back({i, end, lowerAscii(text.substr(i, end - i))});
      i = end;
    } else {
      raw.push_back({i, i + 1, {}});
      ++i;
    }
  }
  // Past the last token the list is empty, so a missing neighbour matches no rule; for a real
  // token it holds at least one class, which own.front() below relies on.
  const auto candidates = [&](std::size_t k) -> Classes {
    if (k >= raw.size()) return {};
    if (raw[k].word.empty()) return {LC::Punctuation};
    const auto found = lexicon().find(raw[k].word);
    if (found != lexicon().end()) return found->second;
    return {classBySuffix(raw[k].word)};
  };
  // A text that names an address ("... dot com") uses "dot" and "dash" as joiners throughout.
  bool namesAddress = false;
  for (std::size_t k = 0; k + 1 < raw.size(); ++k) {
    namesAddress = namesAddress || (raw[k].word == "dot" && isTopLevelDomain(raw[k + 1].word));
  }
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const Classes own = candidates(k);
    LexicalClass chosen = own.front();
    // Neighbours are judged by their possible classes, not by the class chosen for them, so one
    // decision does not influence the next.
    const Classes before = k > 0 ? candidates(k - 1) : Classes{};
    const Classes after = candidates(k + 1);
    const std::string& word = raw[k].word;
    const std::string previous = k > 0 ? raw[k - 1].word : std::string();
    const std::string next = k + 1 < raw.size() ? raw[k + 1].word : std::string();
    // Tested before the general rules, which would leave "dot" in "one dot two" a Noun. In "foo
    // dash bar dot com" the address makes "dash" a joiner; in "my dash site dot com" it follows a
    // determiner and becomes a Noun.
    if (isJoinerName(word) && word != "percent" && ((has(before, LC::Number) && has(after, LC::Number)) || isTopLevelDomain(next) ||
                               next == "slash" || previous == "colon" ||
                               (namesAddress && (word == "dot" || word == "dash") && !has(before, LC::Determiner)))) {
      // "one dot two", "example dot com", "colon slash slash": a joiner, not a thing named.
      chosen = LC::Conjunction;
    } else if (word == "percent" && has(before, LC::Number)) {
      // "twenty five percent": part of the quantity.
      chosen = LC::Number;
    } else if (own.size() > 1) {
      // After a determiner or adjective a word is a thing named: "the dash" gives Noun. Otherwise
      // "to dash", "will dash" and "we dash" give Verb. A word without the wanted class keeps its
      // first one, and punctuation between the two words blocks the rule.
      if (has(before, LC::Determiner) || has(before, LC::Adjective)) {
        if (has(own, LC::Noun)) chosen = LC::Noun;
      } else if (previous == "to" || (has(before, LC::Verb) && (previous == "will" || previous == "would" ||
                                                                 previous == "can" || previous == "could" ||
                                                                 previous == "should" || previous == "must" ||
                                                                 previous == "may" || previous == "might" ||
                                                                 previous == "do" || previous == "did")) ||
                 has(before, LC::Pronoun)) {
        if (has(own, LC::Verb)) chosen = LC::Verb;
      }
    }
    tokens_.push_back({raw[k].begin, raw[k].end, chosen});
  }
}

// Ranges are half open and ascending, so the search can stop at the first token that starts past
// the offset. With "the dash" as 0 to 3 and 4 to 8, offset 3 is the blank: the second token starts
// at 4 and nothing is returned.
std::optional<LexicalClass> EnglishLexicalTagger::lexicalClass(std::size_t byteOffset) const {
  for (const Token& token : tokens_) {
    if (byteOffset >= token.begin && byteOffset < token.end) return token.lexicalClass;
    if (token.begin > byteOffset) break;
  }
  return std::nullopt;
}

}  // namespace platform::nlp
