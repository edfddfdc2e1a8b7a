// Multilingual streams decoded chunk by chunk on scripted variants (the audio's 80-ms levels name
// the tokens): planted recordings through every decode path and both encoder kinds, the path
// chosen at each step with and without a custom vocabulary, the ten-token limit per frame, token
// timings and the bias's view of emitted tokens, finishing with chunks pending, a failing chunk
// retried without duplicates, width checks, stops, and partial-text publication.
#include <gtest/gtest.h>

#include <stop_token>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/ArrayValues.hpp"
#include "tests/support/MultilingualScriptForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::asr {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// TokenTiming and not in the anonymous one below. Failed comparisons then show the token, id,
// times and confidence.
void PrintTo(const TokenTiming& timing, std::ostream* out) {
  *out << "{" << timing.token << " #" << timing.tokenId << " " << timing.startTime << "-" << timing.endTime << " "
       << timing.confidence << "}";
}
}  // namespace vocastrand::asr

namespace {

using namespace vocastrand::asr::streaming;
using namespace testsupport::multilingual;
using platform::ml::MLMultiArray;
using vocastrand::asr::ASRError;
using vocastrand::asr::TokenTiming;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;
namespace Environment = NemotronMultilingualEnvironment;

// A chunk of 14 frames lasts 1120 ms, or 11.2 of these buffers, so chunk edges fall inside buffers
// and the manager has to carry the remainder over.
constexpr std::size_t kBufferSamples = 1600;  // 100 ms

// Tracking of blank spans on (the default) or off, read afresh.
class Tracking {
 public:
  explicit Tracking(bool on)
      : disable_("VOCASTRAND_DISABLE_BLANK_RESCUE", on ? nullptr : "1"),
        threshold_("VOCASTRAND_RESCUE_RMS_THRESHOLD", nullptr),
        gate_("VOCASTRAND_VAD_RMS_THRESHOLD", nullptr),
        prealloc_("VOCASTRAND_DISABLE_TOKEN_PREALLOC", nullptr) {
    // The members are constructed before this body runs, so the switches are reset with the four
    // variables already in place.
    Environment::resetEnvironmentSwitches();
  }
  ~Tracking() { Environment::resetEnvironmentSwitches(); }

