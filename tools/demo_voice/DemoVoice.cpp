/*
 * Builds a complete demo voice folder: model bundles that compute speech by formula instead of
 * trained weights, the vocabulary, the voice packs, a manifest and its pins. Token ids select rows
 * of a fixed table, which give durations and sounds; these are stretched to frames, given a pitch
 * curve, turned into a harmonic excitation, shaped by formant bands at 4.8 kHz and rendered at 24
 * kHz. The scripts address channels by number, so the stages depend on one another's order. The
 * models are written first, because the manifest digests the files on disk and the pins digest the
 * manifest.
 */
#include "tools/demo_voice/DemoVoice.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/core/Folders.hpp"
#include "platform/crypto/Digest.hpp"
#include "speech/models/FileSystem.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RivaruForge.hpp"

namespace demovoice {
namespace fs = std::filesystem;
using testsupport::ModelForge;
using DataType = platform::ml::MLMultiArrayDataType;
using platform::ml::MLShapeRange;

namespace {

constexpr DataType f16 = DataType::float16;
constexpr DataType f32 = DataType::float32;
constexpr DataType i32 = DataType::int32;
const MLShapeRange one{1, 1};

// How a phoneme sounds. Formants in kHz; duration in acoustic frames (25 ms each).
enum class Kind { pause, mark, vowel, diphthong, sonorant, voicedFricative, fricative, stop, voicedStop, affricate };

// The tables fill this by position, so a field can only be reached by giving those before it:
// pauses write a brightness of 0 to get to frames, sonorants write 0, 0 to get to amplitude.
// Fields left out keep these defaults. tokenRow reads frames only for pauses and amplitude only
// for sonorants; the other kinds have fixed values there.
struct Phoneme {
  const char* symbol;
  Kind kind;
  float f1 = 0.5f, f2 = 1.5f, f3 = 2.5f;
  float brightness = 0.5f;  // noise colour: 0 dull (h, f), 1 hissing (s)
  float frames = 0;         // pauses only: their length
  float amplitude = 1.0f;   // voiced amplitude of sonorants
};

// The order of the entries is the numbering: both vocabulary and tokenTable count from 1 along
// this list. ";" is 1 and "ˈ" is 16. An entry inserted in the middle shifts the ids of all that
// follow, the language's extra symbols included. The length mark is listed as a sonorant rather
// than a mark, so it prolongs the sound by three voiced frames.
const std::vector<Phoneme>& phonemes() {
  static const std::vector<Phoneme> table = {
      // Pauses and punctuation.
      {";", Kind::pause, .5f, 1.5f, 2.5f, 0, 8}, {":", Kind::pause, .5f, 1.5f, 2.5f, 0, 8},
      {",", Kind::pause, .5f, 1.5f, 2.5f, 0, 8}, {".", Kind::pause, .5f, 1.5f, 2.5f, 0, 14},
      {"!", Kind::pause, .5f, 1.5f, 2.5f, 0, 14}, {"?", Kind::pause, .5f, 1.5f, 2.5f, 0, 14},
      {"—", Kind::pause, .5f, 1.5f, 2.5f, 0, 8}, {"…", Kind::pause, .5f, 1.5f, 2.5f, 0, 14},
      {"\"", Kind::pause, .5f, 1.5f, 2.5f, 0, 1}, {"(", Kind::pause, .5f, 1.5f, 2.5f, 0, 2},
      {")", Kind::pause, .5f, 1.5f, 2.5f, 0, 2}, {"“", Kind::pause, .5f, 1.5f, 2.5f, 0, 1},
      {"”", Kind::pause, .5f, 1.5f, 2.5f, 0, 1}, {" ", Kind::pause, .5f, 1.5f, 2.5f, 0, 1},
      {"ʔ", Kind::pause, .5f, 1.5f, 2.5f, 0, 1},
      // Stress, length and tone marks.
      {"ˈ", Kind::mark}, {"ˌ", Kind::mark}, {"ː", Kind::sonorant, .5f, 1.5f, 2.5f, 0, 0, 0.8f},
      {"ʰ", Kind::fricative, .5f, 1.5f, 2.5f, 0.1f}, {"ʲ", Kind::mark}, {"↓", Kind::mark}, {"→", Kind::mark},
      {"↗", Kind::mark}, {"↘", Kind::mark},
      // Vowels.
      {"i", Kind::vowel, .28f, 2.25f, 2.89f}, {"ɪ", Kind::vowel, .40f, 1.92f, 2.56f},
      {"e", Kind::vowel, .40f, 2.10f, 2.70f}, {"ɛ", Kind::vowel, .55f, 1.77f, 2.49f},
      {"æ", Kind::vowel, .69f, 1.66f, 2.49f}, {"a", Kind::vowel, .80f, 1.30f, 2.50f},
      {"ɑ", Kind::vowel, .71f, 1.10f, 2.54f}, {"ɒ", Kind::vowel, .60f, 0.90f, 2.50f},
      {"ɔ", Kind::vowel, .59f, 0.88f, 2.54f}, {"o", Kind::vowel, .45f, 0.80f, 2.60f},
      {"ʊ", Kind::vowel, .45f, 1.03f, 2.38f}, {"u", Kind::vowel, .31f, 0.87f, 2.25f},
      {"ʌ", Kind::vowel, .64f, 1.19f, 2.39f}, {"ə", Kind::vowel, .50f, 1.50f, 2.50f},
      {"ɚ", Kind::vowel, .49f, 1.35f, 1.69f}, {"ɜ", Kind::vowel, .56f, 1.45f, 1.80f},
      {"ᵻ", Kind::vowel, .42f, 1.80f, 2.50f}, {"ᵊ", Kind::vowel, .50f, 1.50f, 2.50f},
      {"ɨ", Kind::vowel, .35f, 1.70f, 2.40f}, {"ɐ", Kind::vowel, .65f, 1.30f, 2.50f},
      {"y", Kind::vowel, .28f, 1.90f, 2.30f}, {"ø", Kind::vowel, .38f, 1.50f, 2.30f},
      {"œ", Kind::vowel, .50f, 1.50f, 2.40f}, {"ɯ", Kind::vowel, .35f, 1.20f, 2.40f},
      {"ɤ", Kind::vowel, .46f, 1.30f, 2.50f},
      // Diphthongs, written as one capital letter.
      {"A", Kind::diphthong, .48f, 1.90f, 2.60f}, {"I", Kind::diphthong, .70f, 1.40f, 2.50f},
      {"O", Kind::diphthong, .50f, 0.90f, 2.50f}, {"W", Kind::diphthong, .70f, 1.10f, 2.45f},
      {"Y", Kind::diphthong, .55f, 1.00f, 2.50f},
      // Sonorants: liquids, glides, nasals, taps.
      {"l", Kind::sonorant, .36f, 1.10f, 2.70f, 0, 0, .7f}, {"ɫ", Kind::sonorant, .40f, 0.90f, 2.60f, 0, 0, .7f},
      {"ɹ", Kind::sonorant, .42f, 1.30f, 1.60f, 0, 0, .7f}, {"r", Kind::sonorant, .42f, 1.30f, 1.60f, 0, 0, .7f},
      {"w", Kind::sonorant, .30f, 0.70f, 2.20f, 0, 0, .6f}, {"j", Kind::sonorant, .28f, 2.20f, 2.90f, 0, 0, .6f},
      {"m", Kind::sonorant, .28f, 1.00f, 2.30f, 0, 0, .45f}, {"n", Kind::sonorant, .28f, 1.50f, 2.50f, 0, 0, .45f},
      {"ŋ", Kind::sonorant, .28f, 1.80f, 2.50f, 0, 0, .45f}, {"ɾ", Kind::sonorant, .40f, 1.50f, 2.50f, 0, 0, .5f},
      {"ɥ", Kind::sonorant, .28f, 1.90f, 2.30f, 0, 0, .6f}, {"ɰ", Kind::sonorant, .35f, 1.20f, 2.40f, 0, 0, .6f},
      {"ɳ", Kind::sonorant, .28f, 1.40f, 2.20f, 0, 0, .45f}, {"ɲ", Kind::sonorant, .28f, 2.00f, 2.70f, 0, 0, .45f},
      {"ɴ", Kind::sonorant, .28f, 1.20f, 2.40f, 0, 0, .45f}, {"ɻ", Kind::sonorant, .42f, 1.30f, 1.60f, 0, 0, .7f},
      {"ɽ", Kind::sonorant, .40f, 1.40f, 1.80f, 0, 0, .5f}, {"ʋ", Kind::sonorant, .30f, 1.00f, 2.30f, 0, 0, .6f},
      {"ʎ", Kind::sonorant, .30f, 2.00f, 2.80f, 0, 0, .7f},
      // Fricatives.
      {"v", Kind::voicedFricative, .30f, 1.10f, 2.30f, .30f}, {"z", Kind::voicedFricative, .30f, 1.60f, 2.50f, .90f},
      {"ð", Kind::voicedFricative, .30f, 1.40f, 2.50f, .20f}, {"ʒ", Kind::voicedFricative, .30f, 1.80f, 2.50f, .60f},
      {"β", Kind::voicedFricative, .30f, 1.00f, 2.30f, .20f}, {"ʝ", Kind::voicedFricative, .28f, 2.10f, 2.80f, .60f},
      {"ʁ", Kind::voicedFricative, .45f, 1.20f, 2.40f, .30f}, {"ɣ", Kind::voicedFricative, .40f, 1.30f, 2.40f, .30f},
      {"f", Kind::fricative, .5f, 1.5f, 2.5f, .20f}, {"s", Kind::fricative, .5f, 1.5f, 2.5f, .95f},
      {"ʃ", Kind::fricative, .5f, 1.5f, 2.5f, .60f}, {"θ", Kind::fricative, .5f, 1.5f, 2.5f, .25f},
      {"h", Kind::fricative, .5f, 1.5f, 2.5f, .05f}, {"x", Kind::fricative, .5f, 1.5f, 2.5f, .30f},
      {"χ", Kind::fricative, .5f, 1.5f, 2.5f, .30f}, {"ç", Kind::fricative, .5f, 1.5f, 2.5f, .70f},
      {"ɕ", Kind::fricative, .5f, 1.5f, 2.5f, .70f}, {"ʂ", Kind::fricative, .5f, 1.5f, 2.5f, .70f},
      {"ɸ", Kind::fricative, .5f, 1.5f, 2.5f, .20f},
      // Stops and affricates: a closure, then a burst.
      {"p", Kind::stop, .5f, 1.5f, 2.5f, .20f}, {"t", Kind::stop, .5f, 1.5f, 2.5f, .80f},
      {"k", Kind::stop, .5f, 1.5f, 2.5f, .50f}, {"c", Kind::stop, .5f, 1.5f, 2.5f, .50f},
      {"q", Kind::stop, .5f, 1.5f, 2.5f, .40f}, {"ʈ", Kind::stop, .5f, 1.5f, 2.5f, .70f},
      {"b", Kind::voicedStop, .30f, 1.0f, 2.3f, .20f}, {"d", Kind::voicedStop, .30f, 1.6f, 2.5f, .70f},
      {"ɡ", Kind::voicedStop, .30f, 1.9f, 2.5f, .50f}, {"g", Kind::voicedStop, .30f, 1.9f, 2.5f, .50f},
      {"ɖ", Kind::voicedStop, .30f, 1.5f, 2.3f, .60f}, {"ɟ", Kind::voicedStop, .30f, 2.0f, 2.6f, .60f},
      {"ʧ", Kind::affricate, .5f, 1.5f, 2.5f, .65f}, {"ʤ", Kind::affricate, .30f, 1.8f, 2.5f, .60f},
  };
  return table;
}

// Symbols a language's front end writes beyond the shared table, appended to its vocabulary so
// that the shared symbols keep their ids.
const std::vector<Phoneme>& extraPhonemes(const std::string& language) {
  // The lists are static, so the returned reference stays valid and callers may keep pointers to
  // it, as tokenTable does in its loop.
  static const std::vector<Phoneme> none;
  static const std::vector<Phoneme> japanese = {
      {"«", Kind::pause, .5f, 1.5f, 2.5f, 0, 2}, {"»", Kind::pause, .5f, 1.5f, 2.5f, 0, 2},
      {"ᵝ", Kind::mark},
      {"ʦ", Kind::affricate, .5f, 1.5f, 2.5f, .90f}, {"ʨ", Kind::affricate, .5f, 1.5f, 2.5f, .70f},
      {"ʣ", Kind::affricate, .30f, 1.6f, 2.5f, .80f}, {"ʥ", Kind::affricate, .30f, 1.8f, 2.5f, .60f},
  };
  static const std::vector<Phoneme> mandarin = {
      // Initials.
      {"ㄅ", Kind::stop, .5f, 1.5f, 2.5f, .20f}, {"ㄆ", Kind::stop, .5f, 1.5f, 2.5f, .25f},
      {"ㄇ", Kind::sonorant, .28f, 1.00f, 2.30f, 0, 0, .45f}, {"ㄈ", Kind::fricative, .5f, 1.5f, 2.5f, .20f},
      {"ㄉ", Kind::stop, .5f, 1.5f, 2.5f, .75f}, {"ㄊ", Kind::stop, .5f, 1.5f, 2.5f, .80f},
      {"ㄋ", Kind::sonorant, .28f, 1.50f, 2.50f, 0, 0, .45f}, {"ㄌ", Kind::sonorant, .36f, 1.10f, 2.70f, 0, 0, .7f},
      {"ㄍ", Kind::stop, .5f, 1.5f, 2.5f, .45f}, {"ㄎ", Kind::stop, .5f, 1.5f, 2.5f, .50f},
      {"ㄏ", Kind::fricative, .5f, 1.5f, 2.5f, .30f}, {"ㄐ", Kind::affricate, .5f, 1.5f, 2.5f, .70f},
      {"ㄑ", Kind::affricate, .5f, 1.5f, 2.5f, .75f}, {"ㄒ", Kind::fricative, .5f, 1.5f, 2.5f, .70f},
      {"ㄓ", Kind::affricate, .5f, 1.5f, 2.5f, .60f}, {"ㄔ", Kind::affricate, .5f, 1.5f, 2.5f, .65f},
      {"ㄕ", Kind::fricative, .5f, 1.5f, 2.5f, .60f}, {"ㄖ", Kind::voicedFricative, .30f, 1.80f, 2.50f, .50f},
      {"ㄗ", Kind::affricate, .5f, 1.5f, 2.5f, .90f}, {"ㄘ", Kind::affricate, .5f, 1.5f, 2.5f, .95f},
      {"ㄙ", Kind::fricative, .5f, 1.5f, 2.5f, .95f},
      // Finals: bopomofo letters and the one-character stand-ins for compound finals.
      {"ㄚ", Kind::vowel, .80f, 1.30f, 2.50f}, {"ㄛ", Kind::vowel, .50f, 0.85f, 2.55f},
      {"ㄜ", Kind::vowel, .46f, 1.30f, 2.50f}, {"ㄝ", Kind::vowel, .55f, 1.77f, 2.49f},
      {"ㄞ", Kind::diphthong, .70f, 1.40f, 2.50f}, {"ㄟ", Kind::diphthong, .48f, 1.90f, 2.60f},
      {"ㄠ", Kind::diphthong, .70f, 1.10f, 2.45f}, {"ㄡ", Kind::diphthong, .50f, 0.90f, 2.50f},
      {"ㄢ", Kind::diphthong, .75f, 1.50f, 2.50f}, {"ㄣ", Kind::diphthong, .50f, 1.50f, 2.50f},
      {"ㄤ", Kind::diphthong, .71f, 1.10f, 2.54f}, {"ㄥ", Kind::diphthong, .50f, 1.20f, 2.50f},
      {"ㄦ", Kind::vowel, .49f, 1.35f, 1.69f}, {"ㄧ", Kind::vowel, .28f, 2.25f, 2.89f},
      {"ㄨ", Kind::vowel, .31f, 0.87f, 2.25f}, {"ㄩ", Kind::vowel, .28f, 1.90f, 2.30f},
      {"ㄭ", Kind::vowel, .35f, 1.70f, 2.40f}, {"十", Kind::vowel, .35f, 1.50f, 1.90f},
      {"月", Kind::diphthong, .40f, 1.80f, 2.40f}, {"压", Kind::diphthong, .60f, 1.70f, 2.50f},
      {"言", Kind::diphthong, .50f, 2.00f, 2.60f}, {"阳", Kind::diphthong, .60f, 1.50f, 2.50f},
      {"要", Kind::diphthong, .55f, 1.40f, 2.50f}, {"阴", Kind::diphthong, .30f, 2.10f, 2.80f},
      {"应", Kind::diphthong, .30f, 2.00f, 2.70f}, {"用", Kind::diphthong, .35f, 1.20f, 2.30f},
      {"又", Kind::diphthong, .40f, 1.20f, 2.50f}, {"中", Kind::diphthong, .40f, 0.90f, 2.40f},
      {"穵", Kind::diphthong, .60f, 1.00f, 2.40f}, {"外", Kind::diphthong, .60f, 1.30f, 2.50f},
      {"万", Kind::diphthong, .60f, 1.20f, 2.50f}, {"王", Kind::diphthong, .60f, 1.00f, 2.50f},
      {"为", Kind::diphthong, .40f, 1.50f, 2.50f}, {"文", Kind::diphthong, .40f, 1.30f, 2.50f},
      {"瓮", Kind::diphthong, .40f, 1.00f, 2.40f}, {"我", Kind::diphthong, .45f, 0.80f, 2.50f},
      {"元", Kind::diphthong, .45f, 1.70f, 2.40f}, {"云", Kind::diphthong, .30f, 1.80f, 2.40f},
      // Tones: one frame each, the pitch left as it is.
      {"1", Kind::mark}, {"2", Kind::mark}, {"3", Kind::mark}, {"4", Kind::mark}, {"5", Kind::mark},
  };
  // Any other name, "english" included, gets the empty list. Unknown languages are turned away by
  // languageCode, not here.
  if (language == "japanese") return japanese;
  if (language == "mandarin") return mandarin;
  return none;
}

// Per-token values the duration stage looks up: frames, voiced amplitude, noise amplitude, F1,
// F2, F3, stop, brightness, stress mark, vowel, sentence end, question end.
constexpr int kTokenColumns = 12;

// Turns a phoneme into its row of kTokenColumns values. The script in writePostAlbert reads them
// by column number, so a new or moved column has to be followed there.
std::vector<float> tokenRow(const Phoneme& p) {
  float frames = 3, voiced = 0, noise = 0, stop = 0, mark = 0, vowel = 0;
  const std::string symbol = p.symbol;
  // The full-width question mark counts as well. A question mark is also a sentence end, so its
  // row has both of the last two columns set.
  const float question = symbol == "?" || symbol == "\uFF1F" ? 1.0f : 0.0f;
  const float end = question > 0 || symbol == "." || symbol == "!" || symbol == "\u2026" || symbol == "\u3002" ||
                            symbol == "\uFF01"
                        ? 1.0f
                        : 0.0f;
  switch (p.kind) {
    // Voiced and noise amplitude stay 0, so a pause is silence for as long as its table entry
    // says.
    case Kind::pause: frames = p.frames; break;
    case Kind::mark:
      frames = 1;
      // Only the two stress marks get a weight, which later lengthens and raises the vowel after
      // them. Tone digits, arrows and the other marks stay at 0 and just take up their one frame.
      mark = std::string(p.symbol) == "ˌ" ? 0.6f : (std::string(p.symbol) == "ˈ" ? 1.0f : 0.0f);
      voiced = 0.15f;
      break;
    case Kind::vowel: frames = 4; voiced = 1; vowel = 1; break;
    case Kind::diphthong: frames = 6; voiced = 1; vowel = 1; break;
    // The tap is cut to a single frame; the other sonorants last three.
    case Kind::sonorant: frames = std::string(p.symbol) == "ɾ" ? 1 : 3; voiced = p.amplitude; break;
    case Kind::voicedFricative: frames = 3; voiced = 0.35f; noise = 0.25f; break;
    case Kind::fricative: frames = 4; noise = 0.45f; break;
    // The stop column splits the sound into closure and burst in the features script. Over three
    // frames the positions are 0.17, 0.5 and 0.83: the first two lie below 0.6 and are silenced,
    // the third gets the 0.05 of noise plus 0.5 of burst, all before smoothing.
    case Kind::stop: frames = 3; noise = 0.05f; stop = 1; break;
    case Kind::voicedStop: frames = 3; voiced = 0.3f; noise = 0.03f; stop = 1; break;
    // A stop value of 0.6 closes only partly. Of four frames the first two keep 40% of the noise,
    // 0.16, and the last two have 0.4 plus a burst of 0.3, so the sound swells from weak to strong
    // friction.
    case Kind::affricate: frames = 4; noise = 0.4f; stop = 0.6f; voiced = std::string(p.symbol) == "ʤ" ? 0.3f : 0; break;
  }
  return {frames, voiced, noise, p.f1, p.f2, p.f3, stop, p.brightness, mark, vowel, end, question};
}

// Lays the rows out one after another, indexed by token id. There must be one row more than the
// language has symbols, since id 0 is kept free and the copy below does not check the end of the
// table.
std::vector<float> tokenTable(const std::string& language, std::int64_t rows) {
  std::vector<float> table(static_cast<std::size_t>(rows) * kTokenColumns, 0.0f);
  // Unknown ids (0, the boundary token, among them) are one frame of silence.
  for (int id = 0; id < rows; ++id) {
    // One frame of length with neutral formants; the amplitudes stay 0, so the formants are not
    // heard but smoothing has ordinary values to blend with.
    table[id * kTokenColumns] = 1;
    table[id * kTokenColumns + 3] = .5f;
    table[id * kTokenColumns + 4] = 1.5f;
    table[id * kTokenColumns + 5] = 2.5f;
  }
  // Numbers the symbols exactly as vocabulary does: the shared list from 1, then the language's
  // own. The row of "ˈ", id 16, starts at index 192. If the two orders differed, each symbol would
  // take on the sound of another.
  int id = 1;
  for (const auto* list : {&phonemes(), &extraPhonemes(language)}) {
    for (const Phoneme& p : *list) {
      const auto row = tokenRow(p);
      std::copy(row.begin(), row.end(), table.begin() + id++ * kTokenColumns);
    }
  }
  return table;
}

// Moving-average kernels, one per channel, for grouped convolutions. The weights of a kernel add
// up to one, so a steady value passes unchanged except near the ends, where the convolution's zero
// padding pulls it down.
std::vector<float> smoothing(int channels, int taps) {
  return std::vector<float>(static_cast<std::size_t>(channels * taps), 1.0f / static_cast<float>(taps));
}

// Band centres every 100 Hz from 250 to 2350 Hz, at the 4.8 kHz rate the voiced sound is shaped at.
constexpr int kBands = 22;
// Odd, so that there is a centre tap, number 24. The band script pads by that same 24 to keep the
// output as long as the input; the two have to change together.
constexpr int kBandTaps = 49;

// The centres are in kHz like the formants of the phoneme table, so that the band script can
// subtract one from the other. The last is 0.25 + 0.1 * 21 = 2.35, just below the 2.4 kHz that a
// 4.8 kHz rate can carry.
std::vector<float> bandCentres() {
  std::vector<float> centres(kBands);
  for (int b = 0; b < kBands; ++b) centres[b] = 0.25f + 0.1f * static_cast<float>(b);
  return centres;
}

// One band-pass filter per centre: a cosine at the centre frequency under a Hann window. The taps
// are symmetric around the middle one, so the bands stay in step with each other and add up
// without delays between them.
std::vector<float> bandFilters() {
  std::vector<float> bank(kBands * kBandTaps);
  double windowSum = 0;
  // Counting from k + 1 over kBandTaps + 1 leaves out the window's zero end points, so all 49 taps
  // carry weight. The sum comes to 25.
  for (int k = 0; k < kBandTaps; ++k) windowSum += 0.5 - 0.5 * std::cos(2 * M_PI * (k + 1) / (kBandTaps + 1));
  const auto centres = bandCentres();
  for (int b = 0; b < kBands; ++b) {
    for (int k = 0; k < kBandTaps; ++k) {
      const double window = 0.5 - 0.5 * std::cos(2 * M_PI * (k + 1) / (kBandTaps + 1));
      // Dividing by the window's sum and doubling gives a gain of about one at the band's centre,
      // since a cosine splits its strength between positive and negative frequency. At the middle
      // tap window and cosine are both 1, which makes it 2 / 25 = 0.08. The centre is turned from
      // kHz into Hz for the 4800 Hz rate.
      bank[b * kBandTaps + k] =
          static_cast<float>(2.0 * window / windowSum * std::cos(2 * M_PI * centres[b] * 1000.0 * (k - kBandTaps / 2) / 4800.0));
    }
  }
  return bank;
}

// Sample x[5n] of the excitation from bin k's magnitude and phase: the inverse DFT of the frame
// centred on it (the Hann window is 1 there): (1/20)(X0 + X10 + 2 sum (-1)^k Re X_k).
std::vector<float> inverseWeights() {
  std::vector<float> weights(11);
  // Bins 1 to 9 count twice because they also stand for their mirror images; 0 and 10 have none.
  // The sign alternates because the sample wanted is the tenth of twenty, half a turn per bin. The
  // weights run 0.05, -0.1, 0.1 and so on to 0.05.
  for (int k = 0; k <= 10; ++k) weights[k] = ((k == 0 || k == 10) ? 1.0f : 2.0f) * (k % 2 == 0 ? 1.0f : -1.0f) / 20.0f;
  return weights;
}

// The strength of the first nine harmonics of the voice, the fundamental first. Both the script of
// writeNoise and native-source.json are made from this list, so a change reaches both.
const std::vector<float> kHarmonicWeights{1.0f, 0.7f, 0.5f, 0.35f, 0.25f, 0.18f, 0.12f, 0.08f, 0.05f};

// Shared TorchScript methods: per-frame sound features, their shaping at 4.8 kHz, and rendering
// at 24 kHz.
const char* const kFeatures = R"(
def features(self, asr: Tensor, N_pred: Tensor, style_timbre: Tensor, keep: Tensor) -> Tensor:
    scale = style_timbre[0, 0]
    rel = asr[0, 8]
    stop = asr[0, 5]
    closure = stop * (rel < 0.6).float()
    burst = stop * (rel >= 0.6).float()
    voiced = asr[0, 0] * (1.0 - closure) * keep
    noise = (N_pred[0, 0::2] * (1.0 - closure) + 0.5 * burst) * keep
    rows = torch.stack([voiced, noise, asr[0, 2] * scale, asr[0, 3] * scale, asr[0, 4] * scale, asr[0, 6]], 0).unsqueeze(0)
    rows = torch.conv1d(rows, self.smooth3, None, [1], [1], [1], 6)
    return rows.repeat_interleave(2, dim=2)
)";

const char* const kBand = R"(
def band(self, excitation: Tensor, features: Tensor) -> Tensor:
    f = features.repeat_interleave(60, dim=2)
    f = torch.conv1d(f, self.smooth61, None, [1], [30], [1], 6)
    y = torch.conv1d(excitation.view(1, 1, -1), self.bank, None, [1], [24])[0]
    c = self.centres.unsqueeze(1)
    g = torch.exp(-((c - f[0, 2:3]) / 0.12) ** 2) + 0.7 * torch.exp(-((c - f[0, 3:4]) / 0.18) ** 2) + 0.35 * torch.exp(-((c - f[0, 4:5]) / 0.25) ** 2)
    voiced = (g * y).sum(0) * f[0, 0] * 2.5
    return torch.stack([voiced, f[0, 1], f[0, 5]], 0)
)";

