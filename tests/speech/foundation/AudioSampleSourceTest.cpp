/*
 * Checks how float samples are served from an array, from bytes in memory and from mapped files,
 * and which WAV images can be read in place. The source tests fill a buffer through copySamples
 * and compare it with known samples, using an array source as the reference. The release test also
 * reads the kernel's page table view, so it needs Linux. The WAV tests assemble files byte by
 * byte, chunk by chunk, and hand them to PcmWavLayout::parse with a target rate of 16000.
 */
#include "speech/foundation/AudioSampleSource.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using Encoding = DiskBackedAudioSampleSource::Encoding;

// Copies the floats bit for bit in the machine's own byte order, four bytes each, so 20 samples
// become 80 bytes.
std::vector<std::uint8_t> floatBytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Every source applies the same window rules; the destination keeps what it held beyond the
// copied samples, and the count copied is returned.
TEST(AudioSampleSourceTest, WindowRulesAreTheSameForEverySource) {
  std::vector<float> samples(20);
  // Every value ends in .5, so none can be mistaken for a zero or for the -7 that marks untouched
  // slots.
  for (int i = 0; i < 20; ++i) samples[i] = float(i) + 0.5f;
  const ArrayAudioSampleSource array(samples);
  const DiskBackedAudioSampleSource disk(MappedBytes::fromBytes(floatBytes(samples)), std::nullopt);
  struct Case {
    // firstValueIndex is the sample expected in destination[0]. It is -1 where nothing is copied,
    // and is then never used as an index.
    std::int64_t offset, count, copied, firstValueIndex;
  };
  // A negative offset moves to 0 without shortening the count: {-5, 10} gives samples 0 to 9, not
  // 0 to 4. At the other end the window is cut, so {15, 10} gives only the 5 samples left of 20.
  const std::vector<Case> cases = {
      {-5, 10, 10, 0}, {0, 20, 20, 0}, {15, 10, 5, 15}, {20, 3, 0, -1}, {25, 3, 0, -1}, {3, 0, 0, -1}, {3, -2, 0, -1},
  };
  for (const AudioSampleSource* source : {static_cast<const AudioSampleSource*>(&array),
                                          static_cast<const AudioSampleSource*>(&disk)}) {
    EXPECT_EQ(source->sampleCount(), 20);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
      std::vector<float> destination(12, -7.0f);
      // The destination holds 12 floats, so the request and the expected count are both capped at
      // 12. The {0, 20} case therefore copies 12, while a count of -2 passes through unchanged.
      EXPECT_EQ(source->copySamples(destination.data(), c.offset, std::min<std::int64_t>(c.count, 12)),
                std::min<std::int64_t>(c.copied, 12));
      for (std::int64_t i = 0; i < 12; ++i) {
        const bool copied = i < std::min<std::int64_t>(c.copied, 12);
        EXPECT_EQ(destination[i], copied ? samples[c.firstValueIndex + i] : -7.0f) << i;
      }
    }
  }
  const ArrayAudioSampleSource empty(std::vector<float>{});
  float untouched = 3.0f;
  EXPECT_EQ(empty.copySamples(&untouched, 0, 1), 0);
  EXPECT_EQ(untouched, 3.0f);
}

TEST(AudioSampleSourceTest, Pcm16SamplesScaleBy2ToTheMinus15) {
  // The first two bytes stand for a header that pcm16(2) skips. The rest are little-endian pairs:
  // 00 80 is -32768, FF 7F is 32767, 00 40 is 16384 and FF FF is -1.
  std::vector<std::uint8_t> bytes = {0xAA, 0xBB, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0xFF, 0xFF};
  const DiskBackedAudioSampleSource source(MappedBytes::fromBytes(bytes), Encoding::pcm16(2), std::nullopt, 99);
  EXPECT_EQ(source.sampleCount(), 4);  // never more than the bytes hold
  std::vector<float> out(4);
  EXPECT_EQ(source.copySamples(out.data(), 0, 4), 4);
  // Exact comparison works because dividing a 16-bit integer by a power of two loses nothing in a
  // float.
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.5f, -1.0f / 32768.0f}));
}

