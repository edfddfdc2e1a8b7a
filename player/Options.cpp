#include "player/Options.hpp"

#include <charconv>
#include <cmath>

namespace corvane::player {

namespace {

// from_chars takes a leading minus but not a plus; a single plus before a digit or dot is fine.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<float> parseFloat(std::string_view text) {
  text = withoutPlus(text);
  if (text.empty()) return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = withoutPlus(text);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Options parseArguments(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::string* next = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
    if (argument == "--volume") {
      options.volume = next ? parseFloat(*next).value_or(1.0f) : 1.0f;
      ++i;
    } else if (argument == "--speed") {
      options.speed = next ? parseFloat(*next).value_or(1.0f) : 1.0f;
      ++i;
    } else if (argument == "--at") {
      options.at = next ? parseInteger(*next).value_or(0) : 0;
      ++i;
    } else if (argument == "--pos") {
      options.posFile = next ? std::optional<std::string>(*next) : std::nullopt;
      ++i;
    } else {
      options.path = argument;
    }
  }
  return options;
}

}  // namespace corvane::player