// Expects the three rows of band: voiced, noise, brightness. The noise is a hash of the sample
// index, so equal input renders to equal audio. Taking the remainder at 2^32 keeps every product
// below 2^59, within a 64-bit integer. Differences of neighbouring samples give the hissing
// colour, a nine-sample average the dull one, and brightness mixes them. The tanh bounds the
// result to within 0.6 either way.
const char* const kRender = R"(
def render(self, x: Tensor, length: int) -> Tensor:
    up = x.unsqueeze(0).repeat_interleave(5, dim=2)
    up = torch.conv1d(up, self.smooth5, None, [1], [2], [1], 3)
    count = up.size(2)
    h = torch.arange(count) % 4294967296
    h = torch.bitwise_xor(h >> 16, h) * 73244475 % 4294967296
    h = torch.bitwise_xor(h >> 16, h) * 73244475 % 4294967296
    h = torch.bitwise_xor(h >> 16, h)
    noise = h.float() / 2147483648.0 - 1.0
    high = noise - torch.roll(noise, 1)
    low = torch.conv1d(noise.view(1, 1, -1), self.smooth9, None, [1], [4])[0, 0]
    bright = up[0, 2]
    # Consonant noise about 12 dB below the vowels: at their level it is heard as static bursts.
    hiss = up[0, 1] * (bright * high * 0.35 + (1.0 - bright) * low * 1.6) * 0.27
    audio = 0.6 * torch.tanh(1.5 * (up[0, 0] + hiss))
    return audio[:length].unsqueeze(0)
)";

