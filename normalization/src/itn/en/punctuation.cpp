#include "normalization/src/itn/en/punctuation.hpp"

#include <array>
#include <utility>

#include "normalization/src/itn/en/text.hpp"

namespace itn::en::punctuation {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kPunctuation = {{
    {"exclamation point", "!"}, {"exclamation mark", "!"},  {"question mark", "?"},    {"open parenthesis", "("},
    {"close parenthesis", ")"}, {"left parenthesis", "("},  {"right parenthesis", ")"}, {"open bracket", "["},
    {"close bracket", "]"},     {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
    {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},       {"double quote", "\""},
    {"single quote", "'"},      {"forward slash", "/"},     {"back slash", "\\"},       {"period", "."},
    {"dot", "."},               {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
    {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},        {"ampersand", "&"},
    {"asterisk", "*"},          {"at sign", "@"},           {"hash", "#"},              {"percent", "%"},
    {"plus", "+"},              {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
    {"pipe", "|"},              {"slash", "/"},
}};

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  const std::string name = text::lower(text::trim(input));
  for (const auto& [spoken, symbol] : kPunctuation) {
    if (name == spoken) return std::string(symbol);
  }
  return std::nullopt;
}

}  // namespace itn::en::punctuation
