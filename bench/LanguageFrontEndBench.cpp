// Sentences per second of the rule-based Rivaru front ends: Spanish and French text to phonemes
// (French with a lexicon fallback that answers from a small table, so the rules are what is timed)
// and Japanese clean-up (half-width folding and number reading) before the tokenizer.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/French/FrenchG2P.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Spanish/SpanishG2P.hpp"

namespace {

using namespace vocastrand::frontend;

const std::vector<std::string> spanishSentences{
    "¿Qué tal? El servidor se reinició rápidamente después de la actualización.",
    "Un gato y un perro caminaban por la ciudad entera buscando comida.",
    "Los resultados de las pruebas indican que el cliente necesita una nueva versión.",
    "Hoy el rey dijo que la guerra había terminado, aunque nadie lo creyó.",
};

const std::vector<std::string> frenchSentences{
    "Les amis de l'homme sont arrivés jusqu'à la gare, parce que le train était en retard.",
    "Tout le monde a vu que la SNCF avait changé les horaires aujourd'hui.",
    "Donne-moi le fichier, et va-t-il compiler sans erreur cette fois ?",
    "Je pense que les tests passent maintenant, c'est-à-dire presque tous.",
};

const std::vector<std::string> japaneseSentences{
    "ｶﾞｲﾄﾞﾌﾞｯｸは2024年に12345678部売れました。",
    "会議は10時〜11時30分です。",
    "ﾃｽﾄが1,000件のうち997件通りました。",
    "ㇰㇱㇿの気温は３度でした。",
};

void BM_SpanishSentences(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SpanishG2P::phonemize(spanishSentences[i++ % spanishSentences.size()], RivaruAneLexicon::empty()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("sentences");
}
BENCHMARK(BM_SpanishSentences);

void BM_FrenchSentences(benchmark::State& state) {
  RivaruAneLexicon lexicon;
  lexicon.lower = {{"les", "le"}, {"le", "lə"}, {"la", "la"}, {"de", "də"}, {"que", "kə"}, {"à", "a"}};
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
    benchmark::DoNotOptimize(JapaneseCutlet::normalize(JapaneseCutlet::foldingHalfWidthForms(text)));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("sentences");
}
BENCHMARK(BM_JapaneseCleanUp);

}  // namespace

BENCHMARK_MAIN();
