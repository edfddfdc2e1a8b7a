// English grammars: written numbers, money, measures, dates, times, electronic addresses and
// digit strings into spoken words.
#include <algorithm>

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
const std::vector<std::string> kDigitWords(kOnes.begin(), kOnes.begin() + 10);

// 0..999 in words ("zero" for 0).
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

// The ordinal of cardinal words: the last word changes (twenty one → twenty first).
std::string ordinal_of(const std::string& cardinal) {
  static const Pairs irregular = {{"one", "first"},   {"two", "second"}, {"three", "third"}, {"five", "fifth"},
                                  {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  const size_t space = cardinal.rfind(' ');
  const std::string head = space == std::string::npos ? "" : cardinal.substr(0, space + 1);
  const std::string last = space == std::string::npos ? cardinal : cardinal.substr(space + 1);
  for (const auto& [word, ordinal] : irregular) {
    if (last == word) return head + ordinal;
  }
  if (last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ieth";
  return head + last + "th";
}

// Digit strings without leading zeros, with or without thousands commas, up to 15 digits. Each
// group of three is read as hundreds and a two-digit rest, which keeps the transducer small.
const Fst& cardinal_words() {
  static const Fst fst = [] {
    Pairs padded_two, plain_two, hundreds;
    for (int n = 1; n < 100; ++n) {
      padded_two.emplace_back(two_digits(n), words(n));
      plain_two.emplace_back(std::to_string(n), words(n));
    }
    for (int d = 1; d < 10; ++d) hundreds.emplace_back(std::to_string(d), words(d) + " hundred");
    const Fst two = string_map(padded_two);
    const Fst rest = unite({del("00"), concat({insert(" "), two})});
    const Fst with_hundreds = concat({string_map(hundreds), rest});
    const Fst padded_three = optimize(unite({concat({del("0"), two}), with_hundreds}));
    const Fst leading = optimize(unite({string_map(plain_two), with_hundreds}));
    std::vector<GroupFsts> groups;
    for (const std::string name : {"trillion", "billion", "million", "thousand", ""}) {
      const std::string suffix = name.empty() ? "" : " " + name;
      groups.push_back({3, optimize(concat({leading, insert(suffix)})), optimize(concat({insert(" "), padded_three, insert(suffix)}))});
    }
    return grouped_cardinal(groups, "zero", ",");
  }();
  return fst;
}

// The same without "1" (for plural nouns).
const Fst& cardinal_words_not_one() {
  static const Fst fst = optimize(compose(difference(input_side(cardinal_words()), accept("1")), cardinal_words()));
  return fst;
}

// Words that may end a cardinal, to their ordinal form.
const Fst& ordinal_words() {
  static const Fst fst = [] {
    Pairs last;
    for (const std::string& w : kOnes) last.emplace_back(w, ordinal_of(w));
    for (size_t t = 2; t < kTens.size(); ++t) last.emplace_back(kTens[t], ordinal_of(kTens[t]));
    for (const char* w : {"hundred", "thousand", "million", "billion", "trillion"}) last.emplace_back(w, ordinal_of(w));
    const Fst rewrite_last = concat({star(concat({plus(byte_range('a', 'z')), accept(" ")})), string_map(last)});
    return optimize(compose(cardinal_words(), rewrite_last));
  }();
  return fst;
}

// A number as a class field holds it: the digits (and thousands commas) as written, which the
// verbalizer then says with the same reading. Words written while the digits are read would make
// the classifier follow every reading of a digit run in every class that may hold it (three,
// three hundred, three thousand, three million ... each a path of its own until the run ends);
// digits are one path per class.
Fst as_written(const Fst& reading) { return optimize(input_side(reading)); }

// Reads a field value holding a number as written and says it with the reading; a value of words
// (the year readings of the cardinal class) is copied. No word holds a digit, so each value has
// one reading.
Fst vnumber(const Fst& reading) {
  static const Fst words = optimize(star(any_char_except("\"0123456789")));
  return unite({reading, words});
}

const Fst& digits_spelled() {
  static const Fst fst = digit_by_digit(kDigitWords, " ");
  return fst;
}

Fst token(const std::string& cls, const Fst& body, float w = kClassWeight) { return class_token(cls, body, w); }

std::string year_words(int y);

// ---- cardinal ----
// Four-digit numbers from 1100 to 1999 written without a comma are read the way years and round
// counts are said (nineteen ninety nine, fifteen hundred); the 1990s is a decade.
Fst cardinal_token() {
  Pairs years, decades;
  for (int y = 1100; y <= 1999; ++y) years.emplace_back(std::to_string(y), year_words(y));
  for (int y = 1100; y <= 2090; y += 10) {
    std::string w = year_words(y);
    w = w.back() == 'y' ? w.substr(0, w.size() - 1) + "ies" : w + "s";  // nineties, hundreds, tens
    decades.emplace_back(std::to_string(y) + "s", w);
    decades.emplace_back(std::to_string(y) + "'s", w);
  }
  // '80s and 80's; a bare 80s stays eighty seconds.
  for (int t = 2; t <= 9; ++t) {
    const std::string w = kTens[static_cast<size_t>(t)].substr(0, kTens[static_cast<size_t>(t)].size() - 1) + "ies";
    decades.emplace_back("'" + std::to_string(t * 10) + "s", w);
    decades.emplace_back("\xE2\x80\x99" + std::to_string(t * 10) + "s", w);
    decades.emplace_back(std::to_string(t * 10) + "'s", w);
  }
  return unite({token("cardinal", concat({opt(negative_field()), tag_field("integer", as_written(cardinal_words()))})),
                token("cardinal", tag_field("integer", string_map(years)), kClassWeight - 0.01f),
                token("cardinal", tag_field("integer", string_map(decades)), 1.0f)});
}

Fst negative_reader() { return gb::negative_reader("minus "); }

Fst cardinal_reader() { return vtoken(vblock("cardinal", concat({negative_reader(), vfield("integer", vnumber(cardinal_words()))}))); }

// ---- ordinal ----
Fst ordinal_token() {
  const Fst suffix = del(string_set({"st", "nd", "rd", "th"}));
  return token("ordinal", tag_field("integer", concat({as_written(ordinal_words()), suffix})));
}

Fst ordinal_reader() { return vtoken(vblock("ordinal", vfield("integer", vnumber(ordinal_words())))); }

// ---- decimal ----
Fst quantity_words() { return string_set({"thousand", "million", "billion", "trillion"}); }

// A scale letter touching a decimal's digits: "3.5k", "1.2M", "7.5B".
Fst decimal_scale_letter() { return string_map({{"k", "thousand"}, {"K", "thousand"}, {"M", "million"}, {"B", "billion"}, {"bn", "billion"}}); }

// integer_part (optional when the text starts with the point), fractional_part, optional quantity:
// a word after white space or a scale letter.
Fst decimal_body() {
  const Fst integer = opt(tag_field("integer_part", as_written(cardinal_words())));
  const Fst fraction = concat({del("."), tag_field("fractional_part", digits_spelled())});
  const Fst quantity = tag_field("quantity", unite({concat({del(plus(accept(" "))), quantity_words()}), decimal_scale_letter()}));
  return concat({integer, fraction, opt(quantity)});
}

Fst decimal_token() { return token("decimal", concat({opt(negative_field()), decimal_body()})); }

Fst decimal_reader() {
  const Fst integer = opt(concat({vfield("integer_part", vnumber(cardinal_words())), insert(" ")}));
  const Fst quantity = opt(concat({insert(" "), vfield("quantity", vcopy())}));
  return vtoken(vblock("decimal", concat({negative_reader(), integer, insert("point "), vfield("fractional_part", vcopy()), quantity})));
}

// ---- fraction ----
Fst denominator_words(bool plural) {
  Pairs pairs;
  for (long long d = 2; d < 1000; ++d) {
    std::string w;
    if (d == 2) w = plural ? "halves" : "half";
    else if (d == 4) w = plural ? "quarters" : "quarter";
    else w = ordinal_of(words(d)) + (plural ? "s" : "");
    pairs.emplace_back(std::to_string(d), w);
  }
  return string_map(pairs);
}

// The numerator and denominator of a proper fraction (50/50 and 24/7 are not fractions). After a
// whole number one half is said "a half" (one and a half); other fractions read as they do alone.
const Fst& fraction_parts(bool after_whole) {
  static const auto build = [](bool mixed) {
    const Fst slash = unite({del("/"), del("\xE2\x81\x84")});
    const Fst one = concat({tag_field("numerator", cross("1", "one")), slash, tag_field("denominator", denominator_words(false))});
    const Fst many = concat({tag_field("numerator", cardinal_words_not_one()), slash, tag_field("denominator", denominator_words(true))});
    std::vector<std::string> proper;
    for (int d = 2; d < 100; ++d) {
      for (int n = 1; n < d; ++n) proper.push_back(std::to_string(n) + "/" + std::to_string(d));
    }
    const Fst small = concat({byte_range('1', '9'), opt(digit())});
    const Fst large = concat({small, accept("/"), byte_range('1', '9'), digit(), digit()});
    const Fst allowed = optimize(unite({string_set(proper), large}));
    if (!mixed) return optimize(compose(allowed, unite({one, many})));
    const Fst half = concat({tag_field("numerator", cross("1", "a")), del("/"), tag_field("denominator", cross("2", "half"))});
    return optimize(unite({compose(difference(allowed, accept("1/2")), unite({one, many})), half}));
  };
  static const Fst alone = build(false);
  static const Fst mixed = build(true);
  return after_whole ? mixed : alone;
}

// A whole number, white space and a fraction: 3 1/4.
Fst mixed_fraction_body() {
  return concat({tag_field("integer_part", as_written(cardinal_words())), del(plus(accept(" "))), fraction_parts(true)});
}

// ---- "per": an amount or measure followed by a slash and a unit ("$20/hour", "10 MB/s") ----
Fst per_field() {
  const Pairs units = {{"hour", "hour"},     {"hr", "hour"},          {"h", "hour"},       {"day", "day"},
                       {"week", "week"},     {"wk", "week"},          {"month", "month"},  {"mo", "month"},
                       {"year", "year"},     {"yr", "year"},          {"minute", "minute"}, {"min", "minute"},
                       {"second", "second"}, {"sec", "second"},       {"s", "second"},     {"ms", "millisecond"},
                       {"user", "user"},     {"seat", "seat"},        {"person", "person"}, {"GB", "gigabyte"},
                       {"MB", "megabyte"},   {"TB", "terabyte"},      {"kg", "kilogram"},  {"lb", "pound"},
                       {"unit", "unit"},     {"item", "item"},        {"request", "request"}, {"call", "call"},
                       {"page", "page"},     {"token", "token"},      {"night", "night"},  {"visit", "visit"}};
  return tag_field("per", concat({del("/"), string_map(units)}));
}

Fst per_reader() { return opt(concat({insert(" per "), vfield("per", vcopy())})); }

// ---- money ----
struct Currency {
  std::vector<std::string> signs;
  std::string major, majors, minor, minors;
};

const std::vector<Currency>& currencies() {
  static const std::vector<Currency> list = {
      {{"$"}, "dollar", "dollars", "cent", "cents"},
      {{"US$"}, "us dollar", "us dollars", "cent", "cents"},
      {{"\xE2\x82\xAC"}, "euro", "euros", "cent", "cents"},
      {{"\xC2\xA3"}, "pound", "pounds", "penny", "pence"},
      {{"\xC2\xA5"}, "yen", "yen", "sen", "sen"},
      {{"\xE2\x82\xB9"}, "rupee", "rupees", "paisa", "paise"},
      {{"\xE2\x82\xA9"}, "won", "won", "jeon", "jeon"},
  };
  return list;
}

// Cents as written after the point: "05" → five, "5" → fifty.
Fst cents(bool one) {
  Pairs pairs;
  for (int c = 1; c < 100; ++c) {
    if ((c == 1) != one) continue;
    pairs.emplace_back(two_digits(c), words(c));
    if (c % 10 == 0) pairs.emplace_back(std::to_string(c / 10), words(c));
  }
  return tag_field("fractional_part", string_map(pairs));
}

// Money: a currency sign, then an amount. The sign writes the currency fields first (the
// driver tries every field order), choosing singular or plural forms for the amount's shape, so
// the amount readings are shared by all currencies.
Fst money_token() {
  enum Form { kNone, kSingular, kPlural };
  const auto signs = [](Form major, Form minor) {
    Pairs pairs;
    for (const Currency& c : currencies()) {
      std::string fields;
      if (major != kNone) fields += "currency_maj: \"" + (major == kSingular ? c.major : c.majors) + "\" ";
      if (minor != kNone) fields += "currency_min: \"" + (minor == kSingular ? c.minor : c.minors) + "\" ";
      for (const std::string& sign : c.signs) pairs.emplace_back(sign, fields);
    }
    return concat({string_map(pairs), del(star(accept(" ")))});
  };
  const Fst one = tag_field("integer_part", cross("1", "one"));
  const Fst many = tag_field("integer_part", cardinal_words_not_one());
  const Fst point = del(".");
  const Fst zero_cents = opt(del(unite({accept(".00"), accept(".0")})));
  const Fst three_or_more = compose(concat({repeat(digit(), 3, 3), star(digit())}), digits_spelled());
  const Fst long_decimals = tag_field("integer_part", concat({cardinal_words(), cross(".", " point "), three_or_more}));
  const Fst scale_word = unite({concat({del(star(accept(" "))), quantity_words()}),
                                string_map({{"k", "thousand"}, {"K", "thousand"}, {"m", "million"}, {"M", "million"},
                                            {"b", "billion"}, {"B", "billion"}, {"bn", "billion"}, {"t", "trillion"}, {"T", "trillion"}})});
  const Fst scaled = concat({tag_field("integer_part", concat({cardinal_words(), opt(concat({cross(".", " point "), digits_spelled()}))})),
                             tag_field("quantity", scale_word)});
  const Fst no_dollars = opt(del("0"));
  const Fst money = unite({
      concat({signs(kSingular, kNone), one, zero_cents}),
      concat({signs(kPlural, kNone), many, zero_cents}),
      concat({signs(kSingular, kSingular), one, point, cents(true)}),
      concat({signs(kSingular, kPlural), one, point, cents(false)}),
      // "$0.50" reads as cents only; the dollars-and-cents paths pay a little so that they lose there.
      weighted(concat({signs(kPlural, kSingular), many, point, cents(true)}), 0.01f),
      weighted(concat({signs(kPlural, kPlural), many, point, cents(false)}), 0.01f),
      concat({signs(kNone, kSingular), no_dollars, point, cents(true)}),
      concat({signs(kNone, kPlural), no_dollars, point, cents(false)}),
      concat({signs(kPlural, kNone), long_decimals}),
      concat({signs(kPlural, kNone), scaled}),
  });
  return token("money", concat({opt(negative_field()), money, opt(per_field())}));
}

// Reads money in the order CLASSIFY writes it (currency first) and says the amount first. The
// currency words are a short list, so the reader remembers which one it read.
Fst money_reader() {
  const auto field_is = [](const std::string& name, const std::string& value) {
    return vfield(name, del(value));
  };
  const Fst integer = vfield("integer_part", vcopy());
  const Fst fraction = vfield("fractional_part", vcopy());
  const Fst quantity = vfield("quantity", vcopy());
  std::vector<Fst> shapes;
  for (const Currency& c : currencies()) {
    for (const std::string& major : {c.major, c.majors}) {
      shapes.push_back(concat({field_is("currency_maj", major), integer, insert(" " + major)}));
      shapes.push_back(concat({field_is("currency_maj", major), integer, insert(" "), quantity, insert(" " + major)}));
      for (const std::string& minor : {c.minor, c.minors}) {
        shapes.push_back(concat({field_is("currency_maj", major), field_is("currency_min", minor), integer,
                                 insert(" " + major + " "), fraction, insert(" " + minor)}));
      }
    }
    for (const std::string& minor : {c.minor, c.minors}) {
      shapes.push_back(concat({field_is("currency_min", minor), fraction, insert(" " + minor)}));
    }
  }
  return vtoken(vblock("money", concat({negative_reader(), optimize(unite(shapes)), per_reader()})));
}

// ---- measure ----
struct Unit {
  std::vector<std::string> written;
  std::string singular, plural;
};

const std::vector<Unit>& units() {
  static const std::vector<Unit> list = {
      {{"%"}, "percent", "percent"},
      {{"mm"}, "millimeter", "millimeters"},
      {{"cm"}, "centimeter", "centimeters"},
      {{"m"}, "meter", "meters"},
      {{"km"}, "kilometer", "kilometers"},
      {{"mg"}, "milligram", "milligrams"},
      {{"g"}, "gram", "grams"},
      {{"kg"}, "kilogram", "kilograms"},
      {{"t"}, "ton", "tons"},
      {{"lb", "lbs"}, "pound", "pounds"},
      {{"oz"}, "ounce", "ounces"},
      {{"ft"}, "foot", "feet"},
      {{"yd", "yds"}, "yard", "yards"},
      {{"mi"}, "mile", "miles"},
      {{"ml", "mL"}, "milliliter", "milliliters"},
      {{"l", "L"}, "liter", "liters"},
      {{"gal"}, "gallon", "gallons"},
      {{"mph"}, "mile per hour", "miles per hour"},
      {{"km/h", "kph"}, "kilometer per hour", "kilometers per hour"},
      {{"m/s"}, "meter per second", "meters per second"},
      {{"\xC2\xB0" "C"}, "degree celsius", "degrees celsius"},
      {{"\xC2\xB0" "F"}, "degree fahrenheit", "degrees fahrenheit"},
      {{"\xC2\xB0"}, "degree", "degrees"},
      {{"ms"}, "millisecond", "milliseconds"},
      {{"s", "sec", "secs"}, "second", "seconds"},
      {{"min", "mins"}, "minute", "minutes"},
      {{"h", "hr", "hrs"}, "hour", "hours"},
      {{"Hz"}, "hertz", "hertz"},
      {{"kHz"}, "kilohertz", "kilohertz"},
      {{"MHz"}, "megahertz", "megahertz"},
      {{"GHz"}, "gigahertz", "gigahertz"},
      {{"W"}, "watt", "watts"},
      {{"kW"}, "kilowatt", "kilowatts"},
      {{"kWh"}, "kilowatt hour", "kilowatt hours"},
      {{"V"}, "volt", "volts"},
      {{"mAh"}, "milliamp hour", "milliamp hours"},
      {{"KB", "kB"}, "kilobyte", "kilobytes"},
      {{"MB"}, "megabyte", "megabytes"},
      {{"GB"}, "gigabyte", "gigabytes"},
      {{"TB"}, "terabyte", "terabytes"},
      {{"px"}, "pixel", "pixels"},
      {{"x"}, "times", "times"},
  };
  return list;
}

// The unit after a number, as it is said after one (kilometer, hour) or after any other number
// (kilometers, hours). Units of one letter count when they touch the number ("5m", "30s", "3x");
// after white space only those in letters_after_space: a lone "t", "x", "W" or "V" after a number
// as often stands for a variable, "by" or a direction, and "C" or "F" for a language or a grade.
// Spaced letters cost a little more, so a longer unit that begins with the same letter wins
// ("5 m/s"). Units that measure nothing ("x": times) are left out when counted_only is set.
Fst unit_words(bool plural, const std::vector<std::string>& letters_after_space, bool counted_only = false) {
  Pairs spaced, touching, spaced_letters;
  for (const Unit& u : units()) {
    if (counted_only && u.singular == "times") continue;
    for (const std::string& w : u.written) {
      const std::string& spoken = plural ? u.plural : u.singular;
      if (w.size() > 1 || w == "%") {
        spaced.emplace_back(w, spoken);
        continue;
      }
      touching.emplace_back(w, spoken);
      if (std::find(letters_after_space.begin(), letters_after_space.end(), w) != letters_after_space.end()) {
        spaced_letters.emplace_back(w, spoken);
      }
    }
  }
  const Fst spaces = del(plus(accept(" ")));
  std::vector<Fst> forms = {concat({del(star(accept(" "))), string_map(spaced)}), string_map(touching)};
  if (!spaced_letters.empty()) forms.push_back(weighted(concat({spaces, string_map(spaced_letters)}), 0.1f));
  return unite(forms);
}

// One-letter units read after white space: "30 s", "2 h", "5 m", "5 g", "2 l".
const std::vector<std::string> kLettersAfterSpace = {"s", "h", "m", "g", "l", "L"};

// A number and its unit, as the measure class writes them; signed or not.
Fst measure_readings(bool signed_number) {
  const Fst sign = signed_number ? opt(negative_field()) : accept("");
  const auto cardinal = [&sign](const Fst& integer) { return tag_block("cardinal", concat({sign, tag_field("integer", integer)})); };
  const auto units = [](bool plural, const std::vector<std::string>& letters) { return tag_field("units", unit_words(plural, letters)); };
  const Fst many = as_written(cardinal_words_not_one());
  // "1990 s" is a decade written apart, not seconds.
  const Fst round_four_digits = concat({byte_range('1', '9'), digit(), digit(), accept("0")});
  const Fst decade_like = optimize(compose(many, round_four_digits));
  const Fst not_decade_like = optimize(difference(many, round_four_digits));
  const Fst decimal = tag_block("decimal", concat({sign, decimal_body()}));
  std::vector<std::string> letters_but_s = kLettersAfterSpace;
  letters_but_s.erase(std::find(letters_but_s.begin(), letters_but_s.end(), "s"));
  const Fst readings = unite({
      concat({cardinal(accept("1")), insert(" "), units(false, kLettersAfterSpace)}),
      concat({unite({cardinal(not_decade_like), decimal}), insert(" "), units(true, kLettersAfterSpace)}),
      concat({cardinal(decade_like), insert(" "), units(true, letters_but_s)}),
  });
  return concat({readings, opt(per_field())});
}

Fst measure_token() { return token("measure", measure_readings(true)); }

Fst measure_reader() {
  const Fst number = unite({vblock("cardinal", concat({negative_reader(), vfield("integer", vnumber(cardinal_words()))})),
                            vblock("decimal", concat({negative_reader(), opt(concat({vfield("integer_part", vnumber(cardinal_words())), insert(" ")})),
                                                      insert("point "), vfield("fractional_part", vcopy()),
                                                      opt(concat({insert(" "), vfield("quantity", vcopy())}))}))});
  return vtoken(vblock("measure", concat({number, insert(" "), vfield("units", vcopy()), per_reader()})));
}

// ---- fraction, perhaps with a unit: "3/4", "1 1/2", "1 1/2 km", "3/4 h" ----
// The unit is a field of the fraction's own block, written in the singular whether or not a whole
// number stands before the fraction, so that both kinds share one path through the numerator and
// denominator; the verbalizer says it (one and a half kilometers, three quarters of an hour).
// A touching "x" reads "times" (1 1/2x).
Fst fraction_tag(bool mixed) {
  // A spaced "in" is a unit too, which the verbalizer says as inches only after a whole number and
  // a fraction of an inch ("2 3/4 in"); after a fraction alone it is as often the word ("1/2 in
  // the morning"). Alone and with a whole number the fraction takes the same units, so both share
  // one path through the denominator.
  const Fst in = concat({del(plus(accept(" "))), accept("in")});
  const Fst unit = opt(tag_field("units", unite({unit_words(false, kLettersAfterSpace, true), cross("x", "times"), in})));
  return tag_token(tag_block("fraction", concat({opt(negative_field()), mixed ? mixed_fraction_body() : fraction_parts(false), unit})));
}

Fst fraction_token() { return weighted(unite({fraction_tag(false), fraction_tag(true)}), kClassWeight); }

Fst fraction_reader() {
  Pairs plural = {{"times", "times"}}, part_of = {{"times", "times"}};
  for (const Unit& u : units()) {
    if (u.singular == "times") continue;
    const bool vowel_sound = u.singular.rfind("hour", 0) == 0 || u.singular.rfind("ounce", 0) == 0;
    plural.emplace_back(u.singular, u.plural);
    part_of.emplace_back(u.singular, (vowel_sound ? "of an " : "of a ") + u.singular);
  }
  // Alone and without a unit, a proper pair over a number that is no everyday denominator (halves
  // to twelfths, sixteenths, 32nds, 64ths and hundredths) is a count: "47/52" forty seven out of
  // fifty two ("9/13" stays a date, which costs less than a fraction). Every denominator has the
  // count reading, which costs more than the everyday one.
  std::vector<std::string> everyday;
  for (int d : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 32, 64, 100}) {
    const std::string one = d == 2 ? "half" : d == 4 ? "quarter" : ordinal_of(words(d));
    everyday.insert(everyday.end(), {one, d == 2 ? "halves" : one + "s"});
  }
  Pairs cardinal_of;
  for (const std::string& w : kOnes) cardinal_of.emplace_back(ordinal_of(w), w);
  for (size_t t = 2; t < kTens.size(); ++t) cardinal_of.emplace_back(ordinal_of(kTens[t]), kTens[t]);
  cardinal_of.emplace_back(ordinal_of("hundred"), "hundred");
  for (size_t i = 0, n = cardinal_of.size(); i < n; ++i) cardinal_of.emplace_back(cardinal_of[i].first + "s", cardinal_of[i].second);
  const Fst number_of = concat({star(concat({plus(byte_range('a', 'z')), accept(" ")})), string_map(cardinal_of)});
  const Fst numerator = vfield("numerator", vcopy());
  // A denominator is words in lower case (read with fewer arcs than any text).
  const Fst denominator = concat({insert(" "), vfield("denominator", star(unite({byte_range('a', 'z'), accept(" ")})))});
  // The unit "in" is the word after a fraction alone, and inches after a whole number and a
  // fraction of an inch.
  const Fst in = vfield("units", cross("in", " in"));
  const Fst alone = concat({numerator, unite({concat({denominator, insert(" "), vfield("units", string_map(part_of))}),
                                              concat({insert(" "), vfield("denominator", string_set(everyday)), opt(in)}),
                                              weighted(concat({insert(" out of "), vfield("denominator", number_of), opt(in)}), 0.5f)})});
  const Fst inch_denominator = string_set({"half", "halves", "quarter", "quarters", "eighth", "eighths", "sixteenth", "sixteenths",
                                           "thirty second", "thirty seconds", "sixty fourth", "sixty fourths"});
  const Fst mixed = concat({vfield("integer_part", vnumber(cardinal_words())), insert(" and "), numerator,
                            unite({concat({denominator, opt(concat({insert(" "), vfield("units", string_map(plural))}))}),
                                   concat({insert(" "), vfield("denominator", inch_denominator), vfield("units", cross("in", " inches"))}),
                                   weighted(concat({denominator, in}), 0.1f)})});
  return vtoken(vblock("fraction", concat({negative_reader(), unite({alone, mixed})})));
}

// ---- date ----
const std::vector<std::string> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                          "july",    "august",   "september", "october", "november", "december"};

std::string year_words(int y) {
  if (y % 1000 == 0 || (y >= 2000 && y < 2010)) {
    return words(y / 1000) + " thousand" + (y % 1000 ? " " + words(y % 1000) : "");
  }
  const int high = y / 100, low = y % 100;
  if (low == 0) return words(high) + " hundred";
  if (low < 10) return words(high) + " oh " + words(low);
  return words(high) + " " + words(low);
}

Fst year_field(bool two_digits_too) {
  Pairs years;
  for (int y = 1000; y <= 2099; ++y) years.emplace_back(std::to_string(y), year_words(y));
  if (two_digits_too) {
    for (int y = 0; y < 100; ++y) {
      const std::string two = two_digits(y);
      years.emplace_back(two, year_words(y < 30 ? 2000 + y : 1900 + y));
    }
  }
  return tag_field("year", string_map(years));
}

Fst month_number_field() {
  Pairs months;
  for (int m = 1; m <= 12; ++m) {
    months.emplace_back(std::to_string(m), kMonths[static_cast<size_t>(m - 1)]);
    if (m < 10) months.emplace_back("0" + std::to_string(m), kMonths[static_cast<size_t>(m - 1)]);
  }
  return tag_field("month", string_map(months));
}

Fst day_field(bool allow_suffix, int min_day = 1) {
  Pairs days;
  for (int d = min_day; d <= 31; ++d) {
    const std::string spoken = ordinal_of(words(d));
    days.emplace_back(std::to_string(d), spoken);
    if (d < 10) days.emplace_back("0" + std::to_string(d), spoken);
  }
  Fst day = string_map(days);
  if (allow_suffix) day = concat({day, opt(del(string_set({"st", "nd", "rd", "th"})))});
  return tag_field("day", day);
}

Fst month_name_field() {
  Pairs names;
  for (const std::string& m : kMonths) {
    std::string capital = m;
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    names.emplace_back(m, m);
    names.emplace_back(capital, m);
    if (m.size() > 4) {
      names.emplace_back(m.substr(0, 3), m);
      names.emplace_back(capital.substr(0, 3), m);
      names.emplace_back(capital.substr(0, 3) + ".", m);
    }
  }
  names.emplace_back("Sept", "september");
  names.emplace_back("Sept.", "september");
  return tag_field("month", string_map(names));
}

Fst date_token() {
  const Fst slash = del("/");
  const Fst dash = del("-");
  const Fst po = tag_preserve_order();
  const Fst spaces = del(plus(accept(" ")));
  // 3/14/2024, 3/14/24, 2024-03-14, March 14, 2024, 14 March 2024.
  const Fst mdy = concat({month_number_field(), slash, day_field(false), slash, year_field(true), po});
  const Fst iso = concat({year_field(false), dash, month_number_field(), dash, day_field(false)});
  // Reordered: the ISO form is read month day year.
  const Fst written = concat({month_name_field(), spaces, day_field(true),
                              opt(concat({del(","), spaces, year_field(false)})), po});
  const Fst day_first = concat({day_field(true), spaces, month_name_field(), opt(concat({spaces, year_field(false)})), po});
  const Fst month_year = concat({month_name_field(), spaces, year_field(false), po});
  // A bare month/day: read as a date only when the day cannot be a small denominator.
  const Fst md = concat({month_number_field(), slash, day_field(false, 13), po});
  // Day first where the day cannot be a month (31/10/2023, 31.10.2023, 31-10-2023); an ambiguous
  // day and month keep the month-first reading. Year first with slashes or dots reads like ISO.
  const Fst dot = del(".");
  std::vector<Fst> forms = {mdy, written, day_first, month_year, md, iso};
  for (const Fst& sep : {slash, dot, dash}) {
    forms.push_back(concat({day_field(false, 13), sep, month_number_field(), sep, year_field(true), po}));
  }
  forms.push_back(concat({month_number_field(), dot, day_field(false), dot, year_field(true), po}));
  for (const Fst& sep : {slash, dot}) forms.push_back(concat({year_field(false), sep, month_number_field(), sep, day_field(false)}));
  // The ISO form carries no order marker: the driver tries every order and the month-first one reads.
  return token("date", unite(forms), 1.0f);
}

Fst date_reader() {
  const Fst month = vfield("month", vcopy());
  const Fst day = vfield("day", vcopy());
  const Fst year = vfield("year", vcopy());
  const Fst po = vpreserve_order();
  const Fst month_first = concat({month, opt(concat({insert(" "), day})), opt(concat({insert(" "), year})), opt(po)});
  const Fst day_first = concat({insert("the "), day, insert(" of "), month, opt(concat({insert(" "), year})), po});
  return vtoken(vblock("date", unite({month_first, day_first})));
}

// ---- time ----
Fst time_token() {
  Pairs hours24, hours12, minutes, minutes_after;
  for (int h = 0; h <= 23; ++h) {
    hours24.emplace_back(std::to_string(h), words(h));
    if (h < 10) hours24.emplace_back("0" + std::to_string(h), words(h));
    if (h >= 1 && h <= 12) {
      hours12.emplace_back(std::to_string(h), words(h));
      if (h < 10) hours12.emplace_back("0" + std::to_string(h), words(h));
    }
  }
  for (int m = 1; m <= 59; ++m) {
    minutes.emplace_back(two_digits(m), m < 10 ? "oh " + words(m) : words(m));
  }
  const Fst suffix = concat({del(star(accept(" "))),
                             tag_field("suffix", string_map({{"am", "AM"}, {"AM", "AM"}, {"a.m.", "AM"}, {"A.M.", "AM"},
                                                             {"pm", "PM"}, {"PM", "PM"}, {"p.m.", "PM"}, {"P.M.", "PM"}}))});
  const Fst colon = del(":");
  const Fst with_minutes = concat({tag_field("hours", string_map(hours24)), colon, tag_field("minutes", string_map(minutes)), opt(suffix)});
  const Fst oclock = concat({tag_field("hours", string_map(hours24)), colon, del("00"), tag_field("minutes", insert("o'clock"))});
  const Fst on_the_hour = concat({tag_field("hours", string_map(hours12)), opt(concat({colon, del("00")})), suffix});
  // 14:05:30 → fourteen oh five and thirty seconds; zero seconds are not said.
  Pairs seconds;
  for (int sec = 1; sec <= 59; ++sec) seconds.emplace_back(two_digits(sec), words(sec) + (sec == 1 ? " second" : " seconds"));
  const Fst any_minutes = unite({string_map(minutes), cross("00", "o'clock")});
  const Fst with_seconds = concat({tag_field("hours", string_map(hours24)), colon, tag_field("minutes", any_minutes), colon,
                                   unite({del("00"), tag_field("seconds", string_map(seconds))}), opt(suffix)});
  return token("time", unite({with_minutes, oclock, on_the_hour, with_seconds}));
}

Fst time_reader() {
  const Fst hours = vfield("hours", vcopy());
  const Fst minutes = concat({insert(" "), vfield("minutes", vcopy())});
  const Fst suffix = concat({insert(" "), vfield("suffix", vcopy())});
  const Fst seconds = concat({insert(" and "), vfield("seconds", vcopy())});
  return vtoken(vblock("time", unite({concat({hours, minutes, opt(seconds), opt(suffix)}), concat({hours, suffix})})));
}

// ---- electronic ----
// Letters as written and the symbols of addresses and paths in words.
Fst spelled_letters_and_symbols() {
  const Pairs symbols = {{".", " dot "}, {"-", " dash "}, {"_", " underscore "}, {"+", " plus "}, {"/", " slash "},
                         {"~", " tilde "}, {"%", " percent "}, {"=", " equals "}, {"?", " question mark "}, {"#", " hash "}};
  return unite({ascii_letter(), string_map(symbols)});
}

// The same and digits one by one.
Fst spelled_chars() {
  Pairs digits;
  for (int d = 0; d < 10; ++d) digits.emplace_back(std::string(1, static_cast<char>('0' + d)), " " + kDigitWords[static_cast<size_t>(d)] + " ");
  return unite({spelled_letters_and_symbols(), string_map(digits)});
}

Fst url_protocol_words() { return string_map({{"https://", "h t t p s colon slash slash"}, {"http://", "h t t p colon slash slash"}}); }

// A path ends before a sentence's full stop or question mark ("see http://localhost/api.").
Fst url_path_words() {
  const Fst last_char = unite({ascii_letter(), digit(), chars("/-_~%=#+")});
  const Fst path_char = unite({last_char, chars(".?")});
  return compose(concat({accept("/"), opt(concat({star(path_char), last_char}))}), star(spelled_chars()));
}

// The port after a host: ":3000" → colon three thousand.
Fst port_words() {
  return concat({cross(":", " colon "), compose(concat({byte_range('1', '9'), repeat(digit(), 0, 4)}), cardinal_words())});
}

Fst electronic_token() {
  const Fst letters_digits = unite({ascii_letter(), digit()});
  const Fst label = concat({letters_digits, star(unite({letters_digits, accept("-")}))});
  const Fst tld = string_set({"com", "org", "net", "edu", "gov", "io", "dev", "ai", "app", "co", "uk", "de", "fr", "es",
                              "in", "jp", "cn", "us", "ca", "info", "me", "ly", "gg", "xyz", "tech", "cloud", "sh", "rs", "so"});
  const Fst domain_text = concat({plus(concat({label, accept(".")})), tld});
  const Fst domain_words = compose(domain_text, rewrite(cross(".", " dot "), unite({letters_digits, accept("-")})));
  const Fst domain = tag_field("domain", domain_words);
  const Fst user_char = unite({letters_digits, chars("._-+")});
  const Fst username = tag_field("username", compose(plus(user_char), star(spelled_chars())));
  const Fst email = concat({username, del("@"), domain});
  const Fst protocol = tag_field("protocol", url_protocol_words());
  const Fst path = tag_field("path", url_path_words());
  const Fst port = opt(port_words());
  // "localhost" is a host only with a port or after a protocol ("localhost:3000", "http://localhost/").
  const Fst local = tag_field("domain", concat({accept("localhost"), port_words()}));
  const Fst local_after_protocol = tag_field("domain", concat({accept("localhost"), port}));
  const Fst hosts = unite({tag_field("domain", concat({domain_words, port})),
                           tag_field("domain", concat({cross("www.", "w w w dot "), domain_words, port})), local});
  const Fst url = concat({unite({concat({opt(protocol), hosts}), concat({protocol, local_after_protocol})}), opt(path)});
  return unite({token("electronic", email), token("electronic", url)});
}

Fst electronic_reader() {
  const Fst email = concat({vfield("username", vcopy()), insert(" at "), vfield("domain", vcopy())});
  const Fst url = concat({opt(concat({vfield("protocol", vcopy()), insert(" ")})), vfield("domain", vcopy()),
                          opt(concat({insert(" "), vfield("path", vcopy())}))});
  return vtoken(vblock("electronic", unite({email, url})));
}

// ---- telephone-like digit strings and ranges, read into name tokens ----
Fst telephone_token() {
  const auto group = [](int n) { return compose(repeat(digit(), n, n), digits_spelled()); };
  const Fst sep = cross(unite({accept("-"), accept("."), accept(" ")}), accept(", "));
  const Fst area = unite({concat({group(3), sep}), concat({del("("), group(3), del(")"), del(opt(accept(" "))), insert(", ")})});
  const Fst local = concat({group(3), sep, group(4)});
  const Fst country = concat({cross("+1", "one"), unite({sep, insert(", ")})});
  const Fst full = unite({concat({opt(country), area, local}), concat({group(3), cross("-", ", "), group(4)})});
  return weighted(name_token(optimize(full)), 1.0f);
}

// A word joined to a number by a hyphen (COVID-19): the word, then the number.
Fst hyphenated_token() {
  return weighted(name_token(concat({plus(ascii_letter()), cross("-", " "), cardinal_words()})), kWordWeight + kClassWeight);
}

// A number written as a cardinal token of its own. Readings made of a number and more (ranges,
// pairs, scientific notation) write their numbers as such tokens beside name tokens for the rest,
// which the verbalizer joins into the same words: written alike, they share the cardinal class's
// path through the digits instead of following every reading of them in words on their own.
Fst cardinal_tag(bool may_be_negative = false) {
  const Fst integer = tag_field("integer", as_written(cardinal_words()));
  return tag_token(tag_block("cardinal", may_be_negative ? concat({opt(negative_field()), integer}) : integer));
}

// The same for a decimal number with digits after its point (no quantity word); with
// whole_optional it may begin with the point (".5").
Fst decimal_tag(bool whole_optional = false) {
  const Fst integer_part = tag_field("integer_part", as_written(cardinal_words()));
  const Fst fraction = concat({del("."), tag_field("fractional_part", digits_spelled())});
  return tag_token(tag_block("decimal", concat({opt(negative_field()), whole_optional ? opt(integer_part) : integer_part, fraction})));
}

// Two numbers around a slash that are no fraction or date: 50/50 → fifty fifty, 24/7 → twenty four seven.
Fst slash_pair_token() {
  return weighted(concat({cardinal_tag(), del("/"), insert(" "), cardinal_tag()}), kClassWeight + 0.05f);
}

// Numbers joined by colons that are no clock time: "3:1" → three to one, "16:9", "80:20", "1:2.5",
// "1:2:4". A number up to 59 followed by two digits reads like minutes and seconds ("45:30" on a
// stopwatch, "50:50"), so such a pair is left as written; a time ("3:15", "12:05:30") is one token
// of the time class, which also costs less.
Fst ratio_token() {
  const Fst number = unite({cardinal_tag(), decimal_tag()});
  const Fst to = concat({insert(" "), name_token(cross(":", "to")), insert(" ")});
  const Fst ratio = concat({number, plus(concat({to, number}))});
  const Fst anything = star(any_char());
  const Fst up_to_59 = concat({opt(byte_range('0', '5')), digit()});
  const Fst sexagesimal = concat({byte_range('0', '5'), digit()});
  const Fst clock_like = concat({opt(concat({anything, accept(":")})), up_to_59, accept(":"), sexagesimal, opt(concat({accept(":"), anything}))});
  return weighted(compose(optimize(difference(input_side(ratio), clock_like)), ratio), kClassWeight + 0.05f);
}

// Sizes: "1920x1080" → one thousand nine hundred twenty by one thousand eighty, "4x4", "1.5x2",
// ".5x2". (0x10 stays hex.)
Fst dimensions_token() {
  const Fst first = unite({cardinal_tag(), decimal_tag(true)});
  const Fst second = unite({cardinal_tag(), decimal_tag()});
  return weighted(concat({first, insert(" "), name_token(cross("x", "by")), insert(" "), second}), kClassWeight + 0.05f);
}

Fst range_token() {
  const Fst range = concat({cardinal_tag(), insert(" "), name_token(cross("-", "to")), insert(" "), cardinal_tag()});
  return weighted(range, kClassWeight);
}

// A range whose second number carries the unit: "0-100 km/h" → zero to one hundred kilometers per
// hour, "50-100ms", "10-15%", "2-3x" (the dash is no minus sign there).
Fst measure_range_token() {
  const Fst measure = tag_token(tag_block("measure", measure_readings(false)));
  return weighted(concat({unite({cardinal_tag(), decimal_tag()}), insert(" "), name_token(cross("-", "to")), insert(" "), measure}), kClassWeight);
}

// ---- runs of letters and digits no class reads ("mp3", "x86", "abc123") ----
// Letters as written, each digit group as a number (digit by digit when it has a leading zero or
// more than four digits). Any such run has this reading, so a text always has a path even though
// tokens never split a run.
Fst short_number() {
  return compose(unite({accept("0"), concat({byte_range('1', '9'), repeat(digit(), 0, 3)})}), cardinal_words());
}

// The letters of a run: anything but white space, ASCII digits and punctuation.
Fst run_letters() { return plus(any_char_except(white_space_chars() + "0123456789" + punctuation_chars())); }

// A digit group of a run as one number, or digit by digit.
Fst run_number() {
  const Fst counted = short_number();
  return unite({counted, compose(difference(plus(digit()), input_side(counted)), digits_spelled())});
}

// The rest of a run from a letter on: "rem", "rc1" → rc one, "beta2b" → beta two b.
const Fst& run_from_letters() {
  static const Fst fst = [] {
    const Fst x = concat({insert(" "), run_letters()});
    const Fst y = concat({insert(" "), run_number()});
    return optimize(concat({run_letters(), star(concat({y, x})), opt(y)}));
  }();
  return fst;
}

// The same when the letters are no unit or scale letter that the classes of numbers read ("mm",
// "x", "k"): letters glued to a number that say nothing about it.
const Fst& letters_after_number() {
  static const Fst fst = [] {
    const Fst read_by_class = unite({input_side(unit_words(false, {})), input_side(decimal_scale_letter())});
    return optimize(compose(difference(input_side(run_from_letters()), read_by_class), run_from_letters()));
  }();
  return fst;
}

Fst mixed_run_token() {
  const Fst x = concat({insert(" "), run_letters()});
  const Fst y = concat({insert(" "), run_number()});
  const Fst from_digits = concat({run_number(), insert(" "), run_from_letters()});
  const Fst from_letters = concat({run_letters(), y, star(concat({x, y})), opt(x)});
  return weighted(name_token(optimize(unite({from_digits, from_letters}))), kDigitFallbackWeight + 1.0f);
}

// ---- a decimal number glued to letters that name no unit or scale: "1.5rem" → one point five
// rem, "0.6pp", ".5em", "-1.5abc", "3.14f" ----
// Tokens never end inside a run of letters and digits, so without this the decimal's point would
// stand alone between two tokens ("1", ".", "5rem"). It costs what a mixed run costs: an exponent
// or a size read by its own class costs less ("1.5e5", "1.5x2").
Fst decimal_letters_token() {
  return weighted(concat({decimal_tag(true), insert(" "), name_token(letters_after_number())}), kDigitFallbackWeight + 1.0f);
}

// ---- years where a four-digit number stands as one ----
Fst year_words_1100_2099() {
  Pairs years;
  for (int y = 1100; y <= 2099; ++y) years.emplace_back(std::to_string(y), year_words(y));
  return string_map(years);
}

Fst spaces_to_one() { return concat({del(plus(accept(" "))), insert(" ")}); }

// After a preposition of time: "in 2023" → in twenty twenty three.
Fst year_after_preposition_token() {
  std::vector<std::string> words;
  for (std::string w : {"in", "since", "by", "until", "till", "before", "after", "during"}) {
    words.push_back(w);
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    words.push_back(w);
  }
  return weighted(name_token(concat({string_set(words), spaces_to_one(), year_words_1100_2099()})), kWordWeight + kClassWeight - 0.05f);
}

// After a quarter: "Q2 2024" → Q two twenty twenty four.
Fst year_after_quarter_token() {
  const Fst quarter = string_map({{"Q1", "Q one"}, {"Q2", "Q two"}, {"Q3", "Q three"}, {"Q4", "Q four"}});
  return weighted(name_token(concat({quarter, spaces_to_one(), year_words_1100_2099()})), kClassWeight);
}

// ---- compact durations: "1h30m", "3h 20m", "2m 5s", "2 h 30 m" (m is minutes here, not meters) ----
Fst duration_token() {
  struct Part {
    std::vector<std::string> written;
    std::string one, many;
  };
  const std::vector<Part> parts = {{{"d"}, "day", "days"},
                                   {{"h", "hr", "hrs"}, "hour", "hours"},
                                   {{"m", "min", "mins"}, "minute", "minutes"},
                                   {{"s", "sec", "secs"}, "second", "seconds"},
                                   {{"ms"}, "millisecond", "milliseconds"}};
  Pairs padded;
  for (int n = 0; n < 10; ++n) padded.emplace_back("0" + std::to_string(n), words(n));
  const Fst many = unite({compose(difference(input_side(short_number()), accept("1")), short_number()), string_map(padded)});
  std::vector<Fst> readings;
  for (const Part& p : parts) {
    Pairs one, plural;
    for (const std::string& w : p.written) {
      one.emplace_back(w, " " + p.one);
      plural.emplace_back(w, " " + p.many);
    }
    const Fst space = opt(del(" "));
    readings.push_back(optimize(unite({concat({cross("1", "one"), space, string_map(one)}), concat({many, space, string_map(plural)})})));
  }
  const Fst separator = unite({cross(" ", " "), insert(" ")});
  std::vector<Fst> durations;
  for (unsigned mask = 1; mask < (1u << parts.size()); ++mask) {
    if ((mask & (mask - 1)) == 0) continue;  // at least two parts
    std::vector<Fst> sequence;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!(mask & (1u << i))) continue;
      if (!sequence.empty()) sequence.push_back(separator);
      sequence.push_back(readings[i]);
    }
    durations.push_back(concat(sequence));
  }
  return weighted(name_token(optimize(unite(durations))), kClassWeight);
}

