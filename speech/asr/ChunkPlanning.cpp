// Long-audio window planning: layout, regular and silence-aligned starts, pause cuts, warm-up need,
// speech end and the window plan.
#include <algorithm>
#include <array>
#include <functional>
#include <cmath>

#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/foundation/ThreadPool.hpp"

namespace vocastrand::asr {

namespace {

// Works out which samples and encoder frames of a long recording each decode run covers, reading
// only sample energies. The manager overload of planWindows drives it: chunkLayout fixes length
// and stride, a start list comes from the regular grid or from the pause search, speechEndSamples
// finds where sound stops, and the other overload turns these into windows. Starts are chosen one
// after another, since the reach of a window depends on the start before it. The methods are const
// and share only the source, its length and the constructor's settings, so the same input gives
// the same plan.
constexpr std::int64_t frame = ChunkProcessor::frameSamples;
// The model capacity less one 160-sample mel hop: a window and its context always fit one run.
constexpr std::int64_t windowCapacity = ChunkProcessor::maxModelSamples - ASRConstants::melHopSize;
constexpr std::int64_t energyBlockFrames = 32;     // frames read at a time (160 kB)
constexpr std::int64_t energyBlocksPerTask = 32;  // at least this many blocks per pool task
constexpr std::int64_t pauseSearchSamples = 80000;       // the last 5 s of a window's reach
constexpr std::int64_t minimumSeamOverlap = 6 * frame;   // 0.48 s kept between windows
constexpr std::int64_t wideSearchFrames = 50;
constexpr std::int64_t narrowSearchFrames = 6;
constexpr std::int64_t warmupProbeSamples = 320;         // 20 ms
constexpr std::int64_t warmupSilenceSamples = 3200;      // 0.2 s
constexpr float warmupSpeechRms = 0.003F;
constexpr float speechEndRms = 0.0005F;

// Rounds toward zero to a multiple of 1,280: 3,000 samples become 2,560, and anything shorter than
// a frame becomes 0.
std::int64_t wholeFrames(std::int64_t samples) { return samples / frame * frame; }

// Copies the samples [offset, offset + count) of `source` (offset >= 0) into `destination`, with
// zeros where the recording ends before them.
void copySamplesOrZeros(const AudioSampleSource& source, float* destination, std::int64_t offset, std::int64_t count) {
  // A negative count from the source is taken as nothing copied, so the fill below then zeroes the
  // whole destination.
  const std::int64_t copied = std::max<std::int64_t>(source.copySamples(destination, offset, count), 0);
  std::fill(destination + copied, destination + count, 0.0F);
}

// The sums of squares of `count` samples from each of four spans, side by side: each span is
// summed in its own sample order (the same sum as alone), without each addition waiting for the
// one before.
std::array<float, 4> sumsOfSquaresSideBySide(const std::array<const float*, 4>& spans, std::int64_t count) {
  const float* a = spans[0];
  const float* b = spans[1];
  const float* c = spans[2];
  const float* d = spans[3];
  float sa = 0, sb = 0, sc = 0, sd = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    sa += a[i] * a[i];
    sb += b[i] * b[i];
    sc += c[i] * c[i];
    sd += d[i] * d[i];
  }
  return {sa, sb, sc, sd};
}

// The lowest of the eligible boundaries' energies (the first wins ties) and their median.
struct BoundarySearch {
  // Stays absent when no boundary was eligible; the two energies below mean nothing in that case.
  std::optional<std::int64_t> best;
  float bestEnergy = 0;
  float median = 0;
};

}  // namespace

// The source must not be null, as its length is read here. That read goes through sampleSource_,
// so the member has to stay declared before totalSamples_: members are initialized in declaration
// order, and the parameter has already been moved from.
ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, double overlapSeconds,
                               std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)),
      totalSamples_(sampleSource_->sampleCount()),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {}

// Samples the source does not deliver keep the zeros they were created with, so the result has the
// requested length even past the recording's end.
std::vector<float> ChunkProcessor::read(std::int64_t offset, std::int64_t count) const {
  std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0F);
  sampleSource_->copySamples(samples.data(), offset, count);
  return samples;
}

