#pragma once
// An audio file opened for playback (libsndfile: WAV, FLAC, OGG, MP3 and the rest it reads): its
// processing format (deinterleaved float at the file's rate and channel count), its length, and
// a read of the whole file into a PCM buffer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/audio/PCMBuffer.hpp"

namespace platform::audio {

class PlaybackFile {
 public:
  // nullopt when the path cannot be opened as audio.
  static std::optional<PlaybackFile> open(const std::filesystem::path& path);

  PlaybackFile(PlaybackFile&&) noexcept;
  PlaybackFile& operator=(PlaybackFile&&) noexcept;
  ~PlaybackFile();

  const AudioFormat& processingFormat() const noexcept { return format_; }
  std::uint64_t length() const noexcept { return length_; }
  // Reads the whole file from its start into `buffer` (which must hold length() frames in the
  // processing format) and sets its frame length; false on a read error.
  bool readAll(PCMBuffer& buffer);

 private:
  struct Handle;
  PlaybackFile(std::unique_ptr<Handle> handle, AudioFormat format, std::uint64_t length);

  std::unique_ptr<Handle> handle_;
  AudioFormat format_;
  std::uint64_t length_ = 0;
};

}  // namespace platform::audio