// ---- a version of two parts after the name of a language or tool: "Python 3.11" → Python three
// point eleven, "Go 1.21" (a decimal would say one point two one), "Go 1.21rc2" → Go one point
// twenty one rc two. Only minor parts of two or more digits read differently, so only those are taken.
Fst named_version_token() {
  std::vector<std::string> names;
  for (std::string w : {"python", "go", "node", "ruby", "rust", "java", "php", "perl", "kotlin", "swift", "scala", "dart",
                        "elixir", "julia", "lua", "bun", "deno", "version", "release"}) {
    names.push_back(w);
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    names.push_back(w);
  }
  for (const char* w : {"TypeScript", "GCC", "gcc", "Clang", "clang", "LLVM", "CMake", "Qt", "Django", "Rails",
                        "React", "Vue", "Angular", "Kubernetes", "PostgreSQL", "Postgres", "MySQL", "Redis", "Debian",
                        "Fedora", "macOS", "iOS", "Android", "Xcode", "Electron", "Flutter", "Terraform", "Docker",
                        "Gradle", "Maven", "Spring", "Laravel", "NumPy", "PyTorch", "TensorFlow", "Pandas"}) {
    names.push_back(w);
  }
  // Names written with a dot are said with it: "Node.js 18.12" → Node dot js eighteen point twelve.
  Pairs dotted;
  for (const char* w : {"Node", "Vue", "Next", "Nuxt", "Express", "Three", "D3", "Chart", "Ember", "Backbone"}) {
    dotted.emplace_back(std::string(w) + ".js", std::string(w) + " dot js");
  }
  const Fst major = compose(unite({accept("0"), concat({byte_range('1', '9'), repeat(digit(), 0, 2)})}), cardinal_words());
  const Fst minor = compose(concat({byte_range('1', '9'), repeat(digit(), 1, 2)}), cardinal_words());
  // Letters glued to the minor part are read after it; a unit there keeps the number a decimal,
  // since a name may be an ordinary word ("go 2.25x faster").
  const Fst letters = concat({insert(" "), letters_after_number()});
  const Fst version = concat({spaces_to_one(), major, cross(".", " point "), minor, opt(letters)});
  // A name is a word; a dotted name is otherwise a file name, a token of its class.
  return unite({weighted(name_token(concat({string_set(names), version})), kWordWeight + kClassWeight - 0.05f),
                weighted(name_token(concat({string_map(dotted), version})), 2 * kClassWeight - 0.05f)});
}