float ChunkProcessor::meanSquare(std::int64_t a, std::int64_t b) const {
  if (b <= a) return 0;
  float sum = 0;
  // copySamplesOrZeros needs an offset of at least 0, so a range that begins before the recording
  // goes through read() instead.
  if (a < 0) {
    for (const float sample : read(a, b - a)) sum += sample * sample;
    return sum / static_cast<float>(b - a);
  }
  // Read piece by piece into a buffer on the stack: planning asks for tens of thousands of short
  // spans, and a heap block for each cost more than the sum. The sum runs in sample order as one.
  constexpr std::int64_t piece = 4096;
  std::array<float, piece> buffer;
  for (std::int64_t offset = a; offset < b; offset += piece) {
    const std::int64_t count = std::min(piece, b - offset);
    copySamplesOrZeros(*sampleSource_, buffer.data(), offset, count);
    for (std::int64_t i = 0; i < count; ++i) sum += buffer[static_cast<std::size_t>(i)] * buffer[static_cast<std::size_t>(i)];
  }
  // The divisor is the requested length, not the samples found, so a range that runs past the end
  // is diluted by its zeros.
  return sum / static_cast<float>(b - a);
}

ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const {
  const std::int64_t context = melChunkContext ? melContextSamples_ : 0;
  ChunkLayout layout;
  // Without context, 239,840 samples hold 187 whole frames, or 239,360; with 1,280 samples of
  // context, 238,560 hold 186, or 238,080. The inner maximum keeps one frame when the context
  // would use up the capacity.
  layout.chunkSamples = wholeFrames(std::max(windowCapacity - context, frame));
  layout.strideSamples = strideSamples(layout.chunkSamples);
  layout.melContextSamples = context;
  // Mel context and a warm-up prefix exclude each other: the prefix is non-zero only with context
  // off and a known v3-family version.
  layout.warmupPrefixSamples =
      !melChunkContext && modelVersion && isV3Family(*modelVersion) ? noMelWarmupPrefixFrames_ * frame : 0;
  return layout;
}

std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const {
  const auto overlap = static_cast<std::int64_t>(overlapSeconds_ * 16000.0);
  // The overlap is cut to whole frames before it is subtracted. With 2 s and a chunk of 239,360,
  // that is 32,000 samples, exactly 25 frames, which leaves a stride of 207,360 or 162 frames.
  const std::int64_t used = wholeFrames(std::min(chunkSamples / 2, overlap));
  return wholeFrames(std::max(chunkSamples - used, frame));
}

std::vector<ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
  std::vector<ChunkStartDecision> starts{{0, false, false}};
  // The test for a positive stride keeps the loop from running forever. A recording of 500,000
  // samples with stride 207,360 gets starts 0, 207,360 and 414,720.
  for (std::int64_t start = strideSamples; strideSamples > 0 && start < totalSamples_; start += strideSamples) {
    starts.push_back({start, false, false});
  }
  return starts;
}

std::vector<float> ChunkProcessor::frameEnergySums() const {
  const std::int64_t total = totalSamples_;
  if (total <= 0) return {};
  // Rounds up, so a trailing part of a frame gets an entry of its own.
  const std::int64_t frames = (total + frame - 1) / frame;
  std::vector<float> sums(static_cast<std::size_t>(frames), 0.0F);
  // The sums of blocks [from, to), read one block at a time.
  const auto sumBlocks = [&](std::int64_t from, std::int64_t to) {
    // The buffer belongs to the call, so tasks running at the same time share nothing but `sums`,
    // where they write separate entries.
    std::vector<float> block(static_cast<std::size_t>(energyBlockFrames * frame));
    for (std::int64_t first = from * energyBlockFrames; first < std::min(frames, to * energyBlockFrames);
         first += energyBlockFrames) {
      const std::int64_t offset = first * frame;
      const std::int64_t count = std::min(energyBlockFrames * frame, total - offset);
      copySamplesOrZeros(*sampleSource_, block.data(), offset, count);
      const float* samples = block.data();
      const std::int64_t whole = count / frame;
      // Four frames side by side: the same sums as one frame after the other.
      std::int64_t f = 0;
      for (; f + 4 <= whole; f += 4) {
        const float* a = samples + f * frame;
        const std::array<float, 4> four = sumsOfSquaresSideBySide({a, a + frame, a + 2 * frame, a + 3 * frame}, frame);
        std::copy(four.begin(), four.end(), sums.begin() + static_cast<std::ptrdiff_t>(first + f));
      }
      // Takes what the groups of four left: up to three whole frames and the short last one. For
      // six frames and 100 samples, frames 4 and 5 and the 100 samples are added here, onto
      // entries that are still zero.
      for (std::int64_t i = f * frame; i < count; ++i) {
        sums[static_cast<std::size_t>(first + i / frame)] += samples[i] * samples[i];
      }
    }
  };
  // A long recording is shared out among the package's pool in runs of whole blocks (each frame's
  // sum is its own, so the split changes no value); a short one is summed here.
  const std::int64_t blocks = (frames + energyBlockFrames - 1) / energyBlockFrames;
  ThreadPool& pool = ThreadPool::shared();
  // Two parts need at least 64 blocks; below that the calling thread does the work. The bounds
  // part * blocks / parts leave no gap and no overlap: 65 blocks in two parts become [0, 32) and
  // [32, 65).
  const std::int64_t parts = std::min(blocks / energyBlocksPerTask, static_cast<std::int64_t>(4 * pool.threadCount()));
  if (parts <= 1) {
    sumBlocks(0, blocks);
    return sums;
  }
  std::vector<std::function<void(std::stop_token)>> tasks;
  for (std::int64_t part = 0; part < parts; ++part) {
    // The tasks refer to sumBlocks and, through it, to the locals of this call, so none may still
    // be running when the function returns.
    tasks.emplace_back([&sumBlocks, from = part * blocks / parts, to = (part + 1) * blocks / parts](std::stop_token) {
      sumBlocks(from, to);
    });
  }
  pool.runAll(std::move(tasks));
  return sums;
}

