/*
 * Runs the PocketTTS model store against a fixture hub and checks what it downloads, opens, logs
 * and keeps. A store starts empty; loadIfNeeded fetches the language pack, opens the models its
 * placement calls for and then reads the constants, after which the accessors answer from memory.
 * Voices and the Mimi encoder have load paths of their own, and cloning works without the main
 * models. The assertions lean on the hub's request log and on captured log lines, so a test clears
 * the request log just before the step it measures. The last test hands a store through the
 * synthesizer's context.
 */
#include "speech/tts/pockettts/PocketTtsModelStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/core/SystemVersion.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/tts/pockettts/PocketTtsResourceDownloader.hpp"
#include "speech/tts/pockettts/PocketTtsSynthesisContext.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"
#include "tests/speech/tts/pockettts/PocketTtsHubFixture.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::tts::pockettts;
using vocastrand::tts::PocketTtsModelPlacement;
using vocastrand::tts::PocketTtsPrecision;
using platform::ml::MLComputeUnits;
using pockettts_test::failureText;
using pockettts_test::notFoundText;
using pockettts_test::pocketRepo;
using Strings = std::vector<std::string>;
using Placement = PocketTtsModelPlacement;

// Reinterprets raw bytes as float32 values in the machine's byte order. The integer division drops
// an incomplete value at the end, so 10 bytes would give 2 floats; memcpy avoids reading through a
// pointer of the wrong type or alignment.
std::vector<float> floatsOf(const std::string& bytes) {
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

Strings sorted(Strings values) {
  std::sort(values.begin(), values.end());
  return values;
}

class PocketTtsStoreTest : public pockettts_test::PocketTtsHubTest {
 protected:
  // Only constructs the store; each test decides when, and whether, to load it. Empty units leave
  // the models on the defaults of their placement.
  std::shared_ptr<PocketTtsModelStore> store(PocketTtsLanguage language, Placement placement,
                                             PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                                             PocketTtsComputeUnits units = {}) const {
    return std::make_shared<PocketTtsModelStore>(language, base(), precision, placement, units);
  }
  // The store's log lines, the timing figures replaced by "#".
  Strings lines() const {
    Strings found;
    for (auto line : log.messages("PocketTtsModelStore")) {
      // Both conditions are needed: the figure is cut only from a line that also ends in the unit
      // "s", so other messages pass through unchanged.
      if (const auto in = line.find(" loaded in "); in != std::string::npos && line.ends_with("s")) {
        line = line.substr(0, in) + " loaded in #s";
      }
      found.push_back(line);
    }
    return found;
  }
};

TEST_F(PocketTtsStoreTest, ANewStoreHasNothingLoaded) {
  const auto empty = store(PocketTtsLanguage::english, Placement::gpu);
  // Each accessor has to fail with its own text instead of loading on demand. voiceData stops at
  // the missing repository folder and cloneVoice at the missing encoder, both before anything is
  // asked of the hub.
  const std::pair<std::function<void()>, std::string> accessors[] = {
      {[&] { empty->stateModels(); }, "PocketTTS state models not loaded"},
      {[&] { empty->condStep(); }, "PocketTTS cond_step model not loaded"},
      {[&] { empty->condPrefill(); }, "PocketTTS cond_prefill model not loaded"},
      {[&] { empty->flowlmStep(); }, "PocketTTS flowlm_step model not loaded"},
      {[&] { empty->flowDecoder(); }, "PocketTTS flow_decoder model not loaded"},
      {[&] { empty->mimiDecoder(); }, "PocketTTS mimi_decoder model not loaded"},
      {[&] { empty->constants(); }, "PocketTTS constants not loaded"},
      {[&] { empty->condStepLayerKeys(); }, "PocketTTS cond_step layer keys not discovered"},
      {[&] { empty->flowLMStepLayerKeys(); }, "PocketTTS flowlm_step layer keys not discovered"},
      {[&] { empty->mimiDecoderKeys(); }, "PocketTTS mimi_decoder keys not discovered"},
      {[&] { empty->repoDir(); }, "PocketTTS repository not loaded"},
      {[&] { empty->voiceData("alba"); }, "PocketTTS repository not loaded"},
      {[&] { empty->mimiEncoder(); }, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
      {[&] { empty->cloneVoice(std::vector<float>(48000, 0.1f)); },
       "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
  };
  for (const auto& [call, text] : accessors) EXPECT_EQ(notFoundText(call), text);
  // These queries report absence as false or as an empty optional and do not throw, so a caller
  // can probe a store before using it.
  EXPECT_FALSE(empty->hasCondPrefill());
  EXPECT_FALSE(empty->condPrefillStepLayerKeys());
  EXPECT_FALSE(empty->isMimiEncoderAvailable());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(PocketTtsStoreTest, LoadsEachPlacementInOrderWithItsLabelsAndLogLines) {
  struct Case {
    Placement placement;
    PocketTtsPrecision precision;
    PocketTtsComputeUnits units;
    Strings lines;
  };
  // The cases with empty units pin the defaults: the Mimi decoder runs on cpuOnly, and the flow
  // model on all for gpu but on cpuAndNeuralEngine for ane. An override changes the line of its
  // own model and no other. The order of the lines is part of the check, with the constants read
  // after the models.
  const Case cases[] = {
      {Placement::gpu, PocketTtsPrecision::fp16, {},
       {"Loading PocketTTS CoreML models (language=english, precision=fp16)...",
        "Loaded cond_prefill.mlmodelc (computeUnits=all)", "Loaded flowlm_step.mlmodelc (computeUnits=all)",
        "Loaded flow_decoder_fused.mlmodelc (computeUnits=all)", "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)",
        "All PocketTTS models loaded in #s", "PocketTTS constants loaded"}},
      {Placement::gpu, PocketTtsPrecision::int8, {.mimiDecoder = MLComputeUnits::cpuAndGPU},
       {"Loading PocketTTS CoreML models (language=english, precision=int8)...",
        "Loaded cond_prefill.mlmodelc (computeUnits=all)", "Loaded flowlm_stepv2.mlmodelc (computeUnits=all)",
        "Loaded flow_decoder_fused.mlmodelc (computeUnits=all)", "Loaded mimi_decoder.mlmodelc (computeUnits=cpuAndGPU)",
        "All PocketTTS models loaded in #s", "PocketTTS constants loaded"}},
      {Placement::ane, PocketTtsPrecision::int8, {},
       {"Loading PocketTTS CoreML models (language=english, precision=int8)...",
        "Loaded cond_prefill_ane.mlmodelc (computeUnits=all)",
        "Loaded flowlm_step_ane.mlmodelc (computeUnits=cpuAndNeuralEngine)",
        "Loaded flow_decoder_fused.mlmodelc (computeUnits=all)", "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)",
        "All PocketTTS models loaded in #s", "PocketTTS constants loaded"}},
      {Placement::ane, PocketTtsPrecision::fp16, {.flowLM = MLComputeUnits::cpuOnly},
       {"Loading PocketTTS CoreML models (language=english, precision=fp16)...",
        "Loaded cond_prefill_ane.mlmodelc (computeUnits=all)", "Loaded flowlm_step_ane.mlmodelc (computeUnits=cpuOnly)",
        "Loaded flow_decoder_fused.mlmodelc (computeUnits=all)", "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)",
        "All PocketTTS models loaded in #s", "PocketTTS constants loaded"}},
      {Placement::aneState, PocketTtsPrecision::fp16, {},
       {"Loading PocketTTS CoreML models (language=english, precision=fp16)...",
        "Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)",
        "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)", "PocketTTS state-pipeline models loaded in #s",
        "PocketTTS constants loaded"}},
  };
  // The aneState case needs a system version that supports model state. The override lasts until
  // the test ends, so all the cases run under 15.0.
  const platform::ScopedOperatingSystemVersion system({15, 0, 0});
  for (const auto& c : cases) {
    // A fresh recorder for each case keeps the lines of earlier stores out of the comparison.
    testsupport::RecordingLog caseLog;
    const auto loaded = store(PocketTtsLanguage::english, c.placement, c.precision, c.units);
    loaded->loadIfNeeded();
    // Reads the records anew on each call, so it can be used again after the second loadIfNeeded
    // to show that no line was added.
    const auto storeLines = [&] {
      Strings found;
      for (const auto& record : caseLog.records()) {
        if (record.category != "PocketTtsModelStore") continue;
        EXPECT_EQ(record.subsystem, "com.vocastrand.tts");
        auto line = record.message;
        if (const auto in = line.find(" loaded in "); in != std::string::npos) line = line.substr(0, in) + " loaded in #s";
        found.push_back(line);
      }
      return found;
    };
    EXPECT_EQ(storeLines(), c.lines);
    EXPECT_EQ(loaded->repoDir(), root("english"));
    EXPECT_EQ(loaded->mimiDecoder()->folder().filename(), "mimi_decoder.mlmodelc");
    EXPECT_EQ(loaded->mimiDecoderKeys().audioOutput.empty(), false);
    EXPECT_EQ(loaded->constants()->bosEmbedding, std::vector<float>(32, 0.25f));
    if (c.placement == Placement::aneState) {
      const auto models = loaded->stateModels();
      EXPECT_EQ(models.prefill->configuration().functionName, "prefill");
      EXPECT_EQ(models.generate->configuration().functionName, "generate");
      EXPECT_EQ(models.prefill->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
      // One program: a state made for one function serves the other.
      PocketTtsStateEngine engine(models, 6);
      engine.prefill(std::vector<float>(2048, 1.0f), 2);
      // The two prefilled rows leave the position at 2. A forged frame is noise plus input plus
      // position, so with zeros for the first two the result is 0 + 0 + 2.
      EXPECT_EQ(engine.generateFrame(std::vector<float>(32, 0.0f), std::vector<float>(32, 0.0f)).latent[0], 2.0f);
      // The state placement fills none of the separate step models, so their accessors keep
      // failing exactly as on a store that was never loaded.
      EXPECT_EQ(notFoundText([&] { loaded->condStep(); }), "PocketTTS cond_step model not loaded");
      EXPECT_EQ(notFoundText([&] { loaded->flowLMStepLayerKeys(); }), "PocketTTS flowlm_step layer keys not discovered");
      EXPECT_FALSE(loaded->hasCondPrefill());
      EXPECT_FALSE(loaded->condPrefillStepLayerKeys());
    } else {
      // One cond_prefill program backs both accessors, which is why the log shows a single load
      // for it and why the two sets of layer keys agree.
      EXPECT_EQ(loaded->condStep(), loaded->condPrefill());
      EXPECT_TRUE(loaded->hasCondPrefill());
      EXPECT_EQ(loaded->condPrefillStepLayerKeys(), loaded->condStepLayerKeys());
      // Precision changes the file name only on the gpu placement, where int8 selects
      // flowlm_stepv2. The ane placement opens flowlm_step_ane for either precision.
      EXPECT_EQ(loaded->flowlmStep()->folder().filename(),
                c.placement == Placement::ane ? "flowlm_step_ane.mlmodelc"
                : c.precision == PocketTtsPrecision::int8 ? "flowlm_stepv2.mlmodelc" : "flowlm_step.mlmodelc");
      EXPECT_EQ(loaded->condStepLayerKeys().cacheKeys.size(), 6u);
      // Separate value-cache keys are found in the ane program alone; for gpu the optional stays
      // empty. The name of the output behind eosLogit differs between the placements too, so it
      // has to be looked up per model.
      EXPECT_EQ(loaded->condStepLayerKeys().vCacheKeys.has_value(), c.placement == Placement::ane);
      EXPECT_EQ(loaded->flowLMStepLayerKeys().eosLogit, c.placement == Placement::ane ? "is_eos" : "var_2003");
      EXPECT_EQ(notFoundText([&] { loaded->stateModels(); }), "PocketTTS state models not loaded");
    }
    // Loaded: no file, no request, no line.
    hub.clearLog();
    const auto before = storeLines().size();
    loaded->loadIfNeeded();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(storeLines().size(), before);
  }
}

// The version is checked after the download and before any state model is kept, so a failed load
// still leaves the pack folder known.
TEST_F(PocketTtsStoreTest, TheStatePlacementNeedsAStateHoldingSystem) {
  const platform::ScopedOperatingSystemVersion system({14, 6, 0});
  const auto old = store(PocketTtsLanguage::english, Placement::aneState);
  EXPECT_EQ(failureText([&] { old->loadIfNeeded(); }),
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
  EXPECT_EQ(old->repoDir(), root("english"));  // the download step succeeded
  EXPECT_EQ(notFoundText([&] { old->stateModels(); }), "PocketTTS state models not loaded");
}

TEST_F(PocketTtsStoreTest, AModelThatDoesNotOpenIsDownloadedOnceMore) {
  // Filling the cache first makes the damage below a broken file in a complete folder. It surfaces
  // when the model is opened, not while files are being fetched.
  const auto cached = PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                                                Placement::gpu);
  vocastrand::models::writeFileAtomically(cached / "flow_decoder_fused.mlmodelc/model.pt", "not a program");
  // Forgets the requests of the first download. Without this, the damaged file would be counted
  // twice at the end instead of once.
  hub.clearLog();
  const auto loaded = store(PocketTtsLanguage::english, Placement::gpu);
  loaded->loadIfNeeded();
  EXPECT_EQ(loaded->flowDecoder()->folder().filename(), "flow_decoder_fused.mlmodelc");
  const auto logged = lines();
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) { return line.starts_with("First load failed: "); }));
  EXPECT_TRUE(std::find(logged.begin(), logged.end(), "Deleting cache and re-downloading\u2026") != logged.end());
  const auto requests = fileRequests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "v2.1/english/flow_decoder_fused.mlmodelc/model.pt"), 1);
}