// ---- the 64-bit x86 architecture: "x86_64" → x eighty six sixty four ----
Fst architecture_token() {
  return weighted(name_token(cross(string_set({"x86_64", "x86-64", "X86_64"}), accept("x eighty six sixty four"))), kClassWeight);
}

// ---- IPv4 addresses: each part as it is said, "dot" between ----
std::string octet_words(int n) {
  if (n < 100 || n % 100 == 0) return words(n);
  const int rest = n % 100;
  return kOnes[static_cast<size_t>(n / 100)] + (rest < 10 ? " oh " + kOnes[static_cast<size_t>(rest)] : " " + words(rest));
}

// With a port ("127.0.0.1:8080" → ... dot one colon eight thousand eighty) and then a path, perhaps
// after a protocol.
Fst ipv4_token() {
  Pairs octets;
  for (int n = 0; n <= 255; ++n) octets.emplace_back(std::to_string(n), octet_words(n));
  const Fst octet = string_map(octets);
  const Fst dot = cross(".", " dot ");
  const Fst address = concat({octet, dot, octet, dot, octet, dot, octet});
  const Fst place = concat({port_words(), opt(concat({insert(" "), url_path_words()}))});
  const Fst with_protocol = concat({url_protocol_words(), insert(" "), address, opt(place)});
  return weighted(name_token(unite({concat({address, opt(place)}), with_protocol})), kClassWeight - 0.02f);
}