 private:
  // The variables stay overridden for as long as this object lives. Tests therefore give it a name
  // and declare it ahead of the manager; an unnamed temporary would put the old values back at
  // once.
  testsupport::ScopedEnv disable_, threshold_, gate_, prealloc_;
};

// What a script should decode to: every token with its frame.
struct Expected {
  // Language tags are listed here but have no entry in timings, so the two vectors may differ in
  // length.
  std::vector<std::int64_t> ids;
  std::vector<TokenTiming> timings;
};

const std::vector<std::string> kPieces{"\u2581the", "\u2581cat", "\u2581sat", "\u2581on", "\u2581a",   "\u2581mat", "s",
                                       ".",         "\u2581le",  "\u2581chat", "<fr>",   "<de>", "!"};

// Builds the expectation from the script alone, with no model involved. A code that stands for
// several tokens puts them all on its frame: code 6 on frame 2 gives "▁mat", "s" and "." with the
// same start, 0.16 s. The ten-token limit is not applied here, so the endless code needs its own
// expectations.
Expected expectedFor(const std::vector<int>& codes) {
  Expected expected;
  for (std::size_t frame = 0; frame < codes.size(); ++frame) {
    if (codes[frame] <= 0) continue;
    for (const auto id : scriptedTokens(codes[frame])) {
      expected.ids.push_back(id);
      if (id == 10 || id == 11) continue;
      // Frames are counted from the start of the stream, not of the chunk: frame 19 starts at 19 *
      // 0.08 = 1.52 s and ends one frame later.
      const double start = static_cast<double>(frame) * 0.08;
      expected.timings.push_back({kPieces[static_cast<std::size_t>(id)], id, start, start + 0.08, 1.0F});
    }
  }
  return expected;
}

// The text of ids as the vocabulary spells it (tags hidden).
std::string textOf(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (const auto id : ids) {
    if (id == 10 || id == 11) continue;
    text += kPieces[static_cast<std::size_t>(id)];
  }
  std::string spaced;
  for (std::size_t i = 0; i < text.size();) {
    // The word mark takes three bytes in UTF-8, hence the 3 in the comparison and in the skip. It
    // becomes a space except at the very start, so "▁a", "▁mat", "s" and "." give "a mats.".
    if (text.compare(i, 3, "\u2581") == 0) {
      if (!spaced.empty()) spaced += ' ';
      i += 3;
    } else {
      spaced += text[i++];
    }
  }
  return spaced;
}

// A 30-s script: a French tag, words on two frames out of three (chunk edges included), a
// three-token frame, a German tag later, silence in between.
std::vector<int> plantedScript() {
  // Thirteen codes against chunks of 14 frames: the sentence starts at a shifting place in the
  // chunk, so the same word is met at different frame positions and with different neighbours.
  const std::vector<int> sentence{7, 1, 2, 3, 4, 5, 6, 9, 10, 8, 2, 6, 3};
  std::vector<int> codes;
  std::size_t next = 0;
  for (std::size_t frame = 0; frame < 375; ++frame) {
    // The script opens with 7, 0, 1, 2, 0, 3, since frames 1, 4, 7 and so on are silent. From
    // frame 360 on there is silence, which makes the 11 frames left after 26 full chunks a tail
    // without tokens.
    const bool speaking = frame % 3 != 1 && frame < 360;
    codes.push_back(speaking ? sentence[next++ % sentence.size()] : 0);
  }
  return codes;
}

// One forged folder: which models it holds, how its encoder keeps its caches and how it gives its
// projections. The name serves both as the folder name and as the trace label, so names must
// differ.
struct Variant {
  const char* name;
  std::set<std::string> models;
  bool stateful;
  bool halfProjected;
  int mark;  // the c-state slot of the path that decodes
};

// Tests also pick entries by position: 0 is B1, 1 is B2, 2 is B3 and 4 is the bare pair. A new
// entry belongs at the end, or those tests would quietly run on another path.
const std::vector<Variant>& variants() {
  static const std::vector<Variant> list{
      {"B1", {"encoder", "decoder_joint"}, false, false, 1},
      {"B2", {"encoder", "decoder_joint_argmax"}, false, false, 2},
      {"B3", {"encoder", "decoder_joint_noencproj"}, false, false, 3},
      {"B3 over float16 projections", {"encoder", "decoder_joint_noencproj"}, false, true, 3},
      {"bare", {"encoder", "decoder", "joint"}, false, false, 4},
      {"B1 stateful", {"encoder", "decoder_joint"}, true, false, 1},
      {"B2 stateful", {"encoder", "decoder_joint_argmax"}, true, false, 2},
      {"B3 stateful", {"encoder", "decoder_joint_noencproj"}, true, false, 3},
      {"bare stateful", {"encoder", "decoder", "joint"}, true, false, 4},
  };
  return list;
}

fs::path writeVariant(const testsupport::TempDir& dir, const Variant& variant) {
  const fs::path folder = dir / variant.name;
  ScriptedLayout layout;
  layout.models = variant.models;
  layout.statefulEncoder = variant.stateful;
  layout.halfProjected = variant.halfProjected;
  writeScriptedVariant(folder, layout);
  return folder;
}

// Feeds the samples buffer by buffer, the last one possibly shorter. process is expected to return
// an empty string each time, because text comes out through the partial callback and finish
// instead.
void streamIn(Manager& manager, const std::vector<float>& samples, std::size_t buffer = kBufferSamples) {
  for (std::size_t at = 0; at < samples.size(); at += buffer) {
    const auto end = std::min(samples.size(), at + buffer);
    EXPECT_EQ(manager.process(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                 samples.begin() + static_cast<std::ptrdiff_t>(end))),
              "");
  }
}

// The scripted step models keep a tally in the c state, with one slot for each decode path. A
// slot's value is the number of tokens that path has carried since the state was last zeroed,
// which shows the path taken even when the texts are equal.
float cMark(const Manager& manager, int slot) {
  const std::int64_t index[] = {0, 0, slot};
  return static_cast<float>(manager.streamState().cState->value(index));
}

