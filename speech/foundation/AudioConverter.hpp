#pragma once
// The one place where audio of any shape becomes what every model family consumes: one flat
// sequence of 32-bit float samples, mono, at the model's rate (16 kHz unless a family says
// otherwise). Sources: audio files (libsndfile), PCM buffers, capture sample buffers and float
// arrays at another rate.
//
// Multi-channel audio becomes mono by the mean of its channels. Rate changes of mono and stereo
// audio go through libsoxr at its best quality; audio of three or more channels is downmixed and
// then interpolated linearly.
//
// An AudioConverter holds only immutable fields: one instance may serve several threads at once.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"

namespace platform::audio {
class AudioFileReader;
}
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand {

enum class AudioConverterErrorKind {
  conversionFailed,
  sampleBufferCopyFailed,
  failedToCreateConverter,
  failedToCreateBuffer,
  sampleBufferFormatMissing,
  failedToCreateSourceFormat,
};

class AudioConverterError : public ErrorFamily<AudioConverterErrorKind> {
 public:
  // "Audio conversion failed: " + the underlying error's description, or "Unknown error".
  static AudioConverterError conversionFailed(std::exception_ptr underlying);
  static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
  static AudioConverterError failedToCreateConverter();
  static AudioConverterError failedToCreateBuffer();
  static AudioConverterError sampleBufferFormatMissing();
  static AudioConverterError failedToCreateSourceFormat();

  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  std::int32_t status() const noexcept { return status_; }
  std::string textForm() const override;

 private:
  AudioConverterError(Kind kind, std::string description) : ErrorFamily(kind, std::move(description)) {}
  std::exception_ptr underlying_;
  std::int32_t status_ = 0;
};

class AudioConverter {
 public:
  // Target: 32-bit float, `sampleRate`, one channel, non-interleaved. Throws
  // std::invalid_argument for a rate that is not finite and positive.
  explicit AudioConverter(double sampleRate, bool debug = false);
  // The given target format, or 32-bit float mono 16 kHz non-interleaved when absent.
  explicit AudioConverter(std::optional<platform::audio::AudioFormat> targetFormat = std::nullopt, bool debug = false);

  const platform::audio::AudioFormat& targetFormat() const noexcept { return targetFormat_; }
  bool debug() const noexcept { return debug_; }

  // A whole audio file, mono, at the target rate. Open and read failures are the file layer's
  // own platform::DomainError; a read that fails part-way fails the call (never a silently
  // shortened result). A stop requested through `stop` ends the call before its next block with
  // platform::CancellationError.
  std::vector<float> resampleAudioFile(const std::filesystem::path& path, std::stop_token stop = {}) const;
  // The same conversion streamed from file to file: the mono audio at the target rate is written to
  // `output` as 32-bit float (WAV; other extensions use their codec) block by block, so memory does
  // not grow with the file's length. Returns the frames written. The file appears at `output` only
  // once it is complete (an existing file there is replaced then); on any failure, `output` is left
  // as it was. Errors are those of the array form, and the file layer's for the output.
  std::int64_t resampleAudioFile(const std::filesystem::path& input, const std::filesystem::path& output,
                                 std::stop_token stop = {}) const;
  std::vector<float> resampleBuffer(const platform::audio::AudioPCMBuffer& buffer) const;
  // A mono float array at `rate` to the target rate (unchanged when the rates are equal).
  std::vector<float> resample(std::span<const float> samples, double rate) const;
  std::vector<float> resampleSampleBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;
  // Copies a capture sample buffer into a PCM buffer of its own format.
  platform::audio::AudioPCMBuffer extractAVAudioPCMBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;

 private:
  bool isTargetFormat(const platform::audio::AudioFormat& format) const;
  // Reads `file` to its end one second (at least 4,096 frames) at a time, mono, converting each block
  // to the target rate and appending it to `output`; `blockDone`, when set, is called after each
  // block with `output` (and may empty it).
  void convertFileBlocks(platform::audio::AudioFileReader& file, std::stop_token stop, std::vector<float>& output,
                         const std::function<void(std::vector<float>&)>& blockDone) const;
  // Room in a streamed block beyond one block's converted length, for the converter's tail.
  static constexpr std::size_t fileBlockSlack = 32768;
  // The debug line of a rate conversion (only when debugging).
  void logConversion(std::size_t inputSamples, std::size_t outputSamples) const;
  std::vector<float> resampleWithConverter(std::span<const float> samples, double from, double to) const;
  std::vector<float> convertBuffer(const platform::audio::AudioPCMBuffer& buffer,
                                   const platform::audio::AudioFormat& format) const;
  std::vector<float> linearResample(const platform::audio::AudioPCMBuffer& buffer,
                                    const platform::audio::AudioFormat& format) const;

  AppLogger logger_;
  platform::audio::AudioFormat targetFormat_;
  bool debug_;
};

// 16-bit PCM RIFF/WAVE encoding of mono float samples.
namespace AudioWAV {
// The bytes of a complete WAV file: a 44-byte header and the samples as signed 16-bit values
// (s * 32767 truncated; 1 and above give 32767, -1 and below -32767, NaN 32767). With
// `normalize` the loudest sample is scaled to full scale first. Throws std::invalid_argument for
// a rate outside [0, 2^31) or not finite, or more samples than the 32-bit sizes can describe.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
}  // namespace AudioWAV

}  // namespace vocastrand