std::optional<std::int64_t> ChunkProcessor::latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                                           const std::vector<float>& energies) const {
  const std::int64_t p = previousStart;
  // A boundary must have a whole frame after it, inside both the window and the recording. From
  // start 0 with a chunk of 239,360 in a long recording, the last one is at 238,080 and the search
  // begins at 159,360, so boundaries 125 to 186 are searched.
  const std::int64_t hi = std::min(totalSamples_, p + chunkSamples) - frame;
  const std::int64_t searchStart = std::max(p + chunkSamples - pauseSearchSamples, p + frame);
  // Also taken when the recording ends before the search region, so a final window that already
  // reaches the end is not cut near its tail.
  if (searchStart >= hi) return std::nullopt;
  struct Candidate {
    std::int64_t position;
    float energy;
  };
  std::vector<Candidate> searched;
  float maxEnergy = 0;
  bool any = false;
  const auto count = static_cast<std::int64_t>(energies.size());
  // Boundaries ahead of searchStart are measured too, though they cannot be chosen: they make
  // maxEnergy the loudest point of the whole window, not just of its last 5 s.
  for (std::int64_t k = (p + frame) / frame; k * frame <= hi && k < count; ++k) {
    const float energy = (energies[static_cast<std::size_t>(k - 1)] + energies[static_cast<std::size_t>(k)]) /
                         static_cast<float>(2 * frame);
    maxEnergy = any ? std::max(maxEnergy, energy) : energy;
    any = true;
    if (k * frame >= searchStart) searched.push_back({k * frame, energy});
  }
  if (!any || maxEnergy <= 0 || searched.size() < 3) return std::nullopt;
  // Quiet means below 18% of the loudest RMS, but the limit does not fall under 0.004. A loudest
  // RMS of 0.1 gives 0.018, and one of 0.01 would give 0.0018 and is raised to 0.004. The level is
  // squared because the energies are mean squares.
  const float level = std::max(std::sqrt(maxEnergy) * 0.18F, 0.004F);
  const float threshold = level * level;
  // Walks back from the end, so the first run that is long enough is the latest. Here i is the
  // last boundary of a quiet run and j its first; a run over entries 10 to 13 gives entry 11.
  for (auto i = static_cast<std::int64_t>(searched.size()) - 1; i >= 0;) {
    if (searched[static_cast<std::size_t>(i)].energy > threshold) {
      --i;
      continue;
    }
    std::int64_t j = i;
    while (j > 0 && searched[static_cast<std::size_t>(j - 1)].energy <= threshold) --j;
    if (i - j + 1 >= 3) return searched[static_cast<std::size_t>((i + j) / 2)].position;
    // The run was too short, so the walk resumes before it.
    i = j - 1;
  }
  return std::nullopt;
}

// Probes 320 samples at a time, so ten quiet probes in a row are needed for false. The first loud
// one answers true at once.
bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const {
  std::int64_t offset = 0;
  for (;;) {
    const std::int64_t position = at + offset;
    // The recording ended before 0.2 s of silence was seen, which counts as no silence.
    if (position >= totalSamples_) return true;
    const std::int64_t n = std::min(warmupProbeSamples, totalSamples_ - position);
    if (std::sqrt(meanSquare(position, position + n)) >= warmupSpeechRms) return true;
    offset += n;
    if (offset >= warmupSilenceSamples) return false;
  }
}

