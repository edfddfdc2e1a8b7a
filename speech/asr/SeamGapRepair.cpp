// Seam-gap repair: the recording's speech threshold, the holes of the merged stream that hold
// speech, their decode on the worker pool, and the splice of what they yield.
#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/foundation/WorkerDispatch.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr {

namespace {

constexpr std::int64_t frame = ChunkProcessor::frameSamples;
constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
// The limit holds for a whole repair, since the count runs on from pass to pass.
constexpr std::int64_t maxProbes = 32;
// Tokens put into a hole can leave smaller holes with new starts beside them, which a further pass
// may probe.
constexpr int maxPasses = 3;
constexpr double minimumSpeechSeconds = 0.5;
constexpr std::int64_t neighborRepeatFrames = 6;

// A whole number of frames or samples from a finite value, or processingFailed.
std::int64_t wholeCount(double value, const char* what) {
  // The largest int64 rounds up to 2^63 as a double, which does not fit, so equality is refused as
  // well; the cast below then drops the fraction.
  if (!std::isfinite(value) || value >= static_cast<double>(std::numeric_limits<std::int64_t>::max()) ||
      value <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    throw ASRError::processingFailed(std::string("Seam-gap repair needs a finite ") + what + ", not " + numberText(value));
  }
  return static_cast<std::int64_t>(value);
}

const std::string* pieceOf(const TokenVocabulary& vocabulary, std::int64_t id) {
  const auto found = vocabulary.find(static_cast<int>(id));
  return found != vocabulary.end() ? &found->second : nullptr;
}

bool isPunctuationToken(const TokenVocabulary& vocabulary, std::int64_t id) {
  const std::string* piece = pieceOf(vocabulary, id);
  return piece && ChunkProcessor::isPunctuationOrSymbolPiece(*piece);
}

// The token repeats `neighbor`: the same id, or the same piece ignoring case, close in time.
bool repeats(const TokenTuple& token, const TokenTuple& neighbor, const TokenVocabulary& vocabulary) {
  bool same = token.token == neighbor.token;
  if (!same) {
    const std::string* a = pieceOf(vocabulary, token.token);
    const std::string* b = pieceOf(vocabulary, neighbor.token);
    same = a && b && text::lowercased(*a) == text::lowercased(*b);
  }
  return same && std::llabs(token.timestamp - neighbor.timestamp) <= neighborRepeatFrames;
}

struct ProbeResult {
  std::size_t probe = 0;
  TokenStream tokens;
};

// Where a placement's audio lies, read just before its probe is handed out.
struct PlacementSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool isLastChunk = false;
};

}  // namespace

float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
  // Whole frames only: a short last frame has no level of its own here.
  const std::vector<float> sums = frameEnergySums();
  const auto frames = static_cast<std::size_t>(totalSamples_ / frame);
  std::vector<float> levels;
  levels.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    // Frames of pure digital silence are left out, or long muted stretches would pull the chosen
    // level down.
    if (sums[f] > 0) levels.push_back(std::sqrt(sums[f] / static_cast<float>(frame)));
  }
  if (levels.empty()) return 0.008F;
  std::sort(levels.begin(), levels.end());
  const auto count = static_cast<std::int64_t>(levels.size());
  const std::int64_t position = std::min(count - 1, static_cast<std::int64_t>(static_cast<double>(count) * 0.75));
  return std::min(std::max(levels[static_cast<std::size_t>(position)] * 0.3F, 0.0005F), 0.008F);
}

// Adds up the frames louder than the threshold anywhere in the range; they need not adjoin, and a
// remainder shorter than a frame is not measured.
double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
  std::int64_t frames = 0;
  for (std::int64_t s = from; s + frame <= to; s += frame) {
    if (std::sqrt(meanSquare(s, s + frame)) > threshold) ++frames;
  }
  return static_cast<double>(frames) * frameSeconds;
}

