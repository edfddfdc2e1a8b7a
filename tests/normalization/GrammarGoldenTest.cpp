// Golden readings of the grammars, language by language, through the C interface. Every case
// was written from the language's own rules for reading numbers, money, dates and times.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "normalization/nemo.h"

namespace {

// One case: the text handed to the normalizer and the exact UTF-8 text it must give back. Plain
// pointers are enough, since the tables point at string literals, which outlive the call.
struct Case {
  const char* written;
  const char* spoken;
};

// Turns the result of the C interface into a value the tests can compare. A null result becomes
// nullopt, which equals no expected text, so a call without a result shows up as a failed case
// instead of a read through a null pointer.
std::optional<std::string> normalize(const char* text, const char* language) {
  char* result = nemo_tn_fst(text, language);
  if (result == nullptr) return std::nullopt;
  // The returned text has to go back through nemo_free_string, so it is copied first; once freed,
  // the pointer must not be read again.
  std::string copy(result);
  nemo_free_string(result);
  return copy;
}

// EXPECT_EQ lets the loop go on after a wrong reading, so one run shows every case that fails. The
// comparison is by content, which means that spaces, capitals and accents count. All cases share
// this one assertion line, so the message carries the language and the written text to tell them
// apart.
void expect_readings(const char* language, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(normalize(c.written, language), c.spoken) << language << ": " << c.written;
}

// Neighbouring cases differ in one detail on purpose. "$1.05" has two decimals and is read as
// dollars and cents, while "$1.234" has three and is read as a decimal number of dollars. "$1" and
// "£1.01" need the singular "dollar" and "penny". "$0.50" drops its zero dollars.
TEST(GrammarGoldenTest, English) {
  // The same signs are read by shape: "12/25" is a date but "3/4" a fraction, and "555-123-4567"
  // is a telephone number but "10-20" a range. "007" is spelled because of its leading zeros and
  // the nineteen-digit number because of its length, while "2,000,000,000" is read as a number.
  // The last case shows that outer spaces are dropped and inner runs of spaces shrink to one.
  expect_readings("en", {
      {"$1,250.50 on 3/14 at 9:30am", "one thousand two hundred fifty dollars fifty cents on march fourteenth at nine thirty AM"},
      {"I have $5.", "I have five dollars."},
      {"It costs $1.", "It costs one dollar."},
      {"$0.50 please", "fifty cents please"},
      {"$0.01", "one cent"},
      {"$2.00", "two dollars"},
      {"$1.05", "one dollar five cents"},
      {"$1.234", "one point two three four dollars"},
      {"£1.01", "one pound one penny"},
      {"€2.10", "two euros ten cents"},
      {"¥500", "five hundred yen"},
      {"US$5", "five us dollars"},
      {"$5M", "five million dollars"},
      {"$2.5 billion", "two point five billion dollars"},
      {"There are 0 items", "There are zero items"},
      {"It has 7 parts", "It has seven parts"},
      {"13 and 19 and 20", "thirteen and nineteen and twenty"},
      {"21 and 99 and 100", "twenty one and ninety nine and one hundred"},
      {"101 and 110 and 999", "one hundred one and one hundred ten and nine hundred ninety nine"},
      {"1,000 and 1,001", "one thousand and one thousand one"},
      {"12,345", "twelve thousand three hundred forty five"},
      {"1000000", "one million"},
      {"2,000,000,000", "two billion"},
      {"-42", "minus forty two"},
      {"the 1st, 2nd, 3rd and 4th", "the first, second, third and fourth"},
      {"the 11th and 12th and 13th", "the eleventh and twelfth and thirteenth"},
      {"the 21st and 100th", "the twenty first and one hundredth"},
      {"3.14", "three point one four"},
      {"0.5 and .5", "zero point five and point five"},
      {"-2.75", "minus two point seven five"},
      {"1.5 million", "one point five million"},
      {"1/2 and 1/4 and 3/4", "one half and one quarter and three quarters"},
      {"2/3 and 5/8", "two thirds and five eighths"},
      {"3 1/2", "three and a half"},
      {"12/25", "december twenty fifth"},
      {"3/14/2024", "march fourteenth twenty twenty four"},
      {"2024-03-14", "march fourteenth twenty twenty four"},
      {"March 14, 2024", "march fourteenth twenty twenty four"},
      {"Jan 5", "january fifth"},
      {"14 July 2023", "the fourteenth of july twenty twenty three"},
      {"May 2020", "may twenty twenty"},
      {"12/25/99", "december twenty fifth nineteen ninety nine"},
      {"9:30", "nine thirty"},
      {"9:05", "nine oh five"},
      {"9:00", "nine o'clock"},
      {"13:45", "thirteen forty five"},
      {"9am", "nine AM"},
      {"7:30 p.m.", "seven thirty PM"},
      {"12 PM", "twelve PM"},
      {"5 kg", "five kilograms"},
      {"1 kg", "one kilogram"},
      {"2.5 km", "two point five kilometers"},
      {"100%", "one hundred percent"},
      {"72°F", "seventy two degrees fahrenheit"},
      {"60 mph", "sixty miles per hour"},
      {"3 hrs", "three hours"},
      {"10 GB", "ten gigabytes"},
      {"5m", "five meters"},
      {"john.doe@example.com", "john dot doe at example dot com"},
      {"https://example.org/a-b", "h t t p s colon slash slash example dot org slash a dash b"},
      {"www.example.com", "w w w dot example dot com"},
      {"555-123-4567", "five five five, one two three, four five six seven"},
      {"(555) 123-4567", "five five five, one two three, four five six seven"},
      {"+1 555 123 4567", "one, five five five, one two three, four five six seven"},
      {"COVID-19", "COVID nineteen"},
      {"pages 10-20", "pages ten to twenty"},
      {"AT&T", "AT and T"},
      {"007", "zero zero seven"},
      {"1234567890123456789", "one two three four five six seven eight nine zero one two three four five six seven eight nine"},
      {"mp3", "mp three"},
      {"Hello, world!", "Hello, world!"},
      {"  spaced   out  ", "spaced out"},
  });
}

// Technical text as coding agents write it, read the way a careful listener expects.
TEST(GrammarGoldenTest, EnglishTechnicalText) {
  // The numbers settle the order of a date: in "31/10/2023" the 31 cannot be a month, so it is the
  // day, while "5/6/2023" could be either and is read month first. The word before a number
  // matters too: "In 2023" is a year, "2023 items" a count. "Python 3.11" ends in "eleven" but
  // "3.11 s" in "one one". The euro amount is written as two adjoining literals because a hex
  // escape takes in all hex digits after it, so the 5 would otherwise join \xAC.
  expect_readings("en", {
      // A run of digits or letters and digits is read by one token, never split between two.
      {"Meeting on 31/10/2023 at noon.", "Meeting on the thirty first of october twenty twenty three at noon."},
      {"13/2/2023", "the thirteenth of february twenty twenty three"},
      {"31.10.2023 and 31-10-2023", "the thirty first of october twenty twenty three and the thirty first of october twenty twenty three"},
      {"5/6/2023 and 05.06.2023", "may sixth twenty twenty three and may sixth twenty twenty three"},
      {"2023/10/31 and 2023.10.31", "october thirty first twenty twenty three and october thirty first twenty twenty three"},
      {"mp3 and x86 and abc123def", "mp three and x eighty six and abc one hundred twenty three def"},
      {"5mines", "five mines"},
      {"commit 7d3e0a1b", "commit seven d three e zero a one b"},
      // Years where a four-digit number stands as one.
      {"In 2023 we shipped 2023 items", "In twenty twenty three we shipped two thousand twenty three items"},
      {"since 2019, by 2030 and until 2005", "since twenty nineteen, by twenty thirty and until two thousand five"},
      {"Q2 2024 revenue", "Q two twenty twenty four revenue"},
      {"in 1999", "in nineteen ninety nine"},
      // Clock times with seconds.
      {"14:05:30", "fourteen oh five and thirty seconds"},
      {"2:05:01 PM", "two oh five and one second PM"},
      {"10:00:30 and 9:00:00", "ten o'clock and thirty seconds and nine o'clock"},
      // Compact durations: m is minutes there; a lone "5m" stays meters.
      {"1h30m", "one hour thirty minutes"},
      {"3h 20m and 2m 5s", "three hours twenty minutes and two minutes five seconds"},
      {"1m 1s and 1d 2h", "one minute one second and one day two hours"},
      {"5m of track", "five meters of track"},
      // IPv4 addresses, versions, scientific notation, hexadecimal.
      {"192.168.1.10", "one ninety two dot one sixty eight dot one dot ten"},
      {"127.0.0.1 and 255.255.255.0", "one twenty seven dot zero dot zero dot one and two fifty five dot two fifty five dot two fifty five dot zero"},
      {"version 1.2.3 or v2.10.0", "version one point two point three or version two point ten point zero"},
      {"v2.1 and 1.2.3.4.5", "version two point one and one point two point three point four point five"},
      {"3.2e-5", "three point two times ten to the minus fifth"},
      {"6.02e23 and 1E+9", "six point zero two times ten to the twenty third and one times ten to the ninth"},
      {"-4.5e-3", "minus four point five times ten to the minus third"},
      {"0xFF00AA and 0x1f", "hex F F zero zero A A and hex one F"},
      // Signs: a minus before money, the plus of an international number (+1 keeps its reading).
      {"-$20", "minus twenty dollars"},
      {"-\xE2\x82\xAC" "5.50", "minus five euros fifty cents"},
      {"+44 20 7946 0958", "plus four four, two zero, seven nine four six, zero nine five eight"},
      {"+49 30 123456", "plus four nine, three zero, one two three four five six"},
      // "per" and "out of".
      {"$20/hour", "twenty dollars per hour"},
      {"10 MB/s and 5 kg/day", "ten megabytes per second and five kilograms per day"},
      {"$3/month", "three dollars per month"},
      {"47/52 tests passed", "forty seven out of fifty two tests passed"},
      {"181/181 passed", "one hundred eighty one out of one hundred eighty one passed"},
      {"1/2 cup", "one half cup"},
      {"1 1/2x faster, 1/2x speed", "one and a half times faster, one half times speed"},
      // Sizes and the 64-bit x86 architecture.
      {"1920x1080, a 4x4 grid and 0x10", "one thousand nine hundred twenty by one thousand eighty, a four by four grid and hex one zero"},
      {"Built for x86_64 and x86-64", "Built for x eighty six sixty four and x eighty six sixty four"},
      // Versions of two parts after the name of a language or tool.
      {"Python 3.11, Go 1.21 and Node 20.11", "Python three point eleven, Go one point twenty one and Node twenty point eleven"},
      {"Python 3.8, Ubuntu 22.04 and it took 3.11 s", "Python three point eight, Ubuntu twenty two point zero four and it took three point one one seconds"},
      {"and/or TCP/IP", "and/or TCP/IP"},
      // File names and paths.
      {"Edit setup.py", "Edit setup dot py"},
      {"docs/index.md", "docs slash index dot md"},
      {"src/legacy/parse_v2.c", "src slash legacy slash parse underscore v two dot c"},
      {"Run ./build/bin/app now", "Run dot slash build slash bin slash app now"},
      {"/usr/local/bin and ~/projects", "slash usr slash local slash bin and tilde slash projects"},
      {"README.md and .github/workflows/ci.yml", "README dot md and dot github slash workflows slash ci dot yml"},
  });
}

// Points group thousands and the comma starts the decimals, so "21.000" is twenty-one thousand and
// "3,14" a decimal. Before a noun the number is shortened: "1 perro" gives "un" and "21 años"
// gives "veintiún".
TEST(GrammarGoldenTest, Spanish) {
  // A round million takes "de" before a currency, as in "un millón de euros", but not before the
  // plain word "habitantes". Clock times have words for the half and the quarter, so 14:30 ends in
  // "y media" and 1:15 in "y cuarto". The first of a month is the ordinal "primero", while the
  // 14th stays the cardinal "catorce".
  expect_readings("es", {
      {"Tengo 21 años", "Tengo veintiún años"},
      {"1 perro", "un perro"},
      {"101 gatos", "ciento un gatos"},
      {"500 y 700 y 900", "quinientos y setecientos y novecientos"},
      {"100 y 200", "cien y doscientos"},
      {"21.000 personas", "veintiún mil personas"},
      {"1.000.000 habitantes", "un millón habitantes"},
      {"2.500.000", "dos millones quinientos mil"},
      {"3,14", "tres coma uno cuatro"},
      {"-7", "menos siete"},
      {"El 1.º y la 2.ª", "El primero y la segunda"},
      {"el 1.er día", "el primer día"},
      {"el 23.º", "el vigésimo tercero"},
      {"1/2 y 3/4", "un medio y tres cuartos"},
      {"2/11", "dos onceavos"},
      {"5 €", "cinco euros"},
      {"$1", "un dólar"},
      {"1.000.000 €", "un millón de euros"},
      {"3,50 €", "tres euros con cincuenta céntimos"},
      {"Son las 14:30", "Son las catorce y media"},
      {"A la 1:15", "A la una y cuarto"},
      {"9:00", "nueve en punto"},
      {"14/03/2024", "catorce de marzo de dos mil veinticuatro"},
      {"01/01/2000", "primero de enero de dos mil"},
      {"15 %", "quince por ciento"},
      {"500 km", "quinientos kilómetros"},
  });
}

// The plural s is the delicate part. 80 and 200 carry it when nothing follows, as in
// "quatre-vingts" and "deux cents". They lose it before another numeral: 81 is "quatre-vingt-un",
// 201 "deux cent un" and 80000 "quatre-vingt mille". "Million" does take its s, as in "deux
// millions".
TEST(GrammarGoldenTest, French) {
  // Spaces group thousands here, so "1 234 567" has to be read as one number and not as three.
  // Ordinals come from the letters after the digits: "1er" and "1re" differ in gender, and "21e"
  // gives "vingt et unième", not a form of "premier".
  expect_readings("fr", {
      {"Il a 21 ans", "Il a vingt et un ans"},
      {"1 et 71 et 80", "un et soixante et onze et quatre-vingts"},
      {"81 et 91 et 99", "quatre-vingt-un et quatre-vingt-onze et quatre-vingt-dix-neuf"},
      {"200 et 201", "deux cents et deux cent un"},
      {"80000 et 200000", "quatre-vingt mille et deux cent mille"},
      {"1 000 000 et 2 000 000", "un million et deux millions"},
      {"1 234 567", "un million deux cent trente-quatre mille cinq cent soixante-sept"},
      {"3,14", "trois virgule un quatre"},
      {"-4", "moins quatre"},
      {"le 1er et la 1re", "le premier et la première"},
      {"le 2e et le 21e", "le deuxième et le vingt et unième"},
      {"le 80e", "le quatre-vingtième"},
      {"1/2 et 1/3", "un demi et un tiers"},
      {"3/4 et 2/5", "trois quarts et deux cinquièmes"},
      {"50 %", "cinquante pour cent"},
      {"0", "zéro"},
  });
}

// A point after a number has several readings. "3. Platz" is an ordinal, "Ich habe 3." ends a
// sentence and keeps its point, "1.000" groups thousands and "14.03.2024" is a date.
TEST(GrammarGoldenTest, German) {
  // One has three forms in these cases: "eins" alone and at the end of 101, "ein" before
  // "Kilogramm" and "eine" before "Million". "Uhr" is spoken between the hour and the minutes, so
  // in "14:30 Uhr" the written word moves forward, and in "9:00" it is added.
  expect_readings("de", {
      {"Ich bin 21 Jahre alt", "Ich bin einundzwanzig Jahre alt"},
      {"1 und 101", "eins und einhunderteins"},
      {"1.000 und 2.345", "eintausend und zweitausenddreihundertfünfundvierzig"},
      {"1.000.000 Menschen", "eine Million Menschen"},
      {"2.500.000", "zwei Millionen fünfhunderttausend"},
      {"3,14", "drei Komma eins vier"},
      {"Der 3. Platz", "Der dritte Platz"},
      {"Ich habe 3.", "Ich habe drei."},
      {"1/2 und 3/4 und 1/3", "ein halb und drei Viertel und ein Drittel"},
      {"14:30 Uhr", "vierzehn Uhr dreißig"},
      {"9:00", "neun Uhr"},
      {"14.03.2024", "vierzehnter März zweitausendvierundzwanzig"},
      {"3. März 2024", "dritter März zweitausendvierundzwanzig"},
      {"5 kg und 1 kg", "fünf Kilogramm und ein Kilogramm"},
      {"50 %", "fünfzig Prozent"},
      {"-5", "minus fünf"},
      {"17 und 70", "siebzehn und siebzig"},
  });
}

// Commas follow Indian grouping, with three digits at the end and pairs before them.
// "12,34,56,789" is therefore 12 crore, 34 lakh, 56 thousand and 789. The case with Devanagari
// digits must read like 123 in ASCII digits.
TEST(GrammarGoldenTest, Hindi) {
  // One rupee takes the singular and 500 the plural. A half has a word of its own, while 3/7 is
  // read with its numerator first. A full hour and an hour with minutes use different verb forms,
  // which is why both 10:00 and 10:30 are listed.
  expect_readings("hi", {
      {"मेरे पास 5 किताबें हैं", "मेरे पास पाँच किताबें हैं"},
      {"1,00,000", "एक लाख"},
      {"12,34,56,789", "बारह करोड़ चौंतीस लाख छप्पन हज़ार सात सौ नवासी"},
      {"१२३", "एक सौ तेईस"},
      {"3.5", "तीन दशमलव पाँच"},
      {"1/2", "आधा"},
      {"3/7", "तीन बटा सात"},
      {"₹500", "पाँच सौ रुपये"},
      {"₹1", "एक रुपया"},
      {"5 kg", "पाँच किलोग्राम"},
      {"50%", "पचास प्रतिशत"},
      {"10:30", "दस बजकर तीस मिनट"},
      {"10:00", "दस बजे"},
      {"-7", "ऋण सात"},
      {"99", "निन्यानबे"},
      {"1000", "एक हज़ार"},
  });
}

// Large numbers are grouped by four digits, so 10005 is one 万 and 5, and 100000000 is one 億. Empty
// places are passed over without a word: 105 is 百五. A leading one is dropped before 百 and 千 but
// kept before 万 and 億.
TEST(GrammarGoldenTest, Japanese) {
  // The text has no spaces, so numbers must be found between other characters, as in the first
  // case. Three written forms of date and time come out with their units added: 2024/3/14 gains 年,
  // 月 and 日, and 9:30 gains 時 and 分. A fraction names its denominator first.
  expect_readings("ja", {
      {"今日は2024年3月14日です", "今日は二千二十四年三月十四日です"},
      {"123", "百二十三"},
      {"10005", "一万五"},
      {"105", "百五"},
      {"15", "十五"},
      {"1015", "千十五"},
      {"1000", "千"},
      {"3.14", "三点一四"},
      {"2024/3/14", "二千二十四年三月十四日"},
      {"9:30に", "九時三十分に"},
      {"9:00", "九時"},
      {"1/2", "二分の一"},
      {"50%", "五十パーセント"},
      {"100000000円", "一億円"},
      {"-5度", "マイナス五度"},
      {"1,234", "千二百三十四"},
      {"0", "ゼロ"},
  });
}

// Unlike in the Japanese cases, a gap inside a number is spoken as one 零 however many places it
// spans: 105 is 一百零五 and 10005, with three empty places, is 一万零五. A zero at the end is not spoken,
// so 1050 ends in 五十.
TEST(GrammarGoldenTest, Chinese) {
  // Ten is 十 at the start of a number but 一十 further in, as 15 and 1015 show. The year of a date
  // is read digit by digit, 二零二四, where the same digits as a count would have place words. Percent
  // and denominator come before the number they belong to, and 9:05 keeps its zero.
  expect_readings("zh", {
      {"今天是2024年3月14日", "今天是二零二四年三月十四日"},
      {"123", "一百二十三"},
      {"10005", "一万零五"},
      {"105", "一百零五"},
      {"15", "十五"},
      {"1015", "一千零一十五"},
      {"1050", "一千零五十"},
      {"3.14", "三点一四"},
      {"0.5", "零点五"},
      {"2024-03-14", "二零二四年三月十四日"},
      {"9:30", "九点三十分"},
      {"9:05", "九点零五分"},
      {"9:00", "九点"},
      {"3/4", "四分之三"},
      {"50%", "百分之五十"},
      {"¥5", "五元"},
      {"$1,000", "一千美元"},
      {"-5", "负五"},
      {"100000000", "一亿"},
  });
}

// The pair reading of a year depends on what stands before it: 1999 follows "in" and gives
// "nineteen ninety nine", but 2024 follows "and" and is read as a count.
TEST(GrammarGoldenTest, EnglishYearsDecadesAndTechnicalText) {
  // A comma also settles the matter, since "1,999" cannot be a year. "1500 people" is said in
  // hundreds, and a decade takes a plural ending on its last word, with or without an apostrophe.
  // "50/50" and "24/7" are set phrases, not fractions or dates. "--save-dev" must come through
  // unchanged, though "src/main.cpp" beside it is read out.
  expect_readings("en", {
      {"in 1999 and 2024", "in nineteen ninety nine and two thousand twenty four"},
      {"1500 people", "fifteen hundred people"},
      {"1,999 people", "one thousand nine hundred ninety nine people"},
      {"The 1990s were great", "The nineteen nineties were great"},
      {"the '80s and 90's", "the eighties and nineties"},
      {"2010s", "twenty tens"},
      {"Fixed in PR #123 on line 42", "Fixed in PR number one hundred twenty three on line forty two"},
      {"It is 3x faster, about 100ms vs 5s", "It is three times faster, about one hundred milliseconds vs five seconds"},
      {"HTTP 404 error", "HTTP four hundred four error"},
      {"5-10 minutes", "five to ten minutes"},
      {"50/50 chance, open 24/7", "fifty fifty chance, open twenty four seven"},
      {"1/100 and 5/8", "one one hundredth and five eighths"},
      {"See README.md and src/main.cpp", "See README dot md and src slash main dot cpp"},
      {"Run npm install --save-dev", "Run npm install --save-dev"},
  });
}

// What coding agents write in their replies beside plain numbers: units after a space, ratios,
// "~" for about, places in files and fractions with units. Each group also holds the texts that
// look alike and must keep their reading.
TEST(GrammarGoldenTest, EnglishUnitsRatiosApproximationsAndFilePlaces) {
  // The words around a unit choose its meaning: "5 m long" is meters, "5 m entries" is million and
  // "2 h 30 m" is minutes. With a colon the digits count: "16:9" has one digit after it and is a
  // ratio, "3:15" has two and is a time. "80:20" is a ratio as well, but "45:30" and "50:50" keep
  // their colon. A colon after a file name gives a line and a second one a column, while after a
  // host it gives a port. Spaces matter in ranges: "5 - 10 km" keeps its hyphen.
  expect_readings("en", {
      // A unit of one letter after a space, where a number stands before it.
      {"It took 30 s.", "It took thirty seconds."},
      {"Sleep 1 s, then 0.5 s", "Sleep one second, then zero point five seconds"},
      {"Run it for 2 h, 1.5 h at most", "Run it for two hours, one point five hours at most"},
      {"It is 5 m long, -2 m below", "It is five meters long, minus two meters below"},
      {"5 m entries, 2M users, 1.5m rows and 3 M tokens", "five million entries, two million users, one point five million rows and three million tokens"},
      {"2 m of rope, 5m users", "two meters of rope, five million users"},
      {"Add 5 g of salt and 2 l or 2 L of water", "Add five grams of salt and two liters or two liters of water"},
      {"Budget: 2 h 30 m", "Budget: two hours thirty minutes"},
      {"5 ms, 10 min and 3 GB", "five milliseconds, ten minutes and three gigabytes"},
      {"5 m/s", "five meters per second"},
      // Letters that after a space as often stand for something else, and a decade written apart.
      {"5 t and 3 x 4 and 2 x", "five t and three x four and two x"},
      {"a 5 W bulb, 12 V, Python 3 C API, grade 100 F", "a five W bulb, twelve V, Python three C API, grade one hundred F"},
      {"the 1990 s", "the nineteen ninety s"},
      {"s 5 and h", "s five and h"},
      // Ratios; clock times and stopwatch readings stay what they were.
      {"3:1", "three to one"},
      {"a 16:9 screen, 1:1 and 1:100", "a sixteen to nine screen, one to one and one to one hundred"},
      {"80:20, 1.5:1 and 1:2:4", "eighty to twenty, one point five to one and one to two to four"},
      {"3:15 and 12:30:45", "three fifteen and twelve thirty and forty five seconds"},
      {"at 45:30, 50:50", "at forty five:thirty, fifty:fifty"},
      // "~" before a number is said "about"; elsewhere it stays.
      {"~53%", "about fifty three percent"},
      {"~200ms, ~1.5 GB, ~$20, ~2x and ~.5", "about two hundred milliseconds, about one point five gigabytes, about twenty dollars, about two times and about point five"},
      {"~/projects and a ~ b", "tilde slash projects and a ~ b"},
      // A place in a file.
      {"Model.cpp:142", "Model dot cpp line one hundred forty two"},
      {"See src/parser.rs:88:13 now", "See src slash parser dot rs line eighty eight column thirteen now"},
      {"tests/test_api.py:10-20.", "tests slash test underscore api dot py lines ten to twenty."},
      {"Dockerfile:3, docker/Dockerfile:12:5 and Makefile:20-22", "Dockerfile line three, docker slash Dockerfile line twelve column five and Makefile lines twenty to twenty two"},
      {"Dockerfile, Makefile: build", "Dockerfile, Makefile: build"},
      // A host and its port.
      {"Model.cpp and localhost:3000", "Model dot cpp and localhost colon three thousand"},
      {"Open http://localhost:8000/api/v1 or http://localhost/", "Open h t t p colon slash slash localhost colon eight thousand slash api slash v one or h t t p colon slash slash localhost slash"},
      {"127.0.0.1:8080, 0.0.0.0:5432 and example.com:443", "one twenty seven dot zero dot zero dot one colon eight thousand eighty, zero dot zero dot zero dot zero colon five thousand four hundred thirty two and example dot com colon four hundred forty three"},
      {"http://127.0.0.1:5000/health", "h t t p colon slash slash one twenty seven dot zero dot zero dot one colon five thousand slash health"},
      {"localhost and 10.0.0.1", "localhost and ten dot zero dot zero dot one"},
      {"See https://example.com/docs. Or http://localhost:3000/?", "See h t t p s colon slash slash example dot com slash docs. Or h t t p colon slash slash localhost colon three thousand slash?"},
      // Fractions: one and a half, and fractions with a unit.
      {"1 1/2", "one and a half"},
      {"1 1/2 km", "one and a half kilometers"},
      {"-1 1/2 km and 2 3/4 mi", "minus one and a half kilometers and two and three quarters miles"},
      {"1 1/4 lb", "one and one quarter pounds"},
      {"1/2 km, 3/4 h and 7/8%", "one half of a kilometer, three quarters of an hour and seven eighths of a percent"},
      {"1/2 cup", "one half cup"},
      {"1 1/2x faster, 1/2x speed", "one and a half times faster, one half times speed"},
      // Sizes and the 64-bit x86 architecture.
      {"1920x1080, a 4x4 grid and 0x10", "one thousand nine hundred twenty by one thousand eighty, a four by four grid and hex one zero"},
      {"Built for x86_64 and x86-64", "Built for x eighty six sixty four and x eighty six sixty four"},
      // Versions of two parts after the name of a language or tool.
      {"Python 3.11, Go 1.21 and Node 20.11", "Python three point eleven, Go one point twenty one and Node twenty point eleven"},
      {"Python 3.8, Ubuntu 22.04 and it took 3.11 s", "Python three point eight, Ubuntu twenty two point zero four and it took three point one one seconds"},
      // Ranges whose second number carries the unit, and decimals with a scale letter.
      {"0-100 km/h in 4 s", "zero to one hundred kilometers per hour in four seconds"},
      {"50-100ms, 10-15% and 2-3x", "fifty to one hundred milliseconds, ten to fifteen percent and two to three times"},
      {"1.5-2.5 GB, 5 - 10 km", "one point five to two point five gigabytes, five - ten kilometers"},
      {"3.5k stars, 1.2M rows, 7.5B and 2.5K", "three point five thousand stars, one point two million rows, seven point five billion and two point five thousand"},
  });
}

// Ports, model sizes, rates and the notation of code as agents write them in their replies. Each
// group also holds texts that look alike and keep their reading.
TEST(GrammarGoldenTest, EnglishPortsModelSizesRatesAndCodeNotation) {
  // Slashes show how finely the cases are cut: "9/13" can be a date, "47/52" cannot and becomes
  // "out of", and "13/100" is a fraction. In "2 3/13 km" the whole number before it rules out the
  // date. A number after a plus and one after a minus are read as lines added and removed when
  // they stand together; "+5" alone keeps its sign. Digits in file names are read as a number, as
  // in "test_123", but spelled when they start with zero, as in "0042", or run long, as in
  // "a1234567".
  expect_readings("en", {
      // A port without its host, after white space.
      {"Listening on :8081 and :443", "Listening on port eight thousand eighty one and port four hundred forty three"},
      {"port :8080, or :80.", "port eight thousand eighty, or port eighty."},
      {"foo.bar:4242 and line :142", "foo.bar:four thousand two hundred forty two and line one hundred forty two"},
      {"at :42 or 45:30", "at :forty two or forty five:thirty"},
      // Model sizes and thousands written with a letter.
      {"a 7B model, 70B and 1.5B", "a seven billion model, seventy billion and one point five billion"},
      {"10k stars on a 4K screen, Plan B", "ten thousand stars on a four K screen, Plan B"},
      // Rates written with a slash.
      {"500 req/s, 10k req/s and 40 tok/s", "five hundred requests per second, ten thousand requests per second and forty tokens per second"},
      // Powers and the order of algorithms.
      {"O(n^2), O(n log n), O(1) and O(V + E)", "O of n squared, O of n log n, O of one and O of V plus E"},
      {"O(2^n) and O(log(n))", "O of two to the n and O of log n"},
      {"x^2, n^3, 2^10 and 10^6", "x squared, n cubed, two to the tenth and ten to the sixth"},
      // Comparisons before a number.
      {"Python >=3.8, x >= 2 and n <= 10", "Python greater than or equal to three point eight, x greater than or equal to two and n less than or equal to ten"},
      {"a >= b", "a >= b"},
      // A version after a name written with a dot.
      {"Node.js 18.12 and Vue.js 3.4", "Node dot js eighteen point twelve and Vue dot js three point four"},
      {"Node.js 18", "Node dot js eighteen"},
      // After a word of time an "m" is minutes.
      {"timeout 5m, --timeout=1m and every 15 m", "timeout five minutes, --timeout one minute and every fifteen minutes"},
      {"5m long and 5 m", "five meters long and five meters"},
      // Diff statistics.
      {"2 files changed, +120 -45", "two files changed, one hundred twenty added and forty five removed"},
      {"+12/-3 and +5", "twelve added and three removed and +five"},
      // Character sets and standards, said in pairs as years are.
      {"ISO-8859-1, ISO-8859-15, ISO 8601 and Windows-1252", "ISO eighty eight fifty nine dash one, ISO eighty eight fifty nine dash fifteen, ISO eighty six oh one and Windows twelve fifty two"},
      {"UTF-8 and Latin-1", "UTF eight and Latin one"},
      // Inches after feet or after a whole number and a fraction.
      {"2 3/4 in", "two and three quarters inches"},
      {"6 ft 2 in, 1 ft 1 in and 5'10\"", "six feet two inches, one foot one inch and five feet ten inches"},
      {"1/2 in the morning, 2 in 3", "one half in the morning, two in three"},
      // A count written with a slash, alone; everyday fractions and dates keep their reading.
      {"47/52 in the config, 9/13 and 13/100", "forty seven out of fifty two in the config, september thirteenth and thirteen one hundredths"},
      {"3/4, 7/8, 5/12 and 5/64", "three quarters, seven eighths, five twelfths and five sixty fourths"},
      {"2 3/13 km", "two and three thirteenths kilometers"},
      // Runs of digits in file names are numbers.
      {"lib64/libfoo.so and test_123.py", "lib sixty four slash libfoo dot so and test underscore one hundred twenty three dot py"},
      {"src/v2/file3.txt, 0042_init.sql and build/a1234567.o", "src slash v two slash file three dot txt, zero zero four two underscore init dot sql and build slash a one two three four five six seven dot o"},
  });
}

// A decimal or a version glued to letters: the point is said wherever it stands, the letters after
// the number. Units, scale letters, exponents and sizes glued alike keep their reading.
TEST(GrammarGoldenTest, EnglishDecimalsAndVersionsGluedToLetters) {
  // The letters after the digits decide the reading. "1.5rem" is a number and then the letters,
  // "3.5mm" a measure and "1.5M" would be a scale, so the case of a letter counts: "2.0b" keeps
  // its b. An "e" makes an exponent only if digits follow, which separates "1.5e5" from "1.5e". An
  // "x" between numbers is "by", at the end "times". After a language name "3.11a" ends in "eleven
  // a", but in "3.11s" the unit wins and the digits are spelled "one one".
  expect_readings("en", {
      {"a 1.5rem b", "a one point five rem b"},
      {"padding: 0.5em 1.2vw; font: 1.5pt", "padding: zero point five em one point two vw; font: one point five pt"},
      {"3.14f and 3.14159abc", "three point one four f and three point one four one five nine abc"},
      {"delta = 0.6pp, up 12.5pp.", "delta = zero point six pp, up twelve point five pp."},
      {"1.5Mbps, 2.0b and 7.5b", "one point five Mbps, two point zero b and seven point five b"},
      {"-1.5abc and -0.5em", "minus one point five abc and minus zero point five em"},
      {"(.5rem) and 1,234.5rem", "(point five rem) and one thousand two hundred thirty four point five rem"},
      {"1.5a2b and 1.5rc1", "one point five a two b and one point five rc one"},
      {"~1.5rem and 0-1.5rem", "about one point five rem and zero to one point five rem"},
      {"1.5x2, 1.5x2.5 and .5x2", "one point five by two, one point five by two point five and point five by two"},
      {".5e5 and 1.5e", "point five times ten to the fifth and one point five e"},
      {"a 1.0.0a b", "a one point zero point zero a b"},
      {"1.0.0rc1, 1.2.3beta2 and v2.1rc1", "one point zero point zero rc one, one point two point three beta two and version two point one rc one"},
      {"Python 3.11a and Go 1.21rc2", "Python three point eleven a and Go one point twenty one rc two"},
      // Look-alikes that keep their reading.
      {"3.5mm, 0.5s and 2.5x", "three point five millimeters, zero point five seconds and two point five times"},
      {"1.5 rem and 1.5GB/s", "one point five rem and one point five gigabytes per second"},
      {"3.5k, 1.2M and 1.5bn", "three point five thousand, one point two million and one point five billion"},
      {"1.5e5 and 1.5E3", "one point five times ten to the fifth and one point five times ten to the third"},
      {"1.2.3x, v2.0.1x and 1.2.3ms", "one point two point three times, version two point zero point one times and one point two point three milliseconds"},
      {"go 2.25x faster, Python 3.11s", "go two point two five times faster, Python three point one one seconds"},
      {"1.5m rows", "one point five million rows"},
  });
}

}  // namespace

