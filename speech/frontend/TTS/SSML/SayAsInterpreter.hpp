#pragma once
// Turns a short written item into the English words a speech engine should say, by the SSML
// say-as kind: characters / spell-out, cardinal / number, ordinal, year, digits, date, time,
// telephone and fraction. Stateless and thread-safe; never fails: what a reading cannot take
// comes back unchanged (trimmed), except digits and telephone readings without any ASCII digit,
// which are empty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::frontend {

class SayAsInterpreter {
 public:
  static std::string interpret(std::string_view content, std::string_view interpretAs,
                               std::optional<std::string_view> format = std::nullopt);

  // The readings, each on the trimmed content.
  static std::string interpretCharacters(std::string_view text);
  static std::string interpretCardinal(std::string_view text);
  static std::string interpretOrdinal(std::string_view text);
  static std::string interpretYear(std::int64_t year);
  static std::string interpretDigits(std::string_view text);
  static std::string interpretDate(std::string_view text, std::optional<std::string_view> format);
  static std::string interpretTime(std::string_view text);
  static std::string interpretTelephone(std::string_view text);
  static std::string interpretFraction(std::string_view text);

  // first … nineteenth from the table, then the spelled cardinal with its ending rewritten.
  static std::string ordinalWord(std::int64_t number);
  static std::string addOrdinalSuffix(std::string spelled, std::int64_t number);

  // An optional "+" or "-" then ASCII digits and nothing else, within the signed 64-bit range.
  static std::optional<std::int64_t> parseInteger(std::string_view text);

 private:
  static std::vector<std::int64_t> extractDateComponents(std::string_view text);
  static std::string formatDate(const std::vector<std::int64_t>& components, std::string_view format);
  static std::string interpretDuration(std::string_view text);
  static std::string interpretClockTime(std::string_view text);
  static std::optional<std::string> parseFractionPart(std::string_view text);
  static std::string spellFraction(std::int64_t numerator, std::int64_t denominator);
  static std::string cardinalWords(std::int64_t number);
};

}  // namespace vocastrand::frontend