TEST(AudioSampleSourceTest, FloatSourceCountsWholeSamples) {
  // Ten bytes hold two whole floats, and the two bytes left over are ignored. With no encoding
  // given, the source reads float32.
  const DiskBackedAudioSampleSource source(MappedBytes::fromBytes(std::vector<std::uint8_t>(10, 0)), std::nullopt);
  EXPECT_EQ(source.sampleCount(), 2);
  EXPECT_EQ(source.encoding(), Encoding::float32());
}

TEST(AudioSampleSourceTest, MappedFilesAndCleanup) {
  testsupport::TempDir dir;
  std::vector<float> samples = {0.25f, -0.5f, 1.0f};
  const auto bytes = floatBytes(samples);
  const auto path = dir.write("s.raw", std::string(bytes.begin(), bytes.end()));
  // The second argument names the file that cleanup deletes, which is why the path is passed again
  // here.
  const DiskBackedAudioSampleSource source(MappedBytes::mapFile(path), path);
  EXPECT_TRUE(source.mappedData().isMapped());
  const DiskBackedAudioSampleSource copy = source;  // copies share the mapping
  source.cleanup();
  EXPECT_FALSE(std::filesystem::exists(path));
  source.cleanup();  // a second call fails silently
  std::vector<float> out(3);
  EXPECT_EQ(copy.copySamples(out.data(), 0, 3), 3);
  EXPECT_EQ(out, samples);  // the mapping outlives the file

  const DiskBackedAudioSampleSource empty(MappedBytes::mapFile(dir.write("empty.raw", "")), std::nullopt);
  EXPECT_EQ(empty.sampleCount(), 0);
  EXPECT_THROW(MappedBytes::mapFile(dir / "absent.raw"), std::exception);
}

// Whether each of `pages` pages from `address` is mapped into this process (bit 63 of its
// /proc/self/pagemap entry).
std::vector<bool> residentPages(const void* address, std::size_t pages) {
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  // EXPECT does not stop the function, so the loop and the close below test fd themselves. If the
  // open fails, all pages are reported as not resident.
  EXPECT_GE(fd, 0) << "cannot read /proc/self/pagemap";
  std::vector<bool> resident(pages, false);
  for (std::size_t p = 0; fd >= 0 && p < pages; ++p) {
    std::uint64_t entry = 0;
    // The pagemap holds one 8-byte entry per virtual page, indexed by page number. With 4096-byte
    // pages, address 0x7000 is page 7 and its entry starts at byte 56.
    const auto page = reinterpret_cast<std::uintptr_t>(address) / pageSize + p;
    EXPECT_EQ(::pread(fd, &entry, sizeof entry, static_cast<off_t>(page * sizeof entry)), 8);
    resident[p] = (entry >> 63) != 0;
  }
  if (fd >= 0) ::close(fd);
  return resident;
}

