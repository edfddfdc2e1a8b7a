#pragma once
// ARPAbet pronunciations (the CMU pronouncing dictionary's phones, without stress digits) written in
// the IPA symbols of the LuxTTS token table: "ˈ" before the stressed vowel, "ɹ" for R, "ɾ" for a T
// or D flapped between a vowel and an unstressed vowel, reduced "ə" and "ɚ" for unstressed AH and ER.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::luxtts::bundle {

// The phones of one dictionary pronunciation, e.g. {"HH", "AH", "L", "OW"}.
using Phones = std::vector<std::string>;

// The IPA of a pronunciation. `unstressedWord` leaves a word with only reduced vowels without a
// stress mark (function words such as "the" and "of"). Throws std::invalid_argument naming an
// unknown phone.
std::string toIpa(const Phones& phones, bool unstressedWord = false);

// The same pronunciation with every vowel unstressed.
std::string toUnstressedIpa(const Phones& phones);

bool isVowel(std::string_view phone);
// AH, IH and ER: the vowels that are usually reduced.
bool isReducedVowel(std::string_view phone);

// The lexicon row for a word's pronunciations (first one is the usual one), as the TSV fields
// after the key: mid, final, unstr, vowel (trailing empty fields dropped).
std::vector<std::string> rowFields(const std::vector<Phones>& pronunciations, bool unstressedWord);

}  // namespace vocastrand::luxtts::bundle