TEST(MultilingualDecoding, APlantedRecordingDecodesOnEveryPathAndEncoderKind) {
  const Tracking tracking(true);
  testsupport::TempDir dir("multilingual-decoding");
  const auto codes = plantedScript();
  const auto samples = scriptedSamples(codes);
  const auto expected = expectedFor(codes);
  const std::string text = textOf(expected.ids);
  // Checks the script itself before any model runs; a slip in the planted codes would otherwise
  // show up as nine failures of the recognizer.
  ASSERT_EQ(text.substr(0, 30), "the cat sat on a mats. le chat");
  for (const auto& variant : variants()) {
    SCOPED_TRACE(variant.name);
    Manager manager;
    manager.loadModels(writeVariant(dir, variant));
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
    streamIn(manager, samples);
    EXPECT_EQ(manager.processedChunks(), 26);
    // 375 frames are 26 chunks of 14 plus 11 frames. Those 11 stay pending until finish pads them
    // into chunk 27.
    EXPECT_EQ(manager.pendingSamples(), samples.size() - 26 * kScriptedChunkSamples);
    const auto [finalText, timings] = manager.finishWithTokenTimings();
    EXPECT_EQ(finalText, text);
    EXPECT_EQ(timings, expected.timings);
    EXPECT_EQ(manager.lastFinishTokenTimings(), expected.timings);
    // The fields are the tokens of this utterance, tags included, then the language, then the
    // chunks of the whole stream. The padded chunk counts although it holds silence.
    EXPECT_EQ(manager.lastDecodeStats(),
              (Manager::DecodeStats{static_cast<std::int64_t>(expected.ids.size()), "fr", 27}));
    EXPECT_EQ(manager.detectedLanguage(), "fr");
    EXPECT_EQ(manager.pendingSamples(), 0U);
    // The base moves on by a full 14 frames for the padded chunk too, so it stands at 378 although
    // the audio had 375 frames.
    EXPECT_EQ(manager.absoluteFrameBase(), 27 * 14);
    // Every token came from the variant's path; the prediction network saw each one.
    EXPECT_EQ(cMark(manager, variant.mark), static_cast<float>(expected.ids.size()));
    // Slot 0 of the h state counts tokens whichever path ran, so it must agree with the path's own
    // slot above.
    const std::int64_t origin[] = {0, 0, 0};
    EXPECT_EQ(manager.streamState().hState->value(origin), static_cast<double>(expected.ids.size()));
    // Partial texts grow chunk by chunk, each one delivered once, the last one the final text.
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), text);
    // A later partial may only append to the one before it; a rewritten or repeated text fails
    // here.
    for (std::size_t i = 1; i < partials.size(); ++i) {
      EXPECT_NE(partials[i], partials[i - 1]);
      EXPECT_TRUE(partials[i].starts_with(partials[i - 1])) << partials[i];
    }
    // The stream goes on after finish: the next utterance's timings continue the stream's clock.
    streamIn(manager, scriptedSamples({0, 2}));
    EXPECT_EQ(manager.finish(), "cat");
    // 378 frames have gone by and the word sits on frame 1 of the new audio, so it starts at 379 *
    // 0.08 = 30.32 s.
    const double start = (27 * 14 + 1) * 0.08;
    EXPECT_EQ(manager.lastFinishTokenTimings(), (std::vector<TokenTiming>{{"\u2581cat", 1, start, start + 0.08, 1.0F}}));
    // A second finish right away: nothing pending, no chunk, an empty text; the stream's language
    // stays, and the audio buffer is left as it was.
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(manager.lastDecodeStats(), (Manager::DecodeStats{0, "fr", 28}));
    EXPECT_TRUE(manager.lastFinishTokenTimings().empty());
    EXPECT_EQ(manager.pendingSamples(), 0U);
  }
}

