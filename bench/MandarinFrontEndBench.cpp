// Characters per second of the whole Mandarin front end (MandarinG2P::phonemize: numbers,
// punctuation, user lexicon, phrase scan, HMM cut of the remaining runs, readings, erhua, sandhi,
// spelling) on 1,000 sentences, with and without the polyphone model.
//
// The tables are made here: the HMM is trained on the test corpus
// (tests/speech/frontend/fixtures/mandarin_hmm_training.txt) and written and read back through
// the files; every character of the corpus gets a tone-marked reading (every fifth a second one,
// so it is a polyphone) and every word of two or more characters a phrase entry. The sentences are
// drawn from the corpus's words with a fixed seed, with punctuation, numbers and Latin words mixed
// in. The polyphone model is the tests' tiny g2pW model (sequence length 64): its figure shows
// the driver's work around one prediction per lone polyphonic character.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinG2P.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "tests/support/G2pwForge.hpp"
#include "tests/support/MandarinTables.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::frontend;
using namespace vocastrand::text;

const std::vector<std::string> kReadings = {"zhōng", "guó", "rén", "hǎo", "shì", "xué", "shēng", "lǎo",  "shī",
                                            "jīn",   "tiān", "qì",  "hěn", "míng", "běi", "jīng",  "gōng", "zuò",
                                            "ài",    "wǒ",   "men", "xǐ",  "huan", "qù",  "shàng", "hǎi",  "ér"};

struct Corpus {
  std::vector<std::string> words;
  std::vector<std::string> sentences;
  std::size_t characters = 0;
};

const Corpus& corpus() {
  static const Corpus built = [] {
    Corpus c;
    const std::string text =
        testsupport::readFile(testsupport::sourceDir() / "tests/speech/frontend/fixtures/mandarin_hmm_training.txt");
    std::istringstream stream(text);
    std::set<std::string> words;
    for (std::string word; stream >> word;) words.insert(word);
    c.words.assign(words.begin(), words.end());
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    auto next = [&seed] {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      return seed;
    };
    const std::vector<std::string> extras = {"，", "。", " ", "3个", "2024年3月5日", "50%", "OK", "儿"};
    for (int s = 0; s < 1000; ++s) {
      std::string sentence;
      const int parts = 5 + static_cast<int>(next() % 8);
      for (int p = 0; p < parts; ++p) {
        sentence += next() % 6 == 0 ? extras[next() % extras.size()] : c.words[next() % c.words.size()];
      }
      sentence += "。";
      c.characters += graphemeCount(sentence);
      c.sentences.push_back(std::move(sentence));
    }
    return c;
  }();
  return built;
}

MandarinPinyinDict corpusDictionary() {
  MandarinPinyinDict::SingleTable singles;
  MandarinPinyinDict::PhraseTable phrases;
  std::size_t index = 0;
  auto readingsOf = [&](char32_t c) -> const MandarinPinyinDict::Readings& {
    auto [entry, isNew] = singles.try_emplace(c);
    if (isNew) {
      entry->second.push_back(kReadings[index % kReadings.size()]);
      if (index % 5 == 0) entry->second.push_back(kReadings[(index + 7) % kReadings.size()]);
      ++index;
    }
    return entry->second;
  };
  for (const char* numeral : {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万",
                              "年", "月", "日", "点", "分", "之", "个"}) {
    readingsOf(firstScalar(numeral));
  }
  for (const std::string& word : corpus().words) {
    MandarinPinyinDict::Readings phrase;
    for (char32_t c : scalars(word)) phrase.push_back(readingsOf(c).front());
    if (phrase.size() > 1) phrases.emplace(word, std::move(phrase));
  }
  return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinJiebaHmm corpusHmm() {
  testsupport::TempDir folder;
  const std::string text =
      testsupport::readFile(testsupport::sourceDir() / "tests/speech/frontend/fixtures/mandarin_hmm_training.txt");
  const auto files = testsupport::trainJiebaHmm(text).encoded();
  folder.write("jieba_hmm_start.bin", files.start);
  folder.write("jieba_hmm_trans.bin", files.trans);
  folder.write("jieba_hmm_emit.bin", files.emit);
  return MandarinJiebaHmm(MandarinJiebaHmmTables::load(folder.path()));
}

void runDriver(benchmark::State& state, const MandarinG2P& g2p) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::string& sentence : c.sentences) benchmark::DoNotOptimize(g2p.phonemize(sentence));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.characters));
  state.counters["chars_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * c.characters), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(c.sentences.size()) + " sentences, " + std::to_string(c.characters) + " characters");
}

void BM_MandarinDriver(benchmark::State& state) {
  MandarinG2P g2p(corpusDictionary(), corpusHmm(), nullptr);
  g2p.customLexicon = MandarinCustomLexicon::parse("天安门 tian1 an1 men2\n北京 @ㄅㄟ3ㄐ应1\n");
  runDriver(state, g2p);
}
BENCHMARK(BM_MandarinDriver)->Unit(benchmark::kMillisecond);

void BM_MandarinDriverWithPolyphoneModel(benchmark::State& state) {
  testsupport::TempDir folder;
  std::string vocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
  std::string catalogText;
  const MandarinPinyinDict dict = corpusDictionary();
  // Two decodable labels for every polyphonic character, from a small closed set.
  const std::vector<std::string> labels = {"ㄓㄨㄥ", "ㄍㄨㄛˊ", "ㄖㄣˊ", "ㄏㄠˇ", "ㄕˋ", "ㄒㄩㄝˊ", "ㄕㄥ", "ㄌㄠˇ"};
  std::size_t polyphones = 0;
  for (const auto& [codePoint, readings] : dict.singles) {
    const std::string character = utf8(static_cast<char32_t>(codePoint));
    vocab += character + "\n";
    if (readings.size() < 2) continue;
    catalogText += character + " " + labels[polyphones % labels.size()] + "\n";
    catalogText += character + "\t" + labels[(polyphones + 3) % labels.size()] + "\n";
    ++polyphones;
  }
  const auto modelFolder =
      testsupport::writeG2pwModel(folder / "g2pw.mlmodelc", 64, static_cast<std::int64_t>(labels.size()));
  auto model = std::make_shared<MandarinG2pwModel>(
      platform::ml::MLModel::load(modelFolder, {platform::ml::MLComputeUnits::cpuOnly}),
      MandarinBertTokenizer::load(folder.write("vocab.txt", vocab)),
      MandarinPolyphoneCatalog(std::string_view(catalogText)), MandarinBertTokenizer::defaultMaxLength);
  const MandarinG2P g2p(corpusDictionary(), corpusHmm(), model);
  runDriver(state, g2p);
}
BENCHMARK(BM_MandarinDriverWithPolyphoneModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