// A reader's release lets the pages holding the samples it passed leave the resident set (all but
// a last page that also holds later samples) and no others; the samples read back unchanged.
TEST(AudioSampleSourceTest, ReleasedSamplesLeaveTheResidentSetAndReadBackUnchanged) {
  testsupport::TempDir dir;
  const auto pageSize = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  const std::int64_t header = 44;
  const std::int64_t n = 5 * pageSize / 2;  // 44 + 2n bytes: six pages, the last one short
  std::string bytes(static_cast<std::size_t>(header), 'h');
  for (std::int64_t i = 0; i < n; ++i) {
    // The product is cut to 16 bits and stored low byte first. Because 7919 is odd, a value comes
    // back only after 65536 samples, so a read from a nearby wrong place shows up.
    const auto value = static_cast<std::uint16_t>(i * 7919);
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
  }
  const DiskBackedAudioSampleSource source(MappedBytes::mapFile(dir.write("s.wav", bytes)), Encoding::pcm16(header),
                                           std::nullopt, n);
  ASSERT_TRUE(source.mappedData().isMapped());
  const ArrayAudioSampleSource reference = [&] {
    std::vector<float> values(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      // Narrowing to a signed 16-bit value gives the same bits as were written to the file: for i
      // = 5, 39595 becomes -25941.
      values[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<std::int16_t>(i * 7919)) / 32768.0F;
    }
    return ArrayAudioSampleSource(values);
  }();

  // Sample s lies in bytes [44 + 2s, 46 + 2s); with 4-KB pages, sample 2026 starts page 1.
  const std::int64_t perPage = pageSize / 2;
  const std::int64_t firstOfPage1 = (pageSize - header) / 2;
  struct Case {
    std::int64_t offset, count;
    std::vector<int> releasedPages;
  };
  // The page where a range begins is released even if earlier samples share it, but the page where
  // it ends is kept if later samples do. With 4-KB pages the fourth case covers samples 2126 to
  // 6221, or bytes 4296 to 12487. Page 3 starts at byte 12288 and still holds later samples, so
  // only pages 1 and 2 go.
  const std::vector<Case> cases = {
      {0, firstOfPage1, {0}},                                  // ends on a page boundary
      {0, firstOfPage1 - 1, {}},                               // page 0 still holds a later sample
      {firstOfPage1, perPage, {1}},                            // exactly page 1
      {firstOfPage1 + 100, 2 * perPage, {1, 2}},               // from inside page 1 to inside page 3
      {-10, 10 * n, {0, 1, 2, 3, 4, 5}},                       // everything, the short last page too
      {n, 10, {}},                                             // past the end
      {5, 0, {}},                                              // nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    std::vector<float> read(static_cast<std::size_t>(n));
    // Reading every sample brings all six pages back in, so each case starts from the same state
    // whatever the previous one released.
    ASSERT_EQ(source.copySamples(read.data(), 0, n), n);
    ASSERT_EQ(residentPages(source.mappedData().data(), 6), std::vector<bool>(6, true));
    source.releaseSamples(c.offset, c.count);
    std::vector<bool> resident(6, true);
    for (int page : c.releasedPages) resident[static_cast<std::size_t>(page)] = false;
    EXPECT_EQ(residentPages(source.mappedData().data(), 6), resident);
    // 9 lies outside the range of PCM samples, so values left from the first read cannot pass for
    // a fresh one.
    std::fill(read.begin(), read.end(), 9.0F);
    ASSERT_EQ(source.copySamples(read.data(), 0, n), n);
    EXPECT_EQ(read, reference.samples());
  }

  // Sources in memory keep their samples.
  const DiskBackedAudioSampleSource inMemory(MappedBytes::fromBytes({bytes.begin(), bytes.end()}),
                                             Encoding::pcm16(header), std::nullopt, n);
  // Bytes in memory have no file to be read from again, so a release has to leave them in place.
  inMemory.releaseSamples(0, n);
  reference.releaseSamples(0, n);
  std::vector<float> read(static_cast<std::size_t>(n));
  ASSERT_EQ(inMemory.copySamples(read.data(), 0, n), n);
  EXPECT_EQ(read, reference.samples());
}

// --- WAV layout ---------------------------------------------------------------------------------

struct Chunk {
  std::string tag;
  std::vector<std::uint8_t> body;
  // The size written in the chunk header when it should differ from the body; left empty, the true
  // body size is written.
  std::optional<std::uint32_t> declaredSize;
};

// Appends the low 16 bits of v, low byte first, and drops any higher bits.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
// The low half goes first, which makes the whole value little-endian as RIFF requires: 0x12345678
// becomes 78 56 34 12.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Builds a 16-byte fmt body, or a 40-byte one when extensible is set. In the extensible form the
// format argument is ignored and subFormat carries the sample format.
std::vector<std::uint8_t> fmtBody(std::uint32_t format, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                                  bool extensible = false, std::uint32_t subFormat = 1) {
  std::vector<std::uint8_t> b;
  put16(b, extensible ? 0xFFFE : format);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * bits / 8);
  put16(b, channels * bits / 8);
  put16(b, bits);
  if (extensible) {
    // Counts the extension bytes that follow: 2 + 4 + 2 + 14.
    put16(b, 22);
    put16(b, bits);
    put32(b, 4);
    put16(b, subFormat);
    // Filler for the rest of the 16-byte sub-format identifier. The extensible PCM case expects a
    // layout despite it, so the first two bytes alone decide the format.
    for (int i = 0; i < 14; ++i) b.push_back(0x11);
  }
  return b;
}

