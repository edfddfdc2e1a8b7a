#include "tools/luxtts_bundle/ArpabetToIpa.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vocastrand::luxtts::bundle {

namespace {

struct VowelSymbols {
  const char* stressed;
  const char* unstressed;
};

const std::map<std::string, VowelSymbols, std::less<>>& vowels() {
  static const std::map<std::string, VowelSymbols, std::less<>> table = {
      {"AA", {"ɑː", "ɑː"}}, {"AE", {"æ", "æ"}},   {"AH", {"ʌ", "ə"}},   {"AO", {"ɔː", "ɔː"}}, {"AW", {"aʊ", "aʊ"}},
      {"AY", {"aɪ", "aɪ"}}, {"EH", {"ɛ", "ɛ"}},   {"ER", {"ɜː", "ɚ"}},  {"EY", {"eɪ", "eɪ"}}, {"IH", {"ɪ", "ɪ"}},
      {"IY", {"iː", "i"}},  {"OW", {"oʊ", "oʊ"}}, {"OY", {"ɔɪ", "ɔɪ"}}, {"UH", {"ʊ", "ʊ"}},   {"UW", {"uː", "uː"}},
  };
  return table;
}

const std::map<std::string, const char*, std::less<>>& consonants() {
  static const std::map<std::string, const char*, std::less<>> table = {
      {"B", "b"},  {"CH", "tʃ"}, {"D", "d"},  {"DH", "ð"}, {"F", "f"},  {"G", "ɡ"},  {"HH", "h"},  {"JH", "dʒ"},
      {"K", "k"},  {"L", "l"},   {"M", "m"},  {"N", "n"},  {"NG", "ŋ"}, {"P", "p"},  {"R", "ɹ"},   {"S", "s"},
      {"SH", "ʃ"}, {"T", "t"},   {"TH", "θ"}, {"V", "v"},  {"W", "w"},  {"Y", "j"},  {"Z", "z"},   {"ZH", "ʒ"},
  };
  return table;
}

bool endsWithPhones(const Phones& phones, std::initializer_list<std::string_view> tail) {
  if (phones.size() < tail.size()) return false;
  std::size_t at = phones.size() - tail.size();
  for (std::string_view phone : tail) {
    if (phones[at++] != phone) return false;
  }
  return true;
}

// The index of the stressed vowel, or none. Endings that pull the stress onto the syllable before
// them ("-tion", "-sion", "-ity", "-ic") are honoured; otherwise the first full vowel takes it, and
// a word of reduced vowels only stresses its first one unless it is a function word.
std::optional<std::size_t> stressedVowel(const Phones& phones, bool unstressedWord) {
  std::vector<std::size_t> vowelAt;
  for (std::size_t i = 0; i < phones.size(); ++i) {
    if (isVowel(phones[i])) vowelAt.push_back(i);
  }
  if (vowelAt.empty()) return std::nullopt;
  std::size_t pullingSyllables = 0;
  if (endsWithPhones(phones, {"SH", "AH", "N"}) || endsWithPhones(phones, {"ZH", "AH", "N"}) ||
      endsWithPhones(phones, {"IH", "K"})) {
    pullingSyllables = 1;
  } else if (endsWithPhones(phones, {"AH", "T", "IY"}) || endsWithPhones(phones, {"IH", "T", "IY"})) {
    pullingSyllables = 2;
  }
  if (pullingSyllables > 0 && vowelAt.size() > pullingSyllables) return vowelAt[vowelAt.size() - pullingSyllables - 1];
  // A word-final IY ("happy", "city") is unstressed in words of more than one syllable.
  const bool finalWeakIy = vowelAt.size() > 1 && phones.back() == "IY";
  for (std::size_t at : vowelAt) {
    if (!isReducedVowel(phones[at]) && !(finalWeakIy && at + 1 == phones.size())) return at;
  }
  if (unstressedWord) return std::nullopt;
  return vowelAt.front();
}

std::string render(const Phones& phones, std::optional<std::size_t> stressed) {
  std::string ipa;
  for (std::size_t i = 0; i < phones.size(); ++i) {
    const std::string& phone = phones[i];
    if (const auto vowel = vowels().find(phone); vowel != vowels().end()) {
      if (stressed == i) {
        ipa += "ˈ";
        ipa += vowel->second.stressed;
      } else {
        ipa += vowel->second.unstressed;
      }
      continue;
    }
    const auto consonant = consonants().find(phone);
    if (consonant == consonants().end()) throw std::invalid_argument("unknown ARPAbet phone " + phone);
    // American flap: T or D after a vowel (or a vowel and R, "party") and before an unstressed vowel.
    const bool afterVowel = i > 0 && (isVowel(phones[i - 1]) || (phones[i - 1] == "R" && i > 1 && isVowel(phones[i - 2])));
    const bool flapped = (phone == "T" || phone == "D") && afterVowel && i + 1 < phones.size() &&
                         isVowel(phones[i + 1]) && stressed != i + 1;
    ipa += flapped ? "ɾ" : consonant->second;
  }
  return ipa;
}

}  // namespace

bool isVowel(std::string_view phone) { return vowels().contains(phone); }

bool isReducedVowel(std::string_view phone) { return phone == "AH" || phone == "IH" || phone == "ER"; }

std::string toIpa(const Phones& phones, bool unstressedWord) {
  return render(phones, stressedVowel(phones, unstressedWord));
}

std::string toUnstressedIpa(const Phones& phones) { return render(phones, std::nullopt); }

std::vector<std::string> rowFields(const std::vector<Phones>& pronunciations, bool unstressedWord) {
  const Phones& usual = pronunciations.front();
  std::string mid = toIpa(usual, unstressedWord);
  std::string unstr;
  std::string vowelForm;
  const auto sameConsonants = [&usual](const Phones& other) {
    if (other.size() != usual.size()) return false;
    for (std::size_t i = 0; i < usual.size(); ++i) {
      if (isVowel(usual[i]) != isVowel(other[i]) || (!isVowel(usual[i]) && usual[i] != other[i])) return false;
    }
    return true;
  };
  const auto onlyReduced = [](const Phones& phones) {
    bool any = false;
    for (const auto& phone : phones) {
      if (isVowel(phone)) {
        if (!isReducedVowel(phone)) return false;
        any = true;
      }
    }
    return any;
  };
  for (std::size_t k = 1; k < pronunciations.size(); ++k) {
    const Phones& other = pronunciations[k];
    if (!sameConsonants(other)) continue;
    // "to" T UW / T AH: the reduced alternative is the unstressed form.
    // A schwa form is preferred over an IH one ("to" T AH over T IH).
    if (!onlyReduced(usual) && onlyReduced(other)) {
      const bool schwa = std::find(other.begin(), other.end(), "AH") != other.end();
      if (unstr.empty() || schwa) unstr = toUnstressedIpa(other);
    }
    // "the" DH AH / DH IY: before a vowel the full form.
    if (vowelForm.empty() && onlyReduced(usual) && !onlyReduced(other) && other.back() == "IY") {
      vowelForm = toUnstressedIpa(other);
    }
  }
  // A final T or D after a vowel flaps before a vowel in the next word ("what if").
  if (vowelForm.empty() && usual.size() >= 2 && (usual.back() == "T" || usual.back() == "D") &&
      isVowel(usual[usual.size() - 2])) {
    vowelForm = mid.substr(0, mid.size() - 1) + "ɾ";
  }
  std::vector<std::string> fields{mid, "", unstr, vowelForm};
  while (fields.size() > 1 && fields.back().empty()) fields.pop_back();
  return fields;
}

}  // namespace vocastrand::luxtts::bundle
