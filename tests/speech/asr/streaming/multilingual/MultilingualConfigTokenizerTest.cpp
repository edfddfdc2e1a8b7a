// The multilingual variant's metadata.json, prompt lookup and tokenizer (language tags hidden, the
// first one detected, runs of spaces collapsed).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualStreamingConfig.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualTokenizer.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using Config = NemotronMultilingualStreamingConfig;

// Goes through a real file so that opening, parsing and range checks run as they do for a model
// folder. The directory is local and ends with the call, which works because the configuration is
// returned by value; exceptions from fromFile pass straight to the caller.
Config read(const std::string& json) {
  testsupport::TempDir dir("multilingual-config");
  return Config::fromFile(dir.write("metadata.json", json));
}

TEST(MultilingualConfig, EmptyObjectGivesTheBuiltInDefaults) {
  const Config defaults;
  EXPECT_EQ(read("{}"), defaults);
  // 1120 ms at 16 samples per millisecond gives 17920. The 121 mel frames below are the 112 of
  // that chunk, at 10 ms a frame, plus 9.
  EXPECT_EQ(defaults.chunkSamples(), 17920);
  EXPECT_EQ(defaults.totalMelFrames, 121);
  EXPECT_EQ(defaults.blankIdx, 13087);
  EXPECT_EQ(defaults.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
  EXPECT_TRUE(defaults.langTagTokenIds.empty());
}

TEST(MultilingualConfig, KeysAndTheirDerivedDefaults) {
  // A row carries its own check, so it asserts just the fields its keys should set or derive.
  struct Case {
    std::string json;
    std::function<void(const Config&)> check;
  };
  // Values of the wrong type fall back instead of failing. A string chunk_ms counts as absent, so
  // 50 mel frames give 500 ms, while 1120.5 is cut to 1120. The "x" in cache_time_shape becomes
  // 1024 and its neighbours stay. In prompt_dictionary, by contrast, the single 4.5 discards the
  // whole map, "en-US" included, and leaves the built-in "auto" entry.
  const std::vector<Case> cases{
      {R"({"chunk_mel_frames": 56})",
       [](const Config& c) {
         // 56 mel frames of 10 ms make 560 ms, hence 560 * 16 = 8960 samples, and 56 + 9 = 65
         // total frames.
         EXPECT_EQ(c.chunkMs, 560);
         EXPECT_EQ(c.totalMelFrames, 65);
         EXPECT_EQ(c.chunkSamples(), 8960);
       }},
      {R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})",
       [](const Config& c) {
         EXPECT_EQ(c.totalMelFrames, 65);  // + 9, not + the carried frames
         EXPECT_EQ(c.preEncodeCache, 4);
       }},
      {R"({"vocab_size": 4097})", [](const Config& c) { EXPECT_EQ(c.blankIdx, 4097); }},
      {R"({"vocab_size": 4097, "blank_idx": 0})", [](const Config& c) { EXPECT_EQ(c.blankIdx, 0); }},
      {R"({"chunk_ms": 1120.5})", [](const Config& c) { EXPECT_EQ(c.chunkMs, 1120); }},
      {R"({"chunk_ms": "1120", "chunk_mel_frames": 50})", [](const Config& c) { EXPECT_EQ(c.chunkMs, 500); }},
      {R"({"chunk_ms": 700.0})", [](const Config& c) { EXPECT_EQ(c.chunkMs, 700); }},
      {R"({"cache_time_shape": [1, 24, "x", 8]})",
       [](const Config& c) { EXPECT_EQ(c.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8})); }},
      {R"({"cache_channel_shape": [1, 2, 3]})",
       [](const Config& c) { EXPECT_EQ(c.cacheChannelShape, (std::vector<std::int64_t>{1, 2, 3})); }},
      {R"({"default_prompt_id": 7})",
       [](const Config& c) {
         // The default id and the "auto" entry are separate: setting one to 7 leaves the other at
         // 101, so an absent code and "auto" now give different prompts.
         EXPECT_EQ(c.defaultPromptId, 7);
         EXPECT_EQ(c.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
         EXPECT_EQ(c.promptId("auto"), 101);
         EXPECT_EQ(c.promptId(std::nullopt), 7);
       }},
      {R"({"prompt_dictionary": {"en-US": 3, "de": 4.5}})",
       [](const Config& c) { EXPECT_EQ(c.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}})); }},
      {R"({"lang_tag_token_ids": [5, 5, 9]})",
       [](const Config& c) { EXPECT_EQ(c.langTagTokenIds, (std::set<std::int64_t>{5, 9})); }},
      {R"({"num_prompts": 102, "encoder_dim": 16, "decoder_hidden": 8, "decoder_layers": 1, "sample_rate": 8000,
           "mel_features": 80, "total_mel_frames": 3, "pre_encode_cache": 2})",
       [](const Config& c) {
         // 102 is the smallest count that still admits the default prompt id 101, since ids must
         // stay below num_prompts.
         EXPECT_EQ(c.numPrompts, 102);
         EXPECT_EQ(c.encoderDim, 16);
         EXPECT_EQ(c.decoderHidden, 8);
         EXPECT_EQ(c.decoderLayers, 1);
         EXPECT_EQ(c.sampleRate, 8000);
         EXPECT_EQ(c.melFeatures, 80);
         // A total of 3 passes here beside a pre_encode_cache of 2; with the default cache the
         // same 3 is refused, as the next test shows.
         EXPECT_EQ(c.totalMelFrames, 3);  // taken as written
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    c.check(read(c.json));
  }
}

