/*
 * Reads and writes audio files through libsndfile, exchanging samples as interleaved floats. The
 * reader opens the file in its constructor, tracks its position in frames, and can also fill a
 * buffer with one array per channel. The writer picks the file format from the path's extension,
 * takes frames through write, and is finished with close. Each object holds its own handle, and
 * file failures are thrown as DomainError.
 */
#include "platform/audio/AudioFile.hpp"

#include <sndfile.h>

#include <algorithm>
#include <string>

// Stops the build if the platform's own error code drifts from libsndfile's.
static_assert(SF_ERR_UNRECOGNISED_FORMAT == platform::audio::audioFileUnrecognisedFormat);

namespace platform::audio {

namespace {

DomainError fileError(long code, const std::string& what, const std::filesystem::path& path, const char* detail) {
  return DomainError(audioFileErrorDomain, code, what + " " + path.string() + ": " + detail);
}

std::string lowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
  // The dot is kept, so results look like ".flac".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

AudioFileReader::AudioFileReader(const std::filesystem::path& path) : path_(path) {
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) {
    // No handle exists after a failed open, so the error is asked for with a null one.
    throw fileError(sf_error(nullptr), "Cannot open audio file", path, sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    // The destructor does not run when a constructor throws, so the handle is closed here.
    sf_close(file_);
    file_ = nullptr;
    throw fileError(SF_ERR_UNRECOGNISED_FORMAT, "Cannot open audio file", path, "no channels or no sample rate");
  }
  sampleRate_ = info.samplerate;
  channels_ = static_cast<std::uint32_t>(info.channels);
  // Streams of unknown length report the largest count; treat that as unknown.
  length_ = info.frames == SF_COUNT_MAX ? 0 : std::max<sf_count_t>(info.frames, 0);
  // Integer files read as floats in [-1, 1).
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

AudioFileReader::~AudioFileReader() {
  if (file_ != nullptr) sf_close(file_);
}

AudioFormat AudioFileReader::processingFormat() const {
  return AudioFormat{SampleFormat::float32, sampleRate_, channels_, false};
}

std::int64_t AudioFileReader::readInterleaved(float* destination, std::int64_t frames) {
  if (frames <= 0) return 0;
  const sf_count_t got = sf_readf_float(file_, destination, frames);
  const int error = sf_error(file_);
  // Fewer frames than asked for without an error means the end of the file and is returned as a
  // short count. position_ moves only after this check, so a throw leaves it unchanged.
  if (got < 0 || (got < frames && error != SF_ERR_NO_ERROR)) {
    throw fileError(audioFileReadFailed,
                    "Reading audio failed after frame " + std::to_string(position_ + std::max<sf_count_t>(got, 0)) +
                        " of",
                    path_, sf_strerror(file_));
  }
  position_ += got;
  return got;
}

std::uint32_t AudioFileReader::read(AudioPCMBuffer& buffer, std::uint32_t frames) {
  if (buffer.format() != processingFormat()) {
    throw DomainError(audioFileErrorDomain, SF_ERR_UNSUPPORTED_ENCODING,
                      "Read buffer format " + buffer.format().description() + " does not match the file's " +
                          processingFormat().description());
  }
  frames = std::min(frames, buffer.frameCapacity());
  interleaved_.resize(static_cast<std::size_t>(frames) * channels_);
  const auto got = static_cast<std::uint32_t>(readInterleaved(interleaved_.data(), frames));
  auto channels = buffer.floatChannelData();
  // Spreads the interleaved samples over the channels: in stereo, frame 3 of channel 1 comes from
  // index 3 * 2 + 1 = 7.
  for (std::uint32_t c = 0; c < channels_; ++c) {
    float* out = channels[c];
    for (std::uint32_t f = 0; f < got; ++f) out[f] = interleaved_[static_cast<std::size_t>(f) * channels_ + c];
  }
  buffer.setFrameLength(got);
  return got;
}

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, double sampleRate, std::uint32_t channels,
                                 Encoding encoding)
    : path_(path), channels_(channels) {
  const std::string extension = lowerExtension(path);
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = static_cast<int>(channels);
  if (extension == ".flac") {
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  } else if (extension == ".ogg" || extension == ".oga") {
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  } else if (extension == ".mp3") {
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  } else {
    // Another extension, or none, gives WAV, the one format here for which encoding matters.
    info.format = SF_FORMAT_WAV | (encoding == Encoding::float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  }
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) throw fileError(sf_error(nullptr), "Cannot create audio file", path, sf_strerror(nullptr));
  // Clip instead of wrapping when floats beyond [-1, 1] become integers.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Ignores the status of sf_close; call close() first to learn whether finishing the file failed.
AudioFileWriter::~AudioFileWriter() {
  if (file_ != nullptr) sf_close(file_);
}

void AudioFileWriter::write(std::span<const float> interleaved) {
  // Counts whole frames only: 7 floats in stereo make 3 frames, and the last float is not written.
  const auto frames = static_cast<sf_count_t>(interleaved.size() / channels_);
  if (file_ == nullptr || sf_writef_float(file_, interleaved.data(), frames) != frames) {
    throw fileError(audioFileReadFailed, "Writing audio failed for", path_, file_ ? sf_strerror(file_) : "closed");
  }
}

void AudioFileWriter::close() {
  if (file_ == nullptr) return;
  const int status = sf_close(file_);
  // Cleared before the throw so that the destructor does not close the handle again; a second
  // close() returns at once.
  file_ = nullptr;
  if (status != 0) throw fileError(status, "Finishing audio file failed for", path_, sf_error_number(status));
}

}  // namespace platform::audio
