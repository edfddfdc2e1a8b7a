#pragma once
// Text steps both Chatterbox tokenizers share: the pieces of their punctuation normalisation and
// the reading of integer ids from their JSON files. Internal to the Chatterbox library.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vocastrand::tts::chatterbox::ChatterboxTextSteps {

// What both punctuation normalisations make of an empty text.
inline constexpr std::string_view emptyTextSentence = "You need to add some text for me to talk.";

// The text with its first character (grapheme) upper-cased when it is a lowercase letter.
std::string capitalizedFirstLetter(std::string text);

// Split at white-space characters, empty pieces dropped, joined with single spaces.
std::string collapsedWhiteSpace(std::string_view text);

// Replaces every literal occurrence, left to right, never rescanning a replacement.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

// True when the last character (grapheme) is one of `enders`.
bool endsWithAnyOf(std::string_view text, std::initializer_list<std::string_view> enders);

// A JSON integer that fits 64 bits (floating-point numbers and text are not integers).
bool integerOf(const nlohmann::json& value, std::int64_t& out);

}  // namespace vocastrand::tts::chatterbox::ChatterboxTextSteps