// ---- version numbers: three or more parts, or two after a "v" ----
Fst version_token() {
  const Fst part = short_number();
  const Fst dot = cross(".", " point ");
  const Fst v = string_map({{"v", "version "}, {"V", "version "}});
  const Fst three = concat({part, dot, part, dot, part, star(concat({dot, part}))});
  const Fst after_v = concat({v, part, dot, part, star(concat({dot, part}))});
  // Letters glued to the last part are read after it: "1.0.0a", "v2.1rc1" → version two point one
  // rc one. A unit or scale letter there keeps the reading of the last part as a decimal ("1.2.3x").
  const Fst letters = concat({insert(" "), letters_after_number()});
  return weighted(name_token(concat({unite({three, after_v}), opt(letters)})), kClassWeight);
}

// ---- scientific notation: 3.2e-5 → three point two times ten to the minus fifth ----
// The mantissa is a cardinal or decimal token (see cardinal_tag), the rest a name token.
Fst scientific_token() {
  const Fst mantissa = unite({cardinal_tag(true), decimal_tag(true)});
  const Fst exponent_digits = concat({byte_range('1', '9'), repeat(digit(), 0, 2)});
  const Fst exponent = concat({del(chars("eE")), insert("times ten to the "),
                               opt(unite({cross("-", "minus "), cross("\xE2\x88\x92", "minus "), del("+")})),
                               compose(exponent_digits, ordinal_words())});
  return weighted(concat({mantissa, insert(" "), name_token(exponent)}), kClassWeight);
}