// Registers the kernels that the shared scripts look up on self. Every script that includes
// features, band or render needs this call first, and so does the prosody script for its accent
// curve. The channel counts equal the groups of the convolutions, and each script pads by half the
// kernel (1, 2, 4 and 30) to keep lengths unchanged.
void withSmoothing(ModelForge& forge) {
  forge.constant("smooth3", {6, 1, 3}, smoothing(6, 3))
      .constant("smooth5", {3, 1, 5}, smoothing(3, 5))
      .constant("smooth9", {1, 1, 9}, smoothing(1, 9))
      .constant("smooth61", {6, 1, 61}, smoothing(6, 61));
}

// Needed by every model whose script includes kBand. Both constants come from the same centres, so
// row b of the bank and centre b describe one band.
void withBands(ModelForge& forge) {
  forge.constant("bank", {kBands, 1, kBandTaps}, bandFilters()).constant("centres", {kBands}, bandCentres());
}

// The number of columns stacked in writePostAlbert for both of its per-token outputs. The later
// scripts pick channels by literal index, so adding one at the end is easier than inserting one.
constexpr std::int64_t kTokenFeatures = 8;    // d / t_en channels
constexpr std::int64_t kFrameFeatures = 10;   // en / asr channels: token features, position in token, in chunk

// Stands in for a text encoder: channel 0 holds the masked token id and 767 zeros fill up the
// width of 768. The next stage multiplies it by zero, so only its shape has an effect. With a
// bucket the sequence length is fixed to it, without one it may be anything from 1 to 512.
void writeAlbert(const fs::path& folder, std::optional<std::int64_t> bucket) {
  ModelForge forge(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    x = (input_ids * attention_mask).float().unsqueeze(2)
    return {"bert_dur": torch.cat([x, torch.zeros(1, x.size(1), 767)], 2)}
)");
  if (bucket) {
    forge.input("input_ids", i32, {1, *bucket}).input("attention_mask", i32, {1, *bucket});
  } else {
    forge.rangedInput("input_ids", i32, {1, 2}, {one, {1, 512}}).rangedInput("attention_mask", i32, {1, 2}, {one, {1, 512}});
  }
  forge.output("bert_dur", f16, {1, bucket.value_or(2), 768}).write(folder);
}