// Decodes the probe's placements in order and returns the tokens of the first one that has some
// left after trimming; later placements are then not decoded. The result is empty when none yields
// anything.
TokenStream ChunkProcessor::recoverSeamGap(const SeamGapProbe& probe, AsrManager& worker, std::int64_t decoderLayers,
                                           std::int64_t maxModelSamples,
                                           const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                                           const TokenVocabulary& vocabulary, std::optional<Language> language,
                                           std::stop_token stop) {
  const auto inSet = [&](std::int64_t id) { return spliceSafeTokenIds->find(id) != spliceSafeTokenIds->end(); };
  for (const SeamGapProbe::Placement& placement : probe.placements) {
    // A fresh state per placement keeps one attempt's decoder context out of the next.
    TdtDecoderState state(decoderLayers);
    if (placement.audio.empty()) continue;
    const auto n = static_cast<std::int64_t>(placement.audio.size());
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(std::max(n, maxModelSamples)));
    samples = placement.audio;
    if (n < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0F);
    AsrManager::WindowInference request;
    request.originalLength = n;
    request.actualAudioFrames = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / static_cast<double>(frame)));
    request.isLastChunk = placement.isLastChunk;
    request.globalFrameOffset = placement.start / frame;
    request.language = language;
    const AsrManager::WindowDecode decoded = worker.executeMLInferenceWithTimings(samples, request, state, stop);
    const std::optional<TokenStream> decodedTokens = alignedTokens(decoded.hypothesis, decoded.encoderSequenceLength);
    if (!decodedTokens) continue;  // misaligned lists: this placement yields nothing
    TokenStream tokens;
    for (const TokenTuple& token : *decodedTokens) {
      // Both edges are left out: for a hole from frame 100 to 140, tokens at 101 to 138 stay.
      if (token.timestamp > probe.gapStartFrame && token.timestamp < probe.gapEndFrame - 1) tokens.push_back(token);
    }
    std::size_t front = 0;
    if (spliceSafeTokenIds) {
      while (front < tokens.size() && !inSet(tokens[front].token)) ++front;
    }
    while (front < tokens.size() && repeats(tokens[front], probe.leadNeighbor, vocabulary)) ++front;
    std::size_t back = tokens.size();
    while (back > front && repeats(tokens[back - 1], probe.tailNeighbor, vocabulary)) --back;
    // Dropping a repeat can leave an unsuitable token or punctuation at the front, so the start is
    // checked once more, this time up to back.
    if (spliceSafeTokenIds) {
      while (front < back &&
             (!inSet(tokens[front].token) || isPunctuationToken(vocabulary, tokens[front].token))) {
        ++front;
      }
    }
    if (front < back) return TokenStream(tokens.begin() + static_cast<std::ptrdiff_t>(front),
                                         tokens.begin() + static_cast<std::ptrdiff_t>(back));
  }
  return {};
}

