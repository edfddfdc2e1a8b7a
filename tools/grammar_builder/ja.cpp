// Japanese grammars: numbers to native numerals (百二十三), decimals, fractions, dates and times.
// Tokens are joined with no separator, so white space stays inside tokens of its own.
#include "tools/grammar_builder/Cjk.hpp"
#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {
namespace {

const CjkNumerals& numerals() {
  static const CjkNumerals n{{"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"}, {"兆", "億", "万", ""}, false, "ゼロ"};
  return n;
}

const Fst& cardinal() {
  static const Fst fst = cjk_cardinal(numerals());
  return fst;
}

Fst small_number(int from, int to) { return cjk_small_number(numerals(), from, to); }

// Plain numbers and decimals both come as decimal { integer_part ... }.
Fst decimal_token() {
  const Fst fraction = concat({del("."), tag_field("fractional_part", spelled_digits(numerals().digits, ""))});
  return class_token("decimal", concat({opt(negative_field(0.5f)), tag_field("integer_part", cardinal()), opt(fraction)}));
}

// Runs of digits are never split between tokens, but a run one number cannot read is two numbers
// when that costs less than spelling it ("0123" ゼロ百二十三, 17 to 32 digits): a whole number
// followed by a number or decimal, read as the two tokens they are.
Fst number_pair_token() {
  const Fst whole = class_token("decimal", concat({opt(negative_field(0.5f)), tag_field("integer_part", first_of_two_numbers(cardinal()))}));
  return concat({whole, insert(" "), decimal_token()});
}

Fst decimal_reader() {
  return vtoken(vblock("decimal", concat({negative_reader("マイナス"), vfield("integer_part", vcopy()),
                                           opt(concat({insert("点"), vfield("fractional_part", vcopy())}))})));
}

Fst fraction_token() {
  return class_token("fraction", concat({tag_field("numerator", cardinal()), del("/"), tag_field("denominator", cardinal())}));
}

// 二分の一: the denominator first.
Fst fraction_reader() {
  return vtoken(vblock("fraction", concat({vfield("denominator", vcopy()), insert("分の"), vfield("numerator", vcopy())})));
}

Fst date_token() {
  const Fst sep = del(chars("/-"));
  const Fst year = tag_field("year", compose(repeat(digit(), 4, 4), cardinal()));
  const Fst date = concat({year, sep, tag_field("month", small_number(1, 12)), sep, tag_field("day", small_number(1, 31))});
  return class_token("date", date, 1.0f);
}

Fst date_reader() {
  return vtoken(vblock("date", concat({vfield("year", vcopy()), insert("年"), vfield("month", vcopy()), insert("月"),
                                        vfield("day", vcopy()), insert("日")})));
}

Fst time_token() {
  Pairs minutes;
  for (int m = 1; m < 60; ++m) minutes.emplace_back(two_digits(m), cjk_group(numerals(), std::to_string(m), true));
  const Fst hours = tag_field("hours", small_number(0, 24));
  return class_token("time", unite({concat({hours, del(":"), tag_field("minutes", string_map(minutes))}),
                                    concat({hours, del(":00")})}));
}

Fst time_reader() {
  return vtoken(vblock("time", concat({vfield("hours", vcopy()), insert("時"),
                                        opt(concat({vfield("minutes", vcopy()), insert("分")}))})));
}

Fst symbol_token() { return weighted(name_token(string_map({{"%", "パーセント"}})), kPunctWeight * 0.9f); }

}  // namespace

LanguageGrammars build_ja() {
  LanguageGrammars g;
  const Fst fallback = weighted(name_token(spelled_digits(numerals().digits, "")), kDigitFallbackWeight);
  g.classify = whole_digit_run_token_sequence(unite({decimal_token(), fraction_token(), date_token(), time_token(), symbol_token(),
                                                     fallback, number_pair_token(), word_token(), punct_token()}),
                                              true);
  g.verbalize = verbalizer(unite({decimal_reader(), fraction_reader(), date_reader(), time_reader()}));
  return g;
}

}  // namespace gb
