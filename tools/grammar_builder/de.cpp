// German grammars: cardinals (einundzwanzig, zweitausenddreihundert, eine Million), ordinals before
// a word (3. Platz), decimals, fractions, times, dates and measures.
#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {
namespace {

// Indexed by value from 0 to 19, the numbers that are not put together from a unit and a ten.
const std::vector<std::string> kUnits = {"null",     "eins",     "zwei",     "drei",      "vier",     "fünf",    "sechs",
                                         "sieben",   "acht",     "neun",     "zehn",      "elf",      "zwölf",   "dreizehn",
                                         "vierzehn", "fünfzehn", "sechzehn", "siebzehn",  "achtzehn", "neunzehn"};
// The first two entries only keep the index equal to the tens digit; words answers everything
// below 20 from kUnits.
const std::vector<std::string> kTens = {"", "", "zwanzig", "dreißig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};
// Copied from kUnits during static initialization, which runs in order of definition, so this must
// stay below kUnits.
const std::vector<std::string> kDigits(kUnits.begin(), kUnits.begin() + 10);

// 1..999 as one word; a final 1 is "eins" only at the very end of a number (hunderteins, but
// einundzwanzig, eintausend).
std::string words(int n, bool final = true) {
  // Hundreds come first, then the rest with the unit before the ten: 121 gives "einhundert" and
  // then "einundzwanzig". n must stay below 2000, or n / 100 runs past the end of kUnits.
  std::string out;
  if (n >= 100) {
    out = (n / 100 == 1 ? std::string("ein") : kUnits[static_cast<size_t>(n / 100)]) + "hundert";
    n %= 100;
    // Without this return, 200 would go on to the units table with 0 and end in "null".
    if (n == 0) return out;
  }
  if (n < 20) return out + (n == 1 && !final ? "ein" : kUnits[static_cast<size_t>(n)]);
  const int unit = n % 10;
  if (unit == 0) return out + kTens[static_cast<size_t>(n / 10)];
  return out + (unit == 1 ? std::string("ein") : kUnits[static_cast<size_t>(unit)]) + "und" + kTens[static_cast<size_t>(n / 10)];
}

// Built on the first call and then shared by the number, decimal, fraction and measure tokens.
// Four groups of three digits reach up to twelve digits; longer strings have no reading here and
// are left to the digit fallback in build_de.
const Fst& cardinal() {
  static const Fst fst = [] {
    const auto big = [](const std::string& one, const std::string& many) {
      return DigitGroup{3, [one, many](const std::string& d, bool) {
                          const int n = static_cast<int>(value_of(d));
                          // The joiner passed below is empty, so the scale word brings its own
                          // space: 2000005 becomes "zwei Millionen fünf". A group value of 1 takes
                          // the singular phrase whole, article included.
                          return (n == 1 ? one : words(n) + " " + many) + " ";
                        }};
    };
    // final is false because "tausend" follows directly: 1000 is "eintausend", not "einstausend".
    const DigitGroup thousands{3, [](const std::string& d, bool) { return words(static_cast<int>(value_of(d)), false) + "tausend"; }};
    const DigitGroup units{3, [](const std::string& d, bool) { return words(static_cast<int>(value_of(d))); }};
    return grouped_cardinal({big("eine Milliarde", "Milliarden"), big("eine Million", "Millionen"), thousands, units}, "", "null",
                            ".\xC2\xA0\xE2\x80\xAF");
  }();
  return fst;
}

Fst cardinal_token() { return class_token("cardinal", concat({opt(negative_field()), tag_field("integer", cardinal())})); }
// The fields already hold German words from CLASSIFY, so this reader and those below copy them and
// add only the words between.
Fst cardinal_reader() { return vtoken(vblock("cardinal", concat({negative_reader("minus "), vfield("integer", vcopy())}))); }

Fst decimal_token() {
  // The comma is read but not written; decimal_reader supplies "Komma". For "3,05" the fields are
  // "drei" and "null fünf", as zeros after the comma must be heard.
  return class_token("decimal", concat({opt(negative_field()), tag_field("integer_part", cardinal()), del(","),
                                        tag_field("fractional_part", spelled_digits(kDigits, " "))}));
}
Fst decimal_reader() {
  return vtoken(vblock("decimal", concat({negative_reader("minus "), vfield("integer_part", vcopy()), insert(" Komma "),
                                           vfield("fractional_part", vcopy())})));
}

// erste, zweite, dritte, siebte, achte, neunzehnte, zwanzigste, hundertste.
std::string ordinal_stem(int n) {
  // The stem stops where the callers' endings begin: "te" in ordinal_words, "ter" in date_token,
  // "tel" in fraction_token. So 4 gives "vier" and "vierte", while 20 gives "zwanzigs" and
  // "zwanzigste".
  if (n == 1) return "ers";
  if (n == 3) return "drit";
  if (n == 7) return "sieb";
  if (n == 8) return "ach";
  const std::string w = words(n);
  return n < 20 ? w : w + "s";
}

Fst ordinal_words(const std::string& ending) {
  Pairs pairs;
  for (int n = 1; n < 1000; ++n) pairs.emplace_back(std::to_string(n), ordinal_stem(n) + ending);
  return string_map(pairs);
}

// "3." is an ordinal only when a word follows ("der 3. Platz"); at the end of a sentence it is a
// number and a full stop. The token therefore also writes the following word as a name token.
Fst ordinal_token() {
  // The full stop is consumed inside the field value but writes nothing, so "3." leaves just
  // "dritte" in the field.
  return before_word(class_token("ordinal", tag_field("integer", concat({ordinal_words("te"), del(".")}))));
}
Fst ordinal_reader() { return vtoken(vblock("ordinal", vfield("integer", vcopy()))); }

// 1/2 ein halb, 1/3 ein Drittel, 3/4 drei Viertel.
Fst fraction_token() {
  Pairs denominators;
  for (int d = 2; d < 100; ++d) {
    std::string stem = ordinal_stem(d);
    // Shifting one byte is enough because the stems for 2 to 99 all start with a lower-case ASCII
    // letter.
    stem[0] = static_cast<char>(stem[0] - 'a' + 'A');  // a noun: Drittel, Viertel, Zwanzigstel
    denominators.emplace_back(std::to_string(d), d == 2 ? "halb" : stem + "tel");
  }
  // "1" is taken out of the cardinal's inputs before composing, so its only reading is "ein";
  // otherwise "eins" would compete at the same weight. Other inputs pass through unchanged, "3" to
  // "drei".
  const Fst numerator = unite({cross("1", "ein"), compose(difference(input_side(cardinal()), accept("1")), cardinal())});
  return class_token("fraction", concat({tag_field("numerator", numerator), del("/"), tag_field("denominator", string_map(denominators))}));
}
Fst fraction_reader() {
  return vtoken(vblock("fraction", concat({vfield("numerator", vcopy()), insert(" "), vfield("denominator", vcopy())})));
}

// 14:30 vierzehn Uhr dreißig, 9:00 neun Uhr.
Fst time_token() {
  Pairs hours, minutes;
  for (int h = 0; h <= 24; ++h) {
    hours.emplace_back(std::to_string(h), h == 1 ? "ein" : words(h));
    // Hours below ten are listed with and without a leading zero, so "9:30" and "09:30" read
    // alike.
    if (h < 10) hours.emplace_back("0" + std::to_string(h), h == 1 ? "ein" : words(h));
  }
  for (int m = 1; m < 60; ++m) minutes.emplace_back(two_digits(m), words(m));
  const Fst h = tag_field("hours", string_map(hours));
  // A written "Uhr" is swallowed because time_reader always says the word itself; left in the
  // text, it would be spoken twice.
  const Fst uhr = opt(concat({del(star(accept(" "))), del("Uhr")}));
  // Minute zero is missing from the minutes map and has its own branch, which writes no minutes
  // field. So 9:00 is "neun Uhr" without a trailing "null".
  return class_token("time", unite({concat({h, del(":"), tag_field("minutes", string_map(minutes)), uhr}), concat({h, del(":00"), uhr})}));
}
Fst time_reader() {
  // The space sits inside the optional part, so it is written only when minutes follow.
  return vtoken(vblock("time", concat({vfield("hours", vcopy()), insert(" Uhr"), opt(concat({insert(" "), vfield("minutes", vcopy())}))})));
}

// 14.03.2024 vierzehnter März zweitausendvierundzwanzig; 3. März 2024.
Fst date_token() {
  const std::vector<std::string> months = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                                           "September", "Oktober", "November", "Dezember"};
  Pairs days, month_numbers, month_names, years;
  for (int d = 1; d <= 31; ++d) {
    days.emplace_back(std::to_string(d), ordinal_stem(d) + "ter");
    if (d < 10) days.emplace_back("0" + std::to_string(d), ordinal_stem(d) + "ter");
  }
  for (int m = 1; m <= 12; ++m) {
    const std::string& name = months[static_cast<size_t>(m - 1)];
    month_numbers.emplace_back(std::to_string(m), name);
    if (m < 10) month_numbers.emplace_back("0" + std::to_string(m), name);
    month_names.emplace_back(name, name);
  }
  for (int y = 1000; y <= 2099; ++y) {
    // Years from 1100 to 1999 count in hundreds: 1999 is "neunzehn", "hundert", "neunundneunzig".
    // The others count in thousands: 2024 is "zwei", "tausend", "vierundzwanzig". A zero remainder
    // adds nothing, so 2000 is "zweitausend".
    const std::string w = y >= 1100 && y < 2000 ? words(y / 100) + "hundert" + (y % 100 ? words(y % 100) : "")
                                                : words(y / 1000, false) + "tausend" + (y % 1000 ? words(y % 1000) : "");
    years.emplace_back(std::to_string(y), w);
  }
  const Fst day = tag_field("day", string_map(days));
  const Fst year = tag_field("year", string_map(years));
  const Fst numeric = concat({day, del("."), tag_field("month", string_map(month_numbers)), del("."), year});
  // A month name needs at least one space after the full stop, and the year may be absent; the
  // all-digit form above requires a year.
  const Fst written = concat({day, del("."), del(plus(accept(" "))), tag_field("month", string_map(month_names)),
                              opt(concat({del(plus(accept(" "))), year}))});
  // At 1.0 a date is slightly cheaper than the default kClassWeight, so it wins over another class
  // that reads the same text at that default.
  return class_token("date", concat({unite({numeric, written}), tag_preserve_order()}), 1.0f);
}
Fst date_reader() {
  // The preserve_order flag is not optional here and must come last, which is where date_token
  // writes it.
  return vtoken(vblock("date", concat({vfield("day", vcopy()), insert(" "), vfield("month", vcopy()),
                                        opt(concat({insert(" "), vfield("year", vcopy())})), vpreserve_order()})));
}

Fst measure_token() {
  const Pairs units = {{"%", "Prozent"},   {"km", "Kilometer"}, {"m", "Meter"},  {"cm", "Zentimeter"}, {"mm", "Millimeter"},
                       {"kg", "Kilogramm"}, {"g", "Gramm"},     {"l", "Liter"},  {"°C", "Grad Celsius"}, {"km/h", "Kilometer pro Stunde"},
                       {"h", "Stunden"},   {"min", "Minuten"},  {"€", "Euro"}};
  // As in fraction_token, a lone 1 before a unit is "ein", so "1 km" is "ein Kilometer". The
  // integer part of a decimal gets the full cardinal instead, so "1,5 kg" starts with "eins".
  const Fst number = unite({cross("1", "ein"), compose(difference(input_side(cardinal()), accept("1")), cardinal())});
  // Spaces before the unit are optional and dropped, so "5km" and "5 km" give the same tags; the
  // inserted space separates the number from the units field.
  return class_token("measure", concat({measure_number(number, cardinal(), ",", spelled_digits(kDigits, " ")), insert(" "), del(star(accept(" "))),
                                        tag_field("units", string_map(units))}));
}
Fst measure_reader() {
  return vtoken(vblock("measure", concat({measure_number_reader("Komma"), insert(" "), vfield("units", vcopy())})));
}

}  // namespace

LanguageGrammars build_de() {
  LanguageGrammars g;
  // Strings that cardinal refuses, such as "007" or more than twelve digits, still need a token
  // that reads the whole run, since runs of digits may not be split. The weight of 3.0 against 1.1
  // keeps spelling behind a class token that fits.
  const Fst fallback = weighted(name_token(spelled_digits(kDigits, " ")), kDigitFallbackWeight);
  g.classify = space_separated_classify(unite({cardinal_token(), decimal_token(), ordinal_token(), fraction_token(), time_token(),
                                               date_token(), measure_token(), fallback}));
  // Each class token above needs its reader here, with the same block and field names. The
  // fallback has none because it writes a plain name token, which verbalizer handles. post stays
  // unset.
  g.verbalize = verbalizer(unite({cardinal_reader(), decimal_reader(), ordinal_reader(), fraction_reader(), time_reader(),
                                  date_reader(), measure_reader()}));
  return g;
}

}  // namespace gb