// Both ends are clamped to the recording, so near an edge the mean is taken over the shorter span
// and is not diluted by zeros.
float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
  return meanSquare(std::max<std::int64_t>(centeredAt - halfWindowSamples, 0),
                    std::min(centeredAt + halfWindowSamples, totalSamples_));
}

std::vector<ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                          std::int64_t strideSamples,
                                                                          bool canUseWarmupPrefix,
                                                                          bool preferLatePause) const {
  const std::int64_t total = totalSamples_;
  std::vector<ChunkStartDecision> decisions{{0, false, false}};
  // Summed once for the whole recording, since latestPauseCut reads the same sums again for each
  // new start.
  const std::vector<float> energies = preferLatePause ? frameEnergySums() : std::vector<float>{};
  if (strideSamples >= total) return decisions;
  const std::int64_t lastFrame = (total - 1) / frame;
  std::int64_t previous = 0;
  std::int64_t target = strideSamples;
  while (target < total) {
    if (preferLatePause) {
      if (const auto cut = latestPauseCut(previous, chunkSamples, energies)) {
        decisions.push_back({*cut, false, true});
        previous = *cut;
        // A late cut moves the grid: the next target is counted from the cut, whereas the search
        // below leaves the grid where it was.
        target = *cut + strideSamples;
        continue;
      }
    }
    const std::int64_t latest = previous + chunkSamples - minimumSeamOverlap;
    const std::int64_t earliest = previous + frame;
    const std::int64_t u = target / frame;
    // The target rounded down to a frame, held between one frame after the previous start and six
    // frames before that window's end. After start 0 with chunk 239,360 and target 207,360, latest
    // is 231,680 and the fallback is frame 162.
    const std::int64_t fallback = std::min(latest, std::max(earliest, u * frame));
    // The quietest eligible boundary within `reach` frames of the target, and the median energy.
    // The mean squares of the frame pair around every boundary the wide search may take (the
    // narrow one takes some of the same), from one read of their audio.
    const std::int64_t firstBoundary = std::max({u - wideSearchFrames, std::int64_t{1}, previous / frame + 1});
    const std::int64_t lastBoundary = std::min({u + wideSearchFrames, lastFrame, latest / frame});
    const std::vector<float> boundaryEnergies = boundaryMeanSquares(firstBoundary, lastBoundary);
    const auto search = [&](std::int64_t reach) {
      BoundarySearch found;
      std::vector<float> seen;
      for (std::int64_t n = std::max<std::int64_t>(u - reach, 1); n <= std::min(u + reach, lastFrame); ++n) {
        const std::int64_t m = n * frame;
        if (m <= previous || m > latest) continue;
        const float energy = boundaryEnergies[static_cast<std::size_t>(n - firstBoundary)];
        if (!found.best || energy < found.bestEnergy) {
          found.best = m;
          found.bestEnergy = energy;
        }
        seen.push_back(energy);
      }
      if (!seen.empty()) {
        std::sort(seen.begin(), seen.end());
        // For an even count this is the upper of the two middle values: of four energies, the
        // third smallest.
        found.median = seen[seen.size() / 2];
      }
      return found;
    };
    const auto quietEnough = [](const BoundarySearch& found, float ratio) {
      if (!found.best) return false;
      // With a median of 0 a ratio says nothing, so the best boundary must itself be entirely
      // silent. Otherwise a median of 0.0004 and a ratio of 0.05 ask for at most 0.00002.
      return found.median > 0 ? found.bestEnergy <= ratio * found.median : found.bestEnergy <= 0;
    };

    std::int64_t start = fallback;
    bool warmup = false;
    bool pauseCut = false;
    const BoundarySearch wide = search(wideSearchFrames);
    if (quietEnough(wide, 0.05F)) {
      start = *wide.best;
      pauseCut = true;
      warmup = canUseWarmupPrefix && shouldUseWarmupPrefix(start);
      // Goes back to the grid when the pause lies before it and wants a warm-up, while both the
      // fallback and the seam at the end of a window begun at the pause are louder than 0.8 of the
      // median. The flags are cleared with it, because the start is then no longer at the pause.
      if (canUseWarmupPrefix && wide.median > 0 && warmup && start < fallback) {
        const std::int64_t windowEnd = start + chunkSamples - minimumSeamOverlap;
        if (windowEnd < total) {
          const float a = boundaryEnergyScore(fallback, frame);
          const float b = boundaryEnergyScore(windowEnd, frame);
          if (a > 0.8F * wide.median && b > 0.8F * wide.median) {
            start = fallback;
            warmup = false;
            pauseCut = false;
          }
        }
      }
    } else {
      // Without a clear pause, a milder dip within six frames is enough, but it is not marked as a
      // pause cut, so planWindows keeps the overlap there.
      const BoundarySearch narrow = search(narrowSearchFrames);
      start = quietEnough(narrow, 0.35F) ? *narrow.best : fallback;
    }
    // With a chunk of six frames or fewer, latest is not after the previous start and the fallback
    // can fall on or before it. Stepping by the stride keeps the starts increasing.
    if (start <= previous) {
      start = std::min(total, previous + strideSamples);
      pauseCut = false;
    }
    decisions.push_back({start, warmup, pauseCut});
    previous = start;
    // Advances the grid, not the chosen start, so shifts do not add up: after a start moved from
    // 207,360 to 200,960 the next target is still 414,720.
    target += strideSamples;
  }
  return decisions;
}

