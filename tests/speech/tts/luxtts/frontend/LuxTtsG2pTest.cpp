/*
 * Checks a text-to-phoneme converter against a small hand-made lexicon and set of auxiliary
 * tables. A Python script run as a child process packs the data into files, and the constructor
 * reads them. Most tests share one constant converter, while those about bad data build their own
 * from fresh files. The tests climb from the loaded tables, through the choice of a form for one
 * word in a given context, to whole clauses where the neighbouring words supply that context.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using vocastrand::luxtts::LuxTtsError;
using vocastrand::luxtts::LuxTtsG2p;
using Context = LuxTtsG2p::Context;

// A lexicon small enough to reason about: real-looking phonemes, and one row ("vary") whose
// variants are named after their fields.
const char* const handLexicon =
    "hello\thəlˈoʊ\n"
    "world\twˈɜːld\t\t\t\twˈɜːldʔ\n"
    "yes\tjˈɛs\n"
    "no\tnˈoʊ\n"
    "what\twˈʌt\n"
    "hi\thˈaɪ\n"
    "example\tɛɡzˈæmpəl\n"
    "com\tkˈɑːm\n"
    "cat\tkˈæt\n"
    "boss\tbˈɔs\n"
    "dog\tdˈɔɡ\n"
    "phone\tfˈoʊn\n"
    "well\twˈɛl\n"
    "known\tnˈoʊn\n"
    "well-known\twˌɛlnˈoʊn\n"
    "of\tʌv\t\t\t\tˈʌv\n"
    "course\tkˈɔːɹs\n"
    "now\tnˈaʊ\n"
    "thank\tθˈæŋk\n"
    "you\tjuː\n"
    "good\tɡˈʊd\n"
    "morning\tmˈɔːɹnɪŋ\n"
    "live\tlˈaɪv\n"
    "to\ttˈuː\t\ttə\n"
    "a\tə\n"
    "go\tɡˈoʊ\n"
    "really\tɹˈɪli\n"
    "quickly\tkwˈɪkli\n"
    "I\tˈaɪ\n"
    "we'll\twˈiːl\n"
    "don't\tdˈoʊnt\n"
    "and\tænd\n"
    "two\ttˈuː\n"
    "have\thˈæv\n"
    "nato\tnˈeɪɾoʊ\n"
    "vary\tM\tF\tU\tV\tP\tS\tR\tignored\n"
    "alpha\tˈɑl\t\tɑl\tˈɑlɹ\n"
    "beta\tˈbɛt\t\tbət\tˈbɛɾ\n"
    "gamma\tˈbɛt\t\tbə\tˈbɛɾ\n"
    "delta\tˈdɛl\t\tdəl\tˈdɛlə\n"
    "empty\t\n"
    "gap\tm\t\t\tv\n"
    "notab\n"
    "twice\tfirst\n"
    "twice\tsecond\n";

// Several entries are odd on purpose: one phrase key has two spaces and a number for its "mid",
// "us" is in both "allcaps" and "abbrev", and "unused" holds a number. Many letters have no name
// here, so spelling them leaves a bare stress mark.
const char* const handAux = R"({
  "phrases": {
    "of course": {"mid": "əvkˈɔːɹs"},
    "thank you": {"final": "θˈæŋkjuː"},
    "good morning": {"start": "ɡʊdmˈɔːɹnɪŋ", "flags": ["$atend", "other"]},
    "no  way": {"mid": 5, "r": "nˈoʊwˌeɪɹ", "ignored": true},
    "yes no": {"r": "jɛsnoʊɹ", "vowel": "jɛsnoʊw"}
  },
  "homographs": {"live": {"verb": "lˈɪv", "past": "lˈɪvd"}},
  "flag_sets": {
    "verbf": ["to", "will"], "pastf": ["have"], "nounf": ["the"], "verbextend": ["really", "i"],
    "pause": ["and"], "allcaps": ["nato", "us"], "abbrev": ["us"], "unused": [1]
  },
  "letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "i": "ˈaɪ", "n": "ˈɛn", "s": "ˈɛs", "x": "ˈɛks", "y": "wˈaɪ",
              "u": "jˈuː"}
})";

// Owns the folder that holds both input files, so it must live until the converter has been built
// from them. The file names are fixed, so a second lexicon or aux call on one object writes to the
// same path again.
struct DataFiles {
  testsupport::TempDir dir{"luxtts-g2p"};

  // The script gets the kind and the target path as arguments and the contents on standard input.
  std::filesystem::path write(const std::string& kind, const std::string& name, const std::string& contents) const {
    const auto path = dir / name;
    testsupport::ProcessOptions options;
    options.standardInput = contents;
    const auto result = testsupport::runProcess(
        {testsupport::systemPython(), (testsupport::sourceDir() / "tests/speech/tts/luxtts/frontend/write-g2p-data.py").string(),
         kind, path.string()},
        options);
    // A function that returns a value cannot use ASSERT, so a failed script is recorded here and
    // the path is returned all the same.
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return path;
  }
  std::filesystem::path lexicon(const std::string& contents) const { return write("lexicon", "lexicon.tsv.zz", contents); }
  std::filesystem::path aux(const std::string& json) const { return write("aux", "aux.json", json); }
};

// Built on the first call and shared from then on, which is sound because the tests only read it.
// The files are declared first: the converter's initializer needs them, and statics are destroyed
// in reverse order.
const LuxTtsG2p& handG2p() {
  static const DataFiles files;
  static const LuxTtsG2p g2p(files.lexicon(handLexicon), files.aux(handAux));
  return g2p;
}

// Only the constructor runs inside the lambda, so trouble while writing the files is not taken for
// a loading error. Data that loads gives an empty string.
std::string failureOf(const std::string& lexicon, const std::string& auxJson) {
  DataFiles files;
  const auto lexiconFile = files.lexicon(lexicon);
  const auto auxFile = files.aux(auxJson);
  const auto error = testsupport::thrownBy<LuxTtsError>([&] { LuxTtsG2p g2p(lexiconFile, auxFile); });
  return error ? error->message() : "";
}

TEST(LuxTtsG2pDataTest, ReadsLexiconLinesWithTheirVariants) {
  const LuxTtsG2p& g2p = handG2p();
  // A row with a tab and nothing after it is kept with an empty main form, while a row with no tab
  // is dropped, as "notab" shows below.
  EXPECT_EQ(g2p.entries().at("empty").mid, "");
  EXPECT_FALSE(g2p.entries().at("empty").final);
  // Columns are told apart by position: in "m, empty, empty, v" the two empty ones count as absent
  // and "v" still lands in the vowel column.
  const auto& gap = g2p.entries().at("gap");
  EXPECT_FALSE(gap.final);
  EXPECT_FALSE(gap.unstr);
  EXPECT_EQ(gap.vowel, "v");
  EXPECT_FALSE(g2p.entries().contains("notab"));
  // A repeated word keeps its later row.
  EXPECT_EQ(g2p.entries().at("twice").mid, "second");
  const auto& vary = g2p.entries().at("vary");
  // The letters spell out the column order of the row for "vary", which is main, final,
  // unstressed, vowel, pause, start and r form; an eighth column is ignored.
  EXPECT_EQ(std::string(vary.mid) + std::string(*vary.final) + std::string(*vary.unstr) + std::string(*vary.vowel) +
                std::string(*vary.pause) + std::string(*vary.start) + std::string(*vary.rvar),
            "MFUVPSR");
}

TEST(LuxTtsG2pDataTest, ReadsTheAuxiliaryTables) {
  const LuxTtsG2p& g2p = handG2p();
  EXPECT_EQ(g2p.maxPhraseLength(), 2u);  // "no  way" counts two words
  // The number 5 given for "mid" is read as no form at all instead of failing the load.
  EXPECT_FALSE(g2p.phrases().at("no  way").mid);
  EXPECT_EQ(g2p.phrases().at("no  way").rvar, "nˈoʊwˌeɪɹ");
  EXPECT_EQ(g2p.phrases().at("no  way").flagWords, (std::vector<std::string>{"no", "way"}));
  EXPECT_TRUE(g2p.phrases().at("good morning").atEndOnly);
  EXPECT_FALSE(g2p.phrases().at("of course").atEndOnly);
  EXPECT_EQ(g2p.homographs().at("live").at("past"), "lˈɪvd");
  EXPECT_TRUE(g2p.pauseWords().contains("and"));
  EXPECT_TRUE(g2p.allcapsWords().contains("nato"));
  // "us" is also listed under "abbrev", which keeps it out of this set, so "US" is spelled out and
  // "NATO" is read as a word.
  EXPECT_FALSE(g2p.allcapsWords().contains("us"));
  EXPECT_EQ(g2p.letters().at("b"), "bˈiː");
}

TEST(LuxTtsG2pDataTest, RejectsDataThatCannotBeRead) {
  const std::string goodAux = handAux;
  // One bad row spoils the whole lexicon, even after a good one.
  EXPECT_EQ(failureOf("hello\thəlˈoʊ\n\xff\xfe\tbad\n", goodAux), "lexicon is not UTF-8");
  // The four top-level tables are all required; this one lacks "letters". The cases after it have
  // valid JSON of the wrong shape.
  EXPECT_EQ(failureOf("a\tb\n", R"({"phrases": {}, "homographs": {}, "flag_sets": {}})"), "malformed G2P aux JSON");
  EXPECT_EQ(failureOf("a\tb\n", R"([1, 2])"), "malformed G2P aux JSON");
  EXPECT_EQ(failureOf("a\tb\n", R"({"phrases": [], "homographs": {}, "flag_sets": {}, "letters": {}})"),
            "malformed G2P aux JSON");
  EXPECT_EQ(failureOf("a\tb\n", R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "x"}, "letters": {}})"),
            "malformed G2P aux JSON");
  // A homograph form must be text: a number fails here, though it is tolerated in a phrase.
  EXPECT_EQ(failureOf("a\tb\n", R"({"phrases": {}, "homographs": {"a": {"verb": 1}}, "flag_sets": {}, "letters": {}})"),
            "malformed G2P aux JSON");

  DataFiles files;
  const auto aux = files.aux(goodAux);
  const auto lexicon = files.dir.write("plain.tsv", "hello\thəlˈoʊ\n");  // not a DEFLATE stream
  const auto error = testsupport::thrownBy<LuxTtsError>([&] { LuxTtsG2p g2p(lexicon, aux); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message().rfind("cannot decompress lexicon: ", 0), 0u) << error->message();
  // Missing files and broken JSON syntax come out as the libraries' own exception types, so a
  // caller that handles just LuxTtsError would not catch them.
  EXPECT_THROW(LuxTtsG2p(files.dir / "absent.zz", aux), std::filesystem::filesystem_error);
  EXPECT_THROW(LuxTtsG2p(files.lexicon("a\tb\n"), files.dir / "absent.json"), std::filesystem::filesystem_error);
  EXPECT_THROW(LuxTtsG2p(files.lexicon("a\tb\n"), files.dir.write("broken.json", "{\"phrases\": ")), nlohmann::json::parse_error);
  // Lists that are not read may be missing or of any shape.
  EXPECT_NO_THROW(LuxTtsG2p(files.lexicon("a\tb\n"), files.aux(R"({"phrases": {}, "homographs": {}, "flag_sets": {"x": 1}, "letters": {}})")));
}

TEST(LuxTtsG2pWordTest, VariantRulePicksTheFirstContextThatApplies) {
  const LuxTtsG2p& g2p = handG2p();
  struct Case {
    Context context;
    std::string expected;
  };
  // The order of the rows shows the precedence. The clause end and a following break win even when
  // no stress follows; otherwise lack of later stress gives U, even before a vowel. With stress
  // ahead, the next sound picks R or V, the clause start gives S, and M is what remains.
  const std::vector<Case> cases = {
      {{.atEnd = true}, "F"},
      {{}, "U"},
      {{.nextFirstPhone = "ə"}, "U"},
      {{.nextIsBreak = true}, "P"},
      {{.nextIsBreak = true, .stressedAfter = true}, "P"},
      {{.nextFirstPhone = "ɹ", .stressedAfter = true}, "R"},
      {{.nextFirstPhone = "ə", .stressedAfter = true}, "V"},
      {{.atStart = true, .nextFirstPhone = "t", .stressedAfter = true}, "S"},
      {{.nextFirstPhone = "t", .stressedAfter = true}, "M"},
  };
  for (const auto& [context, expected] : cases) EXPECT_EQ(g2p.selectWord("vary", std::nullopt, context), expected);
  // The row for "hello" has no final form, so the main one stands in.
  EXPECT_EQ(g2p.selectWord("hello", std::nullopt, {.atEnd = true}), "həlˈoʊ");
}

TEST(LuxTtsG2pWordTest, UnstressedFormsFollowTheLinkBeforeAVowel) {
  const LuxTtsG2p& g2p = handG2p();
  // What the vowel form changes in the main form is carried over to the unstressed one. "alpha"
  // gains ɹ, and "beta" turns its last t into ɾ, so bət becomes bəɾ. "gamma" has no t at the end
  // of bə to turn, and the added ə of "delta" is not carried over.
  const Context beforeVowel{.nextFirstPhone = "ə"};
  EXPECT_EQ(g2p.selectWord("alpha", std::nullopt, beforeVowel), "ɑlɹ");
  EXPECT_EQ(g2p.selectWord("beta", std::nullopt, beforeVowel), "bəɾ");
  EXPECT_EQ(g2p.selectWord("gamma", std::nullopt, beforeVowel), "bə");
  EXPECT_EQ(g2p.selectWord("delta", std::nullopt, beforeVowel), "dəl");
  EXPECT_EQ(g2p.selectWord("beta", std::nullopt, {.nextFirstPhone = "t"}), "bət");
}

TEST(LuxTtsG2pWordTest, LooksUpCurlyApostrophesAndCapitals) {
  const LuxTtsG2p& g2p = handG2p();
  // The lexicon writes this word with a straight apostrophe, so the lookup has to treat the curly
  // one as equal. The ASSERT stops the test before a null pointer is dereferenced.
  ASSERT_NE(g2p.lookup("don’t"), nullptr);
  EXPECT_EQ(g2p.lookup("don’t")->mid, "dˈoʊnt");
  ASSERT_NE(g2p.lookup("Hello"), nullptr);
  EXPECT_EQ(g2p.lookup("Hello")->mid, "həlˈoʊ");
  EXPECT_EQ(g2p.lookup("zebra"), nullptr);
}

TEST(LuxTtsG2pWordTest, SpellsCapitalsDerivesPluralsAndSplitsCamelCase) {
  const LuxTtsG2p& g2p = handG2p();
  // Spelled words carry secondary stress on each letter but the last, which takes the primary
  // mark. In "xyz" the z has no name, so just its mark remains. "cats" and "boss's" have no row
  // and are built from "cat" and "boss" plus an ending.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"NASA", "ˌɛnˌeɪˌɛsˈeɪ"},
      {"US", "jˌuːˈɛs"},
      {"NATO", "nˈeɪɾoʊ"},
      {"A", "ə"},
      {"cats", "kˈæts"},
      {"dogs", "dˈɔɡz"},
      {"boss's", "bˈɔsɪz"},
      {"cats'", "kˈæts"},
      {"bosses'", "bˌiːˌˌɛsˌɛsˌˈɛs"},  // "bosse" is not listed: spelled, letters without names give only marks
      {"xyz", "ˌɛkswˌaɪˈ"},
      {"iPhone", "ˈaɪ fˈoʊn"},
      {"CatDog", "kˈæt dˈɔɡ"},
      {"hello", "həlˈoʊ"},
  };
  for (const auto& [word, expected] : words) EXPECT_EQ(g2p.selectWord(word, std::nullopt, {}), expected) << word;
  EXPECT_EQ(g2p.oovPron("ABC"), "ˌeɪbˌiːsˈiː");
  // The digit is passed over and does not count as the last letter, so b still gets the primary
  // stress.
  EXPECT_EQ(g2p.spellLetters("a1b"), "ˌeɪbˈiː");
  EXPECT_EQ(g2p.spellLetters("42"), "");
}

TEST(LuxTtsG2pWordTest, HelpersFollowTheirRules) {
  // A run of capitals stays together except for its last one when lower case follows, so
  // "JSONData" gives JSON and Data. Digits stand alone, and an apostrophe stays with the part
  // before it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> camel = {
      {"iPhone", {"i", "Phone"}}, {"JSONData", {"JSON", "Data"}}, {"McDonald", {"Mc", "Donald"}},
      {"abc123", {"abc", "1", "2", "3"}}, {"hello", {"hello"}}, {"ABC", {"ABC"}}, {"O'Neil", {"O'", "Neil"}},
  };
  for (const auto& [word, parts] : camel) EXPECT_EQ(LuxTtsG2p::camelParts(word), parts) << word;
  // The ending depends on the last sound: ɪz after s, s after t, z after ɡ. An empty pronunciation
  // stays empty.
  EXPECT_EQ(LuxTtsG2p::suffixS("bˈɔs"), "bˈɔsɪz");
  EXPECT_EQ(LuxTtsG2p::suffixS("kˈæt"), "kˈæts");
  EXPECT_EQ(LuxTtsG2p::suffixS("dˈɔɡ"), "dˈɔɡz");
  EXPECT_EQ(LuxTtsG2p::suffixS(""), "");
  EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ˈɛks", "ˌ"), "ˌɛks");
  // The new mark takes the place of the old one, inside the name if need be; a name with no mark
  // gets it in front.
  EXPECT_EQ(LuxTtsG2p::letterNameWithStress("bˈiː", "ˌ"), "bˌiː");
  EXPECT_EQ(LuxTtsG2p::letterNameWithStress("zzz", "ˈ"), "ˈzzz");
  EXPECT_EQ(LuxTtsG2p::firstPhone("ˈˌkæt"), "k");
  // Stress marks are skipped, so a string of nothing else has no first sound.
  EXPECT_EQ(LuxTtsG2p::firstPhone("ˈ"), std::nullopt);
}

TEST(LuxTtsG2pWordTest, HyphenatedWordsTakeTheirOwnRowOrJoinTheirParts) {
  const LuxTtsG2p& g2p = handG2p();
  // The lexicon has a row for "well-known", which wins; joining the parts would give wˈɛlnˈoʊn.
  EXPECT_EQ(g2p.selectHyph({"well", "known"}, std::nullopt, {}), "wˌɛlnˈoʊn");
  // Only the last part takes context variants, and never the clause-start form.
  EXPECT_EQ(g2p.selectHyph({"well", "vary"}, std::nullopt, {.atStart = true, .stressedAfter = true}), "wˈɛlM");
  EXPECT_EQ(g2p.selectHyph({"vary", "vary"}, std::nullopt, {.atEnd = true}), "MF");
  EXPECT_EQ(g2p.selectHyph({"cat", "NASA"}, std::nullopt, {}), "kˈætˌɛnˌeɪˌɛsˈeɪ");
}

TEST(LuxTtsG2pClauseTest, CutsClausesAtPunctuation) {
  const LuxTtsG2p& g2p = handG2p();
  // A mark between letters acts differently from one followed by a space: the dot in "example.com"
  // is read as a word, and "yes,no" loses its comma where "Yes, no" keeps it. Spaces in the
  // results are part of what is checked.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \n\t ", ""},
      {"hello world", "həlˈoʊ wˈɜːld"},
      {"well-known", "wˌɛlnˈoʊn"},
      {"well - known", "wˈɛl nˈoʊn"},
      {"example.com", "ɛɡzˈæmpəl dˈɑːt kˈɑːm"},
      {"yes!no", "jˈɛs ˈɛkskləmˌeɪʃən nˈoʊ"},
      {"Hi.", "hˈaɪ."},
      {"Yes, no", "jˈɛs, nˈoʊ"},
      {"yes,no", "jˈɛs nˈoʊ"},
      {"What?No", "wˈʌtnˈoʊ"},
      {"What? No", "wˈʌt?nˈoʊ"},
      {"!", "!"},
      {"hello—world", "həlˈoʊ; wˈɜːld"},
      {"hello … world", "həlˈoʊwˈɜːld"},
      {"hello 42", "həlˈoʊ"},
      {"hello’world", "həlˈoʊ wˈɜːld"},
      {"hello: world", "həlˈoʊ: wˈɜːld"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(g2p.phonemizeNormalized(input), expected) << input;
  EXPECT_EQ(g2p.phonemize("don’t"), "dˈoʊnt");
  // phonemize turns digits into words first, while phonemizeNormalized above simply drops the 42.
  EXPECT_EQ(g2p.phonemize("2 cats"), "tˈuː kˈæts");
}

TEST(LuxTtsG2pClauseTest, PhrasesFollowTheirEntriesAndBreaks) {
  const LuxTtsG2p& g2p = handG2p();
  // A phrase is used only if it has a form for its place. "thank you" has just a final form, so it
  // falls apart before "now". "good morning" has just a start form and must also end the clause,
  // so it has to be the whole clause. "yes no" joins before ɹ or a vowel, but not before the n of
  // "now".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"of course now", "əvkˈɔːɹs nˈaʊ"},
      {"of course", "ʌv kˈɔːɹs"},                  // at the clause end, word by word
      {"of \"course\" now", "ˈʌv kˈɔːɹs nˈaʊ"},     // the quote breaks the phrase; "of" takes its pause form
      {"thank you", "θˈæŋkjuː"},
      {"thank you now", "θˈæŋk juː nˈaʊ"},
      {"good morning", "ɡʊdmˈɔːɹnɪŋ"},
      {"good morning now", "ɡˈʊd mˈɔːɹnɪŋ nˈaʊ"},
      {"now good morning", "nˈaʊ ɡˈʊd mˈɔːɹnɪŋ"},
      {"yes no really", "jɛsnoʊɹ ɹˈɪli"},
      {"yes no a", "jɛsnoʊw ə"},
      {"yes no now", "jˈɛs nˈoʊ nˈaʊ"},
      {"no way", "nˈoʊ ˌˌeɪwˈaɪ"},  // a key with two spaces is never matched
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(g2p.phonemizeNormalized(input), expected) << input;
}

TEST(LuxTtsG2pClauseTest, WordListsChooseHomographsAndPauses) {
  const LuxTtsG2p& g2p = handG2p();
  // "to" calls for the verb form of "live" and "have" for the past one; "really" may stand between
  // because it is in "verbextend", and "quickly" is not. "world" takes its pause form before "and"
  // only with a word ahead of it and one after "and". "to" is reduced in "go to a", where no
  // stress follows, but not in "to a cat".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"to live", "tˈuː lˈɪv"},
      {"to really live", "tˈuː ɹˈɪli lˈɪv"},
      {"to quickly live", "tˈuː kwˈɪkli lˈaɪv"},
      {"have live", "hˈæv lˈɪvd"},
      {"we'll live", "wˈiːl lˈɪv"},
      {"to I live", "tˈuː ˈaɪ lˈɪv"},
      {"to i live", "tˈuː ˈaɪ lˈaɪv"},
      {"hello world and cats", "həlˈoʊ wˈɜːldʔ ænd kˈæts"},
      {"world and cats", "wˈɜːld ænd kˈæts"},
      {"hello world and", "həlˈoʊ wˈɜːld ænd"},
      {"go to a", "ɡˈoʊ tə ə"},
      {"to a cat", "tˈuː ə kˈæt"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(g2p.phonemizeNormalized(input), expected) << input;
  // A clause with no words gives an empty result.
  EXPECT_TRUE(g2p.phonemizeClause({}, true, {}).empty());
}

}  // namespace