TEST_F(PocketTtsStoreTest, AFailedLoadLeavesNothingBehind) {
  // The pack's constants cannot be read (on the hub too): every model opens, then the load fails.
  fs::remove(hub.root() / pocketRepo / "v2.1/english/constants_bin/bos_emb.bin");
  const auto loaded = store(PocketTtsLanguage::english, Placement::gpu);
  EXPECT_ANY_THROW(loaded->loadIfNeeded());
  // Models opened before the failure are discarded along with the keys found in them, so a caller
  // cannot get hold of a half-loaded store. The repository folder is kept, because the download
  // had already finished.
  EXPECT_EQ(notFoundText([&] { loaded->condStep(); }), "PocketTTS cond_step model not loaded");
  EXPECT_EQ(notFoundText([&] { loaded->condStepLayerKeys(); }), "PocketTTS cond_step layer keys not discovered");
  EXPECT_FALSE(loaded->hasCondPrefill());
  EXPECT_EQ(loaded->repoDir(), root("english"));

  // The next call runs the whole load again and succeeds once the file is there.
  hub.addFile(pocketRepo, "v2.1/english/constants_bin/bos_emb.bin", std::string(128, '\0'));
  loaded->loadIfNeeded();
  EXPECT_TRUE(loaded->hasCondPrefill());
  EXPECT_EQ(loaded->constants()->bosEmbedding, std::vector<float>(32, 0.0f));
}

