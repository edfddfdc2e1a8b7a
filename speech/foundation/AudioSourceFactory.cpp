/*
 * Opens an audio file as a memory-mapped sample source, choosing between mapping it directly and
 * converting it first. A file with a .wav extension whose layout parses at the target rate is
 * wrapped as it stands; otherwise streamConvert reads blocks, mixes them to mono, resamples if the
 * rates differ and appends floats to a TemporaryRawFile. That file must be closed and then mapped
 * before its guard goes out of scope, because the guard deletes it. Failures leave as
 * AudioSourceError, while cancellation passes through unchanged.
 */
#include "speech/foundation/AudioSourceFactory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/SampleRateConverter.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioFileBounds.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand {

using platform::audio::AudioFormat;
using platform::audio::AudioPCMBuffer;

AudioSourceError AudioSourceError::processingFailed(std::string message) { return AudioSourceError(std::move(message)); }

// The name is lower-cased for the middle of the sentence: "Input" with 16384 frames reads "Failed
// to allocate input buffer (16384 frames)".
AudioSourceError AudioSourceError::failedToAllocateBuffer(const std::string& name, std::uint64_t requestedFrames) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return processingFailed("Failed to allocate " + lower + " buffer (" + std::to_string(requestedFrames) + " frames)");
}

std::string AudioSourceError::textForm() const { return TextForm("processingFailed").field("", message_).str(); }

namespace {

std::string newUUID() {
  // One generator per thread, so no lock is needed.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t high = generator(), low = generator();
  // Replaces the lowest 16-bit group's top digit, so the third group of the text starts with 4.
  high = (high & ~0xF000ull) | 0x4000ull;                        // version 4
  // Sets the top two bits to binary 10, so the fourth group starts with 8, 9, A or B.
  low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);          // RFC 4122 variant
  // 32 hex digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX", (unsigned long long)(high >> 32),
                (unsigned long long)((high >> 16) & 0xFFFF), (unsigned long long)(high & 0xFFFF),
                (unsigned long long)(low >> 48), (unsigned long long)(low & 0xFFFFFFFFFFFFull));
  return text;
}

std::filesystem::path makeTemporaryURL() {
  return std::filesystem::temp_directory_path() / ("vocastrand-streaming-" + newUUID() + ".raw");
}

