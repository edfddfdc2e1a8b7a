#pragma once
// Turns any audio file into a disk-backed sample source at a target rate without holding the
// recording as floats: a mono 16-bit WAV file at the target rate is mapped in place; anything
// else is converted 16,384 frames at a time (channel mean, libsoxr rate conversion) into a
// temporary raw float file "vocastrand-streaming-<UUID>.raw" in the temporary folder, which is
// then memory-mapped.
//
// The temporary file is removed as soon as it is mapped (the mapping keeps the samples for as
// long as any copy of the source lives) and on every failure, so none is ever left behind;
// cleanup() stays harmless to call.

#include <filesystem>
#include <stop_token>
#include <string>

#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand {

enum class AudioSourceErrorKind { processingFailed };

class AudioSourceError : public ErrorFamily<AudioSourceErrorKind> {
 public:
  // "Processing failed: " + message.
  static AudioSourceError processingFailed(std::string message);
  // processingFailed("Failed to allocate <name, lower-cased> buffer (<frames> frames)").
  static AudioSourceError failedToAllocateBuffer(const std::string& name, std::uint64_t requestedFrames);

  const std::string& message() const noexcept { return message_; }
  std::string textForm() const override;

 private:
  AudioSourceError(std::string message)
      : ErrorFamily(Kind::processingFailed, "Processing failed: " + message), message_(std::move(message)) {}
  std::string message_;
};

class AudioSourceFactory {
 public:
  struct Result {
    DiskBackedAudioSampleSource source;
    double loadDuration = 0;  // seconds the call took
  };

  AudioSourceFactory();

  // Throws AudioSourceError; every other failure (unreadable file, unknown format, failed write)
  // is logged and reported as processingFailed with its description. A stop requested through
  // `stop` ends the conversion before its next block with platform::CancellationError (the
  // temporary file is removed).
  Result makeDiskBackedSource(const std::filesystem::path& file, std::int64_t targetSampleRate,
                              std::stop_token stop = {}) const;

  // Frames read and converted per step.
  static constexpr std::uint32_t chunkFrames = 16384;

 private:
  AppLogger logger_;
};

}  // namespace vocastrand