// Looks up each token's row and works out durations, sounds and sentence positions. A vowel is
// accented when a stress mark stands among the three tokens before it: in "tˈɛst" the ɛ gets
// accent 1 and lasts 4 + 2 = 6 frames, after "ˌ" 5.2, divided by the speed. The accent is capped
// at 1 if several marks are near. Of the two per-token outputs, d carries the melody's inputs with
// tokens first, t_en the sound's with channels first.
void writePostAlbert(const fs::path& folder, const std::string& language) {
  // A token's sentence is the number of ends before it, so the closing mark still belongs to its
  // own sentence: ends 0, 1, 0 give sentences 0, 0, 1. With sounds of 3 and 6 frames and a final
  // pause, the tokens span 0 to 1/3, 1/3 to 1, and 1 to 1. Clamping the length to at least one
  // frame avoids a division by zero where a sentence holds nothing but its end mark.
  ModelForge forge(R"(
def forward(self, bert_dur: Tensor, input_ids: Tensor, attention_mask: Tensor, style_s: Tensor, speed: Tensor) -> Dict[str, Tensor]:
    ids = input_ids[0].long()
    table = self.tokens.index_select(0, ids)
    n = ids.size(0)
    marks = torch.cat([torch.zeros(3), table[:, 8]])
    near = marks[2:n + 2] + marks[1:n + 1] + marks[0:n]
    accent = table[:, 9] * torch.clamp(near, 0.0, 1.0)
    duration = (table[:, 0] + 2.0 * accent) / speed[0] + 0.0 * bert_dur[0, :, 0]
    sound = torch.stack([table[:, 1], table[:, 2], table[:, 3], table[:, 4], table[:, 5], table[:, 6], table[:, 7], accent], 1)
    # Each sentence (up to its ".", "!" or "?") has a melody of its own: where each token starts
    # and ends within its sentence, and whether the sentence is a question.
    # The closing pause does not count: the melody ends with the last sound.
    ends = table[:, 10]
    sentence = (torch.cumsum(ends, 0) - ends).long()
    count = int(sentence.max()) + 1
    sounding = duration * (1.0 - ends)
    total = torch.zeros(count).index_add(0, sentence, sounding)
    first = torch.cumsum(total, 0) - total
    start = torch.cumsum(sounding, 0) - sounding - first.index_select(0, sentence)
    length = torch.clamp(total.index_select(0, sentence), 1.0, 1.0e9)
    question = torch.clamp(torch.zeros(count).index_add(0, sentence, table[:, 11]), 0.0, 1.0).index_select(0, sentence)
    melody = torch.stack([table[:, 1], table[:, 2], start / length, (start + sounding) / length, question,
                          table[:, 6], table[:, 7], accent], 1)
    return {"duration": duration.unsqueeze(0), "d": melody.unsqueeze(0), "t_en": sound.unsqueeze(0).transpose(1, 2)}
)");
  // One more than the number of symbols, for id 0. Ids are used directly as row numbers, so every
  // id up to the last symbol's has to have a row.
  const auto rows = static_cast<std::int64_t>(vocabulary(language).size()) + 1;
  forge.constant("tokens", {rows, kTokenColumns}, tokenTable(language, rows))
      .rangedInput("bert_dur", f16, {1, 2, 768}, {one, {1, 512}, {768, 768}})
      .rangedInput("input_ids", i32, {1, 2}, {one, {1, 512}})
      .rangedInput("attention_mask", i32, {1, 2}, {one, {1, 512}})
      .input("style_s", f16, {1, 128})
      .input("speed", f16, {1})
      .output("duration", f32, {1, 2})
      .output("d", f16, {1, 2, kTokenFeatures})
      .output("t_en", f16, {1, kTokenFeatures, 2})
      .write(folder);
}

