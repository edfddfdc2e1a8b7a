#pragma once
// What the synthesizer, session and manager tests share: a hub publishing packs tuned per language
// (6 layers each, the empty tokenizer, so a chunk conditions on the voice alone), a stored voice
// "alba" of 30 slots in each, stores loaded from it, voices placed at any cache position, and the
// frames a stream delivers.
//
//   english     the flow-LMs and the state model end from cache position 40: from a voice at 30 the
//               end comes at step 9 (30 + 9 + 1 = 40)
//   german      logits −4.0 before position 508 and −3.99 from it, on both paths
//   italian     ends from position 509
//   portuguese  every logit NaN: never an end
//   spanish     as english, and the Mimi decoder fails once it has decoded 20 frames
// and, on request, the shared Mimi encoder for cloning.
//
// At temperature 0 every path gives the same predictable frames: from a chunk conditioned up to p0
// the latent of step s is 0.25 + Σ_{j ≤ s} (p0 + j) in all 32 values, and the k-th frame the Mimi
// decoder makes (from 0, counting on across chunks and texts) holds that latent + 501 k.
#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/tts/pockettts/PocketTtsModelStore.hpp"
#include "speech/tts/pockettts/PocketTtsSynthesisContext.hpp"
#include "tests/speech/tts/pockettts/PocketTtsHubFixture.hpp"

namespace pockettts_test {

// How each language's pack is forged (see above).
inline testsupport::PocketTtsPackOptions speakingPackOptions(vocastrand::tts::pockettts::PocketTtsLanguage language) {
  using vocastrand::tts::pockettts::PocketTtsLanguage;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  switch (language) {
    case PocketTtsLanguage::german:
      return {.eosAtPosition = 508, .stateEosAtPosition = 508, .quietLogit = -4.0f, .endLogit = -3.99f};
    case PocketTtsLanguage::italian: return {.eosAtPosition = 509, .stateEosAtPosition = 509};
    case PocketTtsLanguage::portuguese: return {.quietLogit = nan, .endLogit = nan};
    case PocketTtsLanguage::spanish: return {.eosAtPosition = 40, .stateEosAtPosition = 40, .mimiFailAtFrame = 20};
    default: return {.eosAtPosition = 40, .stateEosAtPosition = 40};
  }
}

// A folder laid out as the repository holding `language`'s pack alone (or, without a language, the
// shared Mimi encoder and its projection), forged once per test program on first use: each test
// program forges only what its tests publish.
inline const std::filesystem::path& speakingRepository(
    std::optional<vocastrand::tts::pockettts::PocketTtsLanguage> language) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<testsupport::TempDir>> forged;
  std::lock_guard lock(mutex);
  auto& slot = forged[language ? int(*language) : -1];
  if (!slot) {
    slot = std::make_unique<testsupport::TempDir>("pockettts-speaking");
    if (language) {
      testsupport::writePocketTtsPack(*slot / vocastrand::tts::pockettts::repoSubdirectory(*language),
                                      speakingPackOptions(*language));
    } else {
      testsupport::writePocketTtsMimiEncoder(*slot / "mimi_encoderv2.mlmodelc");
      slot->write("encoder_recover_pinv.bin", testsupport::pocketTtsProjectionBytes(89));
    }
  }
  return slot->path();
}

// A voice whose stored cache fills `position` slots of every one of 6 layers.
inline vocastrand::tts::pockettts::PocketTtsVoiceData voiceAt(int position) {
  vocastrand::tts::pockettts::PocketTtsVoiceData voice;
  vocastrand::tts::pockettts::PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = position;
  for (int layer = 0; layer < 6; ++layer) {
    snapshot.layers.push_back({std::vector<float>(std::size_t(position) * 2048, 0.01f * float(layer)), position});
  }
  voice.cacheSnapshot = std::move(snapshot);
  return voice;
}

// The frames a stream delivered and how it ended.
struct Delivery {
  std::vector<vocastrand::tts::pockettts::PocketTtsSynthesizer::AudioFrame> frames;
  std::exception_ptr error;

  std::string errorText() const {
    if (!error) return "(none)";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      return failure.what();
    }
  }
  // (chunkIndex, frameIndex) of each frame.
  std::vector<std::pair<int, int>> indices() const {
    std::vector<std::pair<int, int>> found;
    for (const auto& frame : frames) found.emplace_back(frame.chunkIndex, frame.frameIndex);
    return found;
  }
};

