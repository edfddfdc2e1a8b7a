#pragma once
// Sample sources: objects that know how many mono float samples they hold and copy any window of
// them into a caller's buffer, so that long recordings need not be held as one float array.
//
//   ArrayAudioSampleSource       over an in-memory float array;
//   DiskBackedAudioSampleSource  over a memory-mapped file of 32-bit floats, or of 16-bit PCM (a
//                                mono WAV file mapped in place).
//
// Sources are immutable values (copies share the mapped bytes) and may be read from several
// threads at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vocastrand {

class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual std::int64_t sampleCount() const = 0;
  // Copies up to `count` samples starting at `offset` (a negative offset counts as 0) into
  // `destination` and returns how many it copied: fewer near the end, none for an offset at or
  // past the end or a count <= 0. The destination beyond the copied samples is left as it was.
  // Never fails and never reads outside the source.
  virtual std::int64_t copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
  // A hint from a reader that has passed the samples [offset, offset + count) and will not read
  // them again soon: a source over a memory-mapped file lets the pages holding them leave the
  // process's resident memory (all but a last page that also holds later samples), so that reading
  // a long recording once does not keep all of it resident. Later copies read those samples from
  // the file again; what copySamples returns never changes. Safe beside concurrent reads. Sources
  // in memory ignore it.
  virtual void releaseSamples(std::int64_t offset, std::int64_t count) const {
    (void)offset;
    (void)count;
  }
};

class ArrayAudioSampleSource final : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples);
  const std::vector<float>& samples() const noexcept { return *samples_; }
  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_->size()); }
  std::int64_t copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

 private:
  std::shared_ptr<const std::vector<float>> samples_;
};

// A file's bytes, memory-mapped read-only (or read into memory where mapping is refused).
class MappedBytes {
 public:
  // Throws platform::DomainError (POSIX domain) when the file cannot be opened or read.
  static std::shared_ptr<const MappedBytes> mapFile(const std::filesystem::path& path);
  static std::shared_ptr<const MappedBytes> fromBytes(std::vector<std::uint8_t> bytes);
  ~MappedBytes();
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  bool isMapped() const noexcept { return mapped_; }
  // Mapped bytes: the pages from the one holding byte `offset` up to the last one wholly before
  // byte offset + length leave the resident set (madvise MADV_DONTNEED on a read-only private file
  // mapping: the next access reads them from the file again, unchanged). Bytes read into memory
  // are kept.
  void releasePages(std::size_t offset, std::size_t length) const noexcept;

 private:
  MappedBytes() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::vector<std::uint8_t> owned_;
};

class DiskBackedAudioSampleSource final : public AudioSampleSource {
 public:
  struct Encoding {
    enum class Kind { pcm16, float32 };
    Kind kind = Kind::float32;
    std::int64_t dataOffset = 0;  // pcm16: byte offset of the first sample
    static Encoding pcm16(std::int64_t dataOffset) { return {Kind::pcm16, dataOffset}; }
    static Encoding float32() { return {Kind::float32, 0}; }
    bool operator==(const Encoding&) const = default;
  };

  // Little-endian 32-bit floats from byte 0; sampleCount = byte count / 4, rounded down.
  // `fileURL` is the temporary file cleanup() removes, if any.
  DiskBackedAudioSampleSource(std::shared_ptr<const MappedBytes> mappedData,
                              std::optional<std::filesystem::path> fileURL);
  // Any encoding with an explicit count (at most what the bytes hold from the data offset).
  DiskBackedAudioSampleSource(std::shared_ptr<const MappedBytes> mappedData, Encoding encoding,
                              std::optional<std::filesystem::path> temporaryFileURL, std::int64_t sampleCount);

  const MappedBytes& mappedData() const noexcept { return *mappedData_; }
  const Encoding& encoding() const noexcept { return encoding_; }
  const std::optional<std::filesystem::path>& temporaryFileURL() const noexcept { return temporaryFileURL_; }
  std::int64_t sampleCount() const override { return sampleCount_; }
  // float32: the stored floats; pcm16: each value * 2^-15.
  std::int64_t copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
  void releaseSamples(std::int64_t offset, std::int64_t count) const override;
  // Removes the temporary file, if there is one; failures (already removed) are ignored.
  void cleanup() const;

 private:
  std::shared_ptr<const MappedBytes> mappedData_;
  Encoding encoding_;
  std::optional<std::filesystem::path> temporaryFileURL_;
  std::int64_t sampleCount_;
};

// Whether a WAV file can be mapped in place: mono 16-bit integer PCM at the wanted rate.
struct PcmWavLayout {
  std::int64_t dataOffset = 0;   // just past the "data" chunk header
  std::int64_t sampleCount = 0;  // what the data chunk declares, cut to the bytes present
  bool operator==(const PcmWavLayout&) const = default;

  static std::optional<PcmWavLayout> parse(std::span<const std::uint8_t> bytes, std::int64_t sampleRate);
};

// The origin of live audio.
enum class AudioSource { microphone, system };
// "microphone" or "system", the case name log lines and error texts show.
inline std::string_view caseName(AudioSource source) {
  return source == AudioSource::microphone ? "microphone" : "system";
}

}  // namespace vocastrand