// Repeats each token's features for as many frames as it lasts. Durations 2 and 3 give starts 0
// and 2 and positions within the token of 0.25, 0.75, 0.17, 0.5 and 0.83. A token of zero frames
// simply disappears, so no length of zero is divided by. The sentence position is interpolated
// between the token's ends: halfway through a token spanning 1/3 to 1 it is 2/3. It goes last in
// en, while asr ends with the position in the whole chunk.
void writeAlignment(const fs::path& folder) {
  ModelForge forge(R"(
def forward(self, pred_dur: Tensor, d: Tensor, t_en: Tensor) -> Dict[str, Tensor]:
    dur = pred_dur[0].long()
    frames = int(dur.sum())
    starts = torch.cumsum(dur, 0) - dur
    frame = torch.arange(frames).float()
    start = torch.repeat_interleave(starts, dur).float()
    length = torch.repeat_interleave(dur, dur).float()
    within = (frame - start + 0.5) / length
    extra = torch.stack([within, (frame + 0.5) / float(frames)], 0).unsqueeze(0)
    # en carries the melody's inputs: voiced, noise, (channels 2-3: the token's start and end in its
    # sentence), question, ..., accent, position in the token, position in the sentence.
    melody = torch.repeat_interleave(d.transpose(1, 2), dur, dim=2)
    sentence = melody[:, 2:3] + (melody[:, 3:4] - melody[:, 2:3]) * within.view(1, 1, -1)
    en = torch.cat([melody, extra[:, 0:1], sentence], 1)
    asr = torch.cat([torch.repeat_interleave(t_en, dur, dim=2), extra], 1)
    return {"en": en, "asr": asr}
)");
  forge.rangedInput("pred_dur", i32, {1, 2}, {one, {1, 512}})
      .rangedInput("d", f16, {1, 2, kTokenFeatures}, {one, {1, 512}, {kTokenFeatures, kTokenFeatures}})
      .rangedInput("t_en", f16, {1, kTokenFeatures, 2}, {one, {kTokenFeatures, kTokenFeatures}, {1, 512}})
      .output("en", f16, {1, kFrameFeatures, 2})
      .output("asr", f16, {1, kFrameFeatures, 2})
      .write(folder);
}