std::vector<float> ChunkProcessor::boundaryMeanSquares(std::int64_t first, std::int64_t last) const {
  if (last < first) return {};
  const std::int64_t total = totalSamples_;
  // Covers one frame before the first boundary to one after the last, clipped to the recording;
  // begin and end below are offsets into this read.
  const std::int64_t from = std::max<std::int64_t>(first * frame - frame, 0);
  const std::int64_t to = std::min(last * frame + frame, total);
  const std::vector<float> samples = read(from, to - from);
  std::vector<float> energies(static_cast<std::size_t>(last - first + 1), 0.0F);
  // The span of boundary n within the read: [begin, end).
  const auto begin = [&](std::int64_t n) { return std::max<std::int64_t>(n * frame - frame, 0) - from; };
  const auto end = [&](std::int64_t n) { return std::min(n * frame + frame, total) - from; };
  const float* x = samples.data();
  // Four boundaries side by side, each summed in its own sample order (as meanSquare sums one).
  std::int64_t n = first;
  for (; n + 3 <= last; n += 4) {
    const std::int64_t b0 = begin(n), b1 = begin(n + 1), b2 = begin(n + 2), b3 = begin(n + 3);
    // The spans differ only where the recording clips them. With 13,300 samples, boundary 10 has
    // 1,780 samples and boundaries 7 to 9 have 2,560, so 1,780 are summed side by side and the
    // other 780 in the loop below.
    const std::int64_t common = std::min({end(n) - b0, end(n + 1) - b1, end(n + 2) - b2, end(n + 3) - b3});
    std::array<float, 4> sums = sumsOfSquaresSideBySide({x + b0, x + b1, x + b2, x + b3}, common);
    for (std::int64_t k = 0; k < 4; ++k) {
      float& sum = sums[static_cast<std::size_t>(k)];
      for (std::int64_t i = begin(n + k) + common; i < end(n + k); ++i) sum += x[i] * x[i];
      energies[static_cast<std::size_t>(n + k - first)] = sum / static_cast<float>(end(n + k) - begin(n + k));
    }
  }
  for (; n <= last; ++n) {
    float sum = 0;
    for (std::int64_t i = begin(n); i < end(n); ++i) sum += x[i] * x[i];
    energies[static_cast<std::size_t>(n - first)] = sum / static_cast<float>(end(n) - begin(n));
  }
  return energies;
}

std::int64_t ChunkProcessor::speechEndSamples() const {
  const std::int64_t total = totalSamples_;
  // Blocks are counted back from the end, so the result need not lie on a frame boundary: 100,000
  // samples with two quiet blocks at the end give 97,440.
  for (std::int64_t r = total; r >= 1; r -= frame) {
    if (std::sqrt(meanSquare(std::max<std::int64_t>(r - frame, 0), r)) >= speechEndRms) return r;
    // The block just tested reached the beginning, so the whole recording is quiet.
    if (r <= frame) return total;
  }
  return total;
}