// Runs of digits are read whole, or in Japanese and Chinese as two numbers when one cannot read
// them and two cost less than spelling; anything longer is spelled digit by digit.
TEST(GrammarGoldenTest, LongDigitRuns) {
  // The three lengths probe different limits: 29 digits can still be covered by two numbers in
  // Japanese and Chinese, 40 cannot, and 19 is already spelled in the other languages tested here.
  const char* const run29 = "12345678901234567890123456789";
  const char* const run40 = "1234567890123456789012345678901234567890";
  const char* const run19 = "3446809289759200628";
  // A leading zero causes spelling even in a short run such as "0123". The last case checks that a
  // long run does not affect its surroundings: "Nr." keeps its point and the 7 after it is read as
  // usual.
  expect_readings("de", {
      {run29, "eins zwei drei vier fünf sechs sieben acht neun null eins zwei drei vier fünf sechs sieben acht neun null eins zwei drei "
              "vier fünf sechs sieben acht neun"},
      {run19, "drei vier vier sechs acht null neun zwei acht neun sieben fünf neun zwei null null sechs zwei acht"},
      {"0123 und 00", "null eins zwei drei und null null"},
      {"Nr. 98765432109876543210 und 7",
       "Nr. neun acht sieben sechs fünf vier drei zwei eins null neun acht sieben sechs fünf vier drei zwei eins null und sieben"},
  });
  // These digits include doubled fours and zeros, so a digit that is dropped or merged while
  // spelling would show.
  expect_readings("es", {
      {run19, "tres cuatro cuatro seis ocho cero nueve dos ocho nueve siete cinco nueve dos cero cero seis dos ocho"},
      {"0123", "cero uno dos tres"},
  });
  expect_readings("fr", {
      {run19, "trois quatre quatre six huit zéro neuf deux huit neuf sept cinq neuf deux zéro zéro six deux huit"},
      {"0123", "zéro un deux trois"},
  });
  // The spelled digits use the same words as short numbers do, and they are joined by single
  // spaces as in the European languages.
  expect_readings("hi", {
      {run19, "तीन चार चार छह आठ शून्य नौ दो आठ नौ सात पाँच नौ दो शून्य शून्य छह दो आठ"},
      {"0123", "शून्य एक दो तीन"},
  });
  // The second number takes the last 16 digits, four groups of four, and the first takes the rest.
  // The run of 19 digits splits into 344 and 6809289759200628, the run of 29 into 1234567890123
  // and 4567890123456789. Nothing is written between the two. "0123" splits as well, into ゼロ and
  // 123.
  expect_readings("ja", {
      {run29, "一兆二千三百四十五億六千七百八十九万百二十三四千五百六十七兆八千九百一億二千三百四十五万六千七百八十九"},
      {run19, "三百四十四六千八百九兆二千八百九十七億五千九百二十万六百二十八"},
      {run40, "一二三四五六七八九〇一二三四五六七八九〇一二三四五六七八九〇一二三四五六七八九〇"},
      {"0123", "ゼロ百二十三"},
      {"00", "ゼロゼロ"},
  });
  // The splits are the same as in Japanese, but the words differ: 10^12 is 万亿 instead of 兆, and
  // gaps are spoken, so the group 0123 becomes 零一百二十三.
  expect_readings("zh", {
      {run29, "一万亿二千三百四十五亿六千七百八十九万零一百二十三四千五百六十七万亿八千九百零一亿二千三百四十五万六千七百八十九"},
      {run19, "三百四十四六千八百零九万亿二千八百九十七亿五千九百二十万零六百二十八"},
      {run40, "一二三四五六七八九零一二三四五六七八九零一二三四五六七八九零一二三四五六七八九零"},
      {"0123", "零一百二十三"},
      {"00", "零零"},
  });
}