// Works in passes: list the holes that hold enough speech, decode them on the pool, merge the
// finds, then look again at the merged stream. It stops when no new hole is found, when nothing is
// recovered, or after maxPasses.
TokenStream ChunkProcessor::repairSeamGaps(const TokenStream& stream, const WorkerPool& pool,
                                           std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                           const std::vector<double>& ladderSeconds, double minGapSeconds,
                                           float speechRmsThreshold,
                                           const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                                           const TokenVocabulary& vocabulary, std::optional<Language> language,
                                           std::stop_token stop) const {
  // The quotient is cut to whole frames and raised to at least 2.
  const std::int64_t minGapFrames = std::max<std::int64_t>(2, wholeCount(minGapSeconds / frameSeconds, "minimum gap"));
  std::int64_t base = maxModelSamples;
  if (!ladderSeconds.empty()) {
    base = std::min(maxModelSamples, wholeCount(ladderSeconds.front() * 16000.0, "encoder window length"));
  }
  // One hop is set aside and the rest rounded down to whole frames, with one frame as the least.
  const std::int64_t window = std::max(frame, (base - ASRConstants::melHopSize) / frame * frame);
  const std::int64_t total = totalSamples_;

  // Hole starts are remembered across passes, so a hole that gave nothing is not decoded again.
  std::set<std::int64_t> seenGapStarts;
  std::int64_t probeCount = 0;
  TokenStream current = stream;
  for (int pass = 0; pass < maxPasses; ++pass) {
    std::vector<SeamGapProbe> probes;
    std::vector<std::vector<PlacementSpan>> spans;
    const auto n = static_cast<std::int64_t>(current.size());
    for (std::int64_t i = 0; i + 1 < n && probeCount < maxProbes; ++i) {
      const TokenTuple& before = current[static_cast<std::size_t>(i)];
      const TokenTuple& after = current[static_cast<std::size_t>(i + 1)];
      // A token with no duration still takes up one frame.
      const std::int64_t previousEnd = before.timestamp + std::max<std::int64_t>(1, before.duration);
      const std::int64_t nextStart = after.timestamp;
      if (nextStart - previousEnd < minGapFrames) continue;
      if (seenGapStarts.count(previousEnd) != 0) continue;
      const std::int64_t a = previousEnd * frame;
      const std::int64_t b = std::min(total, nextStart * frame);
      // Clipping to the recording can leave nothing, as when the earlier token ends at or past the
      // last sample.
      if (!(a < b)) continue;
      if (speechLikeSeconds(a, b, speechRmsThreshold) < minimumSpeechSeconds) continue;
      seenGapStarts.insert(previousEnd);

      SeamGapProbe probe;
      probe.gapStartFrame = previousEnd;
      probe.gapEndFrame = nextStart;
      std::vector<PlacementSpan> placements;
      // One window begins at the hole and the other is centred on it: in a long recording, a hole
      // of frames 100 to 140 and a window of 180 frames give starts at 100 and 30. Both are moved
      // to fit inside the recording and down to a frame boundary.
      for (const std::int64_t candidate : {a, (a + b) / 2 - window / 2}) {
        const std::int64_t start = std::max<std::int64_t>(0, std::min(candidate, total - window)) / frame * frame;
        const std::int64_t end = std::min(total, start + window);
        if (end > start) placements.push_back({start, end, start + window >= total});
      }
      // Punctuation is passed over so that the repeat test compares against words; at the stream's
      // ends whatever token is there serves.
      std::int64_t lead = i;
      while (lead > 0 && isPunctuationToken(vocabulary, current[static_cast<std::size_t>(lead)].token)) --lead;
      std::int64_t tail = i + 1;
      while (tail + 1 < n && isPunctuationToken(vocabulary, current[static_cast<std::size_t>(tail)].token)) ++tail;
      probe.leadNeighbor = current[static_cast<std::size_t>(lead)];
      probe.tailNeighbor = current[static_cast<std::size_t>(tail)];
      probes.push_back(std::move(probe));
      spans.push_back(std::move(placements));
      ++probeCount;
    }
    if (probes.empty()) return current;

    // The bounds are copied because the probes are moved away before the log lines below need
    // them.
    std::vector<std::pair<std::int64_t, std::int64_t>> holes;  // (gapStartFrame, gapEndFrame)
    for (const SeamGapProbe& probe : probes) holes.emplace_back(probe.gapStartFrame, probe.gapEndFrame);
    std::vector<TokenStream> recovered(probes.size());
    WorkerDispatch<ProbeResult> dispatch(
        pool.size(), [&](ProbeResult&& result, std::size_t) { recovered[result.probe] = std::move(result.tokens); },
        stop);
    for (std::size_t p = 0; p < probes.size(); ++p) {
      dispatch.awaitFreeWorker();
      platform::throwIfCancelled(stop.stop_requested());
      // The excerpts are read now, so that only the probes being decoded hold audio.
      SeamGapProbe probe = std::move(probes[p]);
      for (const PlacementSpan& span : spans[p]) {
        probe.placements.push_back({span.start, read(span.start, span.end - span.start), span.isLastChunk});
      }
      // p and the probe are held by the task itself, as both change or end with the loop step;
      // everything else is by reference and must outlive the task.
      dispatch.start([&, p, probe = std::move(probe)](std::size_t worker, std::stop_token token) {
        return ProbeResult{p, recoverSeamGap(probe, pool[worker], decoderLayers, maxModelSamples, spliceSafeTokenIds,
                                             vocabulary, language, token)};
      });
    }
    // All results must be in before recovered is read, and the tasks refer to locals of this pass.
    dispatch.drain();

    TokenStream splice;
    for (std::size_t p = 0; p < recovered.size(); ++p) {
      if (recovered[p].empty()) continue;
      logger_.info("Seam-gap repair: recovered " + std::to_string(recovered[p].size()) + " tokens in " +
                   fixedDecimals(static_cast<double>(holes[p].first) * frameSeconds, 2) + "s\u2013" +
                   fixedDecimals(static_cast<double>(holes[p].second) * frameSeconds, 2) + "s gap");
      splice.insert(splice.end(), recovered[p].begin(), recovered[p].end());
    }
    // The stream is unchanged, so another pass would meet the same holes.
    if (splice.empty()) return current;
    current.insert(current.end(), splice.begin(), splice.end());
    // Stability keeps tokens already in the stream ahead of spliced ones with the same timestamp.
    std::stable_sort(current.begin(), current.end(),
                     [](const TokenTuple& x, const TokenTuple& y) { return x.timestamp < y.timestamp; });
  }
  return current;
}

}  // namespace vocastrand::asr
