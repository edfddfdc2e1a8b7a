/*
 * Opens a sound file through libsndfile and copies its interleaved frames into the separate
 * channel planes of a PCM buffer. Opening fixes the format and length from what the library
 * reports, and reading checks the caller's buffer against both first. The handle closes the file
 * when destroyed, on rejected opens too.
 */
#include "platform/audio/PlaybackFile.hpp"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace platform::audio {

struct PlaybackFile::Handle {
  SNDFILE* file = nullptr;
  ~Handle() {
    if (file) sf_close(file);
  }
};

PlaybackFile::PlaybackFile(std::unique_ptr<Handle> handle, AudioFormat format, std::uint64_t length)
    : handle_(std::move(handle)), format_(format), length_(length) {}
// Defaulted here, where Handle is complete: unique_ptr needs the full type to delete it.
PlaybackFile::PlaybackFile(PlaybackFile&&) noexcept = default;
PlaybackFile& PlaybackFile::operator=(PlaybackFile&&) noexcept = default;
PlaybackFile::~PlaybackFile() = default;

std::optional<PlaybackFile> PlaybackFile::open(const std::filesystem::path& path) {
  SF_INFO info{};
  auto handle = std::make_unique<Handle>();
  handle->file = sf_open(path.c_str(), SFM_READ, &info);
  if (!handle->file || info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) return std::nullopt;
  // Unknown lengths (streams) are not playable as one buffer.
  if (info.frames == SF_COUNT_MAX) return std::nullopt;
  const AudioFormat format = AudioFormat::standard(info.samplerate, static_cast<std::uint32_t>(info.channels));
  return PlaybackFile(std::move(handle), format, static_cast<std::uint64_t>(info.frames));
}

bool PlaybackFile::readAll(PCMBuffer& buffer) {
  // Capacity is 32-bit, so passing this test also means length_ fits the cast for setFrameLength
  // below.
  if (buffer.format().channelCount != format_.channelCount || buffer.frameCapacity() < length_) return false;
  if (sf_seek(handle_->file, 0, SEEK_SET) < 0 && length_ > 0) return false;
  const std::uint32_t channels = format_.channelCount;
  constexpr sf_count_t block = 8192;
  std::vector<float> interleaved(std::size_t(block) * channels);
  std::uint64_t done = 0;
  // 20000 frames go as 8192, 8192 and 3616; a short read just advances done by what came.
  while (done < length_) {
    const sf_count_t want = static_cast<sf_count_t>(std::min<std::uint64_t>(block, length_ - done));
    const sf_count_t got = sf_readf_float(handle_->file, interleaved.data(), want);
    // Data ending before length_ fails the read, with earlier blocks already in the buffer and its
    // frame length unchanged.
    if (got <= 0) return false;
    for (sf_count_t i = 0; i < got; ++i) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        buffer.channelData(c)[done + std::uint64_t(i)] = interleaved[std::size_t(i) * channels + c];
      }
    }
    done += static_cast<std::uint64_t>(got);
  }
  if (sf_error(handle_->file) != SF_ERR_NO_ERROR) return false;
  buffer.setFrameLength(static_cast<std::uint32_t>(length_));
  return true;
}

}  // namespace platform::audio
