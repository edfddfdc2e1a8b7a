/*
 * Serves mono float samples out of memory or out of a file's bytes, copying just the window a
 * reader asks for. Each request is first cut to the samples present by window(), and the resulting
 * range is then read from a shared float array or decoded from MappedBytes, which holds either a
 * read-only mapping or its own copy of the bytes. The bytes are shared through shared_ptr, so a
 * mapping lasts until its last holder is gone. PcmWavLayout::parse finds the data offset and
 * sample count needed to wrap a WAV file's bytes as a pcm16 source.
 */
#include "speech/foundation/AudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/core/DomainError.hpp"

namespace vocastrand {

namespace {

// The window [first, first + n) that a request may copy from `length` samples.
struct Window {
  std::int64_t first = 0;
  std::int64_t n = 0;
};

// A negative offset becomes 0 without shortening count: length 10, offset -3, count 5 gives {0,
// 5}, while offset 8 gives {8, 2}. Comparing count with length - first, rather than adding offset
// and count, keeps a huge count from overflowing.
Window window(std::int64_t length, std::int64_t offset, std::int64_t count) {
  if (count <= 0 || length <= 0) return {};
  const std::int64_t first = std::max<std::int64_t>(offset, 0);
  if (first >= length) return {};
  return {first, std::min(count, length - first)};
}

platform::DomainError posixError(int code, const std::string& what, const std::filesystem::path& path) {
  return platform::DomainError(platform::domains::posix, code, what + " " + path.string() + ": " + std::strerror(code));
}

}  // namespace

// --- array source --------------------------------------------------------------------------------

ArrayAudioSampleSource::ArrayAudioSampleSource(std::vector<float> samples)
    : samples_(std::make_shared<const std::vector<float>>(std::move(samples))) {}

std::int64_t ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const Window w = window(sampleCount(), offset, count);
  if (w.n > 0) std::memmove(destination, samples_->data() + w.first, static_cast<std::size_t>(w.n) * sizeof(float));
  return w.n;
}

// --- mapped bytes --------------------------------------------------------------------------------

std::shared_ptr<const MappedBytes> MappedBytes::mapFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw posixError(errno, "Cannot open", path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close() may overwrite errno, so the code is saved first.
    const int code = errno;
    ::close(fd);
    throw posixError(code, "Cannot read the size of", path);
  }
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<MappedBytes> bytes(new MappedBytes());
  bytes->size_ = static_cast<std::size_t>(info.st_size);
  // mmap rejects a length of 0, so an empty file keeps data_ null and mapped_ false.
  if (bytes->size_ > 0) {
    void* address = ::mmap(nullptr, bytes->size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address != MAP_FAILED) {
      bytes->data_ = static_cast<const std::uint8_t*>(address);
      bytes->mapped_ = true;
    } else {
      // Not mappable (a pipe, some file systems): read it instead.
      bytes->owned_.resize(bytes->size_);
      std::size_t done = 0;
      while (done < bytes->size_) {
        // pread may return fewer bytes than asked for, so each pass resumes at done.
        const ssize_t got = ::pread(fd, bytes->owned_.data() + done, bytes->size_ - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          // Zero bytes means the file ended before the size fstat gave; errno is not set in that
          // case, so EIO is reported.
          const int code = got < 0 ? errno : EIO;
          ::close(fd);
          throw posixError(code, "Cannot read", path);
        }
        done += static_cast<std::size_t>(got);
      }
      bytes->data_ = bytes->owned_.data();
    }
  }
  ::close(fd);  // a mapping outlives its descriptor
  return bytes;
}

std::shared_ptr<const MappedBytes> MappedBytes::fromBytes(std::vector<std::uint8_t> bytes) {
  std::shared_ptr<MappedBytes> result(new MappedBytes());
  result->owned_ = std::move(bytes);
  // Taken after the move, so that it points into the storage result now owns. mapped_ stays false,
  // which keeps the destructor from calling munmap on it.
  result->data_ = result->owned_.data();
  result->size_ = result->owned_.size();
  return result;
}

void MappedBytes::releasePages(std::size_t offset, std::size_t length) const noexcept {
  if (!mapped_ || offset >= size_) return;
  static const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // The mapping starts on a page boundary.
  const std::size_t first = offset / pageSize * pageSize;
  // Cutting length to size_ - offset before the addition avoids overflow for a huge length.
  const std::size_t end = std::min(size_ - offset, length) + offset;
  // A partly covered last page is kept unless the range reaches the end of the bytes. With
  // 4096-byte pages and size_ 10000, offset 5000 and length 4000 release bytes 4096 to 8192, while
  // length 5000 releases 4096 to 10000.
  const std::size_t last = end == size_ ? end : end / pageSize * pageSize;
  if (last > first) (void)::madvise(const_cast<std::uint8_t*>(data_) + first, last - first, MADV_DONTNEED);
}

MappedBytes::~MappedBytes() {
  if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// --- disk-backed source --------------------------------------------------------------------------

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedBytes> mappedData,
                                                         std::optional<std::filesystem::path> fileURL)
    : mappedData_(std::move(mappedData)),
      encoding_(Encoding::float32()),
      temporaryFileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_->size() / 4)) {}