// ---- hexadecimal literals: 0xFF → hex F F ----
Fst hex_token() {
  Pairs digits;
  for (int d = 0; d < 10; ++d) digits.emplace_back(std::to_string(d), kDigitWords[static_cast<size_t>(d)]);
  for (char c = 'A'; c <= 'F'; ++c) {
    digits.emplace_back(std::string(1, c), std::string(1, c));
    digits.emplace_back(std::string(1, static_cast<char>(c - 'A' + 'a')), std::string(1, c));
  }
  const Fst body = concat({cross(string_set({"0x", "0X"}), accept("hex")), plus(concat({insert(" "), string_map(digits)}))});
  return weighted(name_token(body), kClassWeight);
}

// ---- international telephone numbers: +44 20 7946 0958 → plus four four, two zero, ... ----
// (+1 numbers keep the North American reading of telephone_token.)
Fst international_telephone_token() {
  const Fst country = compose(concat({byte_range('2', '9'), repeat(digit(), 0, 2)}), digits_spelled());
  const Fst group = compose(repeat(digit(), 1, 8), digits_spelled());
  const Fst separator = cross(unite({accept(" "), accept("-"), accept(".")}), accept(", "));
  const Fst grouped = concat({cross("+", "plus "), country, separator, group, plus(concat({separator, group}))});
  const Fst compact = concat({cross("+", "plus "), compose(repeat(digit(), 8, 15), digits_spelled())});
  return weighted(name_token(optimize(unite({grouped, compact}))), 1.0f);
}

