// French grammars: cardinals (vingt et un, quatre-vingts, deux cents, mille, un million / deux
// millions, une for feminine nouns), ordinals, decimals and fractions.
#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {
namespace {

// Turns written French numbers into spoken words, first as tagged tokens and then as plain text.
// The spelling rules live in string functions for 1 to 999, which feed the grouped cardinals, the
// ordinal table and, through the ordinals, the fraction denominators. A change to a cardinal word
// therefore carries over into those classes too. Each token function and its reader must agree on
// class and field names, and build_fr() unites the two sets.
const std::vector<std::string> kUnits = {"zéro", "un",     "deux",     "trois",    "quatre",   "cinq",     "six",
                                         "sept", "huit",   "neuf",     "dix",      "onze",     "douze",    "treize",
                                         "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
// Stops at soixante because 70 to 99 are built on sixty and on quatre-vingt.
const std::vector<std::string> kTens = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};
const std::vector<std::string> kDigits(kUnits.begin(), kUnits.begin() + 10);

// 1..99.
std::string below_hundred(int n) {
  if (n < 20) return kUnits[static_cast<size_t>(n)];
  if (n < 70) {
    const std::string tens = kTens[static_cast<size_t>(n / 10)];
    if (n % 10 == 0) return tens;
    // In the twenties to sixties a final one is joined by et without hyphens, the other digits by
    // a hyphen: vingt et un, vingt-deux.
    return tens + (n % 10 == 1 ? " et un" : "-" + kUnits[static_cast<size_t>(n % 10)]);
  }
  // The seventies count on from sixty with the words for 10 to 19: 75 takes kUnits[15] and gives
  // soixante-quinze.
  if (n < 80) return n == 71 ? "soixante et onze" : "soixante-" + kUnits[static_cast<size_t>(n - 60)];
  if (n == 80) return "quatre-vingts";
  // The remainder runs from 1 to 19, so 95 takes kUnits[15] and gives quatre-vingt-quinze. Unlike
  // 21 or 71, 81 has no et.
  return "quatre-vingt-" + kUnits[static_cast<size_t>(n - 80)];
}

// 1..999. Before "mille" quatre-vingts and deux cents lose their s.
std::string words(int n, bool before_mille = false) {
  std::string out;
  const int hundreds = n / 100, rest = n % 100;
  if (hundreds > 0) {
    out = hundreds == 1 ? "cent" : kUnits[static_cast<size_t>(hundreds)] + " cent";
    // The plural s appears when nothing follows the hundreds: deux cents, but deux cent un.
    if (hundreds > 1 && rest == 0 && !before_mille) out += "s";
    if (rest == 0) return out;
    out += " ";
  }
  std::string tail = below_hundred(rest);
  // Compares the whole tail, so 80 and 280 lose the s before mille while 81, which has none, is
  // left as it is.
  if (before_mille && tail == "quatre-vingts") tail = "quatre-vingt";
  return out + tail;
}

std::string feminine(std::string w) {
  if (w == "un") return "une";
  // The space or hyphen before un marks it as a separate final word: vingt et un becomes vingt et
  // une, and quatre-vingt-un becomes quatre-vingt-une.
  if (w.size() > 3 && w.compare(w.size() - 3, 3, " un") == 0) return w + "e";
  if (w.size() > 3 && w.compare(w.size() - 3, 3, "-un") == 0) return w + "e";
  return w;
}

Fst cardinal(bool feminine_form) {
  const auto scale = [](const std::string& one, const std::string& many) {
    // Both names are captured by value because the returned group outlives the parameters of
    // scale. Here words() keeps its plural s, since million and milliard are nouns: quatre-vingts
    // millions.
    return DigitGroup{3, [one, many](const std::string& d, bool) {
                        const int n = static_cast<int>(value_of(d));
                        return n == 1 ? one : words(n) + " " + many;
                      }};
  };
  // Mille never takes un before it nor an s, and the true argument also drops the s in front of
  // it: 80 000 is quatre-vingt mille.
  const DigitGroup thousands{3, [](const std::string& d, bool) {
                               const int n = static_cast<int>(value_of(d));
                               return n == 1 ? std::string("mille") : words(n, true) + " mille";
                             }};
  const DigitGroup units{3, [feminine_form](const std::string& d, bool) {
                           const std::string w = words(static_cast<int>(value_of(d)));
                           return feminine_form ? feminine(w) : w;
                         }};
  return grouped_cardinal({scale("un milliard", "milliards"), scale("un million", "millions"), thousands, units}, " ", "zéro",
                          " \xC2\xA0\xE2\x80\xAF.");
}

const Fst& plain_cardinal() {
  static const Fst fst = cardinal(false);
  return fst;
}

Fst cardinal_token() { return class_token("cardinal", concat({opt(negative_field()), tag_field("integer", plain_cardinal())})); }
Fst cardinal_reader() { return vtoken(vblock("cardinal", concat({negative_reader("moins "), vfield("integer", vcopy())}))); }

Fst decimal_token() {
  return class_token("decimal", concat({opt(negative_field()), tag_field("integer_part", plain_cardinal()), del(","),
                                        tag_field("fractional_part", spelled_digits(kDigits, " "))}));
}
Fst decimal_reader() {
  return vtoken(vblock("decimal", concat({negative_reader("moins "), vfield("integer_part", vcopy()), insert(" virgule "),
                                           vfield("fractional_part", vcopy())})));
}

// The ordinal of cardinal words: the last word takes -ième (vingt et unième, quatre-vingtième, centième).
std::string ordinal_of(const std::string& cardinal) {
  // Splits off the last word at a space or hyphen, as it alone changes. The input must end in a
  // word, because back() below needs a non-empty string.
  const size_t cut = cardinal.find_last_of(" -");
  const std::string head = cut == std::string::npos ? "" : cardinal.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? cardinal : cardinal.substr(cut + 1);
  if (last == "un") return head + "unième";
  if (last == "cinq") return head + "cinquième";
  if (last == "neuf") return head + "neuvième";
  // Limited to these two plurals so that trois keeps its s. With quatre-vingts the last word
  // becomes vingt, giving quatre-vingtième.
  if (last.back() == 's' && (last == "vingts" || last == "cents")) last.pop_back();
  if (last.back() == 'e') last.pop_back();
  return head + last + "ième";
}

Fst ordinal_token() {
  Pairs masculine, feminine_forms, other;
  masculine.emplace_back("1", "premier");
  feminine_forms.emplace_back("1", "première");
  // Starts at 2 because ordinal_of would turn un into unième, while 1 needs premier or première,
  // chosen by its suffix.
  for (int n = 2; n < 1000; ++n) other.emplace_back(std::to_string(n), ordinal_of(words(n)));
  const Fst e = del(string_set({"e", "ème", "eme", "ᵉ"}));
  const Fst first = unite({concat({tag_field("integer", string_map(masculine)), del(string_set({"er", "ᵉʳ"})),
                                   tag_field("morphosyntactic_features", insert("masc"))}),
                           concat({tag_field("integer", string_map(feminine_forms)), del(string_set({"re", "ère", "ʳᵉ"})),
                                   tag_field("morphosyntactic_features", insert("fem"))})});
  return class_token("ordinal", unite({first, concat({tag_field("integer", string_map(other)), e})}));
}
Fst ordinal_reader() {
  // The features field is optional since just the two forms of 1 carry it; when present it is
  // deleted unspoken.
  return vtoken(vblock("ordinal", concat({vfield("integer", vcopy()), opt(vfield("morphosyntactic_features", del(vcopy())))})));
}

// 1/2 un demi, 1/3 un tiers, 3/4 trois quarts, 2/5 deux cinquièmes.
Fst fraction_token() {
  Pairs one, many;
  for (int d = 2; d < 100; ++d) {
    const std::string w = d == 2 ? "demi" : d == 3 ? "tiers" : d == 4 ? "quart" : ordinal_of(words(d));
    one.emplace_back(std::to_string(d), w);
    // The word tiers already ends in s, so its plural is the same; 3/2 gives trois demis.
    many.emplace_back(std::to_string(d), d == 3 ? w : w + "s");
  }
  // Excludes 1 so that 1/4 has just the singular reading, un quart.
  const Fst numerator_many = compose(difference(input_side(plain_cardinal()), accept("1")), plain_cardinal());
  return class_token("fraction", unite({concat({tag_field("numerator", cross("1", "un")), del("/"), tag_field("denominator", string_map(one))}),
                                        concat({tag_field("numerator", numerator_many), del("/"), tag_field("denominator", string_map(many))})}));
}
Fst fraction_reader() {
  return vtoken(vblock("fraction", concat({vfield("numerator", vcopy()), insert(" "), vfield("denominator", vcopy())})));
}

}  // namespace

LanguageGrammars build_fr() {
  LanguageGrammars g;
  const Fst fallback = weighted(name_token(spelled_digits(kDigits, " ")), kDigitFallbackWeight);
  // Reads a percent or euro sign as a token of its own. The weight is derived from kPunctWeight,
  // so changing that constant moves this one too.
  const Fst percent = weighted(name_token(string_map({{"%", "pour cent"}, {"€", "euros"}})), kPunctWeight * 0.9f);
  g.classify = space_separated_classify(unite({cardinal_token(), decimal_token(), ordinal_token(), fraction_token(), fallback, percent}));
  g.verbalize = verbalizer(unite({cardinal_reader(), decimal_reader(), ordinal_reader(), fraction_reader()}));
  return g;
}

}  // namespace gb