TEST_F(PocketTtsStoreTest, VoicesAreFetchedOnceEvenByOverlappingCalls) {
  const auto loaded = store(PocketTtsLanguage::english, Placement::gpu);
  loaded->loadIfNeeded();
  const std::string voice = pockettts_test::voiceBytes(6, 2);
  hub.addFile(pocketRepo, "v2.1/english/constants_bin/alba.safetensors", voice);
  // Slow enough that the calls overlap.
  hub.setFaults(R"({")" + hub.resolvePath(pocketRepo, "v2.1/english/constants_bin/alba.safetensors") +
                R"(": [{"rate": )" + std::to_string(voice.size() * 4) + "}]}");
  hub.clearLog();
  std::vector<std::shared_ptr<const PocketTtsVoiceData>> voices(4);
  {
    // The inner block ends by destroying the jthreads, which joins them, so voices is read only
    // after the callers have finished. Each thread writes its own slot of a vector that is already
    // at full size, so no lock is needed and no element moves.
    std::vector<std::jthread> callers;
    for (auto& slot : voices) callers.emplace_back([&] { slot = loaded->voiceData("alba"); });
  }
  EXPECT_EQ(fileRequests(), Strings{"v2.1/english/constants_bin/alba.safetensors"});
  // Comparing shared pointers compares addresses: the overlapping callers received one object from
  // one fetch, not four equal copies.
  for (const auto& found : voices) EXPECT_EQ(found, voices[0]);
  EXPECT_EQ(voices[0]->cacheSnapshot->cacheSeqLen, 2);
  EXPECT_EQ(loaded->voiceData("alba"), voices[0]);
  EXPECT_EQ(fileRequests().size(), 1u);
  // Another spelling is another entry (and here another, missing, file).
  EXPECT_ANY_THROW(loaded->voiceData("Alba"));
  EXPECT_EQ(fileRequests().size(), 2u);
}

