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
//   rivaru/ (english): the English front end's files (G2P models "G2PEncoder.mlmodelc",
//   "G2PDecoder.mlmodelc", "g2p_vocab.json" and the lexicon "us_lexicon_cache.json"), outside the
//   manifest
//   g2p/ (mandarin, japanese): the language front end's dictionaries, outside the manifest
//
// Languages: english ("en"), mandarin ("zh"), japanese ("ja"). Each has its own voices and a
// vocabulary of the shared symbols followed by the symbols its front end writes.
#include <filesystem>
#include <string>
#include <vector>

namespace demovoice {

struct DemoVoiceStyle {
  std::string name;
  float pitchHz;       // the speaking pitch the style row carries
  float formantScale;  // vocal-tract scale: above 1 raises every formant
};

// english: af_heart, am_adam, bf_emma; mandarin: zf_001, zm_009; japanese: jf_alpha, jm_kumo.
const std::vector<DemoVoiceStyle>& demoVoices(const std::string& language = "english");

// The 130560 values of a voice pack: every row the same style (prosody half value 0 = pitch / 100,
// timbre half value 0 = formant scale), the other values small and fixed.
std::vector<float> voicePackValues(const DemoVoiceStyle& voice);

// The phoneme symbols of the language's demo vocabulary with their ids: the shared 177 symbols
// (1 ... 177), then the language's own.
std::vector<std::pair<std::string, int>> vocabulary(const std::string& language = "english");

// Writes the whole folder; the folder and any missing folder above it are made private (0700).
// Throws std::invalid_argument for a language other than english, mandarin and japanese, and the
// file-system's errors.
void writeDemoVoice(const std::filesystem::path& folder, const std::string& language = "english");

// Writes the English front end's files into `rivaru` (the models folder's "rivaru"): a G2P model
// pair that reads a word letter by letter (a -> "æ", b -> "b", c -> "k", ...) and a lexicon of
// common words.
void writeDemoFrontEnd(const std::filesystem::path& rivaru);

// Writes the Japanese front end's files into `g2p`: "sys.dic", "unk.dic", "char.bin" and
// "matrix.bin" compiled from Debian's IPA dictionary sources by scripts/build-japanese-dictionary
// (packages mecab-ipadic and mecab-utils), and a short "ja_words.txt". Throws std::runtime_error
// when the dictionary cannot be built.
void writeJapaneseFrontEnd(const std::filesystem::path& g2p);

// Writes the Mandarin front end's files into `g2p`: "pinyin_single.bin" and "pinyin_phrases.bin"
// for a few hundred common characters and words, and the three jieba HMM tables counted from a
// small cut corpus.
void writeMandarinFrontEnd(const std::filesystem::path& g2p);

}  // namespace demovoice