TEST(MultilingualDecoding, FinishDecodesEveryPendingChunkThenThePaddedRest) {
  const Tracking tracking(false);
  testsupport::TempDir dir("multilingual-finish");
  Manager manager;
  manager.loadModels(writeVariant(dir, variants()[0]));
  // Two and a half chunks (35 frames) appended without decoding: tokens on the first, middle and
  // last frames.
  std::vector<int> codes(35, 0);
  // Frames 0 and 13 are the edges of the first chunk, 14 and 27 those of the second, and 34 is the
  // last real frame before the padding. A slip of one frame at a chunk border would lose or move a
  // token.
  codes[0] = 1;
  codes[13] = 2;
  codes[14] = 3;
  codes[27] = 5;
  codes[34] = 6;
  const auto samples = scriptedSamples(codes);
  auto buffer = platform::audio::AudioPCMBuffer::make(*platform::audio::AudioFormat::monoFloat(16000),
                                                      static_cast<std::uint32_t>(samples.size()));
  ASSERT_TRUE(buffer);
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  // appendAudio only queues the samples, which is why the chunk count below is still 0 although
  // two full chunks are waiting.
  manager.appendAudio(*buffer);
  EXPECT_EQ(manager.pendingSamples(), samples.size());
  EXPECT_EQ(manager.processedChunks(), 0);
  const auto [text, timings] = manager.finishWithTokenTimings();
  EXPECT_EQ(text, "the cat sat a mats.");
  EXPECT_EQ(timings, expectedFor(codes).timings);
  // 35 frames split into 14, 14 and 7, and the last 7 are padded to a full chunk, so three chunks
  // run.
  EXPECT_EQ(manager.processedChunks(), 3);
  EXPECT_EQ(manager.pendingSamples(), 0U);
  EXPECT_EQ(manager.streamState().accumulatedTokenIds, std::vector<std::int64_t>{});

  // Nothing pending: no chunk runs, the text is empty and the statistics say so.
  EXPECT_EQ(manager.finish(), "");
  EXPECT_EQ(manager.processedChunks(), 3);
  // The token count and language belong to the latest finish, while the chunk count goes on from
  // the stream's total. No tag was spoken here, so there is no language.
  EXPECT_EQ(manager.lastDecodeStats(), (Manager::DecodeStats{0, std::nullopt, 3}));
}

TEST(MultilingualDecoding, AFailedChunkRetriedLeavesNoDuplicate) {
  const Tracking tracking(true);
  testsupport::TempDir dir("multilingual-retry");
  std::vector<int> codes(28, 0);
  // Even frames get codes 1 to 9 in a mixed order: frames 0, 2, 4, 6, 8, 10 and 12 give 1, 3, 5,
  // 7, 9, 2 and 4. Frame 13 then closes the first chunk with a three-token code, right before the
  // chunk that will fail.
  for (std::size_t frame = 0; frame < codes.size(); frame += 2) codes[frame] = static_cast<int>(1 + frame % 9);
  codes[13] = 6;
  const auto samples = scriptedSamples(codes);
  for (const auto& variant : variants()) {
    if (variant.halfProjected) continue;
    SCOPED_TRACE(variant.name);
    const auto folder = writeVariant(dir, variant);
    // An undisturbed twin decodes the same audio. After the retry the other manager must match it
    // in tokens, timings and state, which is stricter than comparing texts.
    Manager reference;
    reference.loadModels(folder);
    streamIn(reference, samples, kScriptedChunkSamples);
    const auto referenceState = reference.streamState();

    Manager manager;
    manager.loadModels(folder);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
    manager.process(std::vector<float>(samples.begin(), samples.begin() + kScriptedChunkSamples));
    const auto before = manager.streamState();
    const auto timingsBefore = manager.getTokenTimings();
    const auto deliveredBefore = partials.size();
    // The step models fail on the last frame of a chunk under prompt 99, after the chunk's earlier
    // frames emitted their tokens and the encoder advanced its caches.
    manager.setPromptId(kScriptedFailingPrompt);
    const auto second = std::vector<float>(samples.begin() + kScriptedChunkSamples, samples.end());
    EXPECT_THROW(manager.process(second), std::exception);
    const auto after = manager.streamState();
    EXPECT_EQ(after.accumulatedTokenIds, before.accumulatedTokenIds);
    EXPECT_EQ(manager.getTokenTimings(), timingsBefore);
    // These members are pointers, so equality means that the very same arrays are still in place,
    // not just equal copies. A stateful encoder has no such cache arrays; its caches are compared
    // by value after the retry.
    EXPECT_EQ(after.cacheChannel, before.cacheChannel);
    EXPECT_EQ(after.cacheTime, before.cacheTime);
    EXPECT_EQ(after.cacheLen, before.cacheLen);
    EXPECT_EQ(after.melCache, before.melCache);
    EXPECT_EQ(after.hState, before.hState);
    EXPECT_EQ(after.lastToken, before.lastToken);
    // The failed chunk's audio is still queued, so the caller does not send it again. Sending it
    // once more would decode it twice.
    EXPECT_EQ(manager.pendingSamples(), second.size());
    EXPECT_EQ(manager.processedChunks(), 1);
    EXPECT_EQ(manager.partialPublicationSuppressionDepth(), 0);
    EXPECT_EQ(partials.size(), deliveredBefore);

    manager.setPromptId(1);
    // An empty buffer adds no audio but still makes the manager work through its pending chunk,
    // now under a prompt that does not fail.
    manager.process({});
    const auto retried = manager.streamState();
    EXPECT_EQ(retried.accumulatedTokenIds, referenceState.accumulatedTokenIds);
    EXPECT_EQ(manager.getTokenTimings(), reference.getTokenTimings());
    EXPECT_EQ(testsupport::valuesOf(*retried.cacheLen), testsupport::valuesOf(*referenceState.cacheLen));
    EXPECT_EQ(testsupport::valuesOf(*retried.hState), testsupport::valuesOf(*referenceState.hState));
    // The encoder had already advanced its caches when the step failed. If they were not rolled
    // back, the retry would advance them a second time and these values would differ from the
    // twin's.
    if (variant.stateful) {
      for (const auto& name : retried.encoderState->stateNames()) {
        EXPECT_EQ(testsupport::valuesOf(*retried.encoderState->multiArray(name)),
                  testsupport::valuesOf(*referenceState.encoderState->multiArray(name)))
            << name;
      }
    } else {
      EXPECT_EQ(testsupport::valuesOf(*retried.cacheChannel), testsupport::valuesOf(*referenceState.cacheChannel));
    }
    EXPECT_EQ(manager.finish(), reference.finish());
    EXPECT_EQ(partials.back(), textOf(expectedFor(codes).ids));
  }
}

