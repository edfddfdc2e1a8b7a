#pragma once
// Audio files through libsndfile: WAV (and its variants), FLAC, Ogg Vorbis/Opus, MP3 and the
// other formats libsndfile knows. Readers deliver 32-bit float samples whatever the file holds
// (integers scaled by 2^-(bits-1)).
//
// Errors are platform::DomainError in the domain audioFileErrorDomain with libsndfile's error
// number as the code (readFailed for a read that fails part-way).

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/audio/AudioFormat.hpp"
#include "platform/core/DomainError.hpp"

typedef struct sf_private_tag SNDFILE;

namespace platform::audio {

inline constexpr const char* audioFileErrorDomain = "AudioFileError";
inline constexpr long audioFileReadFailed = -1;
inline constexpr long audioFileUnrecognisedFormat = 1;  // libsndfile's SF_ERR_UNRECOGNISED_FORMAT: no audio it knows

class AudioFileReader {
 public:
  // Throws DomainError when the file cannot be opened or is not audio libsndfile can decode.
  explicit AudioFileReader(const std::filesystem::path& path);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  double sampleRate() const noexcept { return sampleRate_; }
  std::uint32_t channelCount() const noexcept { return channels_; }
  // Frames the file's header declares (0 when unknown). The data may end earlier.
  std::int64_t length() const noexcept { return length_; }
  std::int64_t framePosition() const noexcept { return position_; }
  // 32-bit float, the file's rate and channels, non-interleaved.
  AudioFormat processingFormat() const;

  // Reads up to `frames` frames (at most the buffer's capacity) into a buffer of
  // processingFormat(), sets its frame length to the frames read and returns that count. Fewer
  // frames than asked only at the real end of the data; a decoding failure throws DomainError
  // (code audioFileReadFailed) and leaves the position where the failure happened.
  std::uint32_t read(AudioPCMBuffer& buffer, std::uint32_t frames);
  // The same into an interleaved float array of frames x channelCount() samples.
  std::int64_t readInterleaved(float* destination, std::int64_t frames);

 private:
  std::filesystem::path path_;
  SNDFILE* file_ = nullptr;
  double sampleRate_ = 0;
  std::uint32_t channels_ = 0;
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
  std::vector<float> interleaved_;
};

// Writes float samples to a new file; the container and encoding follow the extension: .wav
// (16-bit PCM or 32-bit float), .flac (16-bit), .ogg/.oga (Vorbis), .mp3 (MPEG layer III).
class AudioFileWriter {
 public:
  enum class Encoding { pcm16, float32 };  // honoured by WAV; the others use their codec
  // Throws DomainError when the file cannot be created.
  AudioFileWriter(const std::filesystem::path& path, double sampleRate, std::uint32_t channels,
                  Encoding encoding = Encoding::pcm16);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Interleaved frames x channels samples; throws DomainError when not all can be written.
  void write(std::span<const float> interleaved);
  // Finishes the file (headers, codec flush); throws DomainError on failure. Also run, errors
  // ignored, by the destructor.
  void close();

 private:
  std::filesystem::path path_;
  SNDFILE* file_ = nullptr;
  std::uint32_t channels_;
};

}  // namespace platform::audio
