// make-demo-voice DIR [--language english] [--sample FILE.wav]: writes a stand-in Rivaru v3 voice
// folder (see DemoVoice.hpp and README.md); with --sample it also speaks a sample sentence through
// the folder's v3 chain into a WAV file, to be listened to.
#include <cstdio>
#include <exception>
#include <string>

#include "speech/foundation/AudioConverter.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneV3Pipeline.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace {

// "Hello there. This is a demo voice, speaking through every stage of the chain."
constexpr const char* kSamplePhonemes = "həlˈO ðˈɛɹ. ðˈɪs ɪz ə dˈɛmO vˈYs, spˈikɪŋ θɹu ˈɛvɹi stˈAʤ ʌv ðə ʧˈAn.";

void writeSample(const std::filesystem::path& folder, const std::filesystem::path& wav) {
  using namespace vocastrand::rivaru;
  RivaruAneV3Pipeline pipeline(folder / "base", folder / "fast", folder / "decoder");
  const RivaruAneVocab vocab = RivaruAneVocab::load(folder / "vocab.json");
  const RivaruAneVoicePack pack = RivaruAneVoicePack::load(folder / "voices" / "af_heart.bin");
  const auto style = pack.slice(RivaruAneVocab::phonemeLength(kSamplePhonemes));
  std::vector<float> row = style.styleTimbre;
  row.insert(row.end(), style.styleS.begin(), style.styleS.end());
  const auto result = pipeline.synthesize(vocab.encode(kSamplePhonemes), row, 1.0f);
  const auto bytes = vocastrand::AudioWAV::data(result.audio, 24000, false);
  vocastrand::models::writeFileAtomically(wav, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  std::string language = "english";
  std::string sample;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--language" && i + 1 < argc) {
      language = argv[++i];
    } else if (argument == "--sample" && i + 1 < argc) {
      sample = argv[++i];
    } else if (argument == "--help" || argument == "-h") {
      std::printf("usage: make-demo-voice DIR [--language english] [--sample FILE.wav]\n");
      return 0;
    } else if (folder.empty() && !argument.starts_with("--")) {
      folder = argument;
    } else {
      std::fprintf(stderr, "make-demo-voice: unexpected argument '%s'\nusage: make-demo-voice DIR [--language english] [--sample FILE.wav]\n",
                   argument.c_str());
      return 2;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: make-demo-voice DIR [--language english] [--sample FILE.wav]\n");
    return 2;
  }
  try {
    demovoice::writeDemoVoice(folder, language);
    if (!sample.empty()) writeSample(folder, sample);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-demo-voice: %s\n", error.what());
    return 1;
  }
  std::printf("Wrote the demo voice (a stand-in, not a trained voice) to %s\n", folder.c_str());
  return 0;
}