// The models of every path at once, installed directly, so that the path choice itself shows.
struct AllPaths {
  testsupport::TempDir dir{"multilingual-paths"};
  fs::path folder;
  // The folder gets an encoder with projected output. The flag is cleared only afterwards, so the
  // second encoder, written beside the folder under another name, is the one that lacks it.
  AllPaths() {
    folder = dir / "all";
    ScriptedLayout layout;
    layout.models = {"encoder", "decoder", "joint", "decoder_joint", "decoder_joint_argmax", "decoder_joint_noencproj"};
    writeScriptedVariant(folder, layout);
    layout.projectedOutput = false;
    writeScriptedModel("encoder", dir / "unprojected.mlmodelc", layout);
  }
};

TEST(MultilingualDecoding, ThePathIsChosenAtEveryStepInOrderB3B2B1Bare) {
  const Tracking tracking(false);
  const AllPaths all;
  const auto load = [&](const std::string& name) { return platform::ml::MLModel::load(all.folder / (name + ".mlmodelc")); };
  const auto unprojected = platform::ml::MLModel::load(all.dir / "unprojected.mlmodelc");
  const auto config = NemotronMultilingualStreamingConfig::fromFile(all.folder / "metadata.json");
  const auto tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(all.folder / "tokenizer.json", config.langTagTokenIds);
  // One token, then three, then one: five in all, the number expected in the slot of the chosen
  // path.
  const std::vector<int> codes{1, 0, 6, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    bool projected;
    // The name "bare" stands for the decoder and joint together; the other names are single model
    // files.
    std::set<std::string> steps;
    bool vocabulary;
    int mark;
  };
  // B3 needs projected frames, so an unprojected encoder rules it out even when its model is
  // there. B2 gives a chosen token rather than logits, which leaves a vocabulary nothing to bias;
  // it is therefore passed over as long as B1 or the bare pair can serve, and used without bias
  // otherwise.
  const std::vector<Case> cases{
      {"B3 first when frames are projected", true, {"decoder_joint_noencproj", "decoder_joint_argmax", "decoder_joint", "bare"}, true, 3},
      {"B2 without projected frames", false, {"decoder_joint_noencproj", "decoder_joint_argmax", "decoder_joint", "bare"}, false, 2},
      {"a vocabulary passes B2 over for B1", false, {"decoder_joint_noencproj", "decoder_joint_argmax", "decoder_joint", "bare"}, true, 1},
      {"a vocabulary passes B2 over for the bare pair", false, {"decoder_joint_argmax", "bare"}, true, 4},
      {"B2 with a vocabulary when no logits path exists", false, {"decoder_joint_argmax"}, true, 2},
      {"B1 without B2", false, {"decoder_joint", "bare"}, false, 1},
      {"the bare pair last", true, {"bare"}, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NemotronMultilingualModels models;
    models.encoder = c.projected ? load("encoder") : unprojected;
    if (c.steps.contains("bare")) {
      models.decoder = load("decoder");
      models.joint = load("joint");
    }
    if (c.steps.contains("decoder_joint")) models.decoderJoint = load("decoder_joint");
    if (c.steps.contains("decoder_joint_argmax")) models.decoderJointArgmax = load("decoder_joint_argmax");
    if (c.steps.contains("decoder_joint_noencproj")) models.decoderJointNoEncProj = load("decoder_joint_noencproj");
    Manager manager;
    // loadModels would keep a single fused model, so the set is installed by hand to let several
    // paths compete. resetStates then prepares the stream before the first audio arrives.
    manager.installModels(config, models, tokenizer, std::nullopt);
    if (c.vocabulary) manager.setCustomVocabulary({vocastrand::asr::ctc::CustomVocabularyTerm("cat mat")});
    manager.resetStates();
    manager.process(scriptedSamples(codes));
    EXPECT_EQ(manager.getPartialTranscript(), "the mats. cat");
    // The four slots are checked, not just the expected one, so a step that strayed to another
    // path would be noticed although the text is the same.
    for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(cMark(manager, slot), slot == c.mark ? 5.0F : 0.0F) << slot;
  }
}

TEST(MultilingualDecoding, AFolderWithB2AndB3DecodesWithB2AsLoadingKeepsOnlyIt) {
  const Tracking tracking(false);
  testsupport::TempDir dir("multilingual-b2-b3");
  ScriptedLayout layout;
  layout.models = {"encoder", "decoder_joint_argmax", "decoder_joint_noencproj"};
  writeScriptedVariant(dir / "both", layout);
  Manager manager;
  manager.loadModels(dir / "both");
  // With both models installed directly, projected frames would go to B3, as the first case of the
  // test above shows. Loading drops B3 beforehand, so B2 decodes here despite the projected
  // frames.
  EXPECT_EQ(manager.models().decoderJointNoEncProj, nullptr);
  manager.process(scriptedSamples({1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(manager.getPartialTranscript(), "the cat");
  EXPECT_EQ(cMark(manager, 2), 2.0F);
  EXPECT_EQ(cMark(manager, 3), 0.0F);
}

TEST(MultilingualDecoding, AFrameGivesAtMostTenTokensAndTimingsFollowTheStreamsFrames) {
  const Tracking tracking(false);
  testsupport::TempDir dir("multilingual-cap");
  for (const auto& variant : {variants()[0], variants()[1], variants()[4]}) {
    SCOPED_TRACE(variant.name);
    Manager manager;
    manager.loadModels(writeVariant(dir, variant));
    // Two chunks, with the endless code on frame 19, the sixth frame of the second chunk. A normal
    // word follows on the very next frame to show that decoding moves on once the limit is
    // reached.
    std::vector<int> codes(28, 0);
    codes[3] = 1;
    codes[19] = kEndlessCode;  // answers "!" at every step
    codes[20] = 2;
    manager.process(scriptedSamples(codes));
    const auto timings = manager.getTokenTimings();
    // One token from frame 3, ten from the endless frame and one from frame 20.
    ASSERT_EQ(timings.size(), 12U);
    EXPECT_EQ(timings[0], (TokenTiming{"\u2581the", 0, 3 * 0.08, 3 * 0.08 + 0.08, 1.0F}));
    for (std::size_t i = 1; i <= 10; ++i) {
      EXPECT_EQ(timings[i].token, "!");
      EXPECT_EQ(timings[i].startTime, 19 * 0.08);  // 14 frames of the first chunk + frame 5
      EXPECT_EQ(timings[i].endTime, 19 * 0.08 + 0.08);
    }
    EXPECT_EQ(timings[11].token, "\u2581cat");
    EXPECT_EQ(manager.getPartialTranscript(), "the!!!!!!!!!! cat");
  }
}

TEST(MultilingualDecoding, TheVocabularyBiasSeesEveryEmittedTokenAndForgetsThemAtFinish) {
  const Tracking tracking(false);
  testsupport::TempDir dir("multilingual-bias");
  Manager manager;
  manager.loadModels(writeVariant(dir, variants()[0]));
  manager.setCustomVocabulary({vocastrand::asr::ctc::CustomVocabularyTerm("cat sat")});
  const auto fresh = manager.vocabularyCandidates();
  ASSERT_FALSE(fresh.empty());
  // Id 2 is "▁sat", the second word of the term. It becomes a candidate only once "▁cat" has been
  // seen, so its presence shows that the bias follows the emitted tokens.
  const auto continues = [](const std::vector<NemotronVocabularyBias::Candidate>& candidates) {
    return std::any_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.tokenId == 2; });
  };
  EXPECT_FALSE(continues(fresh));
  // <fr> then "▁cat": the tag is observed (no piece), "▁cat" moves the tail on to "▁sat".
  std::vector<int> codes(14, 0);
  codes[2] = 7;
  codes[5] = 2;
  manager.process(scriptedSamples(codes));
  EXPECT_TRUE(continues(manager.vocabularyCandidates()));
  EXPECT_EQ(manager.getTokenTimings().size(), 1U);  // the tag has no timing
  EXPECT_EQ(manager.finish(), "cat");
  // finish puts the bias back to its starting candidates; otherwise the next utterance would begin
  // with "▁sat" still expected from the last one.
  EXPECT_EQ(manager.vocabularyCandidates(), fresh);
}

TEST(MultilingualDecoding, WidthsAreCheckedBeforeAnythingIsCopied) {
  const Tracking tracking(false);
  testsupport::TempDir dir("multilingual-widths");
  const auto folder = writeVariant(dir, variants()[2]);
  auto config = NemotronMultilingualStreamingConfig::fromFile(folder / "metadata.json");
  const auto tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", config.langTagTokenIds);
  NemotronMultilingualModels models;
  models.encoder = platform::ml::MLModel::load(folder / "encoder.mlmodelc");
  models.decoderJointNoEncProj = platform::ml::MLModel::load(folder / "decoder_joint_noencproj.mlmodelc");
  config.encoderDim = 5;  // the encoder gives 4 channels
  Manager manager;
  // The altered configuration is installed directly, because loading the folder would read the
  // matching width from its metadata again.
  manager.installModels(config, models, tokenizer, std::nullopt);
  manager.resetStates();
  const auto samples = scriptedSamples(std::vector<int>(14, 1));
  const auto error = testsupport::thrownBy<ASRError>([&] { manager.process(samples); });
  ASSERT_TRUE(error);
  // The message has to name the encoder output at fault, so that a mismatch between metadata and
  // model can be traced.
  EXPECT_NE(std::string(error->what()).find("\"encoded\""), std::string::npos) << error->what();
  // The check fails before the chunk is consumed: its audio is still queued and no chunk is
  // counted.
  EXPECT_EQ(manager.pendingSamples(), samples.size());
  EXPECT_EQ(manager.processedChunks(), 0);
}

TEST(MultilingualDecoding, AStoppedChunkLeavesNoTraceAndTheStreamGoesOn) {
  const Tracking tracking(true);
  testsupport::TempDir dir("multilingual-stop");
  Manager manager;
  manager.loadModels(writeVariant(dir, variants()[4]));
  std::vector<int> codes(28, 0);
  codes[1] = 1;
  codes[16] = 2;
  const auto samples = scriptedSamples(codes);
  std::stop_source stop;
  // The stop is requested before the call, so the outcome does not depend on thread timing.
  stop.request_stop();
  EXPECT_THROW(manager.process(samples, stop.get_token()), platform::CancellationError);
  EXPECT_EQ(manager.pendingSamples(), samples.size());
  EXPECT_EQ(manager.partialPublicationSuppressionDepth(), 0);
  // A stopped finish must keep the audio as well. The call after it, without a token, still
  // decodes both chunks and finds both words.
  EXPECT_THROW(manager.finish(stop.get_token()), platform::CancellationError);
  EXPECT_EQ(manager.finish(), "the cat");
}

TEST(MultilingualDecoding, PartialTextsWithoutTrackingRepeatAndFinishPublishesNothing) {
  testsupport::TempDir dir("multilingual-partials");
  const auto folder = writeVariant(dir, variants()[0]);
  // Four chunks, with tokens in the first, second and fourth. The silent third one delivers
  // nothing, so three partials are expected rather than four.
  std::vector<int> codes(56, 0);
  codes[2] = 1;
  codes[16] = 10;  // "." alone
  codes[44] = 2;
  const auto samples = scriptedSamples(codes);
  struct Case {
    bool tracking;
    std::vector<std::string> partials;
  };
  for (const auto& c : std::vector<Case>{{false, {"the", "the.", "the. cat"}}, {true, {"the", "the.", "the. cat"}}}) {
    SCOPED_TRACE(c.tracking);
    const Tracking tracking(c.tracking);
    Manager manager;
    manager.loadModels(folder);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
    streamIn(manager, samples, kScriptedChunkSamples);
    EXPECT_EQ(partials, c.partials);
    EXPECT_EQ(manager.finish(), "the. cat");
    EXPECT_EQ(partials, c.partials);  // the final text equals the last one delivered
  }
  // Without tracking an unchanged text is delivered again whenever a chunk emits a token: a
  // language tag alone changes no text.
  {
    const Tracking tracking(false);
    Manager manager;
    manager.loadModels(folder);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
    std::vector<int> tagged(28, 0);
    tagged[0] = 1;
    tagged[20] = 7;
    manager.process(scriptedSamples(tagged));
    // The tag on frame 20 falls in the second chunk. It counts as an emitted token, so "the" is
    // delivered again although the visible text did not change.
    EXPECT_EQ(partials, (std::vector<std::string>{"the", "the"}));
    std::vector<int> fresh(14, 0);
    fresh[4] = 3;
    manager.process(scriptedSamples(fresh));
    EXPECT_EQ(partials.back(), "the sat");
    manager.finish();
    // The first two chunks and the later one make three deliveries; finish adds none.
    EXPECT_EQ(partials.size(), 3U);
  }
  {
    const Tracking tracking(true);
    Manager manager;
    manager.loadModels(folder);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
    std::vector<int> tagged(28, 0);
    tagged[0] = 1;
    tagged[20] = 7;
    manager.process(scriptedSamples(tagged));
    EXPECT_EQ(partials, (std::vector<std::string>{"the"}));  // the same text is not delivered twice
    // After finish the first text is delivered again even when it equals the last one.
    EXPECT_EQ(manager.finish(), "the");
    // The new utterance starts from an empty text, so its "the" is news although the previous
    // utterance ended with the same word.
    manager.process(scriptedSamples({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(partials, (std::vector<std::string>{"the", "the"}));
  }
}

TEST(MultilingualDecoding, NothingRunsBeforeLoadingOrAfterCleanup) {
  const Tracking tracking(false);
  Manager manager;
  const auto error = testsupport::thrownBy<ASRError>([&] { manager.process(std::vector<float>(10)); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "AsrManager not initialized. Call initialize() first.");
  // The refused samples are not queued, so they cannot turn up at the head of a stream that is
  // loaded later.
  EXPECT_EQ(manager.pendingSamples(), 0U);
  EXPECT_THROW(manager.finish(), ASRError);
  testsupport::TempDir dir("multilingual-cleanup");
  manager.loadModels(writeVariant(dir, variants()[0]));
  manager.cleanup();
  // The fused B1 model may still be referenced after cleanup, yet the manager must refuse to
  // decode.
  EXPECT_THROW(manager.process(std::vector<float>(10)), ASRError);
}

}  // namespace
