#pragma once
// Small text helpers shared by the rule-based Rivaru front ends (French, Spanish): phoneme strings
// as sequences of Unicode scalars, the two stress marks, and the pause marks before which a
// function word takes stress.

#include <string>
#include <string_view>

namespace vocastrand::frontend {

inline constexpr char32_t kPrimaryStress = U'ˈ';    // U+02C8
inline constexpr char32_t kSecondaryStress = U'ˌ';  // U+02CC

std::u32string toScalars(std::string_view text);
std::string toUtf8(std::u32string_view scalars);

inline bool isStressMark(char32_t c) { return c == kPrimaryStress || c == kSecondaryStress; }
std::u32string withoutStressMarks(std::u32string_view phonemes);
// Every primary mark turned into a secondary one.
std::string demotePrimaryStress(std::string_view phonemes);

// , . ! ? ; : — … ( ) « » " “ ”
bool isPauseMark(std::string_view text);

// Letters and the combining marks that belong to them (a word's characters).
bool isLetterOrMark(char32_t c);

std::string replaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace vocastrand::frontend
