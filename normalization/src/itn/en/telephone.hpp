// Spoken telephone numbers and digit strings: "five five five one two three four" -> "555-1234",
// "plus forty four two zero seven ..." -> "+44 207-...", "one nine two dot one six eight dot one
// dot one" -> "192.168.1.1", "ssn one two three ..." -> "ssn is 123-45-6789", "r t x three zero
// eight zero" -> "RTX 3080".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace itn::en::telephone {

std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view letters);

// Spoken digits ("double five", "twenty three") to a digit string; nothing when none was read.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);

// A lower-case spoken telephone number, with an optional "plus" country code, in its layout.
std::optional<std::string> parse_phone_number(std::string_view text);

std::optional<std::string> parse(std::string_view text);

// A telephone number inside a sentence: seven to fifteen digits said one by one ("double" and
// "triple" allowed), or "plus" and a country code before them. Nothing for any other span.
std::optional<std::string> parse_span(std::string_view span);

}  // namespace itn::en::telephone
