/*
 * Turns audio buffers, sample spans and files into mono float samples at a target rate, and packs
 * such samples as 16-bit WAV bytes. Buffers are averaged to one channel and then go through the
 * rate converter, or through linear interpolation when they have three channels or more. Both file
 * overloads share one block loop that reads, mixes, converts and hands over about a second of
 * audio at a time. One of them gathers the result in memory; the other writes each block to a file
 * and empties the vector, so its memory use does not grow with the file.
 */
#include "speech/foundation/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/SampleRateConverter.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioFileBounds.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand {

using platform::audio::AudioFormat;
using platform::audio::AudioPCMBuffer;
using platform::audio::SampleBuffer;
using platform::audio::SampleFormat;

// --- errors --------------------------------------------------------------------------------------

AudioConverterError AudioConverterError::conversionFailed(std::exception_ptr underlying) {
  AudioConverterError error(Kind::conversionFailed,
                            "Audio conversion failed: " + (underlying ? platform::describe(underlying) : "Unknown error"));
  // Moved only now, because building the message above still had to read it.
  error.underlying_ = std::move(underlying);
  return error;
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
  AudioConverterError error(Kind::sampleBufferCopyFailed,
                            "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")");
  error.status_ = status;
  return error;
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
  return {Kind::failedToCreateConverter, "Failed to create audio converter"};
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
  return {Kind::failedToCreateBuffer, "Failed to create conversion buffer"};
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
  return {Kind::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
  return {Kind::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."};
}

std::string AudioConverterError::textForm() const {
  switch (kind()) {
    case Kind::conversionFailed:
      return underlying_ ? TextForm("conversionFailed").raw("", platform::describe(underlying_)).str()
                         : TextForm("conversionFailed").raw("", "nil").str();
    case Kind::sampleBufferCopyFailed: return TextForm("sampleBufferCopyFailed").number("status", status_).str();
    case Kind::failedToCreateConverter: return "failedToCreateConverter";
    case Kind::failedToCreateBuffer: return "failedToCreateBuffer";
    case Kind::sampleBufferFormatMissing: return "sampleBufferFormatMissing";
    case Kind::failedToCreateSourceFormat: return "failedToCreateSourceFormat";
  }
  return "unknown";
}

// --- converter -----------------------------------------------------------------------------------

namespace {

// Runs in the constructors' initialiser lists, so a rate that yields no format throws before an
// AudioConverter exists.
AudioFormat requireMonoFloat(double sampleRate) {
  auto format = AudioFormat::monoFloat(sampleRate);
  if (!format) throw std::invalid_argument("AudioConverter: sample rate must be finite and positive");
  return *format;
}

// Makes room in `output` for `more` samples beyond its length: by half again at least, so that a
// file longer than its header says is appended in few copies, but never past `most` (the longest
// result a file may give) plus the converter's tail.
void ensureRoom(std::vector<float>& output, std::size_t more, std::size_t most) {
  const std::size_t needed = output.size() + more;
  if (needed <= output.capacity()) return;
  // With size 900, capacity 1000 and 200 more samples, 1100 are needed and 1500 are reserved; if
  // `most` is 1200, the reservation is 1200. `needed` wins whenever it is the larger, so the
  // append that follows still fits.
  output.reserve(std::max(needed, std::min(output.capacity() + output.capacity() / 2, most)));
}


}  // namespace

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : logger_("AudioConverter"), targetFormat_(requireMonoFloat(sampleRate)), debug_(debug) {}

// Without a format the target is 16 kHz mono float. Of a given format only the sample rate steers
// the conversion; the other fields serve to recognise buffers that are already in it, and the
// result is one channel either way.
AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat ? *targetFormat : requireMonoFloat(16000.0)), debug_(debug) {}

// The ratio is output over input, so 48000 samples turned into 16000 give about 0.333. Callers
// that may see empty input return or test for it first, which keeps the divisor above zero.
void AudioConverter::logConversion(std::size_t inputSamples, std::size_t outputSamples) const {
  if (!debug_) return;
  logger_.debug("Audio conversion: " + std::to_string(inputSamples) + " samples → " + std::to_string(outputSamples) +
                " samples, ratio: " + numberText(static_cast<double>(outputSamples) / static_cast<double>(inputSamples)));
}

bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
  return format.sampleRate == targetFormat_.sampleRate && format.channelCount == targetFormat_.channelCount &&
         format.commonFormat == targetFormat_.commonFormat && format.interleaved == targetFormat_.interleaved;
}

