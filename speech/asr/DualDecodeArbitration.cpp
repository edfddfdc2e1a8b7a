// Dual-decode arbitration: the window rule, one window's decode from a clean state, the probe of
// three plans on the first windows, the decision and the chosen plan's decode and merge.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/DomainError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/asr/ChunkResult.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::asr {

namespace {

constexpr std::int64_t frame = ChunkProcessor::frameSamples;

// Plan B has to beat A's mean confidence by more than this, so a tie or a hair's breadth leaves A
// chosen.
constexpr float confidenceMargin = 0.001F;
// The band for B's token count relative to A's, both ends included: against 100 tokens from A, B
// is considered with 60 to 90.
constexpr float warmupCountRatioMin = 0.6F;
constexpr float warmupCountRatioMax = 0.9F;
// C qualifies only when it yields clearly more tokens than A while still repeating most of them:
// against 100 from A, at least 115 in total and at least 75 of A's matched.
constexpr float regularCountRatioMin = 1.15F;
constexpr float regularAgreementMin = 0.75F;
// Allowed distance between the mean confidences of A and C in either direction, so a C that scores
// far above A is turned down as well.
constexpr float regularConfidenceTolerance = 0.03F;

// An empty count gives minus infinity instead of a division by zero. That value loses every "is
// greater" comparison with a real mean, so a plan that produced no tokens cannot win on
// confidence.
float meanConfidence(std::int64_t count, float sum) {
  return count >= 1 ? sum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
}

char letter(DualDecodePlan plan) {
  switch (plan) {
    case DualDecodePlan::A: return 'A';
    case DualDecodePlan::B: return 'B';
    case DualDecodePlan::C: return 'C';
  }
  // Reached only by a value outside the three enumerators; the switch has no default case.
  return 'A';
}

std::vector<int> idsOf(const TokenStream& tokens) {
  std::vector<int> ids;
  ids.reserve(tokens.size());
  for (const TokenTuple& token : tokens) ids.push_back(static_cast<int>(token.token));
  return ids;
}

// The sort is stable, so tokens that share a timestamp keep the order in which decoding or merging
// left them.
void sortByTimestamp(TokenStream& stream) {
  std::stable_sort(stream.begin(), stream.end(),
                   [](const TokenTuple& a, const TokenTuple& b) { return a.timestamp < b.timestamp; });
}

}  // namespace

// Whole encoder frames, rounded down. The range begins at decodeStart and therefore includes the
// warm-up audio ahead of the window's nominal start.
WindowFrames ArbitrationWindow::frames() const { return {decodeStart / frame, end / frame}; }

// Turns a planned start into the sample range to decode. The warm-up is taken out of the chunk's
// length, so a longer warm-up shortens the span after `start`. The caller must keep `warmup` at or
// below `start`, or decodeStart would be negative.
ArbitrationWindow ChunkProcessor::arbitrationWindow(std::int64_t start, std::int64_t warmup, std::int64_t chunkSamples,
                                                    std::int64_t speechEnd) const {
  const std::int64_t total = totalSamples_;
  const std::int64_t limit = std::min(total, speechEnd);
  ArbitrationWindow window;
  window.start = start;
  window.warmup = warmup;
  // At least one frame remains even if the warm-up uses up the whole chunk.
  window.span = std::max(chunkSamples - window.warmup, frame);
  // Set before the reach-back below shortens the span. In frames, with a chunk of 100, a total of
  // 230, speech ending at 210 and a start of 180, the span becomes 30 and 180 + 30 no longer
  // reaches the total, yet this flag stays true.
  window.runsFinalFlush = start + window.span >= total;
  // The final window reaches back, in whole frames and never before sample 0, so that it still
  // holds about a window's length.
  if (start + window.span >= total && start > 0 && limit - start > 0) {
    // In frames, with a chunk of 100 and a start of 180 where both audio and speech end at 230, 50
    // remain, so back is 50: the warm-up becomes 50 and decoding covers 130 to 230, a full chunk
    // again.
    const std::int64_t back = (chunkSamples - (limit - start)) / frame * frame;
    if (back > 0) {
      // Rounding `start` down to a whole frame caps the reach-back at the beginning of the audio,
      // and the outer max never shortens a warm-up the caller asked for.
      window.warmup = std::max(window.warmup, std::min(back, start / frame * frame));
      window.span = std::max(chunkSamples - window.warmup, frame);
    }
  }
  // A window that reaches the total stops at the end of speech, leaving out the audio after it.
  window.end = start + window.span < total ? start + window.span : limit;
  // The second test catches a start that lies at or beyond the end of speech though still inside
  // the audio.
  window.isEmpty = start >= total || start >= window.end;
  window.isLastChunk = start + window.span >= total;
  window.decodeStart = start - window.warmup;
  return window;
}

