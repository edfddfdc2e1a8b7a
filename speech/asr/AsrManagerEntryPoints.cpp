// The manager's public transcription operations: samples, PCM buffers and files of any length,
// routed by length to one window or to the long-audio driver, with the progress sessions of long
// transcriptions.
#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/audio/AudioFile.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/AudioSourceFactory.hpp"

namespace vocastrand::asr {

namespace {

constexpr std::int64_t windowSamples = ASRConstants::maxModelSamples;

}  // namespace

std::function<void(double)> AsrManager::progressReporter() const {
  std::weak_ptr<ProgressEmitter> weakEmitter = progressEmitter_;
  return [weakEmitter](double fraction) {
    const std::shared_ptr<ProgressEmitter> emitter = weakEmitter.lock();
    if (emitter && emitter->isActive()) emitter->report(std::clamp(fraction, 0.0, 1.0));
  };
}

template <class Transcription>
ASRResult AsrManager::inProgressSession(bool longAudio, Transcription&& transcription) {
  if (!longAudio) return transcription();
  progressEmitter_->ensureSession();
  try {
    ASRResult result = transcription();
    progressEmitter_->finishSession();
    return result;
  } catch (...) {
    progressEmitter_->failSession(std::current_exception());
    throw;
  }
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
  const bool longAudio = static_cast<std::int64_t>(samples.size()) > windowSamples;
  return inProgressSession(longAudio, [&] { return transcribeWithState(samples, decoderState, language, stop); });
}

ASRResult AsrManager::transcribe(const platform::audio::AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
  const AudioConverter converter(static_cast<double>(config_.sampleRate));
  return transcribe(converter.resampleBuffer(buffer), decoderState, language, stop);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
  if (config_.streamingEnabled) {
    double estimate = 0;
    {
      // Only the header is read: the length at the target rate before any conversion (kept as a
      // double: a header at a tiny rate may declare more than 64 bits of samples).
      const platform::audio::AudioFileReader reader(file);
      const double rate = reader.processingFormat().sampleRate;
      estimate = std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>(reader.length()));
    }
    if (estimate > static_cast<double>(config_.streamingThreshold)) {
      return transcribeDiskBacked(file, decoderState, language, stop);
    }
  }
  const AudioConverter converter(static_cast<double>(config_.sampleRate));
  return transcribe(converter.resampleAudioFile(file, stop), decoderState, language, stop);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState&,
                                           std::optional<Language> language, std::stop_token stop) {
  if (!isAvailable()) throw ASRError::notInitialized();
  const auto started = std::chrono::steady_clock::now();
  const AudioSourceFactory factory;
  auto source = std::make_shared<DiskBackedAudioSampleSource>(
      factory.makeDiskBackedSource(file, config_.sampleRate, stop).source);
  const std::int64_t count = source->sampleCount();
  // The factory already unlinked any temporary file once mapped; cleanup() stays harmless.
  if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
    source->cleanup();
    throw ASRError::invalidAudioData();
  }
  return inProgressSession(count > windowSamples, [&] {
    try {
      const ChunkProcessor processor(source);
      ASRResult result = processor.process(*this, started, progressReporter(), language, stop);
      source->cleanup();
      return result;
    } catch (...) {
      source->cleanup();
      throw;
    }
  });
}

}  // namespace vocastrand::asr
