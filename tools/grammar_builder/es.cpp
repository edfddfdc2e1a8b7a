// Spanish grammars: cardinals with agreement (uno/un/una, millón/millones), ordinals, decimals,
// fractions, money, times and dates.
#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {
namespace {

// Turns written Spanish numbers into spoken words in two stages. The classify grammar wraps each
// match in a tagged token whose fields already hold the words, and the verbalize grammar drops the
// tags and joins those words. Every token function has a reader that must use the same class name,
// field names and field order. Gender and shortening are settled in the token stage, so the
// readers copy fields and insert linking words such as coma, con or de. One speller for 1 to 999
// feeds both the small lookup tables and the grouped cardinals.
const std::vector<std::string> kUnits = {
    "cero",      "uno",      "dos",        "tres",        "cuatro",    "cinco",      "seis",     "siete",
    "ocho",      "nueve",    "diez",       "once",        "doce",      "trece",      "catorce",  "quince",
    "dieciséis", "diecisiete", "dieciocho", "diecinueve", "veinte",    "veintiuno",  "veintidós", "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
// Indexed by the tens digit. The first three slots stay empty because numbers below 30 are single
// words taken from kUnits.
const std::vector<std::string> kTens = {"", "", "", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
const std::vector<std::string> kHundreds = {"",           "ciento",       "doscientos", "trescientos", "cuatrocientos",
                                            "quinientos", "seiscientos",  "setecientos", "ochocientos", "novecientos"};
// Must stay below kUnits: namespace-scope objects in one source file are initialised in the order
// they are defined.
const std::vector<std::string> kDigits(kUnits.begin(), kUnits.begin() + 10);

enum class Gender { kNeutral, kMasculine, kFeminine };  // uno / un / una

// 1..999; the final "uno" becomes "un" before a masculine noun or "mil", "una" before a feminine one.
std::string words(int n, Gender gender = Gender::kNeutral) {
  std::string out;
  // Exactly 100 is cien, while 101 to 199 start with ciento, so this test comes before the table
  // lookup.
  if (n == 100) return "cien";
  if (n >= 100) {
    out = kHundreds[static_cast<size_t>(n / 100)];
    // From 200 up the hundreds agree in gender, so the final os becomes as: doscientos,
    // doscientas. The form ciento does not change, hence the limit.
    if (gender == Gender::kFeminine && n >= 200) out = out.substr(0, out.size() - 2) + "as";
    n %= 100;
    // A round hundred ends here; going on would append kUnits[0] and give doscientos cero.
    if (n == 0) return out;
    out += " ";
  }
  std::string rest = n < 30 ? kUnits[static_cast<size_t>(n)]
                            : kTens[static_cast<size_t>(n / 10)] + (n % 10 ? " y " + kUnits[static_cast<size_t>(n % 10)] : "");
  // Here n is below 100, so 1, 21, 31 and so on up to 91 qualify, while 11 is once and has no uno
  // to cut. The three bytes removed are uno. As a single word 21 needs the accent, veintiún, but
  // 31 gives treinta y un.
  if (n % 10 == 1 && n != 11 && gender != Gender::kNeutral) {
    rest = rest.substr(0, rest.size() - 3) + (gender == Gender::kFeminine ? "una" : (n == 21 ? "ún" : "un"));
  }
  return out + rest;
}

// Up to 999 999 999: millions, thousands, units.
Fst cardinal(Gender gender) {
  // The noun millón is masculine, so this group ignores the requested gender: 21 000 000 is
  // veintiún millones even before a feminine noun.
  const DigitGroup millions{3, [](const std::string& d, bool) {
                              const int n = static_cast<int>(value_of(d));
                              return n == 1 ? std::string("un millón") : words(n, Gender::kMasculine) + " millones";
                            }};
  // One thousand is mil with no un before it. A neutral request still takes the masculine here,
  // because uno shortens before mil: 21 000 is veintiún mil. A feminine request keeps its
  // agreement, as in doscientas mil.
  const DigitGroup thousands{3, [gender](const std::string& d, bool) {
                               const int n = static_cast<int>(value_of(d));
                               return n == 1 ? std::string("mil") : words(n, gender == Gender::kFeminine ? gender : Gender::kMasculine) + " mil";
                             }};
  const DigitGroup units{3, [gender](const std::string& d, bool) { return words(static_cast<int>(value_of(d)), gender); }};
  return grouped_cardinal({millions, thousands, units}, " ", "cero", ".");
}

const Fst& plain_cardinal() {
  // Built on first use and then shared by reference, since several grammars below compose with the
  // same neutral cardinal.
  static const Fst fst = cardinal(Gender::kNeutral);
  return fst;
}

// Before a word a number ending in one is shortened: un perro, veintiún años, ciento un días.
Fst cardinal_token() {
  // Finds the digit strings to shorten by their words: the neutral cardinal is filtered to outputs
  // ending in uno, then projected back to its input. 21 and 101 remain, 11 does not.
  const Fst ending_in_one = input_side(compose(plain_cardinal(), concat({star(any_char()), accept("uno")})));
  const Fst masculine_one = compose(ending_in_one, cardinal(Gender::kMasculine));
  return unite({class_token("cardinal", concat({opt(negative_field()), tag_field("integer", plain_cardinal())})),
                before_word(class_token("cardinal", tag_field("integer", masculine_one)))});
}
Fst cardinal_reader() { return vtoken(vblock("cardinal", concat({negative_reader("menos "), vfield("integer", vcopy())}))); }

Fst decimal_token() {
  // The comma is dropped here and decimal_reader speaks it as coma. The integer part is one
  // cardinal but the fraction goes digit by digit, so 3,14 gives tres coma uno cuatro.
  return class_token("decimal", concat({opt(negative_field()), tag_field("integer_part", plain_cardinal()), del(","),
                                        tag_field("fractional_part", spelled_digits(kDigits, " "))}));
}
Fst decimal_reader() {
  return vtoken(vblock("decimal", concat({negative_reader("menos "), vfield("integer_part", vcopy()), insert(" coma "),
                                           vfield("fractional_part", vcopy())})));
}

// Ordinals 1..99: 1.º primero, 1.ª primera, 1.er primer, 23.º vigésimo tercero.
Fst ordinal_token() {
  const std::vector<std::string> units = {"", "primero", "segundo", "tercero", "cuarto", "quinto", "sexto", "séptimo", "octavo", "noveno"};
  const std::vector<std::string> tens = {"", "décimo", "vigésimo", "trigésimo", "cuadragésimo", "quincuagésimo",
                                         "sexagésimo", "septuagésimo", "octogésimo", "nonagésimo"};
  // Changes a final o to a in each word, because both parts of a compound ordinal agree: vigésimo
  // tercero becomes vigésima tercera. The last word has no space after it, so it is handled before
  // the break.
  const auto feminine = [](std::string w) {
    std::string out;
    size_t start = 0;
    for (size_t space = w.find(' '); ; space = w.find(' ', start)) {
      std::string word = w.substr(start, space == std::string::npos ? std::string::npos : space - start);
      if (!word.empty() && word.back() == 'o') word.back() = 'a';
      out += (out.empty() ? "" : " ") + word;
      if (space == std::string::npos) break;
      start = space + 1;
    }
    return out;
  };
  Pairs masculine, feminine_forms, short_forms;
  for (int n = 1; n < 100; ++n) {
    std::string w = n < 10 ? units[static_cast<size_t>(n)] : tens[static_cast<size_t>(n / 10)] + (n % 10 ? " " + units[static_cast<size_t>(n % 10)] : "");
    masculine.emplace_back(std::to_string(n), w);
    feminine_forms.emplace_back(std::to_string(n), feminine(w));
    // Shortening concerns the forms ending in primero or tercero, which are the numbers ending in
    // 1 or 3. Dropping the final o turns 23 into vigésimo tercer.
    if (n % 10 == 1 || n % 10 == 3) short_forms.emplace_back(std::to_string(n), w.substr(0, w.size() - 1));
  }
  const Fst dot = opt(del("."));
  // The written suffix picks the branch and with it the word table. The dot before it is optional,
  // so 1.º and 1º give the same token.
  const Fst masc = concat({tag_field("integer", string_map(masculine)), dot, del(chars("º°o")), tag_field("morphosyntactic_features", insert("masc"))});
  const Fst fem = concat({tag_field("integer", string_map(feminine_forms)), dot, del(chars("ªa")), tag_field("morphosyntactic_features", insert("fem"))});
  const Fst apocope = concat({tag_field("integer", string_map(short_forms)), dot, del(unite({accept("er"), accept("ᵉʳ")})),
                              tag_field("morphosyntactic_features", insert("masc"))});
  return class_token("ordinal", unite({masc, fem, apocope}));
}
Fst ordinal_reader() {
  // The gender already shows in the integer words, so the features field is matched and deleted;
  // without this the tagged token would not be fully consumed.
  return vtoken(vblock("ordinal", concat({vfield("integer", vcopy()), vfield("morphosyntactic_features", del(vcopy()))})));
}

// 1/2 un medio, 3/4 tres cuartos, 2/11 dos onceavos.
Fst fraction_token() {
  const std::vector<std::string> named = {"", "", "medio", "tercio", "cuarto", "quinto", "sexto", "séptimo", "octavo", "noveno", "décimo"};
  Pairs one, many;
  for (int d = 2; d < 100; ++d) {
    // Up to ten the names come from the table, indexed by the denominator. Above that the cardinal
    // takes avo, so 12 gives doce and then doceavo.
    std::string w = d <= 10 ? named[static_cast<size_t>(d)] : words(d) + "avo";
    if (d > 10 && w.size() > 5 && w.compare(w.size() - 5, 5, "oavo") == 0) w = w.substr(0, w.size() - 4) + "avo";
    one.emplace_back(std::to_string(d), w);
    many.emplace_back(std::to_string(d), w + "s");
  }
  // Leaves out 1, so 1/2 can match the singular branch alone and never yields a plural
  // denominator. The masculine form shortens the numerator: 21/4 is veintiún cuartos.
  const Fst numerator_many = compose(difference(input_side(plain_cardinal()), accept("1")), cardinal(Gender::kMasculine));
  const Fst body = unite({concat({tag_field("numerator", cross("1", "un")), del("/"), tag_field("denominator", string_map(one))}),
                          concat({tag_field("numerator", numerator_many), del("/"), tag_field("denominator", string_map(many))})});
  return class_token("fraction", body);
}
Fst fraction_reader() {
  return vtoken(vblock("fraction", concat({vfield("numerator", vcopy()), insert(" "), vfield("denominator", vcopy())})));
}

// Money: 5 €, 5€, €5, $5, 1.000.000 € (un millón de euros), 3,50 € (tres euros con cincuenta céntimos).
Fst money_token() {
  struct Currency {
    std::string sign, one, many;
  };
  const std::vector<Currency> currencies = {{"€", "euro", "euros"}, {"$", "dólar", "dólares"}, {"£", "libra", "libras"}};
  const Fst masculine_many = compose(difference(input_side(plain_cardinal()), accept("1")), cardinal(Gender::kMasculine));
  // Before a noun a round number of millions takes "de": un millón de euros, dos millones de euros.
  const Fst ends_in_millions = concat({star(any_char()), unite({accept("millón"), accept("millones")})});
  // Splits amounts by how their words end. The first part adds de; the second takes the rest, and
  // without its difference 2.000.000 could also come out without de. 1.500.000 ends in mil, so it
  // passes through the second part unchanged.
  const Fst de_amount = optimize(unite({compose(masculine_many, concat({star(any_char()), unite({cross("millones", "millones de"),
                                                                                                cross("millón", "millón de")})})),
                                        compose(masculine_many, difference(star(any_char()), ends_in_millions))}));
  Pairs cents_pairs;
  for (int c = 2; c < 100; ++c) cents_pairs.emplace_back(two_digits(c), words(c, Gender::kMasculine));
  // Cents are read as one masculine number, unlike the fraction in decimal_token: in 3,21 € they
  // are veintiún, not dos uno.
  const Fst cents = concat({del(","), tag_field("fractional_part", unite({cross("01", "un"), string_map(cents_pairs)}))});
  std::vector<Fst> forms;
  // Each currency has its own branches, so a sign leads to its own names and no others. The name
  // is inserted right after the integer part and ahead of the cents, which gives money_reader the
  // same field order whether the sign came first or last.
  for (const Currency& c : currencies) {
    const Fst one = concat({tag_field("integer_part", cross("1", "un")), tag_field("currency_maj", insert(c.one))});
    const Fst many = concat({tag_field("integer_part", de_amount), tag_field("currency_maj", insert(c.many))});
    const Fst amount = concat({unite({one, many}), opt(cents)});
    const Fst sign = del(c.sign);
    forms.push_back(concat({sign, del(star(accept(" "))), amount}));
    forms.push_back(concat({amount, del(star(accept(" "))), sign}));
  }
  return class_token("money", unite(forms));
}
Fst money_reader() {
  const Fst major = concat({vfield("integer_part", vcopy()), insert(" "), vfield("currency_maj", vcopy())});
  return vtoken(vblock("money", concat({major, opt(concat({insert(" con "), vfield("fractional_part", vcopy()), insert(" céntimos")}))})));
}

// 14:30 catorce y media; 1:15 una y cuarto; 9:00 nueve en punto (the text has its own article).
Fst time_token() {
  Pairs hours, minutes;
  for (int h = 0; h <= 23; ++h) {
    // Hours are feminine, so 1 is una and 21 is veintiuna; 0 gives cero.
    const std::string w = words(h, Gender::kFeminine);
    hours.emplace_back(std::to_string(h), w);
    if (h < 10) hours.emplace_back("0" + std::to_string(h), w);
  }
  for (int m = 1; m < 60; ++m) {
    minutes.emplace_back(two_digits(m), m == 15 ? "cuarto" : m == 30 ? "media" : words(m, Gender::kMasculine));
  }
  const Fst h = tag_field("hours", string_map(hours));
  // The minutes table starts at 1, so :00 has a branch of its own. time_reader recognises the
  // exact text en punto, so the phrase must be changed in both functions together.
  return class_token("time", unite({concat({h, del(":"), tag_field("minutes", string_map(minutes))}),
                                    concat({h, del(":00"), tag_field("minutes", insert("en punto"))})}));
}
Fst time_reader() {
  const Fst hours = vfield("hours", vcopy());
  const Fst sharp = concat({insert(" "), vfield("minutes", accept("en punto"))});
  // Excludes en punto, otherwise 9:00 could also be read with y before it.
  const Fst past = concat({insert(" y "), vfield("minutes", difference(vcopy(), accept("en punto")))});
  return vtoken(vblock("time", concat({hours, unite({sharp, past})})));
}

// 14/03/2024 catorce de marzo de dos mil veinticuatro.
Fst date_token() {
  const std::vector<std::string> months = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto",
                                           "septiembre", "octubre", "noviembre", "diciembre"};
  Pairs day_pairs, month_pairs, year_pairs;
  for (int d = 1; d <= 31; ++d) {
    // The first of the month is an ordinal; the other days are neutral cardinals, so 21 stays
    // veintiuno.
    const std::string w = d == 1 ? "primero" : words(d);
    day_pairs.emplace_back(std::to_string(d), w);
    if (d < 10) day_pairs.emplace_back("0" + std::to_string(d), w);
  }
  for (int m = 1; m <= 12; ++m) {
    month_pairs.emplace_back(std::to_string(m), months[static_cast<size_t>(m - 1)]);
    if (m < 10) month_pairs.emplace_back("0" + std::to_string(m), months[static_cast<size_t>(m - 1)]);
  }
  for (int y = 1000; y <= 2099; ++y) {
    // Joins the thousands to the spelled remainder: 1999 is mil plus novecientos noventa y nueve.
    // A zero remainder adds nothing, so 2000 is dos mil.
    year_pairs.emplace_back(std::to_string(y), (y >= 2000 ? std::string("dos mil") : y / 1000 == 1 ? "mil" : "") +
                                                   (y % 1000 ? (y / 1000 == 1 && y < 2000 ? " " : " ") + words(y % 1000) : ""));
  }
  const Fst sep = del(chars("/-."));
  return class_token("date", concat({tag_field("day", string_map(day_pairs)), sep, tag_field("month", string_map(month_pairs)), sep,
                                     tag_field("year", string_map(year_pairs)), tag_preserve_order()}),
                     1.0f);
}
Fst date_reader() {
  return vtoken(vblock("date", concat({vfield("day", vcopy()), insert(" de "), vfield("month", vcopy()), insert(" de "),
                                        vfield("year", vcopy()), vpreserve_order()})));
}

Fst measure_token() {
  Pairs units = {{"%", "por ciento"}, {"km", "kilómetros"}, {"kg", "kilogramos"}, {"cm", "centímetros"}, {"m", "metros"}, {"g", "gramos"}};
  // Spaces between number and unit are optional in the input, so 5km and 5 km give the same token.
  // The comma here is spoken through the word that measure_reader passes on.
  return class_token("measure", concat({measure_number(cardinal(Gender::kMasculine), plain_cardinal(), ",", spelled_digits(kDigits, " ")), insert(" "),
                                        del(star(accept(" "))), tag_field("units", string_map(units))}));
}
Fst measure_reader() {
  return vtoken(vblock("measure", concat({measure_number_reader("coma"), insert(" "), vfield("units", vcopy())})));
}

}  // namespace

LanguageGrammars build_es() {
  LanguageGrammars g;
  // Gives digit strings a digit-by-digit reading, so 007 can become cero cero siete. Its separate
  // weight ranks it against the classes.
  const Fst fallback = weighted(name_token(spelled_digits(kDigits, " ")), kDigitFallbackWeight);
  // A new class must be added to this union and its reader to the one below, or its tokens could
  // not be spoken.
  g.classify = space_separated_classify(unite({cardinal_token(), decimal_token(), ordinal_token(), fraction_token(), money_token(),
                                               time_token(), date_token(), measure_token(), fallback}));
  g.verbalize = verbalizer(unite({cardinal_reader(), decimal_reader(), ordinal_reader(), fraction_reader(), money_reader(),
                                  time_reader(), date_reader(), measure_reader()}));
  return g;
}

}  // namespace gb
