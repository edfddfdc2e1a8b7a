// English grammars: written numbers, money, measures, dates, times and electronic addresses into
// spoken words.
#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {
namespace {

const std::vector<std::string> kOnes = {"zero",    "one",     "two",       "three",    "four",
                                        "five",    "six",     "seven",     "eight",    "nine",
                                        "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const std::vector<std::string> kTens = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

// 1..999 in words.
std::string words(long long n) {
  std::string out;
  if (n >= 100) {
    out = kOnes[static_cast<size_t>(n / 100)] + " hundred";
    n %= 100;
    if (n == 0) return out;
    out += " ";
  }
  if (n < 20) return out + kOnes[static_cast<size_t>(n)];
  out += kTens[static_cast<size_t>(n / 10)];
  if (n % 10) out += " " + kOnes[static_cast<size_t>(n % 10)];
  return out;
}

DigitGroup scale(const std::string& name) {
  return {3, [name](const std::string& digits, bool) {
            return words(value_of(digits)) + (name.empty() ? "" : " " + name);
          }};
}

// Digit strings (with or without thousands commas) to words, up to 15 digits.
Fst cardinal_words() {
  static const Fst fst = grouped_cardinal(
      {scale("trillion"), scale("billion"), scale("million"), scale("thousand"), scale("")}, " ", "zero", ",");
  return fst;
}

Fst cardinal_token() {
  const Fst minus = unite({del("-"), del("\xE2\x88\x92")});
  const Fst body = concat({opt(concat({minus, insert("negative: \"true\" ")})), tag_field("integer", cardinal_words())});
  return weighted(tag_token(tag_block("cardinal", body)), kClassWeight);
}

Fst cardinal_reader() {
  const Fst negative = concat({vfield("negative", del("true")), insert("minus ")});
  return vtoken(vblock("cardinal", concat({opt(negative), vfield("integer", vcopy())})));
}

// Money: a currency sign before an amount.
Fst money_token() {
  struct Currency {
    std::string sign, major, majors, minor, minors;
  };
  const std::vector<Currency> currencies = {
      {"$", "dollar", "dollars", "cent", "cents"},
      {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
      {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
  };
  std::vector<std::pair<std::string, std::string>> singular, plural;
  for (const Currency& c : currencies) {
    singular.emplace_back(c.sign, "currency_maj: \"" + c.major + "\" ");
    plural.emplace_back(c.sign, "currency_maj: \"" + c.majors + "\" ");
  }
  const Fst many = compose(difference(input_side(cardinal_words()), accept("1")), cardinal_words());
  const Fst whole = unite({
      concat({string_map(singular), tag_field("integer_part", cross("1", "one"))}),
      concat({string_map(plural), tag_field("integer_part", many)}),
  });
  return weighted(tag_token(tag_block("money", whole)), kClassWeight);
}
Fst money_reader() {
  return vtoken(vblock("money", concat({vfield("integer_part", vcopy()), insert(" "), vfield("currency_maj", vcopy())})));
}

}  // namespace

LanguageGrammars build_en() {
  LanguageGrammars g;
  const Fst classes = unite({cardinal_token(), money_token()});
  g.classify = space_separated_classify(classes);
  g.verbalize = verbalizer(unite({cardinal_reader(), money_reader()}));
  g.post = optimize(star(any_char()));
  return g;
}

}  // namespace gb