TEST(MultilingualConfig, ValuesTheRecognizerCannotRunAreRefusedByName) {
  // Some bounds depend on other keys. blank_idx may equal vocab_size, but language tag ids must
  // stay below it, so 16 is refused for a vocabulary of 16. With num_prompts 64 the count itself
  // is fine and the untouched default id 101 is what gets named. The large cache_time_shape passes
  // the limit on single dimensions, yet its product is 2^24 * 2^24 * 2^10 * 2^3 = 2^61 elements,
  // so the size needs a check of its own.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"chunk_mel_frames": 1000000000000000000})",
       "metadata.json: chunk_mel_frames must be from 1 to 16777216 (is 1000000000000000000)"},
      {R"({"chunk_mel_frames": 0})", "metadata.json: chunk_mel_frames must be from 1 to 16777216 (is 0)"},
      {R"({"vocab_size": 9000000000000000000})", "metadata.json: vocab_size must be from 1 to 1048576 (is 9000000000000000000)"},
      {R"({"vocab_size": 4097, "blank_idx": 4098})", "metadata.json: blank_idx must be from 0 to 4097 (is 4098)"},
      {R"({"chunk_ms": -5})", "metadata.json: chunk_ms must be from 1 to 16777216 (is -5)"},
      {R"({"total_mel_frames": 3})", "metadata.json: total_mel_frames must be from 9 to 16777216 (is 3)"},
      {R"({"pre_encode_cache": -1})", "metadata.json: pre_encode_cache must be from 0 to 16777216 (is -1)"},
      {R"({"decoder_hidden": 0})", "metadata.json: decoder_hidden must be from 1 to 16777216 (is 0)"},
      {R"({"cache_channel_shape": [1, 24, -56, 1024]})", "metadata.json: cache_channel_shape must be from 0 to 16777216 (is -56)"},
      {R"({"cache_time_shape": [16777216, 16777216, 1024, 8]})",
       "metadata.json: cache_time_shape makes an array of shape [16777216, 16777216, 1024, 8] that is too large"},
      {R"({"num_prompts": 0})", "metadata.json: num_prompts must be from 1 to 16777216 (is 0)"},
      {R"({"num_prompts": 64})", "metadata.json: default_prompt_id must be from 0 to 63 (is 101)"},
      {R"({"prompt_dictionary": {"auto": 101, "de": 128}})", "metadata.json: prompt_dictionary[\"de\"] must be from 0 to 127 (is 128)"},
      {R"({"vocab_size": 16, "lang_tag_token_ids": [3, 16]})", "metadata.json: lang_tag_token_ids must be from 0 to 15 (is 16)"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    try {
      read(json);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const vocastrand::asr::ASRError& error) {
      EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
    }
  }
}

