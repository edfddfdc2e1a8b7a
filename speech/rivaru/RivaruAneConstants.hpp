#pragma once
// The Rivaru engine's fixed values: model limits, default voices, the voice lists of each language,
// and the file and folder names of the language front-end assets (locally and in the model
// repository). Nothing here is configurable at run time.

#include <array>
#include <cstdint>
#include <string_view>

namespace vocastrand::rivaru::RivaruAneConstants {

// Model limits.
inline constexpr int sampleRate = 24000;
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
inline constexpr int maxInputTokens = 512;    // boundary tokens included
inline constexpr int maxPhonemeLength = 510;  // Unicode scalars of one chunk
inline constexpr int voicePackRows = 510;     // one row per phoneme count 1 ... 510
inline constexpr int voicePackCols = 256;     // floats per row
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;

// Default voices.
inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
inline constexpr std::string_view defaultVoiceSpanish = "ef_dora";
inline constexpr std::string_view defaultVoiceFrench = "ff_siwis";

// Voice lists, in the repository's order.
inline constexpr std::array<std::string_view, 54> englishVoices{
    "af_alloy", "af_aoede", "af_bella", "af_heart", "af_jessica", "af_kore", "af_nicole",
    "af_nova", "af_river", "af_sarah", "af_sky", "am_adam", "am_echo", "am_eric",
    "am_fenrir", "am_liam", "am_michael", "am_onyx", "am_puck", "am_santa", "bf_alice",
    "bf_emma", "bf_isabella", "bf_lily", "bm_daniel", "bm_fable", "bm_george", "bm_lewis",
    "ef_dora", "em_alex", "em_santa", "ff_siwis", "hf_alpha", "hf_beta", "hm_omega",
    "hm_psi", "if_sara", "im_nicola", "jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
    "jm_kumo", "pf_dora", "pm_alex", "pm_santa", "zf_xiaobei", "zf_xiaoni", "zf_xiaoxiao",
    "zf_xiaoyi", "zm_yunjian", "zm_yunxi", "zm_yunxia", "zm_yunyang",
};
inline constexpr std::array<std::string_view, 103> mandarinVoices{
    "af_maple", "af_sol", "bf_vale", "zf_001", "zf_002", "zf_003", "zf_004", "zf_005", "zf_006",
    "zf_007", "zf_008", "zf_017", "zf_018", "zf_019", "zf_021", "zf_022", "zf_023", "zf_024",
    "zf_026", "zf_027", "zf_028", "zf_032", "zf_036", "zf_038", "zf_039", "zf_040", "zf_042",
    "zf_043", "zf_044", "zf_046", "zf_047", "zf_048", "zf_049", "zf_051", "zf_059", "zf_060",
    "zf_067", "zf_070", "zf_071", "zf_072", "zf_073", "zf_074", "zf_075", "zf_076", "zf_077",
    "zf_078", "zf_079", "zf_083", "zf_084", "zf_085", "zf_086", "zf_087", "zf_088", "zf_090",
    "zf_092", "zf_093", "zf_094", "zf_099", "zm_009", "zm_010", "zm_011", "zm_012", "zm_013",
    "zm_014", "zm_015", "zm_016", "zm_020", "zm_025", "zm_029", "zm_030", "zm_031", "zm_033",
    "zm_034", "zm_035", "zm_037", "zm_041", "zm_045", "zm_050", "zm_052", "zm_053", "zm_054",
    "zm_055", "zm_056", "zm_057", "zm_058", "zm_061", "zm_062", "zm_063", "zm_064", "zm_065",
    "zm_066", "zm_068", "zm_069", "zm_080", "zm_081", "zm_082", "zm_089", "zm_091", "zm_095",
    "zm_096", "zm_097", "zm_098", "zm_100",
};
inline constexpr std::array<std::string_view, 5> japaneseVoices{
    "jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo",
};
inline constexpr std::array<std::string_view, 3> spanishVoices{"ef_dora", "em_alex", "em_santa"};
inline constexpr std::array<std::string_view, 1> frenchVoices{"ff_siwis"};

// Mandarin front-end assets. A file keeps its name when copied from the repository, so every
// ...RemoteFile equals its local twin.
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pRemoteRepo = "Orvantide/rivaru-82m-coreml";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = g2pPinyinSingleFile;
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = g2pPinyinPhrasesFile;
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = jiebaHmmStartFile;
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = jiebaHmmTransFile;
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = jiebaHmmEmitFile;
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = g2pwVocabFile;
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = g2pwPolyphonicCharsFile;

// Japanese dictionary.
inline constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
inline constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view japaneseCharCategoryFile = "char.bin";
inline constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordListFile = "ja_words.txt";
inline constexpr std::array<std::string_view, 5> japaneseG2PFiles{
    japaneseSystemDictionaryFile, japaneseUnknownDictionaryFile, japaneseCharCategoryFile,
    japaneseConnectionMatrixFile, japaneseWordListFile,
};

// French and Spanish lexicon caches.
inline constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";

}  // namespace vocastrand::rivaru::RivaruAneConstants