std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer& buffer) const {
  if (isTargetFormat(buffer.format())) {
    const auto channels = buffer.floatChannelData();
    // Has to come before channels[0] is read, since there may be no float channel to point at.
    if (channels.empty() || buffer.frameLength() == 0) return {};
    if (buffer.format().interleaved) return buffer.monoMix();
    return std::vector<float>(channels[0], channels[0] + buffer.frameLength());
  }
  return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double rate) const {
  if (samples.empty()) return {};
  // Only an exactly equal rate skips the converter; the caller still gets its own copy of the
  // samples.
  if (rate == targetFormat_.sampleRate) return std::vector<float>(samples.begin(), samples.end());
  return resampleWithConverter(samples, rate, targetFormat_.sampleRate);
}

std::vector<float> AudioConverter::resampleWithConverter(std::span<const float> samples, double from,
                                                         double to) const {
  if (!AudioFormat::monoFloat(from) || !AudioFormat::monoFloat(to)) {
    throw AudioConverterError::failedToCreateSourceFormat();
  }
  // Sample counts are held to 32 bits here, as in extractAVAudioPCMBuffer, so more than 4294967295
  // samples are refused before any conversion.
  if (samples.size() > std::numeric_limits<std::uint32_t>::max()) throw AudioConverterError::failedToCreateBuffer();
  std::vector<float> result;
  try {
    result = platform::audio::SampleRateConverter::convert(samples, from, to);
  } catch (const platform::DomainError&) {
    throw AudioConverterError::conversionFailed(std::current_exception());
  }
  logConversion(samples.size(), result.size());
  return result;
}

// Uses only the rate of `format`; the result is mono whatever channel count it names. The
// equal-rate return comes before a converter is built, so such input is neither filtered nor
// delayed.
std::vector<float> AudioConverter::convertBuffer(const AudioPCMBuffer& buffer, const AudioFormat& format) const {
  if (buffer.format().channelCount >= 3) return linearResample(buffer, format);
  // Mono and stereo: the channel mean, then the rate converter.
  const std::vector<float> mono = buffer.monoMix();
  if (mono.empty()) return {};
  if (buffer.format().sampleRate == format.sampleRate) return mono;
  try {
    platform::audio::SampleRateConverter converter(buffer.format().sampleRate, format.sampleRate);
    std::vector<float> result;
    // Only an estimate to avoid regrowth: 1000 samples from 48000 Hz to 16000 Hz give 333.3,
    // rounded up to 334.
    result.reserve(static_cast<std::size_t>(
        std::ceil(format.sampleRate / buffer.format().sampleRate * static_cast<double>(mono.size()))));
    converter.process(mono, result);
    // The converter lags behind its input, so without this call the last samples of the audio
    // would be missing.
    converter.drain(result);
    logConversion(mono.size(), result.size());
    return result;
  } catch (const platform::DomainError& error) {
    // The code tells the two stages apart: a processing failure keeps its cause, while other
    // converter errors are reported as a converter that could not be created.
    if (error.code() != platform::audio::sampleRateConverterErrors::processFailed) {
      throw AudioConverterError::failedToCreateConverter();
    }
    throw AudioConverterError::conversionFailed(std::current_exception());
  }
}

