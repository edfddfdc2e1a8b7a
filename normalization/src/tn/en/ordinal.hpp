// Ordinal words and the written-ordinal class ("21st" -> "twenty first").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tn::en::ordinal {

// Cardinal words and their ordinal forms.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kOrdinalWords = {{
    {"one", "first"},         {"two", "second"},          {"three", "third"},
    {"four", "fourth"},       {"five", "fifth"},          {"six", "sixth"},
    {"seven", "seventh"},     {"eight", "eighth"},        {"nine", "ninth"},
    {"ten", "tenth"},         {"eleven", "eleventh"},     {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"},
    {"sixteen", "sixteenth"}, {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"},
    {"nineteen", "nineteenth"}, {"twenty", "twentieth"},  {"thirty", "thirtieth"},
    {"forty", "fortieth"},    {"fifty", "fiftieth"},      {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"},   {"ninety", "ninetieth"},
    {"hundred", "hundredth"}, {"thousand", "thousandth"}, {"million", "millionth"},
    {"billion", "billionth"}, {"trillion", "trillionth"},
}};

// Turns the last word of cardinal words into its ordinal ("twenty one" -> "twenty first");
// words outside the table take "th" ("zero" -> "zeroth").
std::string cardinal_to_ordinal(std::string_view words);

std::string number_to_ordinal_words(std::int64_t n);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::ordinal