inline Delivery readAll(vocastrand::tts::pockettts::PocketTtsSynthesizer::FrameStream& stream) {
  Delivery delivery;
  try {
    while (auto frame = stream.next()) delivery.frames.push_back(std::move(*frame));
  } catch (...) {
    delivery.error = std::current_exception();
  }
  return delivery;
}

// (chunk, frame) pairs of chunks that deliver `perChunk[c]` frames each.
inline std::vector<std::pair<int, int>> expectedIndices(const std::vector<int>& perChunk) {
  std::vector<std::pair<int, int>> pairs;
  for (int chunk = 0; chunk < int(perChunk.size()); ++chunk) {
    for (int frame = 0; frame < perChunk[std::size_t(chunk)]; ++frame) pairs.emplace_back(chunk, frame);
  }
  return pairs;
}

// The first sample of each frame at temperature 0 (see above) for chunks conditioned up to p0 that
// deliver `perChunk` frames, the Mimi decoder having made `framesBefore` frames already.
inline std::vector<float> expectedFirstSamples(int p0, const std::vector<int>& perChunk, int framesBefore = 0) {
  std::vector<float> values;
  int k = framesBefore;
  for (const int count : perChunk) {
    float latent = 0.25f;
    for (int step = 0; step < count; ++step) {
      latent += float(p0 + step);
      values.push_back(latent + 501.0f * float(k++));
    }
  }
  return values;
}

inline std::vector<float> firstSamples(const Delivery& delivery) {
  std::vector<float> values;
  for (const auto& frame : delivery.frames) values.push_back(frame.samples.at(0));
  return values;
}

// A sentence of `words` words.
inline std::string sentence(int words) {
  std::string text = "Word";
  for (int i = 1; i < words; ++i) text += " word";
  return text + ".";
}

// Test-name suffixes of the placements.
inline std::string placementName(const ::testing::TestParamInfo<vocastrand::tts::PocketTtsModelPlacement>& info) {
  switch (info.param) {
    case vocastrand::tts::PocketTtsModelPlacement::gpu: return "gpu";
    case vocastrand::tts::PocketTtsModelPlacement::ane: return "ane";
    default: return "aneState";
  }
}

class PocketTtsSpeakingTest : public PocketTtsHubTest {
 protected:
  PocketTtsSpeakingTest() : PocketTtsHubTest(speakingRepository(vocastrand::tts::pockettts::PocketTtsLanguage::english)) {
    hub.addFile(pocketRepo, "v2.1/english/constants_bin/alba.safetensors", albaBytes());
  }

  // Publishes `language`'s pack with its voice "alba" (english is published from the start).
  void publish(vocastrand::tts::pockettts::PocketTtsLanguage language) {
    if (language == vocastrand::tts::pockettts::PocketTtsLanguage::english) return;
    hub.addFolder(pocketRepo, speakingRepository(language));
    hub.addFile(pocketRepo, vocastrand::tts::pockettts::repoSubdirectory(language) + "/constants_bin/alba.safetensors",
                albaBytes());
  }
  // Publishes the shared Mimi encoder and its projection at the repository's root.
  void publishEncoder() { hub.addFolder(pocketRepo, speakingRepository(std::nullopt)); }

  static const std::string& albaBytes() {
    static const std::string bytes = voiceBytes(6, 30);
    return bytes;
  }

  // A store of `language` for `placement`, loaded from the hub (once per test and key).
  std::shared_ptr<vocastrand::tts::pockettts::PocketTtsModelStore> loadedStore(
      vocastrand::tts::pockettts::PocketTtsLanguage language, vocastrand::tts::PocketTtsModelPlacement placement) {
    auto& slot = stores[{language, placement}];
    if (!slot) {
      publish(language);
      slot = std::make_shared<vocastrand::tts::pockettts::PocketTtsModelStore>(
          language, base(), vocastrand::tts::PocketTtsPrecision::fp16, placement,
          vocastrand::tts::pockettts::PocketTtsComputeUnits{});
      slot->loadIfNeeded();
    }
    return slot;
  }

  std::map<std::pair<vocastrand::tts::pockettts::PocketTtsLanguage, vocastrand::tts::PocketTtsModelPlacement>,
           std::shared_ptr<vocastrand::tts::pockettts::PocketTtsModelStore>>
      stores;
};

}  // namespace pockettts_test
