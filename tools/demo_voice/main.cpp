// make-demo-voice DIR [--language english|mandarin|japanese] [--sample FILE.wav]: writes a stand-in Rivaru v3 voice
// folder (see DemoVoice.hpp and README.md); with --sample it also speaks a sample sentence through
// the folder's v3 chain into a WAV file, to be listened to.
#include <cstdio>
#include <exception>
#include <string>

#include "corvane/Version.hpp"
#include "platform/core/StandardOutput.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneV3Pipeline.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace {

constexpr const char* kUsage = "usage: make-demo-voice DIR [--language english|mandarin|japanese] [--sample FILE.wav]\n";

// A sample sentence of the language in the voice's phonemes.
const char* samplePhonemes(const std::string& language) {
  // 你好，世界。今天天气很好。
  if (language == "mandarin") return "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4.ㄐ阴1ㄊ言1ㄊ言1ㄑㄧ4ㄏㄣ2ㄏㄠ3.";
  // こんにちは。今日は良い天気ですね。
  if (language == "japanese") return "koɲɲiʨiβa. kʲoː βa joi teŋkʲi desɨ ne.";
  // "Hello there. This is a demo voice, speaking through every stage of the chain."
  return "həlˈO ðˈɛɹ. ðˈɪs ɪz ə dˈɛmO vˈYs, spˈikɪŋ θɹu ˈɛvɹi stˈAʤ ʌv ðə ʧˈAn.";
}

// Speaks one fixed sentence through the files just written: phonemes become token ids through
// vocab.json, the language's first demo voice supplies the style, and the pipeline's audio goes
// out as a WAV at 24000 samples a second.
void writeSample(const std::filesystem::path& folder, const std::string& language, const std::filesystem::path& wav) {
  using namespace vocastrand::rivaru;
  const char* phonemes = samplePhonemes(language);
  RivaruAneV3Pipeline pipeline(folder / "base", folder / "fast", folder / "decoder");
  const RivaruAneVocab vocab = RivaruAneVocab::load(folder / "vocab.json");
  const RivaruAneVoicePack pack =
      RivaruAneVoicePack::load(folder / "voices" / (demovoice::demoVoices(language).front().name + ".bin"));
  // The style is picked by the length of the phoneme string as the vocabulary counts it, not by
  // its byte count, which is larger for symbols such as "ɲ".
  const auto style = pack.slice(RivaruAneVocab::phonemeLength(phonemes));
  // The row is one flat vector with the timbre half first and the styleS half after it. Swapping
  // the two appends would feed each half to the wrong place.
  std::vector<float> row = style.styleTimbre;
  row.insert(row.end(), style.styleS.begin(), style.styleS.end());
  const auto result = pipeline.synthesize(vocab.encode(phonemes), row, 1.0f);
  const auto bytes = vocastrand::AudioWAV::data(result.audio, 24000, false);
  vocastrand::models::writeFileAtomically(wav, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// Exit codes: 0 when the work is done and the message reached standard output, 1 when writing
// fails, 2 for a bad command line.
int main(int argc, char** argv) {
  std::string folder;
  std::string language = "english";
  std::string sample;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option that needs a value matches only if another argument follows, so a trailing
    // "--sample" falls through to the unexpected-argument branch and exits with 2.
    if (argument == "--language" && i + 1 < argc) {
      language = argv[++i];
    } else if (argument == "--sample" && i + 1 < argc) {
      sample = argv[++i];
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return platform::standardOutputWritten("make-demo-voice") ? 0 : 1;
    } else if (argument == "--version") {
      std::fputs(corvane::versionLine("make-demo-voice").c_str(), stdout);
      return platform::standardOutputWritten("make-demo-voice") ? 0 : 1;
    } else if (folder.empty() && !argument.starts_with("--")) {
      folder = argument;
    } else {
      std::fprintf(stderr, "make-demo-voice: unexpected argument '%s'\n%s", argument.c_str(), kUsage);
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  try {
    // The folder must be complete before the sample, which loads its models, vocabulary and voice
    // pack from it. This call also rejects an unknown language, which samplePhonemes would answer
    // with the English sentence.
    demovoice::writeDemoVoice(folder, language);
    if (!sample.empty()) writeSample(folder, language, sample);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-demo-voice: %s\n", error.what());
    return 1;
  }
  std::printf("Wrote the demo voice (a stand-in, not a trained voice) to %s\n", folder.c_str());
  return platform::standardOutputWritten("make-demo-voice") ? 0 : 1;
}