// ---- counts: "47/52 tests" → forty seven out of fifty two tests ----
// Only before a word that names what is counted, and not for the fractions of everyday speech
// (1/2 cup stays one half).
Fst out_of_token() {
  const Fst count_input = unite({accept("0"), concat({byte_range('1', '9'), repeat(digit(), 0, 5)})});
  std::vector<std::string> everyday;
  for (int d : {2, 3, 4, 5, 6, 8, 10, 12, 16, 32, 64, 100}) {
    for (int n = 1; n < d; ++n) everyday.push_back(std::to_string(n) + "/" + std::to_string(d));
  }
  const Fst pairs = difference(concat({count_input, accept("/"), count_input}), string_set(everyday));
  const Fst count = compose(count_input, cardinal_words());
  const Fst reading = compose(pairs, concat({count, cross("/", " out of "), count}));
  const Fst counted = string_set({"tests", "test", "files", "file", "checks", "cases", "items", "tasks", "steps", "jobs",
                                  "runs", "suites", "specs", "assertions", "targets", "packages", "modules", "builds",
                                  "passed", "failed", "passing", "failing", "succeeded", "complete", "completed", "done",
                                  "green", "ok", "OK"});
  return weighted(name_token(concat({reading, spaces_to_one(), counted})), kWordWeight + kClassWeight - 0.25f);
}