// Reads en as laid out by writeAlignment: 0 voiced, 1 noise, 4 question, 7 accent, 9 sentence
// position. With a base of 205 Hz a statement falls from 229.6 to 172.2 Hz; a question, whose rise
// sets in past position 0.55, ends at 295.2 Hz. A full accent adds 22%, smoothed over nine frames.
// Frames with almost no voicing get a pitch of 0, which the noise model takes as silence. Both
// curves are doubled to two values a frame.
void writeProsody(const fs::path& folder) {
  ModelForge forge(R"(
def forward(self, en: Tensor, style_s: Tensor) -> Dict[str, Tensor]:
    base = style_s[0, 0] * 100.0
    accent = torch.conv1d(en[:, 7:8, :], self.smooth9, None, [1], [4])[0, 0]
    # Declination within each sentence, then a rise over the last quarter of a question.
    position = torch.clamp(en[0, 9], 0.0, 1.0)
    rise = en[0, 4] * 0.6 * torch.clamp((position - 0.55) / 0.45, 0.0, 1.0)
    f0 = base * (1.12 - 0.28 * position + rise) * (1.0 + 0.22 * accent)
    f0 = f0 * (en[0, 0] > 0.05).float()
    return {"F0": f0.repeat_interleave(2).unsqueeze(0), "N": en[0, 1].repeat_interleave(2).unsqueeze(0)}
)");
  withSmoothing(forge);
  forge.rangedInput("en", f16, {1, kFrameFeatures, 2}, {one, {kFrameFeatures, kFrameFeatures}, {1, 2000}})
      .input("style_s", f16, {1, 128})
      .output("F0", f32, {1, 4})
      .output("N", f32, {1, 4})
      .write(folder);
}

// Computes the sound features for a fixed number of frames. Shorter input has to be padded, and
// the mask multiplies voiced and noise amplitude so that padded frames are silent. The term with
// 0.0 uses the pitch input without altering the result. The output has two columns per frame
// because features repeats each one.
void writeDecoder(const fs::path& folder, std::int64_t bucket) {
  ModelForge forge(std::string(R"(
def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor, mask: Tensor) -> Dict[str, Tensor]:
    return {"features": self.features(asr, N_pred, style_timbre, mask[0, 0]) + 0.0 * F0_curve.sum()}
)") + kFeatures);
  withSmoothing(forge);
  forge.input("asr", f16, {1, kFrameFeatures, bucket})
      .input("F0_curve", f16, {1, 2 * bucket})
      .input("N_pred", f16, {1, 2 * bucket})
      .input("style_timbre", f16, {1, 128})
      .input("mask", f16, {1, 1, bucket})
      .output("features", f16, {1, 6, 2 * bucket})
      .write(folder);
}

