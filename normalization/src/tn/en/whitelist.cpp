/*
 * Looks up the trimmed text as a whole in a fixed table of abbreviations and, when it is not
 * there, tries to join it as dotted initials. The lookup is case-sensitive, so "Dr." is found and
 * "DR." is not; initials accept ASCII capitals only.
 */
#include "normalization/src/tn/en/whitelist.hpp"

#include <string>
#include <unordered_map>

#include "normalization/src/tn/en/text.hpp"

namespace tn::en::whitelist {

namespace {

const std::unordered_map<std::string_view, std::string_view>& table() {
  // Built once, on first use. Keys and values view string literals, which live as long as the
  // program, so the views stay valid.
  static const std::unordered_map<std::string_view, std::string_view> kWhitelist = {
      {"Dr.", "doctor"},       {"Dr", "doctor"},          {"Mrs.", "misses"},
      {"Mrs", "misses"},       {"Mr.", "mister"},         {"Mr", "mister"},
      {"Ms.", "miss"},         {"Ms", "miss"},            {"St.", "saint"},
      {"St", "saint"},         {"Prof.", "professor"},    {"Jr.", "junior"},
      {"Sr.", "senior"},       {"Gen.", "general"},       {"Gov.", "governor"},
      {"Sgt.", "sergeant"},    {"Capt.", "captain"},      {"Lt.", "lieutenant"},
      {"Rev.", "reverend"},    {"e.g.", "for example"},   {"401(k)", "four oh one k"},
      {"i.e.", "that is"},     {"etc.", "et cetera"},     {"vs.", "versus"},
      {"vs", "versus"},        {"ft.", "feet"},           {"in.", "inches"},
      {"oz.", "ounces"},       {"lb.", "pounds"},         {"lbs.", "pounds"},
      {"Ave.", "avenue"},      {"Blvd.", "boulevard"},    {"Dept.", "department"},
      {"Inc.", "incorporated"}, {"Corp.", "corporation"}, {"Ltd.", "limited"},
      {"Co.", "company"},      {"No.", "number"},         {"approx.", "approximately"},
      {"tv", "TV"},            {"ssn", "SSN"},
  };
  return kWhitelist;
}

}  // namespace

std::optional<std::string> merge_initials(std::string_view s) {
  if (s.find('.') == std::string_view::npos) return std::nullopt;
  std::string letters;
  std::size_t pieces = 0;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is closed even without a
  // trailing dot: "U.S" gives "US".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.' && s[i] != ' ') continue;
    const std::string_view piece = s.substr(start, i - start);
    start = i + 1;
    // Two separators in a row, as in "U. S.", leave an empty piece between them, which is skipped.
    if (piece.empty()) continue;
    if (piece.size() != 1 || !text::isAsciiUpper(piece.front())) return std::nullopt;
    letters.push_back(piece.front());
    ++pieces;
  }
  // A single initial such as "A." is refused.
  if (pieces < 2) return std::nullopt;
  return letters;
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty()) return std::nullopt;
  const auto& words = table();
  if (const auto hit = words.find(s); hit != words.end()) return std::string(hit->second);
  return merge_initials(s);
}

}  // namespace tn::en::whitelist