// Three kinds of failure keep three exception types: valid JSON that is not an object gives
// ASRError, while the parser's and the filesystem's own exceptions come through unwrapped.
TEST(MultilingualConfig, UnreadableOrMalformedFilesFail) {
  try {
    read("[1, 2]");
    FAIL() << "an array is not a configuration";
  } catch (const vocastrand::asr::ASRError& error) {
    EXPECT_EQ(std::string(error.what()), "ASR processing failed: Invalid multilingual metadata.json format");
  }
  // The closing brace is left out on purpose, so parsing stops at the end of the input.
  EXPECT_THROW(read(R"({"vocab_size": 4)"), nlohmann::json::parse_error);
  testsupport::TempDir dir("multilingual-config");
  EXPECT_THROW(Config::fromFile(dir / "missing.json"), std::filesystem::filesystem_error);
}

TEST(MultilingualConfig, PromptLookupFallsBackStepByStep) {
  Config config;
  config.defaultPromptId = 1;
  config.promptDictionary = {{"en-US", 10}, {"de", 20}, {"pt-BR", 30}, {"zh", 40}, {"x--y", 50}};
  // An exact key wins first, which is how "x--y" finds 50. Otherwise case and underscores are
  // evened out, so "en_us" finds "en-US", and then the language part alone is tried, so
  // "zh-Hans-CN" ends at "zh" and "-de" at "de". "X__Y" misses its doubled hyphen key, and "en-"
  // gets the default because a bare "en" is not a key and does not match "en-US".
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
      {std::nullopt, 1}, {"", 1},      {"en-US", 10}, {"en_us", 10}, {"EN-us", 10}, {"en_US", 10}, {"de-AT", 20},
      {"DE", 20},        {"xx", 1},    {"-", 1},      {"pt_br", 30}, {"zh-Hans-CN", 40}, {"-de", 20},
      {"x--y", 50},      {"X__Y", 1},  {"en-", 1},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(config.promptId(code), expected) << code.value_or("<none>");
  }
  Config empty;
  // Without any entries, "auto" has nothing to match, so the 101 below comes from defaultPromptId.
  empty.promptDictionary.clear();
  EXPECT_EQ(empty.promptId("auto"), 101);
}

NemotronMultilingualTokenizer tokenizerOf(std::map<std::int64_t, std::string> pieces, std::set<std::int64_t> tags) {
  return NemotronMultilingualTokenizer(Tokenizer(std::move(pieces)), std::move(tags));
}