// ---- millions: "5 m entries", "2M users", "1.5m rows" → five million entries ... ----
// An "m" after a number is read as meters elsewhere; before a word that names what is counted it
// stands for million.
Fst millions_token() {
  const Fst counted = string_set({"entries", "rows", "records", "users", "requests", "tokens", "parameters", "params",
                                  "downloads", "lines", "items", "events", "messages", "documents", "docs", "keys", "views",
                                  "visits", "visitors", "customers", "people", "calls", "queries", "samples", "images",
                                  "vectors", "embeddings", "nodes", "edges", "objects", "operations", "ops", "writes", "reads",
                                  "installs", "stars", "transactions", "pages", "words", "characters", "files", "steps",
                                  "iterations", "examples", "pairs", "packets", "connections", "sessions", "accounts",
                                  "subscribers", "followers", "members", "devices", "jobs", "tasks", "tests", "commits",
                                  "comments", "posts", "emails", "orders", "products", "elements", "cells", "points"});
  const Fst m = concat({del(star(accept(" "))), cross(chars("mM"), accept("million"))});
  const Fst reading = concat({unite({cardinal_tag(), decimal_tag()}), insert(" "), name_token(concat({m, spaces_to_one(), counted}))});
  return weighted(reading, kWordWeight + kClassWeight - 0.25f);
}

// ---- file names and paths: "setup.py" → setup dot py, "docs/index.md" → docs slash index dot md ----
Fst path_token() {
  const std::vector<std::string> extensions = {
      "py", "md", "c", "h", "cc", "cpp", "hpp", "cxx", "hh", "js", "mjs", "cjs", "ts", "tsx", "jsx", "json", "yaml", "yml",
      "toml", "txt", "rs", "go", "java", "kt", "swift", "rb", "php", "html", "css", "scss", "xml", "csv", "lock", "cfg",
      "ini", "conf", "log", "sql", "vue", "ipynb", "pdf", "png", "jpg", "jpeg", "svg", "gif", "zip", "tar", "gz", "mod",
      "sum", "bat", "ps1", "gradle", "cmake", "mk", "proto", "rst", "tex", "bin", "db", "lua", "dart", "scala", "cs", "sh",
      "zsh", "bash", "env", "o", "so", "a", "dll", "exe", "wasm", "pt", "onnx", "wav", "mp3", "mp4", "dylib", "plist", "patch", "diff"};
  const Fst name_char = unite({ascii_letter(), digit(), accept("_")});
  const Fst word = plus(name_char);
  // A segment: words joined by dots or dashes, perhaps after a leading dot (.github); "." and "..".
  const Fst segment = unite({concat({opt(accept(".")), word, star(concat({plus(chars(".-")), word}))}), accept("."), accept("..")});
  const Fst slash = accept("/");
  const Fst folders = star(concat({segment, slash}));
  const Fst file = concat({folders, concat({opt(accept(".")), word, star(concat({plus(chars(".-")), word}))}), accept("."), string_set(extensions)});
  // A path from the root needs two folders ("/usr/bin"): "and/or" is no word and a rooted "/or".
  const Fst rooted = unite({concat({slash, segment, slash, segment, star(concat({slash, segment})), opt(slash)}),
                            concat({unite({accept("./"), accept("../"), accept("~/")}), segment, star(concat({slash, segment})), opt(slash)})});
  const Fst nested = concat({segment, slash, segment, slash, segment, star(concat({slash, segment})), opt(slash)});
  const Fst located_file = concat({opt(unite({slash, accept("~/")})), file});
  const Fst text = unite({located_file, rooted, nested});
  // Files known by a name without an extension, as a place ("Dockerfile:3").
  const Fst named_file = concat({opt(unite({slash, accept("~/")})), folders,
                                 string_set({"Dockerfile", "Containerfile", "Makefile", "makefile", "GNUmakefile", "Justfile",
                                             "justfile", "Jenkinsfile", "Vagrantfile", "Gemfile", "Rakefile", "Podfile",
                                             "Brewfile", "Procfile", "Pipfile", "Caddyfile", "Tiltfile", "Snakefile", "BUILD",
                                             "WORKSPACE", "CODEOWNERS"})});
  // A place in a file as compilers and agents print it: "Model.cpp:142" → Model dot cpp line one
  // hundred forty two, "app.ts:42:7" → ... line forty two column seven, "a.py:10-20" → ... lines
  // ten to twenty.
  const Fst number = compose(concat({byte_range('1', '9'), repeat(digit(), 0, 5)}), cardinal_words());
  const Fst place = unite({concat({cross(":", " line "), number, opt(concat({cross(":", " column "), number}))}),
                           concat({cross(":", " lines "), number, cross("-", " to "), number})});
  // The digits stay digits here: the verbalizer reads each run as one number (file_reader).
  const Fst spelled = star(unite({spelled_letters_and_symbols(), digit()}));
  const Fst file_place = concat({compose(optimize(unite({located_file, named_file})), spelled), place});
  // The token is a name token (which the other tokens that begin alike share) marked as a file.
  return weighted(tag_token(concat({tag_field("name", unite({compose(optimize(text), spelled), file_place})), insert("file: \"\"")})), kClassWeight);
}

// Says a file name or path as the path class wrote it: each run of digits is one number ("lib64"
// lib sixty four, "test_123.py"), digit by digit when it has a leading zero or more than four
// digits.
Fst file_reader() {
  const Fst counted = short_number();
  const Fst run = concat({insert(" "), unite({counted, compose(difference(plus(digit()), input_side(counted)), digits_spelled())}), insert(" ")});
  // The class writes letters, the words of symbols and spaces around the digits.
  const Fst other = unite({ascii_letter(), accept(" ")});
  // The plain name reader takes such a token too (its value may hold any character): this reading
  // costs less.
  const Fst reading = vtoken(concat({vfield("name", concat({star(unite({other, concat({run, other})})), opt(run)})), vfield("file", accept(""))}));
  return weighted(reading, -1.0f);
}

// ---- a port without its host: "listening on :8081" → listening on port eight thousand eighty one ----
// Only after white space (the token reads the space itself, so it always follows a touching
// token): a colon and number touching a word ("foo.bar:42", "at 45:30") keep their reading.
// "port :8081" says "port" once, and after "line" the number is a line ("line :142").
Fst bare_port_token() {
  // Two-digit ports only where they are well known (":80"); ":42" may as well be a line.
  const Fst two_to_four = unite({string_set({"20", "21", "22", "23", "25", "53", "80"}), concat({byte_range('1', '9'), repeat(digit(), 2, 3)})});
  const Fst five = unite({concat({byte_range('1', '5'), repeat(digit(), 4, 4)}), concat({accept("6"), byte_range('0', '4'), repeat(digit(), 3, 3)}),
                          concat({accept("65"), byte_range('0', '4'), repeat(digit(), 2, 2)}), concat({accept("655"), byte_range('0', '2'), digit()}),
                          concat({accept("6553"), byte_range('0', '5')})});
  const Fst number = compose(unite({two_to_four, five}), cardinal_words());
  const Fst ws = del(plus(chars(white_space_chars())));
  const Fst after_space = weighted(name_token(concat({ws, cross(":", "port "), number})), kClassWeight);
  const Fst after_port = weighted(name_token(concat({string_set({"port", "Port", "PORT", "line", "Line", "lines", "column", "col"}), ws,
                                                      cross(":", " "), number})),
                                  kWordWeight + kClassWeight - 0.05f);
  return unite({after_space, after_port});
}

// ---- a whole number with a scale letter: "7B" → seven billion (model sizes), "10k" → ten thousand ----
// (An upper-case K stays a letter: "4K" is a screen.)
Fst scaled_number_token() {
  return weighted(concat({cardinal_tag(), insert(" "), name_token(string_map({{"B", "billion"}, {"k", "thousand"}}))}), kClassWeight);
}

