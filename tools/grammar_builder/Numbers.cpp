/*
 * Turns digit strings into words with transducers built by listing values. enumerate_group asks a
 * group's reading function for the words of each non-zero value, and grouped_cardinal chains the
 * results from the most significant group down, with one alternative for each group a number can
 * start in. digit_by_digit works without groups and spells a string of any length.
 */
#include "tools/grammar_builder/Numbers.hpp"

namespace gb {

// Characters are not checked, so the caller must pass digits only. An empty string gives 0, and
// "007" gives 7.
long long value_of(const std::string& digits) {
  long long value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

namespace {

// value must fit in digits characters, or the unsigned subtraction wraps. enumerate_group keeps to
// this by stopping below limit.
std::string padded(long long value, int digits) {
  std::string s = std::to_string(value);
  return std::string(static_cast<size_t>(digits) - s.size(), '0') + s;
}

}  // namespace

GroupFsts enumerate_group(const DigitGroup& group, const std::string& joiner) {
  long long limit = 1;
  for (int i = 0; i < group.digits; ++i) limit *= 10;
  std::vector<std::pair<std::string, std::string>> leading, inner;
  for (long long n = 1; n < limit; ++n) {
    const std::string plain = std::to_string(n);
    leading.emplace_back(plain, group.reading(plain, true));
    const std::string full = padded(n, group.digits);
    // The joiner is part of the lower group's own output, so a group of zeros that is dropped
    // leaves no stray joiner behind.
    inner.emplace_back(full, joiner + group.reading(full, false));
  }
  return {group.digits, string_map(leading), string_map(inner)};
}

Fst grouped_cardinal(const std::vector<DigitGroup>& groups, const std::string& joiner, const std::string& zero_word,
                     const std::string& group_separator) {
  std::vector<GroupFsts> fsts;
  for (const DigitGroup& group : groups) fsts.push_back(enumerate_group(group, joiner));
  return grouped_cardinal(fsts, zero_word, group_separator);
}

Fst grouped_cardinal(const std::vector<GroupFsts>& groups, const std::string& zero_word, const std::string& group_separator) {
  const Fst separator = group_separator.empty() ? accept("") : del(chars(group_separator));
  std::vector<Fst> alternatives;
  if (!zero_word.empty()) alternatives.push_back(cross("0", zero_word));
  // A number whose leading group is group k: the leading reading, then every lower group padded.
  for (size_t k = 0; k < groups.size(); ++k) {
    std::vector<Fst> plain{groups[k].leading};
    std::vector<Fst> separated{groups[k].leading};
    for (size_t lower = k + 1; lower < groups.size(); ++lower) {
      // With groups of three, 2005 is the leading "2" and then the padded "005"; in 2000 the "000"
      // is read and writes nothing.
      const Fst group = unite({groups[lower].padded, del(std::string(static_cast<size_t>(groups[lower].digits), '0'))});
      plain.push_back(group);
      separated.push_back(separator);
      separated.push_back(group);
    }
    alternatives.push_back(optimize(concat(plain)));
    // The lowest group alone has no boundary, so its separated form would only repeat the plain
    // one.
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
