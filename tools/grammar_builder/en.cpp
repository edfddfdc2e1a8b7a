// English grammars: written numbers, money, measures, dates, times, electronic addresses and
// digit strings into spoken words.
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
  return unite({token("cardinal", concat({opt(negative_field()), tag_field("integer", cardinal_words())})),
                token("cardinal", tag_field("integer", string_map(years)), kClassWeight - 0.01f),
                token("cardinal", tag_field("integer", string_map(decades)), 1.0f)});
}

Fst negative_reader() { return gb::negative_reader("minus "); }

Fst cardinal_reader() { return vtoken(vblock("cardinal", concat({negative_reader(), vfield("integer", vcopy())}))); }

// ---- ordinal ----
Fst ordinal_token() {
  const Fst suffix = del(string_set({"st", "nd", "rd", "th"}));
  return token("ordinal", tag_field("integer", concat({ordinal_words(), suffix})));
}

Fst ordinal_reader() { return vtoken(vblock("ordinal", vfield("integer", vcopy()))); }

// ---- decimal ----
Fst quantity_words() { return string_set({"thousand", "million", "billion", "trillion"}); }

// integer_part (optional when the text starts with the point), fractional_part, optional quantity.
Fst decimal_body() {
  const Fst integer = opt(tag_field("integer_part", cardinal_words()));
  const Fst fraction = concat({del("."), tag_field("fractional_part", digits_spelled())});
  const Fst quantity = concat({del(plus(accept(" "))), tag_field("quantity", quantity_words())});
  return concat({integer, fraction, opt(quantity)});
}

Fst decimal_token() { return token("decimal", concat({opt(negative_field()), decimal_body()})); }