// An empty window returns no tokens without using the worker. For others, chunkEnd and audioEnd
// are the same sample, so the plan allows no audio beyond the window's end.
TokenStream ChunkProcessor::decodeOneChunk(const ArbitrationWindow& window, AsrManager& worker,
                                           std::int64_t decoderLayers, std::optional<Language> language,
                                           std::stop_token stop) const {
  if (window.isEmpty) return {};
  PlannedWindow planned;
  planned.start = window.start;
  planned.warmupSamples = window.warmup;
  planned.chunkEnd = window.end;
  planned.audioEnd = window.end;
  // Takes runsFinalFlush, not the window's own isLastChunk, because the latter can turn false once
  // the reach-back has shortened the span.
  planned.isLastChunk = window.runsFinalFlush;
  return decodeWindow(planned, windowAudio(planned), worker, decoderLayers, language, stop);
}

// Counts A's tokens that have a C token with the same id in the window of the same index, no more
// than toleranceFrames away. With a tolerance of 12, frames 100 and 112 agree and 100 and 113 do
// not. Each A token counts once at most, which keeps the agreement ratio at or below 1, but one C
// token may serve several A tokens.
std::int64_t ChunkProcessor::probeAgreement(const std::vector<TokenStream>& windowsA,
                                            const std::vector<TokenStream>& windowsC, std::int64_t toleranceFrames) {
  std::int64_t agreeing = 0;
  for (std::size_t j = 0; j < windowsA.size() && j < windowsC.size(); ++j) {
    for (const TokenTuple& a : windowsA[j]) {
      const bool found = std::any_of(windowsC[j].begin(), windowsC[j].end(), [&](const TokenTuple& c) {
        return c.token == a.token && std::abs(a.timestamp - c.timestamp) <= toleranceFrames;
      });
      if (found) ++agreeing;
    }
  }
  return agreeing;
}

DualDecodeDecision ChunkProcessor::decideDualDecode(const DualDecodeProbe& probe) {
  DualDecodeDecision decision;
  decision.meanConfidenceA = meanConfidence(probe.countA, probe.confidenceSumA);
  decision.meanConfidenceB = meanConfidence(probe.countB, probe.confidenceSumB);
  decision.meanConfidenceC = meanConfidence(probe.countC, probe.confidenceSumC);
  // Guards the three divisions; when A has no tokens the ratios keep their initial values.
  if (probe.countA >= 1) {
    const auto countA = static_cast<float>(probe.countA);
    decision.ratioB = static_cast<float>(probe.countB) / countA;
    decision.ratioC = static_cast<float>(probe.countC) / countA;
    decision.agreement = static_cast<float>(probe.agreeing) / countA;
  }
  const float confA = decision.meanConfidenceA;
  const float confC = decision.meanConfidenceC;
  if (probe.countA >= 1 && decision.ratioC >= regularCountRatioMin && decision.agreement >= regularAgreementMin &&
      confA - regularConfidenceTolerance <= confC && confC <= confA + regularConfidenceTolerance) {
    decision.choice = DualDecodePlan::C;
  } else if (decision.ratioB >= warmupCountRatioMin && decision.ratioB <= warmupCountRatioMax) {
    // With A at 0.900, a B mean of 0.902 wins, while 0.9005 falls inside the margin and A stays.
    decision.choice = confA + confidenceMargin < decision.meanConfidenceB ? DualDecodePlan::B : DualDecodePlan::A;
  } else {
    decision.choice = DualDecodePlan::A;
  }
  return decision;
}

// Counts come from the probe and means from the decision, so pass the same probe that produced
// this decision.
std::string DualDecodeDecision::probeLine(const DualDecodeProbe& probe) const {
  const auto plan = [](char name, std::int64_t count, float confidence) {
    return std::string(1, name) + "=(n=" + std::to_string(count) + ", conf=" + numberText(confidence) + ")";
  };
  return "[dual-decode probe] " + plan('A', probe.countA, meanConfidenceA) + " " +
         plan('B', probe.countB, meanConfidenceB) + " " + plan('C', probe.countC, meanConfidenceC) +
         " B/A=" + numberText(ratioB) + " C/A=" + numberText(ratioC) + " C-agree=" + numberText(agreement) + " -> " +
         letter(choice);
}

