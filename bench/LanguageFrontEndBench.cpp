// Sentences per second of the rule-based Rivaru front ends: Spanish and French text to phonemes
// (French with a lexicon fallback that answers from a small table, so the rules are what is timed),
// Japanese clean-up (half-width folding and number reading), and on 1,000 Japanese sentences the
// lattice tokenizer over Debian's IPA dictionary, the same cut by the mecab library (the ratio of
// the two is the figure to watch), and the whole Japanese G2P over the IPA dictionary rebuilt with
// the front end's feature columns by scripts/build-japanese-dictionary.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/French/FrenchG2P.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseG2P.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Spanish/SpanishG2P.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

#ifdef CORVANE_HAVE_MECAB
#include <mecab.h>
#endif

namespace {

using namespace vocastrand::frontend;

// The benchmarks fall into two groups. Spanish, French and the Japanese clean-up take one sentence
// per iteration from a list of four; the dictionary-based ones go through the whole
// thousand-sentence list in each iteration, so their item counts are scaled by the list's size.
// Dictionaries and front ends are built before the timed loop, which leaves only the calls
// themselves in the figure. Where a dictionary is missing or cannot be built, the benchmark
// reports an error through SkipWithError and returns, and the others still run.
const std::vector<std::string> spanishSentences{
    "¿Qué tal? El servidor se reinició rápidamente después de la actualización.",
    "Un gato y un perro caminaban por la ciudad entera buscando comida.",
    "Los resultados de las pruebas indican que el cliente necesita una nueva versión.",
    "Hoy el rey dijo que la guerra había terminado, aunque nadie lo creyó.",
};

// Chosen for elisions (l'homme, jusqu'à), an all-capitals word, and hyphenated forms such as
// va-t-il and c'est-à-dire.
const std::vector<std::string> frenchSentences{
    "Les amis de l'homme sont arrivés jusqu'à la gare, parce que le train était en retard.",
    "Tout le monde a vu que la SNCF avait changé les horaires aujourd'hui.",
    "Donne-moi le fichier, et va-t-il compiler sans erreur cette fois ?",
    "Je pense que les tests passent maintenant, c'est-à-dire presque tous.",
};

// Between them these hold half-width katakana whose voicing mark is a separate character (ｶﾞ),
// digits with and without a thousands comma, a time range, small katakana (ㇰㇱㇿ) and a full-width
// digit (３).
const std::vector<std::string> japaneseSentences{
    "ｶﾞｲﾄﾞﾌﾞｯｸは2024年に12345678部売れました。",
    "会議は10時〜11時30分です。",
    "ﾃｽﾄが1,000件のうち997件通りました。",
    "ㇰㇱㇿの気温は３度でした。",
};

void BM_SpanishSentences(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    // The counter outlives the iterations and wraps by the remainder: with four sentences the
    // fifth iteration (i = 4) takes index 0 again. The sentences differ in length, so the rate is
    // an average over the set. DoNotOptimize keeps the unused result from being optimized away.
    benchmark::DoNotOptimize(SpanishG2P::phonemize(spanishSentences[i++ % spanishSentences.size()], RivaruAneLexicon::empty()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("sentences");
}
BENCHMARK(BM_SpanishSentences);

void BM_FrenchSentences(benchmark::State& state) {
  RivaruAneLexicon lexicon;
  lexicon.lower = {{"les", "le"}, {"le", "lə"}, {"la", "la"}, {"de", "də"}, {"que", "kə"}, {"à", "a"}};
  // The fallback returns the word's own spelling and never nullopt, so a word outside the table
  // costs a string copy rather than a model run. The phonemes are therefore not real
  // pronunciations and only the timing means anything.
  FrenchG2P g2p(lexicon, [](const std::string& word) -> std::optional<std::string> { return word; });
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(frenchSentences[i++ % frenchSentences.size()]));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("sentences");
}
BENCHMARK(BM_FrenchSentences);

void BM_JapaneseCleanUp(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& text = japaneseSentences[i++ % japaneseSentences.size()];
    // Folding is the inner call, so normalize receives text whose half-width forms have already
    // been dealt with; both steps are in the time.
    benchmark::DoNotOptimize(JapaneseCutlet::normalize(JapaneseCutlet::foldingHalfWidthForms(text)));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("sentences");
}
BENCHMARK(BM_JapaneseCleanUp);

namespace fs = std::filesystem;
const fs::path debianDictionary = "/var/lib/mecab/dic/ipadic-utf8";

// 1,000 everyday sentences: ten subjects, ten times or places (some with digits), ten predicates.
const std::vector<std::string>& thousandSentences() {
  // Built once, on the first call; later calls return the same list, so the benchmarks that use it
  // work on identical text.
  static const std::vector<std::string> sentences = [] {
    const char* subjects[] = {"私は", "彼女は", "先生が", "子供たちは", "田中さんは",
                              "会社の同僚が", "猫が", "学生たちは", "母は", "友達が"};
    const char* when[] = {"昨日", "今朝", "来週", "駅の近くで", "図書館で", "東京で", "公園で", "家で", "3時に", "週末に"};
    const char* predicates[] = {"新しい本を読みました。",       "コーヒーを飲んでいます。",
                                "日本語の勉強をしました。",     "ラーメンを食べに行きます。",
                                "プログラムを書いていました。", "電車で大阪へ行きました。",
                                "友達に手紙を送った。",         "映画を見るつもりです。",
                                "雨が降ったので傘を2本買った。", "ケーキを作りました！"};
    std::vector<std::string> out;
    // The predicate changes fastest: entry 0 is 私は昨日、新しい本を読みました。 and entry 10 is 私は今朝、 with the
    // same predicate. 10 x 10 x 10 gives the 1,000.
    for (const char* s : subjects) {
      for (const char* w : when) {
        for (const char* p : predicates) out.push_back(std::string(s) + w + "、" + p);
      }
    }
    return out;
  }();
  return sentences;
}

void reportThousand(benchmark::State& state) {
  // One iteration is a full pass over the list, so 5 iterations count as 5,000 sentences.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * thousandSentences().size()));
  state.SetLabel("sentences");
}

void BM_JapaneseTokenizer(benchmark::State& state) {
  // Looks for the compiled system dictionary itself, since the folder alone would not show that
  // there is anything to load.
  if (!fs::exists(debianDictionary / "sys.dic")) {
    state.SkipWithError("mecab-ipadic-utf8 is not installed");
    return;
  }
  const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(debianDictionary));
  for (auto _ : state) {
    for (const std::string& sentence : thousandSentences()) benchmark::DoNotOptimize(tokenizer.tokenize(sentence));
  }
  reportThousand(state);
}
BENCHMARK(BM_JapaneseTokenizer)->Unit(benchmark::kMillisecond);

#ifdef CORVANE_HAVE_MECAB
// The same sentences through the mecab library and the same dictionary: the best path's nodes,
// with each word's surface copied out as the tokenizer does.
void BM_MecabLibrary(benchmark::State& state) {
  if (!fs::exists(debianDictionary / "sys.dic")) {
    state.SkipWithError("mecab-ipadic-utf8 is not installed");
    return;
  }
  const std::string arguments = "-d " + debianDictionary.string();
  // The deleter frees the tagger on every way out of the function. It must live through the loop,
  // because the nodes walked there belong to it.
  const std::unique_ptr<mecab_t, decltype(&mecab_destroy)> mecab(mecab_new2(arguments.c_str()), &mecab_destroy);
  if (!mecab) {
    state.SkipWithError("mecab could not open the dictionary");
    return;
  }
  for (auto _ : state) {
    for (const std::string& sentence : thousandSentences()) {
      std::vector<std::string> surfaces;
      // The returned list is valid only until the tagger's next parse, so each sentence is walked
      // to its end before the next one is parsed.
      for (const mecab_node_t* node = mecab_sparse_tonode2(mecab.get(), sentence.data(), sentence.size()); node;
           node = node->next) {
        // The list begins and ends with marker nodes that stand for no word.
        if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
        // The surface points into the sentence and is not null-terminated, so the length has to be
        // passed.
        surfaces.emplace_back(node->surface, node->length);
        benchmark::DoNotOptimize(node->feature);
      }
      benchmark::DoNotOptimize(surfaces);
    }
  }
  reportThousand(state);
}
BENCHMARK(BM_MecabLibrary)->Unit(benchmark::kMillisecond);
#endif

void BM_JapaneseG2P(benchmark::State& state) {
  testsupport::TempDir dir("corvane-bench");
  const fs::path folder = dir.path() / "assets";
  // Runs outside the timed loop, but once for each call of this function, and the library may call
  // it several times while it settles the iteration count.
  const auto built = testsupport::runProcess(
      {(testsupport::sourceDir() / "scripts/build-japanese-dictionary").string(), folder.string()});
  if (built.exitStatus != 0) {
    state.SkipWithError(("the dictionary could not be built: " + built.standardError).c_str());
    return;
  }
  // Written after the build and before the G2P is constructed on the same folder. Both words occur
  // in the sentences: 図書館 in 100 and 新しい本 in 100, with 10 holding both, so 190 of the 1,000
  // contain a listed word.
  dir.write("assets/ja_words.txt", "図書館\n新しい本\n");
  JapaneseG2P g2p(folder);
  for (auto _ : state) {
    for (const std::string& sentence : thousandSentences()) benchmark::DoNotOptimize(g2p.phonemize(sentence));
  }
  reportThousand(state);
}
BENCHMARK(BM_JapaneseG2P)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