// Steps through the channel mean at source-rate intervals and blends the two nearest samples.
// Equal rates return before the check for supported rates, so they need no support from the
// converter.
std::vector<float> AudioConverter::linearResample(const AudioPCMBuffer& buffer, const AudioFormat& format) const {
  const std::vector<float> mono = buffer.monoMix();
  const double sourceRate = buffer.format().sampleRate;
  if (sourceRate == format.sampleRate) return mono;
  if (!platform::audio::SampleRateConverter::supportsRates(sourceRate, format.sampleRate)) {
    throw AudioConverterError::failedToCreateConverter();
  }
  const double ratio = sourceRate / format.sampleRate;
  // Rounded down: 10 samples from 48000 Hz to 16000 Hz have a ratio of 3 and give 3 outputs, taken
  // at positions 0, 3 and 6.
  const auto outputLength = static_cast<std::size_t>(static_cast<double>(mono.size()) / ratio);
  std::vector<float> output(outputLength, 0.0f);
  for (std::size_t i = 0; i < outputLength; ++i) {
    const double position = ratio * static_cast<double>(i);
    const auto index = static_cast<std::size_t>(position);
    const auto fraction = static_cast<float>(position - static_cast<double>(index));
    // From 44100 Hz to 16000 Hz the ratio is 2.75625, so output 1 is 0.24375 of sample 2 plus
    // 0.75625 of sample 3.
    if (index + 1 < mono.size()) {
      output[i] = (1.0f - fraction) * mono[index] + mono[index + 1] * fraction;
    } else if (index + 1 == mono.size()) {
      // The last sample has no right-hand neighbour and is repeated: 4 samples taken from 8000 Hz
      // to 16000 Hz put output 7 at position 3.5, which gives sample 3.
      output[i] = mono[index];
    }
  }
  if (debug_) {
    logger_.debug("Manual resampling: " + std::to_string(buffer.format().channelCount) + " channels → mono, " +
                  numberText(sourceRate) + "Hz → " + numberText(format.sampleRate) + "Hz");
  }
  return output;
}