// Decodes window 0, tries the next few windows under all three plans, picks one plan from the
// totals, then decodes the rest of that plan and merges everything. Index i of `results` holds
// window i throughout, and both reporting and merging depend on that.
ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager, const WorkerPool& workers,
                                                           std::int64_t decoderLayers,
                                                           std::chrono::steady_clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language,
                                                           std::stop_token stop) const {
  constexpr std::int64_t chunk = arbitrationChunkSamples;
  const std::int64_t stride = strideSamples(chunk);
  const std::int64_t speechEnd = speechEndSamples();
  const std::vector<ChunkStartDecision> planA = silenceAlignedChunkStarts(chunk, stride, false, false);
  const std::vector<ChunkStartDecision> planB = silenceAlignedChunkStarts(chunk, stride, true, false);
  const std::vector<ChunkStartDecision> planC = regularChunkStarts(stride);
  // One worker does all the decoding in sequence; the manager itself steps in when the pool is
  // empty.
  AsrManager& worker = workers.size() > 0 ? workers[0] : manager;
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count(); };
  // Must come before planA[0] is read and before countA is used as a divisor.
  if (planA.empty()) return resultOfStream(manager, {}, totalSamples_, elapsed());

  const auto countA = static_cast<std::int64_t>(planA.size());
  const auto report = [&](std::int64_t done) {
    // Progress is measured against plan A's length even if another plan is chosen. If A has 10
    // windows and the chosen plan 12, windows 10 to 12 all report 1.0 because of the clamp.
    if (progressHandler) progressHandler(std::min(static_cast<double>(done) / static_cast<double>(countA), 1.0));
  };
  const auto decode = [&](std::int64_t start, std::int64_t warmup) {
    return decodeOneChunk(arbitrationWindow(start, warmup, chunk, speechEnd), worker, decoderLayers, language, stop);
  };
  const auto warmupFor = [](const ChunkStartDecision& decision) {
    // Capped at the window's start so that the warm-up cannot reach before sample 0.
    return decision.useWarmupPrefix ? std::min(decision.start, arbitrationWarmupSamples) : std::int64_t{0};
  };

  // The first window is the same under every plan.
  std::vector<TokenStream> results;
  results.push_back(decode(planA[0].start, 0));
  report(1);

  // The probe: windows 1 ... probeCount under all three plans, a plan's window decoded only when it
  // differs from A's.
  const std::int64_t probeCount = std::min<std::int64_t>(countA - 1, probeWindowLimit);
  std::vector<TokenStream> probeA, probeB, probeC;
  DualDecodeProbe probe;
  if (probeCount > 0) platform::throwIfCancelled(stop.stop_requested());
  for (std::int64_t j = 1; j <= probeCount; ++j) {
    const auto k = static_cast<std::size_t>(j);
    TokenStream a = decode(planA[k].start, 0);
    // B and C begin as copies of A's result. The copy stands when the window is identical or the
    // plan has no window at this index, so such windows add equally to the totals.
    TokenStream b = a;
    if (k < planB.size()) {
      const std::int64_t warmupB = warmupFor(planB[k]);
      if (planB[k].start != planA[k].start || warmupB > 0) b = decode(planB[k].start, warmupB);
    }
    TokenStream c = a;
    if (k < planC.size() && planC[k].start != planA[k].start) c = decode(planC[k].start, 0);
    const auto tally = [](const TokenStream& tokens, std::int64_t& count, float& sum) {
      count += static_cast<std::int64_t>(tokens.size());
      for (const TokenTuple& token : tokens) sum += token.confidence;
    };
    tally(a, probe.countA, probe.confidenceSumA);
    tally(b, probe.countB, probe.confidenceSumB);
    tally(c, probe.countC, probe.confidenceSumC);
    probeA.push_back(std::move(a));
    probeB.push_back(std::move(b));
    probeC.push_back(std::move(c));
    if (j < probeCount) platform::throwIfCancelled(stop.stop_requested());
  }
  // Half the overlap in frames: 12 at the usual 2 s.
  const std::int64_t tolerance = static_cast<std::int64_t>(overlapSeconds_ / 0.08) / 2;
  // Has to run before the adoption below, which moves the token streams out of the chosen probe
  // vector.
  probe.agreeing = probeAgreement(probeA, probeC, tolerance);
  const DualDecodeDecision decision = decideDualDecode(probe);
  logger_.debug(decision.probeLine(probe));

  // Adoption of the chosen plan's probe windows.
  const DualDecodePlan choice = decision.choice;
  std::vector<TokenStream>& chosenProbe =
      choice == DualDecodePlan::A ? probeA : (choice == DualDecodePlan::B ? probeB : probeC);
  for (TokenStream& window : chosenProbe) results.push_back(std::move(window));
  if (probeCount >= 1) report(probeCount + 1);
  const std::vector<ChunkStartDecision>& chosen =
      choice == DualDecodePlan::A ? planA : (choice == DualDecodePlan::B ? planB : planC);
  const auto chosenCount = static_cast<std::int64_t>(chosen.size());
  // Repeats the warm-up rule of the probe, where only B uses a prefix, so the frames worked out
  // later match the audio that was decoded.
  const auto chosenWarmup = [&](std::int64_t i) {
    return i > 0 && choice == DualDecodePlan::B ? warmupFor(chosen[static_cast<std::size_t>(i)]) : std::int64_t{0};
  };
  const auto chosenWindow = [&](std::int64_t i) -> std::optional<WindowFrames> {
    if (i >= chosenCount) return std::nullopt;
    return arbitrationWindow(chosen[static_cast<std::size_t>(i)].start, chosenWarmup(i), chunk, speechEnd).frames();
  };
  // The chosen plan may be shorter than the probe: with 3 probed windows and a plan of 3,
  // `results` still holds 4 entries, and the count is 4.
  const int windowCount = static_cast<int>(std::max(probeCount + 1, chosenCount));
  // Reads results[i], so call it only after that window's tokens have been stored. An index past
  // the chosen plan takes its times from plan A, whose copied tokens fill that slot.
  const auto reportWindow = [&](std::int64_t i) {
    const AsrManager::WindowHandler handler = manager.windowHandler();
    if (!handler) return;
    const ArbitrationWindow window =
        i < chosenCount
            ? arbitrationWindow(chosen[static_cast<std::size_t>(i)].start, chosenWarmup(i), chunk, speechEnd)
            : arbitrationWindow(planA[static_cast<std::size_t>(std::min(countA - 1, i))].start, 0, chunk, speechEnd);
    AsrManager::WindowProgress progress;
    progress.index = static_cast<int>(i);
    progress.windowCount = windowCount;
    progress.startSeconds = static_cast<double>(window.decodeStart / frame) * ASRConstants::secondsPerEncoderFrame;
    progress.endSeconds = static_cast<double>(window.end / frame) * ASRConstants::secondsPerEncoderFrame;
    progress.text = manager.convertTokensToText(idsOf(results[static_cast<std::size_t>(i)]));
    handler(progress);
  };
  // The probed windows are reported only now, since their text depends on which plan was chosen.
  for (std::int64_t i = 0; i <= probeCount; ++i) reportWindow(i);

  // The chosen plan's remaining windows, one at a time.
  for (std::int64_t index = probeCount + 1; index < chosenCount; ++index) {
    platform::throwIfCancelled(stop.stop_requested());
    results.push_back(decode(chosen[static_cast<std::size_t>(index)].start, chosenWarmup(index)));
    report(index + 1);
    reportWindow(index);
  }

  // Assembly: merged at the seams (with the windows' frames when realigning), sorted by time.
  TokenStream stream = results.front();
  if (results.size() == 1) {
    sortByTimestamp(stream);
  } else {
    const TokenVocabulary vocabulary = manager.vocabulary();
    const auto spliceSafe = spliceSafeTokenIds(vocabulary);
    const auto caseVariants = caseVariantCanonicalIds(vocabulary);
    const bool realign = manager.config().seamTimingRealignment;
    // Folds from the left: the merged stream so far is joined with window i + 1, while the seam
    // frames describe windows i and i + 1. If either lies past the chosen plan, the merge goes
    // ahead without seam frames.
    for (std::size_t i = 0; i + 1 < results.size(); ++i) {
      std::optional<SeamWindows> seam;
      if (realign) {
        const auto left = chosenWindow(static_cast<std::int64_t>(i));
        const auto right = chosenWindow(static_cast<std::int64_t>(i) + 1);
        if (left && right) seam = SeamWindows{*left, *right};
      }
      stream = mergeChunks(stream, results[i + 1], spliceSafe, caseVariants, seam);
    }
    // Puts the merged tokens in time order before the duplicate words at the seams are collapsed.
    sortByTimestamp(stream);
    stream = collapseSeamWordDuplicates(stream, vocabulary);
  }
  return resultOfStream(manager, stream, totalSamples_, elapsed());
}

}  // namespace vocastrand::asr