// mappedData must not be null, since its size is read here.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedBytes> mappedData,
                                                         Encoding encoding,
                                                         std::optional<std::filesystem::path> temporaryFileURL,
                                                         std::int64_t sampleCount)
    : mappedData_(std::move(mappedData)), encoding_(encoding), temporaryFileURL_(std::move(temporaryFileURL)) {
  // Never claim more samples than the bytes hold.
  const auto size = static_cast<std::int64_t>(mappedData_->size());
  const std::int64_t offset = std::clamp<std::int64_t>(encoding.dataOffset, 0, size);
  encoding_.dataOffset = offset;
  // float32 data is read from byte 0, so its offset does not reduce the count. For pcm16, 101
  // bytes with offset 44 hold (101 - 44) / 2 = 28 samples, and the odd byte is ignored.
  const std::int64_t available = encoding.kind == Encoding::Kind::pcm16 ? (size - offset) / 2 : size / 4;
  sampleCount_ = std::clamp<std::int64_t>(sampleCount, 0, available);
}

std::int64_t DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset,
                                                      std::int64_t count) const {
  const Window w = window(sampleCount_, offset, count);
  if (w.n <= 0) return 0;
  const std::uint8_t* base = mappedData_->data();
  if (encoding_.kind == Encoding::Kind::float32) {
    std::memcpy(destination, base + 4 * w.first, static_cast<std::size_t>(w.n) * 4);
  } else {
    const std::uint8_t* at = base + encoding_.dataOffset + 2 * w.first;
    for (std::int64_t i = 0; i < w.n; ++i, at += 2) {
      // Joins the bytes low first whatever the host's byte order, and the signed cast restores the
      // sign: 00 80 becomes -32768 and then -1.0, FF 7F becomes 32767, just under 1.0.
      const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
      destination[i] = static_cast<float>(value) * (1.0f / 32768.0f);
    }
  }
  return w.n;
}

void DiskBackedAudioSampleSource::releaseSamples(std::int64_t offset, std::int64_t count) const {
  const Window w = window(sampleCount_, offset, count);
  if (w.n <= 0) return;
  const std::int64_t bytesPerSample = encoding_.kind == Encoding::Kind::pcm16 ? 2 : 4;
  // Follows the addressing of copySamples: with a pcm16 offset of 44, samples 1000 to 1499 are
  // bytes 2044 to 3043.
  const std::int64_t dataOffset = encoding_.kind == Encoding::Kind::pcm16 ? encoding_.dataOffset : 0;
  mappedData_->releasePages(static_cast<std::size_t>(dataOffset + w.first * bytesPerSample),
                            static_cast<std::size_t>(w.n * bytesPerSample));
}

void DiskBackedAudioSampleSource::cleanup() const {
  if (!temporaryFileURL_) return;
  std::error_code ignored;
  std::filesystem::remove(*temporaryFileURL_, ignored);
}

// --- WAV layout ----------------------------------------------------------------------------------

std::optional<PcmWavLayout> PcmWavLayout::parse(std::span<const std::uint8_t> bytes, std::int64_t sampleRate) {
  const auto count = static_cast<std::int64_t>(bytes.size());
  const auto tagIs = [&](std::int64_t at, const char* tag) {
    return at >= 0 && at + 4 <= count && std::memcmp(bytes.data() + at, tag, 4) == 0;
  };
  // Neither u16 nor u32 checks bounds, so the tests on count and index must come before each use.
  const auto u16 = [&](std::int64_t at) { return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
  const auto u32 = [&](std::int64_t at) { return u16(at) | (u16(at + 2) << 16); };

  if (count < 12 || !tagIs(0, "RIFF") || !tagIs(8, "WAVE") || count < 20) return std::nullopt;
  // index is the start of a chunk's body, with the tag 8 bytes and the size 4 bytes before it. The
  // first chunk follows the 12-byte RIFF header, so its body starts at 20.
  std::int64_t index = 20;
  bool accepted = false;
  while (true) {
    const std::int64_t tag = index - 8;
    const std::int64_t size = u32(index - 4);
    if (tagIs(tag, "fmt ")) {
      if (index + 16 > count) return std::nullopt;
      std::uint32_t format = u16(index);
      const std::uint32_t channels = u16(index + 2);
      const std::uint32_t rate = u32(index + 4);
      const std::uint32_t bits = u16(index + 14);
      // The extensible format keeps the actual format code in the first two bytes of its
      // sub-format field, at byte 24 of the body.
      if (format == 0xFFFE && size >= 40 && index + 26 <= count) format = u16(index + 24);
      accepted = format == 1 && channels == 1 && static_cast<std::int64_t>(rate) == sampleRate && bits == 16;
    } else if (tagIs(tag, "data")) {
      // A data chunk is refused unless a matching fmt chunk came before it.
      if (!accepted) return std::nullopt;
      // A declared size beyond the file is cut: 100 bytes, index 44 and size 1000 give 56 / 2 = 28
      // samples.
      return PcmWavLayout{index, std::min(count - index, size) / 2};
    }
    // Chunk bodies are padded to an even length, and 8 more bytes cover the next header: size 5
    // advances by 5 + 1 + 8 = 14.
    index += size + (size % 2) + 8;
    // Keeps the next tag and size inside the bytes for the reads at the top of the loop.
    if (index > count) return std::nullopt;
  }
}

}  // namespace vocastrand
