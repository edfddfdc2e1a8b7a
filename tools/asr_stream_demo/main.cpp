// asr-stream-demo --variant <variant> --models <folder> <sound file>
//
// Streams the file through the variant's recognizer in 80-ms buffers, as a live source would, and
// prints each partial transcript ("partial: ..."), each confirmed end of utterance ("end of
// utterance at <ms> ms: ...") and the final text ("final: ..."). The model folder is used as it is
// (nothing is downloaded).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/Version.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "speech/asr/streaming/StreamingModelFactory.hpp"
#include "speech/asr/streaming/StreamingModelVariant.hpp"
#include "speech/asr/streaming/eou/StreamingEouAsrManager.hpp"
#include "speech/asr/streaming/nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/asr/streaming/unified/StreamingUnifiedAsrManager.hpp"
#include "speech/asr/streaming/unified/UnifiedAsrManager.hpp"
#include "speech/foundation/AudioConverter.hpp"

namespace {

using namespace vocastrand::asr::streaming;

// 80 ms at 16 kHz: 1280 / 16000 = 0.08 s.
constexpr std::size_t bufferSamples = 1280;

constexpr const char* kUsage =
    "usage: asr-stream-demo --variant <parakeet-eou-160ms|parakeet-eou-320ms|parakeet-eou-1280ms|"
    "nemotron-2240ms|nemotron-1120ms|nemotron-560ms|parakeet-unified-2080ms|parakeet-unified-1120ms|"
    "parakeet-unified-320ms|parakeet-unified-640ms|parakeet-unified-offline-15s> --models <folder> "
    "<sound file>\n";

// Returns the exit status so that main can return the call directly: 2 for a bad command line,
// against 1 for a failure while running.
int usage(const std::string& problem) {
  std::cerr << "asr-stream-demo: " << problem << "\n" << kUsage;
  return 2;
}

// The buffer is made with room for exactly these samples, and the frame length then marks all of
// them as filled. The format is fixed at 16 kHz mono, so the samples must already have that rate.
platform::audio::AudioPCMBuffer bufferOf(std::span<const float> samples) {
  auto buffer = platform::audio::AudioPCMBuffer::make(*platform::audio::AudioFormat::monoFloat(16000),
                                                      static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  return std::move(*buffer);
}

// Processes after every append, so partial results can appear while the file is still being fed.
// 3000 samples go in as 1280, 1280 and 440; the last slice is not padded. An empty file makes no
// calls at all.
void feed(StreamingAsrManager& manager, const std::vector<float>& samples) {
  for (std::size_t start = 0; start < samples.size(); start += bufferSamples) {
    const std::size_t count = std::min(bufferSamples, samples.size() - start);
    manager.appendAudio(bufferOf(std::span<const float>(samples.data() + start, count)));
    manager.processBufferedAudio();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> variantName, models, input;
  // Arguments take effect in order: --help or --version ends the program at once, but an
  // unexpected argument before it is reported first.
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--version") {
      std::cout << corvane::versionLine("asr-stream-demo");
      return 0;
    }
    // An option in last place has no value, fails this test and ends up as an unexpected argument.
    // The value is taken as it stands, even with a leading dash. A repeated option keeps its last
    // value, whereas a second sound file is refused.
    if ((argument == "--variant" || argument == "--models") && k + 1 < argc) {
      (argument == "--variant" ? variantName : models) = argv[++k];
    } else if (!argument.empty() && argument[0] != '-' && !input) {
      input = argument;
    } else {
      return usage("unexpected argument " + argument);
    }
  }
  if (!variantName || !models || !input) return usage("--variant, --models and a sound file are needed");
  // Checked before any audio or model is loaded, so a mistyped name fails quickly and with status
  // 2.
  const auto variant = StreamingModelVariants::fromRawValue(*variantName);
  if (!variant) return usage("unknown variant " + *variantName);

  try {
    // The whole file is decoded and resampled up front; only the feeding is done in pieces.
    const std::vector<float> samples = vocastrand::AudioConverter().resampleAudioFile(*input);
    // Builds a callback for one label. The label is captured as a pointer, which is fine for
    // string literals, and endl flushes so that each line shows up at once even through a pipe.
    const auto print = [](const char* label) {
      return [label](const std::string& text) { std::cout << label << text << std::endl; };
    };
    // Declared outside the switch because each manager is destroyed at the end of its case.
    std::string finalText;
    switch (StreamingModelVariants::engineFamily(*variant)) {
      case EngineFamily::parakeetEou: {
        StreamingEouAsrManager manager({}, *StreamingModelVariants::eouChunkSize(*variant), 1280);
        manager.loadModels(std::filesystem::path(*models));
        manager.setPartialCallback(print("partial: "));
        // Counts the times already printed. The list holds earlier utterances too, so with one
        // printed and two in the list, only index 1 is new. Times that arrive together are printed
        // with the same text. The callback holds references to manager and reported, so both must
        // live until finish has returned.
        std::size_t reported = 0;
        manager.setEouCallback([&manager, &reported](const std::string& text) {
          // Called after the manager's lock is released: its accessors may be used here.
          const auto times = manager.getEouTimestampsMs();
          for (; reported < times.size(); ++reported) {
            std::cout << "end of utterance at " << times[reported] << " ms: " << text << std::endl;
          }
        });
        feed(manager, samples);
        finalText = manager.finish();
        break;
      }
      case EngineFamily::nemotron: {
        StreamingNemotronAsrManager manager;
        manager.loadModels(std::filesystem::path(*models));
        manager.setPartialCallback(print("partial: "));
        feed(manager, samples);
        finalText = manager.finish();
        break;
      }
      case EngineFamily::parakeetUnified: {
        const std::filesystem::path folder(*models);
        std::unique_ptr<StreamingAsrManager> manager;
        // A variant without a streaming configuration runs on the offline manager. Models are
        // loaded through the concrete type before the pointer moves to the base class, which is
        // all that the shared steps below need.
        if (const auto config = StreamingModelVariants::unifiedConfig(*variant)) {
          auto streaming = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, *config);
          streaming->loadModels(folder);
          manager = std::move(streaming);
        } else {
          auto offline = std::make_unique<UnifiedAsrManager>(std::nullopt, UnifiedConfig::catalogue(13, 13));
          offline->loadModels(folder);
          manager = std::move(offline);
        }
        manager->setPartialTranscriptCallback(print("partial: "));
        feed(*manager, samples);
        finalText = manager->finish();
        break;
      }
    }
    // Reached only when nothing threw; after an error, partial lines may already be on the output,
    // but no final line follows.
    std::cout << "final: " << finalText << std::endl;
  } catch (const std::exception& error) {
    std::cerr << "asr-stream-demo: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