TEST_F(PocketTtsStoreTest, ClonesWithTheProjectionEvenBeforeTheModelsAreLoaded) {
  const auto fresh = store(PocketTtsLanguage::german24L, Placement::gpu);
  // loadIfNeeded is left out on purpose of the check: loading the encoder and cloning depend on
  // neither the main models nor the constants.
  fresh->loadMimiEncoderIfNeeded();  // no pack encoder published: the shared one
  EXPECT_EQ(fresh->mimiEncoder()->folder(), repository() / "mimi_encoderv2.mlmodelc");
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(float(i) * 0.01f);
  hub.clearLog();
  const auto cloned = fresh->cloneVoice(samples);
  // Sorting keeps the order of the two downloads out of the check. One file sits at the repository
  // root, the other inside the german_24l pack. Neither is fetched until the first clone asks for
  // it.
  EXPECT_EQ(sorted(fileRequests()), (Strings{"encoder_recover_pinv.bin", "v2.1/german_24l/constants_bin/speaker_proj_weight.bin"}));
  const PocketTtsVoiceCloner::SpeakerProjection projection{floatsOf(testsupport::pocketTtsProjectionBytes(89)),
                                                           floatsOf(testsupport::pocketTtsProjectionBytes(97))};
  // The expected prompt comes from calling the cloner directly with the projection built above.
  // The comparison without a projection has to differ; otherwise a store that ignored the
  // projection would pass as well.
  EXPECT_EQ(cloned.audioPrompt, PocketTtsVoiceCloner::cloneVoice(samples, *fresh->mimiEncoder(), projection).audioPrompt);
  EXPECT_NE(cloned.audioPrompt, PocketTtsVoiceCloner::cloneVoice(samples, *fresh->mimiEncoder()).audioPrompt);
  // Kept: the next clone reads and fetches nothing.
  hub.clearLog();
  EXPECT_EQ(fresh->cloneVoice(samples).audioPrompt, cloned.audioPrompt);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(PocketTtsStoreTest, ACloneWithoutProjectionWarnsByPack) {
  const platform::ScopedOperatingSystemVersion system({15, 0, 0});
  pockettts_test::OfflineMode offline;  // nothing can be fetched
  // With downloads off, the shared encoder has to be placed by hand in the folder where the store
  // looks for it. The pack-local encoder and the projection files stay absent.
  testsupport::writePocketTtsMimiEncoder(base() / "Models/pocket-tts/mimi_encoderv2.mlmodelc");
  const std::vector<float> samples(30000, 0.25f);
  // The same missing files lead to different messages: english gets none, italian is told about
  // its missing pack encoder, and italian24L about the projection files.
  const std::pair<PocketTtsLanguage, std::string> cases[] = {
      {PocketTtsLanguage::english, ""},
      {PocketTtsLanguage::italian, "PocketTTS live voice cloning for the italian (6-layer) pack requires the pack-local "
                                   "mimi_encoderv3.mlmodelc, which is unavailable — the shared-encoder fallback produces "
                                   "garbled/truncated output for this pack. Retry once the encoder can be downloaded, or "
                                   "use the 24-layer variant (italian_24l) (#793)."},
      {PocketTtsLanguage::italian24L, "PocketTTS speaker projection assets missing for italian_24l (need "
                                      "encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                                      "Live voice cloning will not place the voice correctly until they are available (#793)."},
  };
  for (const auto& [language, warning] : cases) {
    testsupport::RecordingLog caseLog;
    const auto cloning = store(language, Placement::gpu);
    cloning->loadMimiEncoderIfNeeded();
    // Missing files cost a warning, not an error: the clone still has to return a prompt.
    EXPECT_FALSE(cloning->cloneVoice(samples).audioPrompt.empty());
    // Read after the clone, so a warning has to be the store's final message. For english the
    // final message must still be the encoder's load line, which shows that nothing was logged
    // after it.
    const std::string last = caseLog.messages("PocketTtsModelStore").back();
    if (warning.empty()) {
      EXPECT_TRUE(last.starts_with("Mimi encoder loaded in ")) << last;
    } else {
      EXPECT_EQ(last, warning);
    }
  }
  EXPECT_TRUE(hub.requests().empty());
}

// No hub is needed, because the store is handed around but never loaded. Its language is fixed at
// construction and can be read straight away.
TEST(PocketTtsStoreContextTest, TheBoundStoreReachesTheOperationAndWhatItStarts) {
  const auto bound = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::german, std::nullopt, PocketTtsPrecision::int8,
                                                           Placement::ane, PocketTtsComputeUnits{});
  const auto language = PocketTtsSynthesizer::withModelStore(bound, [](const PocketTtsSynthesizer::Context& context) {
    PocketTtsLanguage seen{};
    // The context is captured by copy and seen by reference, so the new thread keeps its own
    // context while writing into the operation's variable. The explicit join orders that write
    // before seen is read.
    std::jthread child([&, context] { seen = PocketTtsSynthesizer::requireModelStore(context).language(); });
    child.join();
    // Comparing addresses shows that the operation works on the very store held by its context,
    // not on a copy.
    EXPECT_EQ(&PocketTtsSynthesizer::requireModelStore(context), context.modelStore.get());
    return seen;
  });
  EXPECT_EQ(language, PocketTtsLanguage::german);
  EXPECT_EQ(failureText([] { PocketTtsSynthesizer::requireModelStore({}); }),
            "PocketTtsSynthesizer requires a model store context.");
  // A null store ends in the same text as an empty context, so callers have one failure to expect
  // for both.
  EXPECT_EQ(failureText([] {
              PocketTtsSynthesizer::withModelStore(nullptr, [](const PocketTtsSynthesizer::Context& context) {
                return PocketTtsSynthesizer::requireModelStore(context).placement();
              });
            }),
            "PocketTtsSynthesizer requires a model store context.");
}

}  // namespace