// Appends the converted audio to `output` and calls `blockDone`, if set, after each block and once
// more after the converter's tail. The callback may empty `output`, so nothing here may take its
// size for the running total.
void AudioConverter::convertFileBlocks(platform::audio::AudioFileReader& file, std::stop_token stop,
                                       std::vector<float>& output,
                                       const std::function<void(std::vector<float>&)>& blockDone) const {
  const AudioFormat format = file.processingFormat();
  const double targetRate = targetFormat_.sampleRate;
  // Each block read is converted at once: the mono audio never exists at full length at the file's
  // own rate.
  std::optional<platform::audio::SampleRateConverter> converter;
  if (format.sampleRate != targetRate) {
    if (!AudioFormat::monoFloat(format.sampleRate)) throw AudioConverterError::failedToCreateSourceFormat();
    try {
      converter.emplace(format.sampleRate, targetRate);
    } catch (const platform::DomainError&) {
      throw AudioConverterError::conversionFailed(std::current_exception());
    }
  }
  // One second of frames at the file's own rate, but at least 4096: 44100 Hz reads 44100 frames at
  // a time, 2000 Hz reads 4096.
  const auto chunk = static_cast<std::uint32_t>(std::max(static_cast<std::int64_t>(format.sampleRate), std::int64_t{4096}));
  // Blocks are read interleaved, as the file holds them, and averaged to mono in one pass: the
  // channel mean as every buffer's mono mix makes it (summed in channel order, times 1 / channels).
  const std::uint32_t channels = format.channelCount;
  std::vector<float> interleaved;
  std::vector<float> mixed;
  try {
    interleaved.resize(std::size_t(chunk) * channels);
    // Mono files need no second buffer, since their samples are used straight from the read
    // buffer.
    if (channels > 1) mixed.resize(chunk);
  } catch (const std::bad_alloc&) {
    throw AudioConverterError::failedToCreateBuffer();
  }
  const float scale = 1.0f / static_cast<float>(channels);
  // The converted length is bounded by the audio's duration: a header that already declares too
  // much is refused before any reading, and a file that holds more than it declares is refused once
  // its converted audio passes the bound.
  const std::size_t most = static_cast<std::size_t>(AudioFileBounds::maximumSamples(targetRate));
  try {
    // A negative declared length counts as zero. 441000 frames at 44100 Hz are checked as 160000
    // samples at 16000 Hz.
    AudioFileBounds::requireWithinLimit(
        static_cast<double>(std::max<std::int64_t>(file.length(), 0)) * targetRate / format.sampleRate, targetRate,
        file.path());
  } catch (const platform::DomainError&) {
    throw AudioConverterError::conversionFailed(std::current_exception());
  }
  std::size_t inputSamples = 0;
  // Summed from the growth of `output` in each block, because its size falls back to zero when the
  // callback clears it; the limit check and the room estimate both need the whole total.
  std::size_t outputSamples = 0;
  // Room for what the input read so far can still give: a converter never runs ahead of its input
  // (it lags by its filter's delay), so an exact reservation is never grown early.
  const auto roomFor = [&](std::size_t input) {
    // If 32000 samples are expected for the input so far and 15900 are out, room for 16100 is
    // left. The comparison keeps the unsigned subtraction from wrapping when more has come out
    // than expected.
    const std::size_t total =
        platform::audio::SampleRateConverter::expectedOutputLength(input, format.sampleRate, targetRate);
    return total > outputSamples ? total - outputSamples : 0;
  };
  try {
    // Read to the real end of the data, whatever length the header declared; a decoding failure
    // part-way throws from read() instead of ending with a shortened result.
    while (true) {
      // Tested once before each read, so a stop request takes effect after the block in hand, not
      // in the middle of it.
      platform::throwIfCancelled(stop.stop_requested());
      const auto frames = static_cast<std::size_t>(file.readInterleaved(interleaved.data(), chunk));
      if (frames == 0) break;
      if (channels > 1) {
        // In a stereo file frame 3 starts at index 6; channel values 0.2 and 0.6 sum to 0.8 and,
        // times 0.5, give 0.4.
        for (std::size_t f = 0; f < frames; ++f) {
          const float* frame = interleaved.data() + f * channels;
          float sum = 0.0f;
          for (std::uint32_t c = 0; c < channels; ++c) sum += frame[c];
          mixed[f] = sum * scale;
        }
      }
      // Covers only the frames just read: after a short read the rest of the buffer still holds
      // samples of an earlier block.
      const std::span<const float> mono(channels > 1 ? mixed.data() : interleaved.data(), frames);
      // A NaN or an infinity in any channel reaches the mean.
      AudioFileBounds::requireFinite(mono, static_cast<std::int64_t>(inputSamples), file.path());
      // Raised only after the finiteness check, which is given the count of frames that came
      // before this block.
      inputSamples += mono.size();
      const std::size_t before = output.size();
      ensureRoom(output, roomFor(inputSamples), most + fileBlockSlack);
      if (converter) {
        converter->process(mono, output);
      } else {
        output.insert(output.end(), mono.begin(), mono.end());
      }
      outputSamples += output.size() - before;
      AudioFileBounds::requireWithinLimit(static_cast<double>(outputSamples), targetRate, file.path());
      if (blockDone) blockDone(output);
    }
    // With no input there is no tail to fetch, so an empty file gives an empty result and no
    // callback.
    if (converter && inputSamples > 0) {
      const std::size_t before = output.size();
      ensureRoom(output, roomFor(inputSamples), most + fileBlockSlack);
      converter->drain(output);
      outputSamples += output.size() - before;
      if (blockDone) blockDone(output);
    }
  } catch (const platform::DomainError& error) {
    // Only errors of the rate converter and of the length and finiteness checks are wrapped.
    // Errors from other domains, such as those the reader raises, go on to the caller unchanged.
    if (error.domain() != platform::audio::sampleRateConverterErrorDomain && error.domain() != AudioFileBounds::domain) {
      throw;
    }
    throw AudioConverterError::conversionFailed(std::current_exception());
  }
  // Audio that ends early is kept and only logged. A header that declares no length gives nothing
  // to compare with, so it brings no warning.
  if (file.length() > 0 && file.framePosition() < file.length()) {
    logger_.warning("Audio file " + file.path().string() + " ended after " + std::to_string(file.framePosition()) +
                    " of the " + std::to_string(file.length()) + " frames its header declares");
  }
  if (converter && inputSamples > 0) logConversion(inputSamples, outputSamples);
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path, std::stop_token stop) const {
  platform::audio::AudioFileReader file(path);
  const AudioFormat format = file.processingFormat();
  std::vector<float> result;
  // Exactly what the header declares is reserved (a header declaring more than a file may give is
  // refused before that); a file that holds more grows the result by half again, up to the bound.
  const auto declared = std::max<std::int64_t>(file.length(), 0);
  // Compared as a double before anything is reserved, so a huge declared length cannot ask for
  // huge memory; convertFileBlocks then refuses the file.
  const double declaredOutput = static_cast<double>(declared) * targetFormat_.sampleRate / format.sampleRate;
  if (declaredOutput <= static_cast<double>(AudioFileBounds::maximumSamples(targetFormat_.sampleRate))) {
    result.reserve(platform::audio::SampleRateConverter::expectedOutputLength(static_cast<std::size_t>(declared),
                                                                             format.sampleRate, targetFormat_.sampleRate));
  }
  // The empty callback leaves every block in `result`, which therefore grows to the full length.
  convertFileBlocks(file, stop, result, {});
  // A header that declared far more than the file held leaves no large unused reservation behind.
  if (result.capacity() / 2 > result.size()) result.shrink_to_fit();
  return result;
}