WindowPlan ChunkProcessor::planWindows(const std::vector<ChunkStartDecision>& decisions, const ChunkLayout& layout,
                                       std::int64_t speechEnd, bool speechEndTrimming, bool pauseCutTrimming) const {
  const std::int64_t total = totalSamples_;
  const std::int64_t chunk = layout.chunkSamples;
  WindowPlan plan;
  if (decisions.empty() && total <= 0) return plan;
  std::int64_t start = decisions.empty() ? 0 : decisions[0].start;
  bool warmupFlag = decisions.empty() ? false : decisions[0].useWarmupPrefix;
  if (start >= total) return plan;
  for (std::int64_t i = 0;; ++i) {
    // The first window has nothing before it to warm up on, and a later one cannot reach back past
    // sample 0.
    std::int64_t warm = warmupFlag && i > 0 ? std::min(start, layout.warmupPrefixSamples) : 0;
    if (speechEndTrimming && start + std::max(chunk - warm, frame) >= total && start >= 1) {
      const std::int64_t remaining = std::min(total, speechEnd) - start;
      if (remaining >= 1) {
        // A final window shorter than the chunk is filled up with earlier audio as warm-up. With
        // chunk 239,360, start 414,720 and sound up to the end at 500,000, 85,280 samples remain,
        // the spare 154,080 is cut to 120 frames, and warm becomes 153,600.
        const std::int64_t spare = wholeFrames(chunk - remaining);
        if (spare >= 1) warm = std::max(warm, std::min(spare, wholeFrames(start)));
      }
    }
    // Warm-up is paid for out of the window's own length, so that both together stay within the
    // chunk.
    const std::int64_t length = std::max(chunk - warm, frame);
    const std::int64_t nominalEnd = start + length;
    const std::int64_t chunkEnd = std::min(nominalEnd, total);
    if (start >= chunkEnd) break;
    const bool isLast = nominalEnd >= total;
    std::int64_t audioEnd = speechEndTrimming && isLast ? std::min(speechEnd, chunkEnd) : chunkEnd;
    const auto next = static_cast<std::size_t>(i + 1);
    if (pauseCutTrimming && !isLast && next < decisions.size() && decisions[next].pauseCut) {
      // The next window starts in a pause, so this one stops reading there and the two do not
      // overlap.
      audioEnd = std::min(decisions[next].start, audioEnd);
    }
    // Reached when the window starts at or after the speech end: it is dropped and planning stops.
    if (start >= audioEnd) break;
    const std::int64_t context = i > 0 && warm == 0 ? layout.melContextSamples : 0;
    plan.windows.push_back({i, start, warm, context, chunkEnd, audioEnd, isLast});
    if (isLast) break;
    if (next < decisions.size()) {
      start = decisions[next].start;
      warmupFlag = decisions[next].useWarmupPrefix;
    } else {
      // The decisions ran out before the recording did, so further windows follow at the plain
      // stride.
      start += layout.strideSamples;
      warmupFlag = false;
    }
    if (start >= total) break;
  }
  for (const PlannedWindow& window : plan.windows) {
    // Warm-up frames count as decoded, but mel context alone does not move the decode start. A
    // window from 207,360 to 446,720 without warm-up gets frames 162 to 349.
    const std::int64_t decodeStart =
        window.warmupSamples >= 1 ? window.start - std::max(window.warmupSamples, window.contextSamples) : window.start;
    plan.frames.push_back({decodeStart / frame, window.audioEnd / frame});
  }
  return plan;
}

WindowPlan ChunkProcessor::planWindows(AsrManager& manager) const {
  const bool melContext = manager.melChunkContext();
  const std::optional<AsrModelVersion> version = manager.version();
  const bool v3Family = version && isV3Family(*version);
  const bool hasLadder = !manager.encoderLadderSeconds().empty();
  const ChunkLayout layout = chunkLayout(melContext, version);
  // The ladder flag goes to both the search and the trimming below, so late pause cuts are made
  // only when windows are also trimmed at them. Regular starts carry no pause cut, so the trimming
  // does not touch them.
  const std::vector<ChunkStartDecision> starts =
      !melContext && v3Family ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                          layout.warmupPrefixSamples > 0, hasLadder)
                              : regularChunkStarts(layout.strideSamples);
  const bool speechEndTrimming = v3Family || version == AsrModelVersion::tdtJa;
  const std::int64_t speechEnd = speechEndTrimming ? speechEndSamples() : totalSamples_;
  return planWindows(starts, layout, speechEnd, speechEndTrimming, hasLadder);
}

int ChunkProcessor::intraOpThreadsForWorkers(std::int64_t workers, unsigned cores) {
  // Rounds down: 10 cores for 4 workers give 2 threads each, and 2 cores for 4 workers give 1. A
  // worker count below 1 is treated as 1.
  const std::int64_t share = static_cast<std::int64_t>(cores) / std::max<std::int64_t>(workers, 1);
  return static_cast<int>(std::max<std::int64_t>(share, 1));
}

}  // namespace vocastrand::asr
