// Hindi grammars: cardinals with the Indian scale (हज़ार, लाख, करोड़, अरब) from ASCII or Devanagari
// digits, decimals, fractions, money, measures and times.
#include "tools/grammar_builder/Languages.hpp"
#include "tools/grammar_builder/Numbers.hpp"
#include "tools/grammar_builder/Tags.hpp"

namespace gb {
namespace {

// Builds the Hindi grammars as pairs of functions: a token function turns written text into a
// class with named fields, and its reader turns those fields into speech. Number words are already
// chosen on the token side, so readers mostly copy fields and add joining words. Class and field
// names are the contract between the two, so a renamed field must change in both. build_hi unites
// the tokens into the classifier and the readers into the verbalizer, and adds a rewrite for the
// joined text.
const std::vector<std::string> kWords = {
    "शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ",
    "दस", "ग्यारह", "बारह", "तेरह", "चौदह", "पंद्रह", "सोलह", "सत्रह", "अठारह", "उन्नीस",
    "बीस", "इक्कीस", "बाईस", "तेईस", "चौबीस", "पच्चीस", "छब्बीस", "सत्ताईस", "अट्ठाईस", "उनतीस",
    "तीस", "इकतीस", "बत्तीस", "तैंतीस", "चौंतीस", "पैंतीस", "छत्तीस", "सैंतीस", "अड़तीस", "उनतालीस",
    "चालीस", "इकतालीस", "बयालीस", "तैंतालीस", "चवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास",
    "पचास", "इक्यावन", "बावन", "तिरेपन", "चौवन", "पचपन", "छप्पन", "सत्तावन", "अट्ठावन", "उनसठ",
    "साठ", "इकसठ", "बासठ", "तिरेसठ", "चौंसठ", "पैंसठ", "छियासठ", "सड़सठ", "अड़सठ", "उनहत्तर",
    "सत्तर", "इकहत्तर", "बहत्तर", "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर", "सतहत्तर", "अठहत्तर", "उनासी",
    "अस्सी", "इक्यासी", "बयासी", "तिरासी", "चौरासी", "पचासी", "छियासी", "सत्तासी", "अट्ठासी", "नवासी",
    "नब्बे", "इक्यानबे", "बानबे", "तिरानबे", "चौरानबे", "पचानबे", "छियानबे", "सत्तानबे", "अट्ठानबे", "निन्यानबे"};
// Copied from kWords, so it must stay below it: objects in one source file are initialized in the
// order they are defined.
const std::vector<std::string> kDigits(kWords.begin(), kWords.begin() + 10);
// Each digit takes several bytes in UTF-8, hence strings and not single chars.
const std::string kDevanagariDigits[10] = {"०", "१", "२", "३", "४", "५", "६", "७", "८", "९"};

// 1..999.
std::string words(int n) {
  // The position in kWords is the value itself, so an entry added or dropped would shift every
  // later number. Zero also works here and gives शून्य, which the hours in time_token rely on.
  if (n < 100) return kWords[static_cast<size_t>(n)];
  const std::string hundreds = kWords[static_cast<size_t>(n / 100)] + " सौ";
  // 567 gives पाँच सौ सड़सठ from entries 5 and 67, while 500 has no remainder and stops at पाँच
  // सौ, without a trailing space or शून्य.
  return n % 100 ? hundreds + " " + kWords[static_cast<size_t>(n % 100)] : hundreds;
}

const Fst& ascii_cardinal() {
  static const Fst fst = [] {
    // The name is captured by value because the returned function outlives the string passed to
    // scale.
    const auto scale = [](const std::string& name) {
      return DigitGroup{2, [name](const std::string& d, bool) { return words(static_cast<int>(value_of(d))) + " " + name; }};
    };
    const DigitGroup units{3, [](const std::string& d, bool) { return words(static_cast<int>(value_of(d))); }};
    // Groups run from the highest to the lowest, two digits for each named scale and three for the
    // units, eleven in total. 1234567 splits into 12, 34 and 567: बारह लाख चौंतीस हज़ार पाँच सौ
    // सड़सठ.
    return grouped_cardinal({scale("अरब"), scale("करोड़"), scale("लाख"), scale("हज़ार"), units}, " ", "शून्य", ",");
  }();
  return fst;
}

// Devanagari digits read as the same ASCII digits.
Fst devanagari_to_ascii() {
  Pairs pairs;
  for (int d = 0; d < 10; ++d) pairs.emplace_back(kDevanagariDigits[d], std::string(1, static_cast<char>('0' + d)));
  // Commas pass through unchanged so that ascii_cardinal can still see them as group separators.
  pairs.emplace_back(",", ",");
  // The star alone takes any run of these digits and commas, even an empty one. Composing it with
  // ascii_cardinal is what limits it to well-formed numbers.
  return star(string_map(pairs));
}

const Fst& cardinal() {
  // The second branch maps Devanagari digits only, so a number that mixes both scripts matches
  // neither branch.
  static const Fst fst = optimize(unite({ascii_cardinal(), compose(devanagari_to_ascii(), ascii_cardinal())}));
  return fst;
}

Fst cardinal_token() { return class_token("cardinal", concat({opt(negative_field()), tag_field("integer", cardinal())})); }
Fst cardinal_reader() { return vtoken(vblock("cardinal", concat({negative_reader("ऋण "), vfield("integer", vcopy())}))); }

// Shares the class name cardinal with whole numbers. The field name integer_part instead of
// integer is what leads to decimal_reader. 12.05 becomes बारह and शून्य पाँच, since digits after
// the point are read one by one and keep their zeros.
Fst decimal_token() {
  return class_token("cardinal", concat({opt(negative_field()), tag_field("integer_part", cardinal()), del("."),
                                         tag_field("fractional_part", spelled_digits(kDigits, " "))}));
}
Fst decimal_reader() {
  return vtoken(vblock("cardinal", concat({negative_reader("ऋण "), vfield("integer_part", vcopy()), insert(" दशमलव "),
                                            vfield("fractional_part", vcopy())})));
}

// 1/2 आधा, 1/4 एक चौथाई, 3/4 तीन बटा चार.
Fst fraction_token() {
  // The whole spoken form goes into the numerator and no denominator is written, which selects the
  // first branch of fraction_reader.
  const Fst special = tag_field("numerator", string_map({{"1/2", "आधा"}, {"1/4", "एक चौथाई"}, {"3/4", "पौन"}, {"1/3", "एक तिहाई"}}));
  const Fst general = concat({tag_field("numerator", cardinal()), del("/"), tag_field("denominator", cardinal())});
  // 1/2 matches both branches. The extra 0.05 on the general one makes the fixed phrase the
  // cheaper path.
  return class_token("fraction", unite({special, weighted(general, 0.05f)}));
}
Fst fraction_reader() {
  // A denominator field decides the branch: 5/8 has one and reads पाँच बटा आठ, while 1/2 is copied
  // as आधा.
  return vtoken(vblock("fraction", unite({vfield("numerator", vcopy()),
                                           concat({vfield("numerator", vcopy()), insert(" बटा "), vfield("denominator", vcopy())})})));
}

// ₹500 पाँच सौ रुपये, ₹1 एक रुपया, 500 रुपये stays as written.
Fst money_token() {
  // The sign is required, and spaces between it and the amount are dropped, so ₹500 and ₹ 500 give
  // the same token.
  const Fst sign = concat({del(unite({accept("₹"), accept("Rs."), accept("Rs"), accept("रु.")})), del(star(accept(" ")))});
  const Fst one = concat({tag_field("integer_part", cross("1", "एक")), tag_field("currency_maj", insert("रुपया"))});
  // Difference works on acceptors, so the input side of cardinal is taken, "1" is removed, and the
  // rest is composed with cardinal again to get the words back. Without the removal ₹1 could also
  // be read with the plural रुपये.
  const Fst many = concat({tag_field("integer_part", compose(difference(input_side(cardinal()), accept("1")), cardinal())),
                           tag_field("currency_maj", insert("रुपये"))});
  return class_token("money", concat({sign, unite({one, many})}));
}
Fst money_reader() {
  return vtoken(vblock("money", concat({vfield("integer_part", vcopy()), insert(" "), vfield("currency_maj", vcopy())})));
}

Fst measure_token() {
  const Pairs units = {{"%", "प्रतिशत"}, {"km", "किलोमीटर"}, {"m", "मीटर"}, {"cm", "सेंटीमीटर"}, {"kg", "किलोग्राम"},
                       {"g", "ग्राम"}, {"l", "लीटर"}, {"°C", "डिग्री सेल्सियस"}, {"km/h", "किलोमीटर प्रति घंटा"}};
  // The inserted space separates the fields in the token, and spaces in the input are deleted, so
  // 5km and 5 km come out alike.
  return class_token("measure", concat({measure_number(cardinal(), cardinal(), ".", spelled_digits(kDigits, " ")), insert(" "), del(star(accept(" "))),
                                        tag_field("units", string_map(units))}));
}
Fst measure_reader() {
  return vtoken(vblock("measure", concat({measure_number_reader("दशमलव"), insert(" "), vfield("units", vcopy())})));
}

// 10:30 दस बजकर तीस मिनट, 10:00 दस बजे.
Fst time_token() {
  Pairs hours, minutes;
  // Hours below ten are listed twice, so 9:30 and 09:30 both match. 24 is included, so 24:00 reads
  // चौबीस बजे.
  for (int h = 0; h <= 24; ++h) {
    hours.emplace_back(std::to_string(h), words(h));
    if (h < 10) hours.emplace_back("0" + std::to_string(h), words(h));
  }
  // Starts at 1 because a full hour takes the ":00" branch below, which writes no minutes field.
  // That absence is how time_reader picks बजे over बजकर.
  for (int m = 1; m < 60; ++m) minutes.emplace_back(two_digits(m), words(m));
  const Fst h = tag_field("hours", string_map(hours));
  return class_token("time", unite({concat({h, del(":"), tag_field("minutes", string_map(minutes))}), concat({h, del(":00")})}));
}
Fst time_reader() {
  const Fst hours = vfield("hours", vcopy());
  return vtoken(vblock("time", unite({concat({hours, insert(" बजकर "), vfield("minutes", vcopy()), insert(" मिनट")}),
                                       concat({hours, insert(" बजे")})})));
}

}  // namespace

LanguageGrammars build_hi() {
  LanguageGrammars g;
  // Spells a run digit by digit, at a cost of its own, which gives numbers too long for the scales
  // above a reading.
  const Fst fallback = weighted(name_token(spelled_digits(kDigits, " ")), kDigitFallbackWeight);
  g.classify = space_separated_classify(unite({cardinal_token(), decimal_token(), fraction_token(), money_token(), measure_token(),
                                               time_token(), fallback}));
  // A class added to the classifier needs its reader here, with the same class and field names.
  g.verbalize = verbalizer(unite({cardinal_reader(), decimal_reader(), fraction_reader(), money_reader(), measure_reader(),
                                  time_reader()}));
  // The joined text keeps the danda (।) apart from the last word only when the input did.
  g.post = optimize(rewrite(cross("  ", " "), any_char(), 0.01f));
  return g;
}

}  // namespace gb