std::vector<std::uint8_t> wav(const std::vector<Chunk>& chunks) {
  // The RIFF size field stays zero, so the layouts expected below must come from the chunks and
  // the real length of the bytes.
  std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& chunk : chunks) {
    b.insert(b.end(), chunk.tag.begin(), chunk.tag.end());
    put32(b, chunk.declaredSize.value_or(static_cast<std::uint32_t>(chunk.body.size())));
    b.insert(b.end(), chunk.body.begin(), chunk.body.end());
    // Chunks start on even offsets, and the pad byte is not counted in the declared size. A 3-byte
    // LIST chunk thus takes 8 + 3 + 1 = 12 bytes and moves the data from 44 to 56.
    if (chunk.body.size() % 2 == 1) b.push_back(0);
  }
  return b;
}

TEST(PcmWavLayoutTest, DecidesWhatCanBeMappedInPlace) {
  const std::vector<std::uint8_t> eight(8, 0);
  const auto mono16k = fmtBody(1, 1, 16000, 16);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<PcmWavLayout> layout;
  };
  // A layout is the byte offset of the samples and their count. In the plain case that is 12 + 8 +
  // 16 + 8 = 44, and 8 bytes make 4 samples. The extensible body is 24 bytes longer, which gives
  // 68, and so is a second plain fmt chunk with its header.
  const std::vector<Case> cases = {
      {"plain", wav({{"fmt ", mono16k, {}}, {"data", eight, {}}}), PcmWavLayout{44, 4}},
      {"other rate", wav({{"fmt ", fmtBody(1, 1, 24000, 16), {}}, {"data", eight, {}}}), std::nullopt},
      {"stereo", wav({{"fmt ", fmtBody(1, 2, 16000, 16), {}}, {"data", eight, {}}}), std::nullopt},
      {"24-bit", wav({{"fmt ", fmtBody(1, 1, 16000, 24), {}}, {"data", eight, {}}}), std::nullopt},
      {"float", wav({{"fmt ", fmtBody(3, 1, 16000, 16), {}}, {"data", eight, {}}}), std::nullopt},
      {"extensible PCM", wav({{"fmt ", fmtBody(1, 1, 16000, 16, true, 1), {}}, {"data", eight, {}}}),
       PcmWavLayout{68, 4}},
      {"extensible float", wav({{"fmt ", fmtBody(1, 1, 16000, 16, true, 3), {}}, {"data", eight, {}}}), std::nullopt},
      {"odd chunk before", wav({{"fmt ", mono16k, {}}, {"LIST", {1, 2, 3}, {}}, {"data", eight, {}}}),
       PcmWavLayout{56, 4}},
      {"data before fmt", wav({{"data", eight, {}}, {"fmt ", mono16k, {}}}), std::nullopt},
      // 5 bytes and the pad byte are present of the 1000 declared: 3 whole samples.
      {"declared too long", wav({{"fmt ", mono16k, {}}, {"data", {1, 2, 3, 4, 5}, 1000}}), PcmWavLayout{44, 3}},
      {"a later fmt decides", wav({{"fmt ", fmtBody(1, 2, 16000, 16), {}}, {"fmt ", mono16k, {}}, {"data", eight, {}}}),
       PcmWavLayout{68, 4}},
      {"no data chunk", wav({{"fmt ", mono16k, {}}}), std::nullopt},
      {"chunk runs past the end", wav({{"fmt ", mono16k, {}}, {"LIST", {1, 2}, 5000}}), std::nullopt},
      {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"too short", {'R', 'I', 'F', 'F'}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PcmWavLayout::parse(c.bytes, 16000), c.layout) << c.name;
  }
  // Cut anywhere, a file never makes the parser read outside it.
  const auto whole = wav({{"fmt ", fmtBody(1, 1, 16000, 16, true, 1), {}}, {"LIST", {1, 2, 3}, {}}, {"data", eight, {}}});
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    // Each prefix is a vector of exactly cut bytes, so nothing of the full file lies behind its
    // end.
    const std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto layout = PcmWavLayout::parse(prefix, 16000);
    if (layout) {
      // In the full file the samples start at byte 80. A cut at 85 leaves room for two samples,
      // ending at 84, but not for a third, which would end at 86.
      EXPECT_LE(layout->dataOffset + 2 * layout->sampleCount, static_cast<std::int64_t>(cut));
    }
  }
}

}  // namespace
