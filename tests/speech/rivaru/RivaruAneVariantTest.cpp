/*
 * Pins the constant tables for voices, language variants, versions, limits and asset names to
 * literal values, without needing a model or a file. The first test pairs every variant with a row
 * of expected lookups; the others cover parsing from raw text, the voice lists and the numbers.
 * The tables depend on each other: a default voice must be in its variant's list, and the Spanish,
 * French and Japanese voices must also be in the English one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneVariant.hpp"
#include "speech/rivaru/RivaruAneVersion.hpp"

namespace vocastrand::rivaru {
namespace {

namespace C = RivaruAneConstants;
using catalog::Repo;

bool contains(std::span<const std::string_view> voices, std::string_view name) {
  return std::find(voices.begin(), voices.end(), name) != voices.end();
}

TEST(RivaruAneVariantTest, EveryVariantHasItsRepositoryDefaultVoiceAndVoiceList) {
  struct Row {
    RivaruAneVariant variant;
    std::string_view raw;
    Repo repo;
    std::string_view defaultVoice;
    bool useVoicesSubdir;
    std::size_t voiceCount;
  };
  // Rows follow the enum's declaration order because the loop pairs them with allVariants by
  // index. Spanish and French share the English repository and use no voices subfolder; Mandarin
  // and Japanese have their own repositories and do.
  const Row rows[] = {
      {RivaruAneVariant::english, "english", Repo::rivaruAne, "af_heart", false, 54},
      {RivaruAneVariant::mandarin, "mandarin", Repo::rivaruAneZh, "zf_001", true, 103},
      {RivaruAneVariant::japanese, "japanese", Repo::rivaruAneJa, "jf_alpha", true, 5},
      {RivaruAneVariant::spanish, "spanish", Repo::rivaruAne, "ef_dora", false, 3},
      {RivaruAneVariant::french, "french", Repo::rivaruAne, "ff_siwis", false, 1},
  };
  const auto all = allVariants();
  // A variant added without a row stops the test here, before the loop pairs the two lists by
  // index.
  ASSERT_EQ(all.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(std::string(row.raw));
    EXPECT_EQ(all[i], row.variant) << "allCases keeps declaration order";
    EXPECT_EQ(rawValue(row.variant), row.raw);
    EXPECT_EQ(variantFromRawValue(row.raw), row.variant);
    EXPECT_EQ(repo(row.variant), row.repo);
    EXPECT_EQ(defaultVoice(row.variant), row.defaultVoice);
    EXPECT_EQ(useVoicesSubdir(row.variant), row.useVoicesSubdir);
    EXPECT_EQ(knownVoices(row.variant).size(), row.voiceCount);
    EXPECT_TRUE(contains(knownVoices(row.variant), row.defaultVoice));
  }
  EXPECT_EQ(std::hash<RivaruAneVariant>{}(RivaruAneVariant::french), std::hash<RivaruAneVariant>{}(RivaruAneVariant::french));
}

// Unknown text gives an empty optional, not a default. A different case, a trailing space or a
// short form such as "en" is enough to make it unknown.
TEST(RivaruAneVariantTest, RawValuesMatchExactlyAndCaseSensitively) {
  for (const char* text : {"English", "ENGLISH", "english ", "", "en", "Mandarin"}) {
    EXPECT_FALSE(variantFromRawValue(text).has_value()) << text;
  }
  EXPECT_EQ(versionFromRawValue("v3"), RivaruAneVersion::v3);
  EXPECT_EQ(versionFromRawValue("legacy"), RivaruAneVersion::legacy);
  for (const char* text : {"V3", "Legacy", "v2", ""}) EXPECT_FALSE(versionFromRawValue(text).has_value()) << text;
  EXPECT_EQ(rawValue(RivaruAneVersion::v3), "v3");
  EXPECT_EQ(rawValue(RivaruAneVersion::legacy), "legacy");
  EXPECT_EQ(allVersions()[0], RivaruAneVersion::legacy);
  EXPECT_EQ(allVersions()[1], RivaruAneVersion::v3);
}

// The English list also holds voices of other languages, but the reverse does not follow:
// zf_xiaobei is in the English list and not in the Mandarin one.
TEST(RivaruAneVariantTest, VoiceListsHoldTheRepositorysNamesInOrder) {
  EXPECT_TRUE(contains(knownVoices(RivaruAneVariant::english), "jf_alpha"));
  EXPECT_TRUE(contains(knownVoices(RivaruAneVariant::english), "zf_xiaobei"));
  EXPECT_TRUE(contains(knownVoices(RivaruAneVariant::mandarin), "af_maple"));
  EXPECT_TRUE(contains(knownVoices(RivaruAneVariant::mandarin), "bf_vale"));
  EXPECT_FALSE(contains(knownVoices(RivaruAneVariant::mandarin), "zf_xiaobei"));
  EXPECT_EQ(C::englishVoices.front(), "af_alloy");
  EXPECT_EQ(C::englishVoices.back(), "zm_yunyang");
  EXPECT_EQ(C::mandarinVoices[0], "af_maple");
  // Numbered voices start at index 3: 55 places up to index 57, then 45 from 58 to 102. With the
  // three before them that makes the 103 voices expected above.
  EXPECT_EQ(C::mandarinVoices[3], "zf_001");
  EXPECT_EQ(C::mandarinVoices[57], "zf_099");
  EXPECT_EQ(C::mandarinVoices[58], "zm_009");
  EXPECT_EQ(C::mandarinVoices.back(), "zm_100");
  EXPECT_EQ((std::vector<std::string_view>(C::japaneseVoices.begin(), C::japaneseVoices.end())),
            (std::vector<std::string_view>{"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"}));
  EXPECT_EQ((std::vector<std::string_view>(C::spanishVoices.begin(), C::spanishVoices.end())),
            (std::vector<std::string_view>{"ef_dora", "em_alex", "em_santa"}));
  EXPECT_EQ(C::frenchVoices[0], "ff_siwis");

  // English holds every Spanish, French and Japanese voice.
  for (auto list : {std::span<const std::string_view>(C::spanishVoices), std::span<const std::string_view>(C::frenchVoices),
                    std::span<const std::string_view>(C::japaneseVoices)}) {
    for (std::string_view name : list) EXPECT_TRUE(contains(C::englishVoices, name)) << name;
  }
  // Mandarin numbers 001 ... 100 appear exactly once across zf_ and zm_.
  std::set<int> numbers;
  for (std::string_view name : C::mandarinVoices) {
    // substr(3) cuts off the prefix and stoi reads the rest as decimal, so "zf_001" gives 1. A
    // word after the prefix, as in zf_xiaobei, would make stoi throw and end the test.
    if (name.starts_with("zf_") || name.starts_with("zm_")) numbers.insert(std::stoi(std::string(name.substr(3))));
  }
  // The set drops repeats, so 100 entries with lowest 1 and highest 100 mean that no number
  // between them is missing.
  EXPECT_EQ(numbers.size(), 100u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 100);

  // Every name: two lower-case letters with "f" or "m" second, "_", then a word or three digits.
  for (RivaruAneVariant variant : allVariants()) {
    // A new set for each variant, because a name may occur in several variants, such as jf_alpha
    // in English and Japanese, but not twice in one.
    std::set<std::string_view> unique;
    for (std::string_view name : knownVoices(variant)) {
      // Two letters, the underscore and one more character make four. A shorter name must stop the
      // test, since the checks below index the first three characters.
      ASSERT_GE(name.size(), 4u) << name;
      EXPECT_TRUE(name[0] >= 'a' && name[0] <= 'z') << name;
      EXPECT_TRUE(name[1] == 'f' || name[1] == 'm') << name;
      EXPECT_EQ(name[2], '_') << name;
      EXPECT_TRUE(unique.insert(name).second) << "repeated " << name;
    }
  }
}

// The limits hang together: 510 phonemes plus a boundary token at each end fill the 512 input
// tokens, and 510 rows of 256 columns make the 130560 values of a voice pack. Changing one alone
// breaks the sums checked here.
TEST(RivaruAneVariantTest, ModelLimitsAndAssetNames) {
  EXPECT_EQ(C::sampleRate, 24000);
  EXPECT_EQ(C::bosTokenId, 0);
  EXPECT_EQ(C::eosTokenId, 0);
  EXPECT_EQ(C::maxInputTokens, 512);
  EXPECT_EQ(C::maxPhonemeLength, 510);
  EXPECT_EQ(C::maxPhonemeLength + 2, C::maxInputTokens);
  EXPECT_EQ(C::voicePackRows, 510);
  EXPECT_EQ(C::voicePackCols, 256);
  EXPECT_EQ(C::voicePackRows * C::voicePackCols, 130560);
  EXPECT_EQ(C::maxAcousticFrames, 2000);
  EXPECT_EQ(C::defaultSpeed, 1.0f);
  EXPECT_EQ(C::defaultVoice, "af_heart");
  EXPECT_EQ(C::defaultVoiceMandarin, "zf_001");
  EXPECT_EQ(C::defaultVoiceJapanese, "jf_alpha");
  EXPECT_EQ(C::defaultVoiceSpanish, "ef_dora");
  EXPECT_EQ(C::defaultVoiceFrench, "ff_siwis");

  const std::pair<std::string_view, std::string_view> names[] = {
      {C::g2pSubdir, "g2p"},
      {C::g2pRemoteRepo, "Orvantide/rivaru-82m-coreml"},
      {C::g2pRemoteSubdir, "ANE-zh/assets"},
      {C::g2pPinyinSingleFile, "pinyin_single.bin"},
      {C::g2pPinyinPhrasesFile, "pinyin_phrases.bin"},
      {C::jiebaHmmStartFile, "jieba_hmm_start.bin"},
      {C::jiebaHmmTransFile, "jieba_hmm_trans.bin"},
      {C::jiebaHmmEmitFile, "jieba_hmm_emit.bin"},
      {C::g2pwSubdir, "g2pw"},
      {C::g2pwRemoteSubdir, "ANE-zh/g2pw"},
      {C::g2pwModelBundle, "g2pw.mlmodelc"},
      {C::g2pwVocabFile, "vocab.txt"},
      {C::g2pwPolyphonicCharsFile, "POLYPHONIC_CHARS.txt"},
      {C::japaneseG2PRemoteSubdir, "ANE-ja/assets"},
      {C::japaneseSystemDictionaryFile, "sys.dic"},
      {C::japaneseUnknownDictionaryFile, "unk.dic"},
      {C::japaneseCharCategoryFile, "char.bin"},
      {C::japaneseConnectionMatrixFile, "matrix.bin"},
      {C::japaneseWordListFile, "ja_words.txt"},
      {C::frenchLexiconCacheFile, "fr_lexicon_cache.json"},
      {C::spanishLexiconCacheFile, "es_lexicon_cache.json"},
  };
  for (const auto& [value, expected] : names) EXPECT_EQ(value, expected);

  // Comparing two constants cannot show a name that changed on both sides. The table above ties
  // each local name to a literal, so the two checks together fix the remote names as well.
  const std::pair<std::string_view, std::string_view> twins[] = {
      {C::g2pPinyinSingleRemoteFile, C::g2pPinyinSingleFile}, {C::g2pPinyinPhrasesRemoteFile, C::g2pPinyinPhrasesFile},
      {C::jiebaHmmStartRemoteFile, C::jiebaHmmStartFile},     {C::jiebaHmmTransRemoteFile, C::jiebaHmmTransFile},
      {C::jiebaHmmEmitRemoteFile, C::jiebaHmmEmitFile},       {C::g2pwVocabRemoteFile, C::g2pwVocabFile},
      {C::g2pwPolyphonicCharsRemoteFile, C::g2pwPolyphonicCharsFile},
  };
  for (const auto& [remote, local] : twins) EXPECT_EQ(remote, local);
  EXPECT_EQ(C::g2pwVocabRemoteFile, "vocab.txt");

  // Order counts in this comparison. The entries are the same five Japanese file names that the
  // table above checks one by one.
  EXPECT_EQ((std::vector<std::string_view>(C::japaneseG2PFiles.begin(), C::japaneseG2PFiles.end())),
            (std::vector<std::string_view>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
}

}  // namespace
}  // namespace vocastrand::rivaru