// A write-only descriptor on the temporary file; removes the file unless released.
class TemporaryRawFile {
 public:
  explicit TemporaryRawFile(std::filesystem::path path) : path_(std::move(path)) {
    // O_EXCL makes the open fail if the name already exists, so another file is never overwritten,
    // and 0600 limits access to the owner. When this constructor throws, the destructor does not
    // run, so such an existing file is not removed either.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + path_.string());
  }
  // Removes the path on success as well as on failure. A mapping made earlier keeps its contents
  // readable, because the system frees the data only after the last use ends.
  ~TemporaryRawFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TemporaryRawFile(const TemporaryRawFile&) = delete;
  TemporaryRawFile& operator=(const TemporaryRawFile&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  void append(const float* samples, std::size_t count) {
    const auto* bytes = reinterpret_cast<const char*>(samples);
    std::size_t left = count * sizeof(float);
    // write may accept only part of the bytes, so the loop moves on by what was taken. An
    // interrupted call is repeated, and a result of 0 is reported as a full disk rather than
    // retried forever.
    while (left > 0) {
      const ssize_t written = ::write(fd_, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        throw platform::DomainError(platform::domains::posix, written < 0 ? errno : ENOSPC,
                                    "Writing " + path_.string() + " failed: " + std::strerror(written < 0 ? errno : ENOSPC));
      }
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
  }

  void close() {
    const int fd = fd_;
    // Cleared before the call, so that the destructor does not close the descriptor a second time
    // if this close fails and throws.
    fd_ = -1;
    if (::close(fd) != 0) {
      throw platform::DomainError(platform::domains::posix, errno, "Closing " + path_.string() + " failed: " + std::strerror(errno));
    }
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Reads the whole file in chunks, mixes each to mono, converts the rate and appends the floats
// to `out`. Returns the number of samples written.
std::int64_t streamConvert(platform::audio::AudioFileReader& file, platform::audio::SampleRateConverter* converter,
                           TemporaryRawFile& out, std::stop_token stop) {
  const AudioFormat input = file.processingFormat();
  auto inputBuffer = AudioPCMBuffer::make(input, AudioSourceFactory::chunkFrames);
  if (!inputBuffer) throw AudioSourceError::failedToAllocateBuffer("Input", AudioSourceFactory::chunkFrames);
  const double outputRate = converter ? converter->outputRate() : input.sampleRate;
  // The expected output of one block: from 48000 to 16000 Hz, 16384 frames give ceil(5461.33) =
  // 5462 samples. It only sizes the reservation, and the vector can still grow beyond it.
  const auto outputCapacity = static_cast<std::uint64_t>(std::ceil(outputRate * AudioSourceFactory::chunkFrames / input.sampleRate));
  std::vector<float> output;
  try {
    output.reserve(std::max<std::uint64_t>(outputCapacity, 1024) + 1024);
  } catch (const std::bad_alloc&) {
    throw AudioSourceError::failedToAllocateBuffer("Output", outputCapacity);
  }
  // The converted length is bounded by the audio's duration, as for every file conversion.
  try {
    // Checked before any block is converted, from the length the reader gives; a negative length
    // counts as 0. At 48000 Hz, 480000 frames count as 160000 samples at 16000 Hz.
    AudioFileBounds::requireWithinLimit(static_cast<double>(std::max<std::int64_t>(file.length(), 0)) * outputRate /
                                            input.sampleRate,
                                        outputRate, file.path());
  } catch (const platform::DomainError& error) {
    throw AudioSourceError::processingFailed("Audio conversion failed: " + error.description());
  }
  std::int64_t total = 0;
  std::int64_t inputFrames = 0;
  // Writes out and empties the block's output. clear() keeps the capacity, so the next block
  // reuses the same memory.
  const auto flush = [&] {
    out.append(output.data(), output.size());
    total += static_cast<std::int64_t>(output.size());
    output.clear();
  };
  while (true) {
    // Outside the try blocks, so a cancellation is not turned into an AudioSourceError.
    platform::throwIfCancelled(stop.stop_requested());
    std::uint32_t frames = 0;
    try {
      frames = file.read(*inputBuffer, AudioSourceFactory::chunkFrames);
    } catch (const platform::DomainError& error) {
      throw AudioSourceError::processingFailed("Failed while reading audio: " + error.description());
    }
    if (frames == 0) break;
    const std::vector<float> mono = inputBuffer->monoMix();
    try {
      // inputFrames is still the position of this block's first frame here, so it is advanced only
      // after the check.
      AudioFileBounds::requireFinite(mono, inputFrames, file.path());
      inputFrames += static_cast<std::int64_t>(mono.size());
      if (converter) {
        converter->process(mono, output);
      } else {
        output.insert(output.end(), mono.begin(), mono.end());
      }
      // Repeats the limit check on the samples actually produced, in case the file yields more
      // than its stated length. It runs before flush(), so a block over the limit is not written.
      AudioFileBounds::requireWithinLimit(static_cast<double>(total + static_cast<std::int64_t>(output.size())),
                                          outputRate, file.path());
    } catch (const platform::DomainError& error) {
      throw AudioSourceError::processingFailed("Audio conversion failed: " + error.description());
    }
    flush();
  }
  // The resampler holds back some samples between blocks; without the drain the end of the
  // recording would be missing.
  if (converter) {
    try {
      converter->drain(output);
    } catch (const platform::DomainError& error) {
      throw AudioSourceError::processingFailed("Audio conversion failed: " + error.description());
    }
    flush();
  }
  return total;
}

// Lower-cases the extension so that ".WAV" matches too; a path without one gives an empty string.
std::string lowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& file,
                                                                    std::int64_t targetSampleRate,
                                                                    std::stop_token stop) const {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  try {
    // The extension only decides whether to try the direct mapping. A .wav file that parse()
    // refuses, such as a stereo one, goes on to the conversion below.
    if (lowerExtension(file) == ".wav") {
      auto bytes = MappedBytes::mapFile(file);
      if (const auto layout = PcmWavLayout::parse(bytes->bytes(), targetSampleRate)) {
        logger_.debug("Mapped PCM wav in place: " + std::to_string(layout->sampleCount) + " samples");
        // layout holds plain numbers and no pointer into the bytes, so it can still be used after
        // they are moved. The nullopt matters: a path here would make cleanup() delete the
        // caller's own file.
        DiskBackedAudioSampleSource source(std::move(bytes), DiskBackedAudioSampleSource::Encoding::pcm16(layout->dataOffset),
                                           std::nullopt, layout->sampleCount);
        return Result{std::move(source), elapsed()};
      }
    }

    platform::audio::AudioFileReader audioFile(file);
    const auto target = AudioFormat::monoFloat(static_cast<double>(targetSampleRate));
    if (!target) throw AudioSourceError::processingFailed("Invalid target sample rate " + std::to_string(targetSampleRate));
    const AudioFormat source = audioFile.processingFormat();

    // Created before the conversion, so that an exception from any later step removes the file
    // while unwinding.
    TemporaryRawFile raw(makeTemporaryURL());
    std::unique_ptr<platform::audio::SampleRateConverter> converter;
    // With equal rates converter stays null, and streamConvert only mixes the channels.
    if (source.sampleRate != target->sampleRate) {
      try {
        converter = std::make_unique<platform::audio::SampleRateConverter>(source.sampleRate, target->sampleRate);
      } catch (const platform::DomainError&) {
        throw AudioSourceError::processingFailed("Unsupported audio format " + source.description() +
                                                 "; failed to create converter");
      }
    }
    logger_.debug("Streaming conversion " + numberText(source.sampleRate) + "Hz×" + std::to_string(source.channelCount) +
                  "ch → " + numberText(target->sampleRate) + "Hz×" + std::to_string(target->channelCount) + "ch");

    std::int64_t written = 0;
    try {
      written = streamConvert(audioFile, converter.get(), raw, stop);
    } catch (const platform::CancellationError&) {
      throw;
    } catch (...) {
      logger_.error("Streaming conversion failed before file mapping: " + platform::describe(std::current_exception()));
      throw;
    }
    // Closing before the mapping lets a late write error surface as a failure.
    raw.close();
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(raw.path(), sizeError);
    if (!sizeError) logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
    logger_.debug("Streaming audio total samples=" + std::to_string(written));

    DiskBackedAudioSampleSource mapped(MappedBytes::mapFile(raw.path()), raw.path());
    // A mismatch is only logged; the source keeps the count taken from the mapped size.
    if (mapped.sampleCount() != written) {
      logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(mapped.sampleCount()) +
                      ", tracked=" + std::to_string(written) + "); continuing");
    }
    return Result{std::move(mapped), elapsed()};  // `raw` removes the file; the mapping stays
  } catch (const AudioSourceError&) {
    throw;
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    const std::string description = platform::describe(std::current_exception());
    logger_.error("Streaming audio source creation failed: " + description);
    throw AudioSourceError::processingFailed(description);
  }
}

}  // namespace vocastrand