TEST(MultilingualTokenizer, DecodeHidesTagsAndDetectsTheFirstOne) {
  // Id 5 is listed as a tag but has no piece, and id 99, used below, is in neither collection.
  const auto tokenizer = tokenizerOf({{1, "<de>"},
                                      {2, "\u2581guten"},
                                      {3, "\u2581tag"},
                                      {4, "<fr>"},
                                      {6, "<it>"},
                                      {7, "<>"},
                                      {8, "\u2581a"},
                                      {9, "\u2581\u2581b"},
                                      {10, "\u2581"},
                                      {11, "x  \u2581 y"},
                                      {12, "\n"}},
                                     {1, 4, 5, 6, 7});
  struct Case {
    std::vector<std::int64_t> ids;
    std::string text;
    std::optional<std::string> language;
  };
  // Spaces are collapsed after the pieces are joined: ids 8 and 11 first give " ax", a run of
  // spaces and "y", then "ax y". Trimming removes spaces but not line breaks, so the space after a
  // leading "\n" survives. An empty language from "<>" is distinct from no language at all.
  const std::vector<Case> cases{
      {{}, "", std::nullopt},
      {{1, 2, 3}, "guten tag", "de"},
      {{2, 4, 3, 1}, "guten tag", "fr"},  // two tags: the first sets the language, both are hidden
      {{5, 6, 2}, "guten", "it"},         // a tag without a piece does not set it
      {{7, 2}, "guten", ""},              // "<>": present but empty
      {{8, 9}, "a b", std::nullopt},      // double spaces collapse
      {{8, 10}, "a", std::nullopt},       // a trailing word mark leaves no space
      {{99, 2}, "guten", std::nullopt},   // unknown ids are skipped
      {{8, 11}, "ax y", std::nullopt},     // spaces inside pieces collapse too
      {{12, 8, 12}, "\n a\n", std::nullopt},  // line breaks are not trimmed
      {{1, 4}, "", "de"},
  };
  for (const auto& c : cases) {
    const auto decoded = tokenizer.decode(c.ids);
    EXPECT_EQ(decoded.text, c.text) << ::testing::PrintToString(c.ids);
    EXPECT_EQ(decoded.detectedLanguage, c.language) << ::testing::PrintToString(c.ids);
  }
  // The raw piece keeps its word marks, which decode would turn into spaces.
  EXPECT_EQ(tokenizer.rawToken(9), "\u2581\u2581b");
  EXPECT_EQ(tokenizer.rawToken(5), std::nullopt);
}

TEST(MultilingualTokenizer, FindsTagsExactlyAndStripsOnePairOfBrackets) {
  // Id 4 looks like a tag but is left out of the tag set, so membership in the set decides, not
  // the brackets.
  const auto tokenizer = tokenizerOf({{1, "<fr>"}, {2, "<FR>"}, {3, "<fr-FR>"}, {4, "<es>"}, {5, "<de>"}}, {1, 2, 3, 5});
  EXPECT_EQ(tokenizer.langTagTokenId("fr"), 1);
  EXPECT_EQ(tokenizer.langTagTokenId("FR"), 2);
  EXPECT_EQ(tokenizer.langTagTokenId("fr-FR"), 3);
  EXPECT_EQ(tokenizer.langTagTokenId("es"), std::nullopt);  // its id is not a tag
  EXPECT_EQ(tokenizer.langTagTokenId("it"), std::nullopt);
  // Both brackets must be there, and one pair at most is removed: "<<de>>" keeps its inner pair
  // and "<open" is unchanged.
  const std::vector<std::pair<std::string, std::string>> strips{
      {"<de>", "de"}, {"<<de>>", "<de>"}, {"<>", ""}, {"<", "<"}, {">", ">"}, {"word", "word"}, {"<open", "<open"},
      {"", ""}};
  for (const auto& [text, expected] : strips) EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(text), expected);
}

TEST(MultilingualTokenizer, ReadsTheVocabularyFileAndPassesItsErrorsOn) {
  testsupport::TempDir dir("multilingual-tokenizer");
  const auto file = dir.write("tokenizer.json", R"({"0": "<en>", "1": "\u2581hello", "2": "\u2581world"})");
  const NemotronMultilingualTokenizer tokenizer(file, {0});
  EXPECT_EQ(tokenizer.decode({0, 1, 2}), (NemotronMultilingualDecoded{"hello world", "en"}));
  EXPECT_THROW(NemotronMultilingualTokenizer(dir / "none.json", {}), std::filesystem::filesystem_error);
  // "[1]" parses but is not an object, so this is ASRError rather than a parse error.
  EXPECT_THROW(NemotronMultilingualTokenizer(dir.write("bad.json", "[1]"), {}), vocastrand::asr::ASRError);
}

}  // namespace