std::int64_t AudioConverter::resampleAudioFile(const std::filesystem::path& input, const std::filesystem::path& output,
                                               std::stop_token stop) const {
  platform::audio::AudioFileReader file(input);
  // Written beside the destination under a temporary name with the same extension (the writer picks
  // the container by it), then renamed over it: a failed conversion leaves no partial file and
  // whatever was at the destination before stays as it was.
  std::filesystem::path partial = output;
  // For out/talk.wav and process id 812 this gives out/.talk.partial-812.wav. Staying in the same
  // directory keeps the later rename within one file system, and the id separates processes that
  // write to the same destination.
  partial.replace_filename("." + output.stem().string() + ".partial-" + std::to_string(::getpid()) +
                           output.extension().string());
  std::int64_t written = 0;
  try {
    platform::audio::AudioFileWriter writer(partial, targetFormat_.sampleRate, 1,
                                            platform::audio::AudioFileWriter::Encoding::float32);
    std::vector<float> block;
    // Sized for one block of the loop's length plus the converter's slack; clear() keeps the
    // capacity, so this memory serves the whole file.
    block.reserve(platform::audio::SampleRateConverter::expectedOutputLength(
                      static_cast<std::size_t>(std::max(file.sampleRate(), 4096.0)), file.sampleRate(),
                      targetFormat_.sampleRate) +
                  fileBlockSlack);
    // The size is added before clear(), which would make it zero. Clearing also matters for the
    // output: samples left in the vector would be written again with the next block.
    convertFileBlocks(file, stop, block, [&](std::vector<float>& converted) {
      writer.write(converted);
      written += static_cast<std::int64_t>(converted.size());
      converted.clear();
    });
    // Closed before the rename, so the destination name never refers to a file still being
    // written, and inside the try, so a failure here also removes the partial file.
    writer.close();
    std::filesystem::rename(partial, output);
  } catch (...) {
    // The writer has already been destroyed by unwinding. The error_code form of remove does not
    // throw for a file it cannot delete, so the original exception is the one the caller sees.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
  return written;
}

AudioPCMBuffer AudioConverter::extractAVAudioPCMBuffer(const SampleBuffer& sampleBuffer) const {
  if (!sampleBuffer.formatDescription) throw AudioConverterError::sampleBufferFormatMissing();
  const auto& description = *sampleBuffer.formatDescription;
  const auto format = AudioFormat::make(description.commonFormat, description.sampleRate, description.channelCount,
                                        description.interleaved);
  if (!format) throw AudioConverterError::failedToCreateSourceFormat();
  // Checked before the cast below, which would otherwise turn a negative or oversized count into a
  // wrong frame count.
  if (sampleBuffer.sampleCount < 0 || sampleBuffer.sampleCount > std::numeric_limits<std::uint32_t>::max()) {
    throw AudioConverterError::failedToCreateBuffer();
  }
  const auto count = static_cast<std::uint32_t>(sampleBuffer.sampleCount);
  auto buffer = AudioPCMBuffer::make(*format, count);
  if (!buffer) throw AudioConverterError::failedToCreateBuffer();
  buffer->setFrameLength(count);
  if (count > 0) {
    const std::int32_t status = sampleBuffer.copyPCMData(0, count, *buffer);
    if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
  }
  // The explicit move is needed because *buffer is not a local variable by name, so the return
  // would otherwise not move from it.
  return std::move(*buffer);
}

// Goes straight to convertBuffer: a sample buffer already at the target rate comes back as its
// channel mean.
std::vector<float> AudioConverter::resampleSampleBuffer(const SampleBuffer& sampleBuffer) const {
  return convertBuffer(extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

// --- WAV -----------------------------------------------------------------------------------------

namespace AudioWAV {

namespace {
// Low byte first, whatever the machine's own byte order: 0x1234 is stored as 34 12.
void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
// Copies exactly four characters and no terminator, so the tag must have at least four; "fmt "
// needs its trailing space.
void putTag(std::uint8_t* at, const char* tag) { std::copy_n(tag, 4, at); }
}  // namespace

// Builds a whole mono WAV file in memory, a 44-byte header and two bytes for each sample. Empty
// input gives the header alone.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize) {
  // Below 2^31 the byte rate, twice the sample rate, still fits its 32-bit header field.
  if (!std::isfinite(sampleRate) || sampleRate < 0.0 || sampleRate >= 2147483648.0) {
    throw std::invalid_argument("WAV sample rate must be finite and in [0, 2^31)");
  }
  // At this limit the data takes 4294967258 bytes, and adding 36 for the RIFF size gives
  // 4294967294; one sample more would overflow 32 bits.
  if (samples.size() > 2147483629u) throw std::invalid_argument("too many samples for a WAV file");
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  // Silence has a peak of zero and is left as it is, which avoids dividing by zero. Otherwise
  // quiet audio is raised as well as loud audio lowered: with a peak of 0.25, a sample of 0.1
  // becomes 0.4.
  const bool scale = normalize && peak > 0.0f;

  const auto dataSize = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> out(44 + static_cast<std::size_t>(dataSize));
  std::uint8_t* header = out.data();
  putTag(header, "RIFF");
  // The RIFF size leaves out the first eight bytes of the file: 3 samples make 6 data bytes, a
  // file of 50 bytes and a size of 42.
  put32(header + 4, 36 + dataSize);
  putTag(header + 8, "WAVE");
  putTag(header + 12, "fmt ");
  put32(header + 16, 16);
  put16(header + 20, 1);
  put16(header + 22, 1);
  put32(header + 24, static_cast<std::uint32_t>(sampleRate));
  put32(header + 28, static_cast<std::uint32_t>(2.0 * sampleRate));
  put16(header + 32, 2);
  put16(header + 34, 16);
  putTag(header + 36, "data");
  put32(header + 40, dataSize);
  std::uint8_t* at = header + 44;
  for (float sample : samples) {
    const float s = scale ? sample / peak : sample;
    // Limits the value to -32767 through 32767 so that the cast below stays in range. A NaN fails
    // the comparison and becomes 32767.
    const float q = s < 1.0f ? std::max(s, -1.0f) * 32767.0f : 32767.0f;
    // The cast drops the fraction, so 0.5 scales to 16383.5 and is stored as 16383. Going through
    // int16_t gives negative values their two's complement bits: -32767 is written as 01 80.
    put16(at, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
    at += 2;
  }
  return out;
}

}  // namespace AudioWAV
}  // namespace vocastrand