// ---- rates written with a slash: "req/s" → requests per second ----
Fst rate_word_token() {
  return weighted(name_token(string_map({{"req/s", "requests per second"},
                                         {"reqs/s", "requests per second"},
                                         {"requests/s", "requests per second"},
                                         {"req/min", "requests per minute"},
                                         {"ops/s", "operations per second"},
                                         {"tok/s", "tokens per second"},
                                         {"tokens/s", "tokens per second"},
                                         {"it/s", "iterations per second"},
                                         {"msg/s", "messages per second"},
                                         {"QPS", "queries per second"},
                                         {"qps", "queries per second"},
                                         {"RPS", "requests per second"},
                                         {"rps", "requests per second"}})),
                  kClassWeight);
}

// A variable or number raised to a power: "n^2" → n squared, "n^3" → n cubed, "2^n" → two to the
// n, "10^6" → ten to the sixth.
Fst power_words(const Fst& base) {
  const Fst number = short_number();
  const Fst exponent = unite({cross("2", " squared"), cross("3", " cubed"),
                              concat({insert(" to the "), unite({ascii_letter(), compose(difference(input_side(number), string_set({"0", "1", "2", "3"})),
                                                                                         ordinal_words())})})});
  return concat({base, del("^"), exponent});
}

Fst power_token() {
  return weighted(name_token(power_words(unite({ascii_letter(), short_number()}))), kClassWeight);
}

// ---- the order of an algorithm: "O(n^2)" → O of n squared, "O(n log n)", "O(1)", "O(V + E)" ----
Fst big_o_token() {
  const Fst letter = ascii_letter();
  const Fst log = concat({accept("log"), unite({concat({accept(" "), letter}), concat({cross("(", " "), letter, del(")")})})});
  const Fst atom = unite({letter, short_number(), log, cross("nlogn", "n log n"), cross("sqrt(n)", "square root of n"),
                          concat({letter, cross("!", " factorial")})});
  const Fst factor = unite({atom, power_words(unite({letter, short_number()}))});
  const Fst join = unite({accept(" "), cross(string_set({"+", " + "}), accept(" plus ")), cross(string_set({"*", " * ", "\xC2\xB7"}), accept(" times "))});
  const Fst body = concat({factor, star(concat({join, factor}))});
  return weighted(name_token(concat({cross("O(", "O of "), body, del(")")})), kClassWeight);
}

// ---- a timeout, interval or delay in minutes: "timeout 5m" → timeout five minutes ----
// After such a word an "m" is minutes, not meters.
Fst minutes_after_time_word_token() {
  std::vector<std::string> names;
  for (std::string w : {"timeout", "ttl", "interval", "delay", "sleep", "wait", "waited", "every", "expiry", "deadline",
                        "backoff", "retention", "took", "takes", "cooldown", "duration"}) {
    names.push_back(w);
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    names.push_back(w);
  }
  names.insert(names.end(), {"TTL", "TIMEOUT"});
  const Fst separator = unite({spaces_to_one(), cross("=", " "), concat({accept(":"), spaces_to_one()}), cross(":", ": ")});
  const Fst minutes = unite({concat({cross("1", "one"), del(star(accept(" "))), cross("m", " minute")}),
                             concat({compose(difference(input_side(short_number()), accept("1")), short_number()), del(star(accept(" "))),
                                     cross("m", " minutes")})});
  return weighted(name_token(concat({string_set(names), separator, minutes})), kWordWeight + kClassWeight - 0.25f);
}

// ---- diff statistics: "+120 -45" → one hundred twenty added and forty five removed ----
Fst diff_stat_token() {
  // The plus sign is a token that says nothing, so that both numbers are cardinal tokens.
  const Fst between = unite({del(plus(accept(" "))), del("/"), del(", "), del(",")});
  return weighted(concat({name_token(del("+")), insert(" "), cardinal_tag(), insert(" "), name_token(concat({insert("added and"), between, del("-")})),
                          insert(" "), cardinal_tag(), insert(" "), name_token(insert("removed"))}),
                  kClassWeight);
}

// ---- character sets and standards: "ISO-8859-1" → ISO eighty eight fifty nine dash one ----
// The number of a standard is said in pairs, as a year is ("ISO 8601" ISO eighty six oh one,
// "Windows-1252"); its parts are cardinal tokens.
Fst standard_token() {
  const Fst thousands_input = concat({byte_range('1', '9'), accept("000")});
  const Fst tens = compose(concat({byte_range('1', '9'), digit()}), cardinal_tag());
  const Fst low = unite({tens, concat({name_token(cross("0", "oh")), insert(" "), compose(byte_range('1', '9'), cardinal_tag())}),
                         name_token(cross("00", "hundred"))});
  const Fst pairs = concat({tens, insert(" "), low});
  const Fst number = unite({compose(thousands_input, cardinal_tag()), compose(difference(input_side(pairs), thousands_input), pairs)});
  const Fst name = name_token(unite({concat({accept("ISO"), unite({del("-"), del(" ")})}), concat({accept("Windows"), del("-")})}));
  const Fst part = concat({insert(" "), name_token(cross("-", "dash")), insert(" "), compose(concat({byte_range('1', '9'), opt(digit())}), cardinal_tag())});
  return weighted(concat({name, insert(" "), number, opt(part)}), kClassWeight);
}

// ---- feet and inches: "6 ft 2 in" → six feet two inches, "5'10\"" → five feet ten inches ----
Fst feet_and_inches_token() {
  const Fst ws = del(plus(accept(" ")));
  // A cardinal token and the unit's word in a name token after it.
  const auto amount = [&ws](const std::string& written, const std::string& one, const std::string& many, bool spaced) {
    const Fst unit_one = cross(written, one), unit_many = cross(written, many);
    const Fst before = spaced ? opt(ws) : accept("");
    const Fst other = difference(concat({byte_range('1', '9'), opt(digit())}), accept("1"));
    return unite({concat({compose(accept("1"), cardinal_tag()), insert(" "), name_token(concat({before, unit_one}))}),
                  concat({compose(other, cardinal_tag()), insert(" "), name_token(concat({before, unit_many}))})});
  };
  const Fst spaced = concat({amount("ft", "foot", "feet", true), ws, insert(" "), amount("in", "inch", "inches", true)});
  const Fst marks = concat({amount("'", "foot", "feet", false), insert(" "), amount("\"", "inch", "inches", false)});
  return weighted(unite({spaced, marks}), kClassWeight);
}

// Any digits no class takes, spelled one by one.
Fst digit_fallback_token() { return weighted(name_token(digits_spelled()), kDigitFallbackWeight); }

Fst symbol_token() { return weighted(name_token(string_map({{"&", "and"}})), kPunctWeight * 0.9f); }

// #42 → number forty two.
Fst number_sign_token() { return weighted(name_token(concat({cross("#", "number "), cardinal_words()})), kClassWeight); }

// The final tidy-up of the joined text: no double spaces, and "~" before a number (a token of its
// own there, so a space follows it) is said "about": "~53%" → about fifty three percent.
Fst post_grammar() {
  std::vector<std::string> number_starts(kOnes.begin(), kOnes.end());
  number_starts.insert(number_starts.end(), kTens.begin() + 2, kTens.end());
  for (const char* w : {"point", "minus"}) number_starts.emplace_back(w);
  const Fst about = concat({cross("~ ", "about "), string_set(number_starts)});
  // Comparisons before a number: ">=3.8" → greater than or equal to three point eight.
  const Fst compared = concat({string_map({{"> = ", "greater than or equal to "}, {"< = ", "less than or equal to "}}), string_set(number_starts)});
  return optimize(rewrite(unite({cross("  ", " "), about, compared}), any_char(), 0.01f));
}

}  // namespace

LanguageGrammars build_en() {
  LanguageGrammars g;
  const Fst classes = unite({cardinal_token(), ordinal_token(), decimal_token(), fraction_token(), money_token(),
                             measure_token(), date_token(), time_token(), electronic_token(), telephone_token(),
                             range_token(), measure_range_token(), dimensions_token(), ratio_token(), slash_pair_token(), hyphenated_token(), digit_fallback_token(), symbol_token(), number_sign_token(),
                             mixed_run_token(), decimal_letters_token(), year_after_preposition_token(), year_after_quarter_token(), duration_token(),
                             ipv4_token(), version_token(), scientific_token(), hex_token(), international_telephone_token(),
                             out_of_token(), millions_token(), architecture_token(), named_version_token(), path_token(),
                             bare_port_token(), scaled_number_token(), rate_word_token(), power_token(), big_o_token(),
                             minutes_after_time_word_token(), diff_stat_token(), standard_token(),
                             feet_and_inches_token()});
  g.classify = space_separated_classify(classes, Runs::whole_alnum);
  g.verbalize = verbalizer(unite({cardinal_reader(), ordinal_reader(), decimal_reader(), fraction_reader(), money_reader(),
                                  measure_reader(), date_reader(), time_reader(), electronic_reader(), file_reader()}));
  g.post = post_grammar();
  return g;
}

}  // namespace gb
