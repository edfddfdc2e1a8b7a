#pragma once
// A stand-in Rivaru v3 voice made of small TorchScript models: a complete, loadable v3 folder that
// runs every stage of the real chain and sounds like speech rhythm and melody, not like a trained
// voice. Each phoneme lasts its table duration; vowels are voiced at the pitch the style row gives
// (with declination and accents), coloured by two or three formants; consonants are shaped noise,
// short bursts or silence.
//
// Folder layout (the v3 asset folder of one language):
//   vocab.json, manifest.json, pins.json (the set's pinned values, for VOCASTRAND_RIVARU_V3_PINS)
//   base/RivaruAlbert.mlmodelc ... base/RivaruTail_v2.mlmodelc     (the seven base bundles)
//   fast/RivaruAlbert_32.mlmodelc, fast/RivaruAlbert_64.mlmodelc, fast/RivaruSourceGenerator.mlmodelc,
//   fast/native-source.json
//   decoder/RivaruDecoderPre_<n>.mlmodelc for n = 120, 200, 600, 2000
//   voices/<voice>.bin for every demo voice
//   rivaru/: the English front end's files (G2P models "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc",
//   "g2p_vocab.json" and the lexicon "us_lexicon_cache.json"), outside the manifest
#include <filesystem>
#include <string>
#include <vector>

namespace demovoice {

struct DemoVoiceStyle {
  std::string name;
  float pitchHz;       // the speaking pitch the style row carries
  float formantScale;  // vocal-tract scale: above 1 raises every formant
};

// af_heart, am_adam, bf_emma.
const std::vector<DemoVoiceStyle>& demoVoices();

// The 130560 values of a voice pack: every row the same style (prosody half value 0 = pitch / 100,
// timbre half value 0 = formant scale), the other values small and fixed.
std::vector<float> voicePackValues(const DemoVoiceStyle& voice);

// The phoneme symbols of the demo vocabulary with their ids (1 ... 177).
std::vector<std::pair<std::string, int>> vocabulary();

// Writes the whole folder. `language` must be "english" (the only language with a demo voice).
// Throws std::invalid_argument for another language and the file-system's errors.
void writeDemoVoice(const std::filesystem::path& folder, const std::string& language = "english");

// Writes the English front end's files into `rivaru` (the models folder's "rivaru"): a G2P model
// pair that reads a word letter by letter (a -> "æ", b -> "b", c -> "k", ...) and a lexicon of
// common words.
void writeDemoFrontEnd(const std::filesystem::path& rivaru);

}  // namespace demovoice