// A measure reads a decimal number as a decimal, with its digits after the point spelled.
TEST(GrammarGoldenTest, DecimalMeasures) {
  // The digits after the comma stay apart: "2,25" ends in "zwei fünf", not in "fünfundzwanzig".
  // This holds for "12,99 €" too, which is read as a decimal and not as euros and cents. "um" can
  // also introduce a clock time, but the percent sign keeps "3,45" a number.
  expect_readings("de", {
      {"2,25 kg", "zwei Komma zwei fünf Kilogramm"},
      {"1,5 kg und 12,99 €", "eins Komma fünf Kilogramm und zwölf Komma neun neun Euro"},
      {"um 3,45 %", "um drei Komma vier fünf Prozent"},
  });
  // Before the decimal comma one is the full "uno", although a whole number before a noun is
  // shortened to "un".
  expect_readings("es", {
      {"2,25 kg", "dos coma dos cinco kilogramos"},
      {"1,5 km", "uno coma cinco kilómetros"},
      {"3,45 %", "tres coma cuatro cinco por ciento"},
  });
  // Hindi writes its decimals with a point, unlike the German and Spanish cases above. A unit made
  // of two signs, "°C", must be taken whole after the decimal.
  expect_readings("hi", {
      {"2.25 kg", "दो दशमलव दो पाँच किलोग्राम"},
      {"37.5°C", "सैंतीस दशमलव पाँच डिग्री सेल्सियस"},
      {"12.75%", "बारह दशमलव सात पाँच प्रतिशत"},
  });
}