Fst decimal_reader() {
  const Fst integer = opt(concat({vfield("integer_part", vcopy()), insert(" ")}));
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

Fst fraction_token() {
  const Fst slash = unite({del("/"), del("\xE2\x81\x84")});
  const Fst one = concat({tag_field("numerator", cross("1", "one")), slash, tag_field("denominator", denominator_words(false))});
  const Fst many = concat({tag_field("numerator", cardinal_words_not_one()), slash, tag_field("denominator", denominator_words(true))});
  const Fst whole = concat({tag_field("integer_part", cardinal_words()), del(plus(accept(" ")))});
  // Only proper fractions: 50/50 and 24/7 are not fractions.
  std::vector<std::string> proper;
  for (int d = 2; d < 100; ++d) {
    for (int n = 1; n < d; ++n) proper.push_back(std::to_string(n) + "/" + std::to_string(d));
  }
  const Fst small = concat({byte_range('1', '9'), opt(digit())});
  const Fst large = concat({small, accept("/"), byte_range('1', '9'), digit(), digit()});
  const Fst allowed = optimize(unite({string_set(proper), large}));
  const Fst fraction = compose(allowed, unite({one, many}));
  return token("fraction", concat({opt(negative_field()), opt(whole), fraction}));
}

Fst fraction_reader() {
  const Fst whole = opt(concat({vfield("integer_part", vcopy()), insert(" and ")}));
  return vtoken(vblock("fraction", concat({negative_reader(), whole, vfield("numerator", vcopy()), insert(" "),
                                           vfield("denominator", vcopy())})));
}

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
  return token("money", money);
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
  return vtoken(vblock("money", optimize(unite(shapes))));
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

// The unit after a number. Units of one letter (m, g, s, x ...) only count when they touch the
// number: "5 m" may be anything.
Fst unit_field(bool plural) {
  Pairs spaced, touching;
  for (const Unit& u : units()) {
    for (const std::string& w : u.written) {
      auto& list = w.size() > 1 || w == "%" ? spaced : touching;
      list.emplace_back(w, plural ? u.plural : u.singular);
    }
  }
  return tag_field("units", unite({concat({del(star(accept(" "))), string_map(spaced)}), string_map(touching)}));
}

Fst measure_token() {
  const Fst one = concat({tag_block("cardinal", concat({opt(negative_field()), tag_field("integer", cross("1", "one"))})),
                          insert(" "), unit_field(false)});
  const Fst many_number = unite({tag_block("cardinal", concat({opt(negative_field()), tag_field("integer", cardinal_words_not_one())})),
                                 tag_block("decimal", concat({opt(negative_field()), decimal_body()}))});
  const Fst many = concat({many_number, insert(" "), unit_field(true)});
  return token("measure", unite({one, many}));
}

Fst measure_reader() {
  const Fst number = unite({vblock("cardinal", concat({negative_reader(), vfield("integer", vcopy())})),
                            vblock("decimal", concat({negative_reader(), opt(concat({vfield("integer_part", vcopy()), insert(" ")})),
                                                      insert("point "), vfield("fractional_part", vcopy()),
                                                      opt(concat({insert(" "), vfield("quantity", vcopy())}))}))});
  return vtoken(vblock("measure", concat({number, insert(" "), vfield("units", vcopy())})));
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
  // The ISO form carries no order marker: the driver tries every order and the month-first one reads.
  return token("date", unite({mdy, written, day_first, month_year, md, iso}), 1.0f);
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
  return token("time", unite({with_minutes, oclock, on_the_hour}));
}

Fst time_reader() {
  const Fst hours = vfield("hours", vcopy());
  const Fst minutes = concat({insert(" "), vfield("minutes", vcopy())});
  const Fst suffix = concat({insert(" "), vfield("suffix", vcopy())});
  return vtoken(vblock("time", unite({concat({hours, minutes, opt(suffix)}), concat({hours, suffix})})));
}

// ---- electronic ----
Fst spelled_chars() {
  Pairs symbols = {{".", " dot "}, {"-", " dash "}, {"_", " underscore "}, {"+", " plus "}, {"/", " slash "},
                   {"~", " tilde "}, {"%", " percent "}, {"=", " equals "}, {"?", " question mark "}, {"#", " hash "}};
  for (int d = 0; d < 10; ++d) symbols.emplace_back(std::string(1, static_cast<char>('0' + d)), " " + kDigitWords[static_cast<size_t>(d)] + " ");
  return unite({ascii_letter(), string_map(symbols)});
}

Fst electronic_token() {
  const Fst letters_digits = unite({ascii_letter(), digit()});
  const Fst label = concat({letters_digits, star(unite({letters_digits, accept("-")}))});
  const Fst tld = string_set({"com", "org", "net", "edu", "gov", "io", "dev", "ai", "app", "co", "uk", "de", "fr", "es",
                              "in", "jp", "cn", "us", "ca", "info", "me", "ly", "gg", "xyz", "tech", "cloud", "sh", "rs", "so"});
  const Fst domain_text = concat({plus(concat({label, accept(".")})), tld});
  const Fst domain = tag_field("domain", compose(domain_text, rewrite(cross(".", " dot "), unite({letters_digits, accept("-")}))));
  const Fst user_char = unite({letters_digits, chars("._-+")});
  const Fst username = tag_field("username", compose(plus(user_char), star(spelled_chars())));
  const Fst email = concat({username, del("@"), domain});
  const Fst protocol = tag_field("protocol", string_map({{"https://", "h t t p s colon slash slash"}, {"http://", "h t t p colon slash slash"}}));
  const Fst path_char = unite({letters_digits, chars("./-_~%=?#+")});
  const Fst path = tag_field("path", compose(concat({accept("/"), star(path_char)}), star(spelled_chars())));
  const Fst www = tag_field("domain", concat({cross("www.", "w w w dot "), compose(domain_text, rewrite(cross(".", " dot "), unite({letters_digits, accept("-")})))}));
  const Fst url = concat({opt(protocol), unite({domain, www}), opt(path)});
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

// Two numbers around a slash that are no fraction or date: 50/50 → fifty fifty, 24/7 → twenty four seven.
Fst slash_pair_token() {
  return weighted(name_token(concat({cardinal_words(), cross("/", " "), cardinal_words()})), kClassWeight + 0.05f);
}

Fst range_token() {
  const Fst range = concat({cardinal_words(), cross("-", " to "), cardinal_words()});
  return weighted(name_token(range), kClassWeight);
}

// Any digits no class takes, spelled one by one.
Fst digit_fallback_token() { return weighted(name_token(digits_spelled()), kDigitFallbackWeight); }

Fst symbol_token() { return weighted(name_token(string_map({{"&", "and"}})), kPunctWeight * 0.9f); }

// #42 → number forty two.
Fst number_sign_token() { return weighted(name_token(concat({cross("#", "number "), cardinal_words()})), kClassWeight); }

// The final tidy-up of the joined text: no double spaces.
Fst post_grammar() { return optimize(rewrite(cross("  ", " "), any_char(), 0.01f)); }

}  // namespace

LanguageGrammars build_en() {
  LanguageGrammars g;
  const Fst classes = unite({cardinal_token(), ordinal_token(), decimal_token(), fraction_token(), money_token(),
                             measure_token(), date_token(), time_token(), electronic_token(), telephone_token(),
                             range_token(), slash_pair_token(), hyphenated_token(), digit_fallback_token(), symbol_token(), number_sign_token()});
  g.classify = space_separated_classify(classes);
  g.verbalize = verbalizer(unite({cardinal_reader(), ordinal_reader(), decimal_reader(), fraction_reader(), money_reader(),
                                  measure_reader(), date_reader(), time_reader(), electronic_reader()}));
  g.post = post_grammar();
  return g;
}

}  // namespace gb
