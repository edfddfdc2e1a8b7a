#include "tools/grammar_builder/Numbers.hpp"

namespace gb {

long long value_of(const std::string& digits) {
  long long value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

namespace {

std::string padded(long long value, int digits) {
  std::string s = std::to_string(value);
  return std::string(static_cast<size_t>(digits) - s.size(), '0') + s;
}

// The leading-group and padded-group maps of one group.
struct GroupMaps {
  Fst leading;
  Fst padded;  // non-zero groups
  Fst zero;    // the all-zero group, read and dropped
};

GroupMaps group_maps(const DigitGroup& group, const std::string& joiner) {
  long long limit = 1;
  for (int i = 0; i < group.digits; ++i) limit *= 10;
  std::vector<std::pair<std::string, std::string>> leading, inner;
  for (long long n = 1; n < limit; ++n) {
    const std::string plain = std::to_string(n);
    leading.emplace_back(plain, group.reading(plain, true));
    const std::string full = padded(n, group.digits);
    inner.emplace_back(full, joiner + group.reading(full, false));
  }
  return {string_map(leading), string_map(inner), del(std::string(static_cast<size_t>(group.digits), '0'))};
}

}  // namespace

Fst grouped_cardinal(const std::vector<DigitGroup>& groups, const std::string& joiner, const std::string& zero_word,
                     const std::string& group_separator) {
  std::vector<GroupMaps> maps;
  for (const DigitGroup& group : groups) maps.push_back(group_maps(group, joiner));
  const Fst separator = group_separator.empty() ? accept("") : del(chars(group_separator));

  std::vector<Fst> alternatives;
  if (!zero_word.empty()) alternatives.push_back(cross("0", zero_word));
  // A number whose leading group is group k: the leading map, then every lower group padded.
  for (size_t k = 0; k < groups.size(); ++k) {
    std::vector<Fst> plain{maps[k].leading};
    std::vector<Fst> separated{maps[k].leading};
    for (size_t lower = k + 1; lower < groups.size(); ++lower) {
      const Fst group = unite({maps[lower].padded, maps[lower].zero});
      plain.push_back(group);
      separated.push_back(separator);
      separated.push_back(group);
    }
    alternatives.push_back(optimize(concat(plain)));
    if (!group_separator.empty() && k + 1 < groups.size()) alternatives.push_back(optimize(concat(separated)));
  }
  return optimize(unite(alternatives));
}

Fst digit_by_digit(const std::vector<std::string>& digit_words, const std::string& joiner) {
  std::vector<std::pair<std::string, std::string>> first, rest;
  for (int d = 0; d < 10; ++d) {
    first.emplace_back(std::string(1, static_cast<char>('0' + d)), digit_words[static_cast<size_t>(d)]);
    rest.emplace_back(std::string(1, static_cast<char>('0' + d)), joiner + digit_words[static_cast<size_t>(d)]);
  }
  return optimize(concat({string_map(first), star(string_map(rest))}));
}

}  // namespace gb