// An English number inside a measure, decimal, fraction, range or scientific notation, and with a
// minus sign, is read as it is read alone, up to fifteen digits with or without commas; ordinals
// change only the last word.
TEST(GrammarGoldenTest, EnglishNumbersReadAloneAndInsideOtherReadings) {
  // The values go from one digit to the limit of fifteen and include gaps that are easy to
  // misread: 3074185296 has the group 074, and the longest has 012, which must give "twelve
  // thousand". None of them is 1, because the forms below expect plural units.
  const std::vector<Case> numbers = {
      {"7", "seven"},
      {"12", "twelve"},
      {"307", "three hundred seven"},
      {"1,000", "one thousand"},
      {"12,345", "twelve thousand three hundred forty five"},
      {"3074185296", "three billion seventy four million one hundred eighty five thousand two hundred ninety six"},
      {"123456789012345",
       "one hundred twenty three trillion four hundred fifty six billion seven hundred eighty nine million twelve thousand three hundred forty five"},
  };
  // Patterns for the written and the spoken side, with "#" standing for the number. Both sides
  // need exactly one "#", since the filler replaces the first one and would leave a second in the
  // text.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"# km", "# kilometers"},
      {"#.5 kg", "# point five kilograms"},
      {"#.25", "# point two five"},
      {"-#", "minus #"},
      {"-#.5 m", "minus # point five meters"},
      {"# 1/2", "# and a half"},
      {"# 3/4 cups", "# and three quarters cups"},
      {"#-20", "# to twenty"},
      {"#e5", "# times ten to the fifth"},
      {"#.5e-3", "# point five times ten to the minus third"},
  };
  // Takes the pattern by value, so the table stays unchanged and can be filled again for the next
  // number. For "# km" and "307" it gives "307 km". A pattern without "#" would make replace
  // throw, as find then returns a position past the end.
  const auto fill = [](std::string pattern, const std::string& value) { return pattern.replace(pattern.find('#'), 1, value); };
  // Seven numbers alone and in ten forms make 77 checks. A fault in reading the number itself
  // shows in the check of the number alone as well, while a fault in one form shows only there.
  for (const Case& number : numbers) {
    EXPECT_EQ(normalize(number.written, "en"), number.spoken);
    for (const auto& [written, spoken] : forms) {
      // Kept in a named string because normalize takes a C string, and because the failure message
      // prints it.
      const std::string text = fill(written, number.written);
      // The spoken pattern is filled with the same words that were expected for the number alone,
      // so "-12,345" must give "minus" and then the unchanged reading of 12,345.
      EXPECT_EQ(normalize(text.c_str(), "en"), fill(spoken, number.spoken)) << text;
    }
  }
  // Cases that do not fit the patterns. An ordinal changes its last word, so "307th" ends in
  // "seventh" and "1,000th" in "thousandth". 307/50 is read as two numbers side by side, without
  // "out of" or a fraction word. One and minus one take the singular "kilometer", while 1.5 takes
  // the plural.
  expect_readings("en", {
      {"307th and 1,000th", "three hundred seventh and one thousandth"},
      {"the 12,345th", "the twelve thousand three hundred forty fifth"},
      {"3074185296th", "three billion seventy four million one hundred eighty five thousand two hundred ninety sixth"},
      {"307/50 and 1,000/50", "three hundred seven fifty and one thousand fifty"},
      {"1 km, 1.5 km and -1 km", "one kilometer, one point five kilometers and minus one kilometer"},
  });
}
