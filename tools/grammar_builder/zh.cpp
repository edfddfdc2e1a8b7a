// Chinese grammars: numbers to native numerals (一百零五), decimals, fractions, percentages, money,
// dates (years digit by digit) and times. Tokens are joined with no separator.
#include "tools/grammar_builder/Cjk.hpp"
#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {
namespace {

// Builds the Chinese grammars from token functions, which tag written text with a class and named
// fields, and readers, which turn the fields into speech. Digits become numerals on the token
// side; readers order the fields and add words such as 点 or 分之. Both sides must agree on class and
// field names. build_zh unites the tokens, with fallbacks for digit runs, words and punctuation,
// into the classifier, and the readers into the verbalizer.
const CjkNumerals& numerals() {
  // Scales go from the highest to the lowest, and the last is empty because the units group has no
  // name. Each step is a factor of ten thousand, so the four groups span 16 digits.
  static const CjkNumerals n{{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"}, {"万亿", "亿", "万", ""}, true, "零"};
  return n;
}

const Fst& cardinal() {
  static const Fst fst = cjk_cardinal(numerals());
  return fst;
}

Fst small_number(int from, int to) { return cjk_small_number(numerals(), from, to); }

// Reads digits one by one with no separator. Decimals, money, years and the digit fallback share
// it.
Fst fractional_digits() { return spelled_digits(numerals().digits, ""); }

Fst cardinal_token() { return class_token("cardinal", concat({opt(negative_field(0.5f)), tag_field("integer", cardinal())})); }

Fst cardinal_reader() { return vtoken(vblock("cardinal", concat({negative_reader("负"), vfield("integer", vcopy())}))); }

// The point is required, so whole numbers are left to cardinal_token. 3.05 gives 三 and 零五, read as
// 三点零五.
Fst decimal_token() {
  return class_token("decimal", concat({opt(negative_field(0.5f)), tag_field("integer_part", cardinal()), del("."),
                                        tag_field("fractional_part", fractional_digits())}));
}

Fst decimal_reader() {
  return vtoken(vblock("decimal", concat({negative_reader("负"), vfield("integer_part", vcopy()), insert("点"),
                                           vfield("fractional_part", vcopy())})));
}

// 3/4 → 四分之三; 50% → 百分之五十.
Fst fraction_token() {
  const Fst slash = concat({tag_field("numerator", cardinal()), del("/"), tag_field("denominator", cardinal())});
  // The input has no denominator, so 百 is inserted as one. That lets 50% share the slash form's
  // reader and come out as 百分之五十. Both the ASCII and the full-width sign are taken.
  const Fst percent = concat({tag_field("numerator", cardinal()), del(chars("%％")), tag_field("denominator", insert("百"))});
  return class_token("fraction", unite({slash, percent}));
}

Fst fraction_reader() {
  // Chinese names the denominator first, so the fields are read in the reverse of the order the
  // token writes them.
  return vtoken(vblock("fraction", concat({vfield("denominator", vcopy()), insert("分之"), vfield("numerator", vcopy())})));
}

// ¥5 / ￥5 → 五元, $5 → 五美元, €5 → 五欧元.
Fst money_token() {
  const Fst currency = tag_field("currency", string_map({{"¥", "元"}, {"￥", "元"}, {"$", "美元"}, {"€", "欧元"}, {"£", "英镑"}}));
  // The point and the digits after it go into integer_part as well, so the reader needs no
  // separate case for them: $3.5 gives 三点五 and then 美元.
  const Fst amount = tag_field("integer_part", concat({cardinal(), opt(concat({cross(".", "点"), fractional_digits()}))}));
  return class_token("money", concat({currency, amount}));
}

Fst money_reader() {
  // The sign comes before the amount in writing but its name follows in speech, so the two fields
  // swap places.
  return vtoken(vblock("money", concat({vfield("integer_part", vcopy()), vfield("currency", vcopy())})));
}

// Years are read digit by digit: 2024年3月14日 → 二零二四年三月十四日.
Fst date_token() {
  // Exactly four digits are let through, then spelled singly: 2024 becomes 二零二四 and not a number
  // in thousands.
  const Fst year = tag_field("year", compose(repeat(digit(), 4, 4), fractional_digits()));
  const Fst month = tag_field("month", small_number(1, 12));
  const Fst day = tag_field("day", small_number(1, 31));
  const Fst sep = del(chars("/-"));
  const Fst numeric = concat({year, sep, month, sep, day});
  // The optional parts are nested, so a day can only follow a month: 2024年 and 2024年3月 match,
  // 2024年14日 does not. 号 is accepted for the day, but date_reader says 日 for both.
  const Fst written = concat({year, del("年"), opt(concat({month, del("月"), opt(concat({day, del(chars("日号"))}))}))});
  return class_token("date", unite({numeric, written}), 1.0f);
}

Fst date_reader() {
  return vtoken(vblock("date", concat({vfield("year", vcopy()), insert("年"), opt(concat({vfield("month", vcopy()), insert("月")})),
                                        opt(concat({vfield("day", vcopy()), insert("日")}))})));
}

Fst time_token() {
  Pairs minutes;
  for (int m = 1; m < 60; ++m) {
    // Minutes below ten get a leading 零, so 10:05 reads 十点零五分 and 10:12 reads 十点十二分. Zero is left
    // out of the table because the ":00" branch handles it without a minutes field.
    minutes.emplace_back(two_digits(m), (m < 10 ? "零" : "") + cjk_group(numerals(), std::to_string(m), true));
  }
  const Fst hours = tag_field("hours", small_number(0, 24));
  return class_token("time", unite({concat({hours, del(":"), tag_field("minutes", string_map(minutes))}),
                                    concat({hours, del(":00")})}));
}

Fst time_reader() {
  // With no minutes field the reading ends at 点, so 10:00 is 十点.
  return vtoken(vblock("time", concat({vfield("hours", vcopy()), insert("点"),
                                        opt(concat({vfield("minutes", vcopy()), insert("分")}))})));
}

}  // namespace

LanguageGrammars build_zh() {
  LanguageGrammars g;
  const Fst fallback = weighted(name_token(fractional_digits()), kDigitFallbackWeight);
  // Runs of digits are never split between tokens, but a run one number cannot read is two numbers
  // when that costs less than spelling it ("0123" 零一百二十三, 17 to 32 digits): a whole number
  // followed by a number or decimal, read as the two tokens they are.
  const Fst first = class_token("cardinal", concat({opt(negative_field(0.5f)), tag_field("integer", first_of_two_numbers(cardinal()))}));
  // The inserted space keeps the two tokens apart in the tagged text. Only the second may be a
  // decimal, since a point can only follow the last digits of the run.
  const Fst number_pair = concat({first, insert(" "), unite({cardinal_token(), decimal_token()})});
  g.classify = whole_digit_run_token_sequence(unite({cardinal_token(), decimal_token(), fraction_token(), money_token(), date_token(),
                                                     time_token(), fallback, number_pair, word_token(), punct_token()}),
                                              true);
  // Each class produced above needs a reader here that takes the same fields.
  g.verbalize = verbalizer(unite({cardinal_reader(), decimal_reader(), fraction_reader(), money_reader(), date_reader(),
                                  time_reader()}));
  return g;
}

}  // namespace gb