// The 22 rows of har are 11 magnitudes followed by 11 phases. Magnitude times cosine is the real
// part of a bin, and the inverse weights add the bins up to one excitation sample per column. The
// last column is dropped because har has one more than the features call for: 4 half-frames come
// with 241 columns, leaving 240 samples, which render to 1200 at 24 kHz.
void writeSourceGenerator(const fs::path& folder) {
  ModelForge forge(std::string(R"(
def forward(self, features: Tensor, har: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:
    mags = har[0, 0:11, :]
    phases = har[0, 11:22, :]
    excitation = (self.inverse.unsqueeze(1) * mags * torch.cos(phases)).sum(0)
    excitation = excitation[0:excitation.size(0) - 1]
    x = self.band(excitation, features)
    return {"audio": self.render(x, 5 * excitation.size(0)) + 0.0 * style_timbre.sum()}
)") + kBand + kRender);
  withSmoothing(forge);
  withBands(forge);
  forge.constant("inverse", {11}, inverseWeights())
      .rangedInput("features", f16, {1, 6, 4}, {one, {6, 6}, {2, 4000}})
      .rangedInput("har", f32, {1, 22, 241}, {one, {22, 22}, {241, 240001}})
      .input("style_timbre", f16, {1, 128})
      .output("audio", f32, {1, 1200})
      .write(folder);
}

// Makes the harmonic excitation at 4.8 kHz from the pitch curve, 60 samples for each of its
// values. The second source is all zeros, and the vocoder adds the two together.
void writeNoise(const fs::path& folder) {
  std::string weights;
  // Writes one line of script per harmonic, the second being "excitation = excitation + 0.700000 *
  // 0.1 * torch.sin(2.0 * phase)". The four leading spaces must match the body of forward, as the
  // script's blocks depend on indentation.
  for (std::size_t h = 0; h < kHarmonicWeights.size(); ++h) {
    weights += "    excitation = excitation + " + std::to_string(kHarmonicWeights[h]) + " * 0.1 * torch.sin(" +
               std::to_string(h + 1) + ".0 * phase)\n";
  }
  // The phase is a running sum, so it has no jumps where the pitch changes; computing it from time
  // and the current pitch would click at every step. Where the pitch is 0 the excitation is
  // switched off, and the phase stands still until voicing returns.
  ModelForge forge(R"(
def forward(self, F0_curve: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:
    f = F0_curve[0].repeat_interleave(60)
    phase = torch.cumsum(6.283185307 * f / 4800.0, 0)
    excitation = torch.zeros_like(f)
)" + weights + R"(    excitation = torch.tanh(excitation * (f > 10.0).float())
    return {"x_source_0": excitation.view(1, 1, -1), "x_source_1": torch.zeros_like(excitation).view(1, 1, -1) + 0.0 * style_timbre.sum()}
)");
  forge.rangedInput("F0_curve", f32, {1, 4}, {one, {2, 8000}})
      .input("style_timbre", f32, {1, 128})
      .output("x_source_0", f16, {1, 1, 120})
      .output("x_source_1", f16, {1, 1, 120})
      .write(folder);
}

// Does the feature and band steps in one model of flexible length. Nothing is padded here, so keep
// is all ones. The sources must carry 120 samples per acoustic frame to fit the features. The
// three resulting rows are still at 4.8 kHz and become audio in the model of writeTail.
void writeVocoder(const fs::path& folder) {
  ModelForge forge(std::string(R"(
def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor, x_source_0: Tensor, x_source_1: Tensor) -> Dict[str, Tensor]:
    keep = torch.ones(asr.size(2))
    features = self.features(asr, N_pred, style_timbre, keep)
    excitation = x_source_0[0, 0] + x_source_1[0, 0] + 0.0 * F0_curve.sum()
    return {"x_pre": self.band(excitation, features).unsqueeze(0)}
)") + kFeatures + kBand);
  withSmoothing(forge);
  withBands(forge);
  forge.rangedInput("asr", f16, {1, kFrameFeatures, 2}, {one, {kFrameFeatures, kFrameFeatures}, {1, 2000}})
      .rangedInput("F0_curve", f16, {1, 4}, {one, {2, 4000}})
      .rangedInput("N_pred", f16, {1, 4}, {one, {2, 4000}})
      .input("style_timbre", f16, {1, 128})
      .rangedInput("x_source_0", f16, {1, 1, 120}, {one, one, {120, 240000}})
      .rangedInput("x_source_1", f16, {1, 1, 120}, {one, one, {120, 240000}})
      .output("x_pre", f32, {1, 3, 120})
      .write(folder);
}

// Turns the vocoder's rows into audio, five samples for each of its columns: 120 columns become
// 600 samples, one frame of 25 ms.
void writeTail(const fs::path& folder) {
  ModelForge forge(std::string(R"(
def forward(self, x_pre: Tensor) -> Dict[str, Tensor]:
    return {"audio": self.render(x_pre[0], 5 * x_pre.size(2))}
)") + kRender);
  withSmoothing(forge);
  forge.rangedInput("x_pre", f32, {1, 3, 120}, {one, {3, 3}, {120, 240000}}).output("audio", f32, {1, 600}).write(folder);
}

// The digests are taken over the file's bytes, so the indentation and the final newline are part
// of what the manifest and the pins record.
void writeJson(const fs::path& file, const nlohmann::json& document) {
  vocastrand::models::writeFileAtomically(file, document.dump(2) + "\n");
}

}  // namespace

// Each entry gives the name, the pitch in Hz and the formant scale; the higher voices also have
// formants scaled up, as for a shorter vocal tract. Any language without a list of its own gets
// the English voices.
const std::vector<DemoVoiceStyle>& demoVoices(const std::string& language) {
  static const std::vector<DemoVoiceStyle> english = {
      {"af_heart", 205.0f, 1.10f},
      {"am_adam", 112.0f, 0.93f},
      {"bf_emma", 225.0f, 1.14f},
  };
  static const std::vector<DemoVoiceStyle> mandarin = {{"zf_001", 215.0f, 1.12f}, {"zm_009", 118.0f, 0.95f}};
  static const std::vector<DemoVoiceStyle> japanese = {{"jf_alpha", 220.0f, 1.13f}, {"jm_kumo", 115.0f, 0.94f}};
  if (language == "mandarin") return mandarin;
  if (language == "japanese") return japanese;
  return english;
}

// Fills 510 rows of 256 values, 130560 floats in all. Apart from the two values set at the end of
// each row, the numbers are small sines within 0.02 that the demo models do not use for the sound.
std::vector<float> voicePackValues(const DemoVoiceStyle& voice) {
  std::vector<float> values(510 * 256);
  for (int row = 0; row < 510; ++row) {
    float* r = values.data() + row * 256;
    for (int j = 0; j < 256; ++j) r[j] = 0.02f * static_cast<float>(std::sin(0.37 * j + 0.01 * row));
    // Set after the sine fill, which would overwrite them. For af_heart they are 1.10 and 2.05.
    // The first scales the three formants in the features script; the second is the start of the
    // row's second half and is multiplied by 100 again in the prosody script.
    r[0] = voice.formantScale;
    r[128] = voice.pitchHz / 100.0f;
  }
  return values;
}

// The numbering that vocab.json and the token table share. Ids start at 1 and have no gaps, so the
// size plus one is the number of table rows.
std::vector<std::pair<std::string, int>> vocabulary(const std::string& language) {
  std::vector<std::pair<std::string, int>> entries;
  int id = 1;
  for (const Phoneme& p : phonemes()) entries.emplace_back(p.symbol, id++);
  for (const Phoneme& p : extraPhonemes(language)) entries.emplace_back(p.symbol, id++);
  return entries;
}

// Besides giving the code, this is the check on the language's name: whatever is not one of the
// three throws.
std::string languageCode(const std::string& language) {
  if (language == "english") return "en";
  if (language == "mandarin") return "zh";
  if (language == "japanese") return "ja";
  throw std::invalid_argument("no demo voice for the language '" + language + "' (english, mandarin or japanese)");
}

// Writes everything in an order that matters: models, vocabulary and voices, then the manifest
// over them, then the pins over the manifest, then the front end. An exception on the way leaves
// behind what was written so far.
void writeDemoVoice(const fs::path& folder, const std::string& language) {
  // Done before any folder is made, so an unknown language leaves nothing on disk.
  const std::string code = languageCode(language);
  // The voice's usual place is the state folder's models/: a state folder made here is private,
  // as every other maker of it makes it.
  platform::createPrivateFolders(folder);
  const fs::path base = folder / "base";
  const fs::path fast = folder / "fast";
  const fs::path decoder = folder / "decoder";

  writeAlbert(base / "RivaruAlbert.mlmodelc", std::nullopt);
  writePostAlbert(base / "RivaruPostAlbert.mlmodelc", language);
  writeAlignment(base / "RivaruAlignment.mlmodelc");
  writeProsody(base / "RivaruProsody_v2.mlmodelc");
  writeNoise(base / "RivaruNoise_v2.mlmodelc");
  writeVocoder(base / "RivaruVocoder.mlmodelc");
  writeTail(base / "RivaruTail_v2.mlmodelc");
  // The same model again with a fixed length of 32 or 64 tokens, beside the flexible one in base.
  for (std::int64_t bucket : {32, 64}) writeAlbert(fast / ("RivaruAlbert_" + std::to_string(bucket) + ".mlmodelc"), bucket);
  writeSourceGenerator(fast / "RivaruSourceGenerator.mlmodelc");
  // Built from the same harmonic weights as the noise model, so that both descriptions of the
  // voice source agree.
  vocastrand::models::writeFileAtomically(fast / "native-source.json",
                                          testsupport::nativeSourceJson(kHarmonicWeights, 0.0f));
  // The sizes are in frames of 25 ms, so they cover 3, 5, 15 and 50 seconds.
  for (std::int64_t bucket : {120, 200, 600, 2000}) {
    writeDecoder(decoder / ("RivaruDecoderPre_" + std::to_string(bucket) + ".mlmodelc"), bucket);
  }

  nlohmann::json vocab = nlohmann::json::object();
  for (const auto& [symbol, id] : vocabulary(language)) vocab[symbol] = id;
  writeJson(folder / "vocab.json", vocab);

  fs::create_directories(folder / "voices");
  for (const DemoVoiceStyle& voice : demoVoices(language)) {
    const std::vector<float> values = voicePackValues(voice);
    // The floats are stored as they lie in memory, without a header: 522240 bytes a voice, in the
    // byte order of the machine that writes them.
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    vocastrand::models::writeFileAtomically(folder / "voices" / (voice.name + ".bin"), bytes);
  }

  // A manifest in the v3 format listing what was written, with sizes and digests. The front end's
  // files ("rivaru/", "g2p/") lie outside it, as they do beside a published set.
  nlohmann::json files = nlohmann::json::array();
  // Walks the folder as it is on disk, down into the model bundles, so each file of a bundle gets
  // its own entry. A file left there by an earlier run is listed too unless it is excluded below.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Relative paths with forward slashes on every platform, which the prefix tests below and the
    // manifest's readers rely on.
    const std::string path = fs::relative(entry.path(), folder).generic_string();
    // The manifest cannot hold its own digest, and the pins are derived from it, so on a second
    // run over the same folder both have to be left out.
    if (path == "manifest.json" || path == "README.md" || path == "pins.json" || path.starts_with("rivaru/") ||
        path.starts_with("g2p/")) {
      continue;
    }
    const std::string bytes = vocastrand::models::readWholeFile(entry.path());
    files.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", platform::crypto::sha256Hex(bytes)}});
  }
  // Directory iteration has no fixed order. Sorting by path makes the manifest, and the base
  // revision taken from it below, the same for the same files.
  std::sort(files.begin(), files.end(), [](const nlohmann::json& a, const nlohmann::json& b) { return a["path"] < b["path"]; });
  // Revisions are content addresses (40 hexadecimal digits, like a commit id): the base one
  // follows the base bundles' digests, the v3 one the manifest's.
  std::string baseDigests;
  // The digests are joined in path order, so this has to come after the sort. A change to any file
  // under base/ gives a new base revision, while changes elsewhere leave it alone.
  for (const nlohmann::json& file : files) {
    if (file["path"].get<std::string>().starts_with("base/")) baseDigests += file["sha256"].get<std::string>();
  }
  // Keeps the first 40 of the 64 hexadecimal digits.
  const std::string baseRevision = platform::crypto::sha256Hex(baseDigests).substr(0, 40);
  nlohmann::json manifest = {
      {"schema_version", 1},
      {"language", code},
      {"demo", true},
      {"base", {{"repo_id", "Orvantide/rivaru-82m-coreml"}, {"revision", baseRevision}, {"directory", "ANE"},
                {"models", {"RivaruAlbert", "RivaruPostAlbert", "RivaruAlignment", "RivaruProsody", "RivaruNoise_v2",
                            "RivaruVocoder", "RivaruTail"}}}},
      {"files", files},
  };
  writeJson(folder / "manifest.json", manifest);

  // The pinned values of this model set, for VOCASTRAND_RIVARU_V3_PINS: the engine takes the
  // manifest and the English vocabulary only when their digests are these. Languages without a
  // demo set in this folder get a digest no file has.
  const std::string manifestDigest = platform::crypto::sha256Hex(vocastrand::models::readWholeFile(folder / "manifest.json"));
  const std::string vocabBytes = vocastrand::models::readWholeFile(folder / "vocab.json");
  const std::string noSet(64, '0');
  nlohmann::json manifestDigests = {{"en", noSet}, {"ja", noSet}, {"zh", noSet}};
  // Replaces the placeholder for the language just written; the other two keep theirs.
  manifestDigests[code] = manifestDigest;
  // Written after the manifest, whose digest it records in full and, cut to 40 digits, as the v3
  // revision.
  writeJson(folder / "pins.json",
            {{"v3_revision", manifestDigest.substr(0, 40)},
             {"base_revision", baseRevision},
             {"manifest_sha256", manifestDigests},
             {"english_vocab", {{"bytes", vocabBytes.size()}, {"sha256", platform::crypto::sha256Hex(vocabBytes)}}}});
  // Exactly one of these applies, since languageCode has let only the three names through. The
  // manifest is already complete here and skips these folders by prefix, so a repeated run lists
  // the same files.
  if (language == "english") writeDemoFrontEnd(folder / "rivaru");
  if (language == "japanese") writeJapaneseFrontEnd(folder / "g2p");
  if (language == "mandarin") writeMandarinFrontEnd(folder / "g2p");
}

}  // namespace demovoice
