/*
 * Helpers for speaking a long text as several spans and joining the audio, none of which keeps
 * state between calls. On the text side a token limit is worked out, the tokens are cut near
 * boundaries, and the pauses the text calls for are counted or shared out over spans. On the audio
 * side speechRuns() finds the voiced stretches and innerPauseCount() counts the long gaps between
 * them, so both must be given the same sample rate. appendWithCrossfade() then grows one output
 * buffer chunk by chunk.
 */
#include "speech/tts/luxtts/LuxTtsContinuation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "speech/text/Graphemes.hpp"
#include "speech/tts/luxtts/LuxTtsConstants.hpp"

namespace vocastrand::luxtts::LuxTtsContinuation {

namespace {
namespace C = LuxTtsConstants;
}

int maxSpanTokens(int promptFrames, int promptTokenCount, double speed) {
  int c = std::min(C::maxTokens - 1 - promptTokenCount, C::continuationSpanTokens);
  if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
    // The divisor is the prompt's frames per token: 200 frames over 50 tokens is 4, so at speed 1
    // the limit is a quarter of the frame budget. The result is compared as a double, so it is
    // cast only when smaller than c.
    const double budget = std::floor(speed * C::continuationSpanFrameBudget /
                                     (static_cast<double>(promptFrames) / promptTokenCount));
    if (budget < c) c = static_cast<int>(budget);
  }
  // chunks() throws on a limit below 1, which a long prompt could otherwise produce.
  return std::max(c, 1);
}

// Uses the fewest spans that can hold the tokens and aims each cut at an even share of what is
// left. Without boundaries, 10 tokens with a limit of 4 need 3 spans, cut at 3 and 7, giving
// lengths 3, 4 and 3.
std::vector<TokenIds> chunks(const TokenIds& tokens, int maxTokens, const TokenSet& boundary) {
  if (maxTokens < 1) throw std::invalid_argument("span size must be at least 1, got " + std::to_string(maxTokens));
  const long N = static_cast<long>(tokens.size());
  const long M = maxTokens;
  if (N <= M) return N == 0 ? std::vector<TokenIds>{} : std::vector<TokenIds>{tokens};
  const long K = (N + M - 1) / M;
  const long h = std::max(M, 4L) / 4;
  std::vector<TokenIds> spans;
  long d = 0;
  for (long i = 0; i < K - 1; ++i) {
    const long r = K - i;
    const long f = d + std::lround(static_cast<double>(N - d) / static_cast<double>(r));
    // The earliest cut leaves no more than the other r - 1 spans can hold, the latest leaves them
    // at least one token each and keeps this span within M. For 10 tokens and M = 4 the first cut
    // lies in 2 ... 4.
    const long minEnd = std::max(d + 1, N - M * (r - 1));
    const long maxEnd = std::min(N - (r - 1), d + M);
    long e = std::min(maxEnd, std::max(minEnd, f));
    const long lo = std::max(minEnd, f - h);
    const long hi = std::min(f + h, maxEnd);
    if (lo <= hi && !boundary.empty()) {
      long best = -1;
      for (long j = lo; j <= hi; ++j) {
        if (!boundary.contains(tokens[static_cast<std::size_t>(j - 1)])) continue;
        // j is an end position, so the boundary token j - 1 stays in the left span. The strict
        // comparison keeps the earlier cut on a tie: around f = 3, 2 wins over 4.
        if (best < 0 || std::labs(j - f) < std::labs(best - f)) best = j;
      }
      if (best >= 0) e = best;
    }
    spans.emplace_back(tokens.begin() + d, tokens.begin() + e);
    d = e;
  }
  spans.emplace_back(tokens.begin() + d, tokens.end());
  return spans;
}

int expectedPauseCount(const TokenIds& tokens, const TokenSet& pause, const TokenSet& boundary) {
  // Trailing boundary tokens are dropped first, so a pause mark among them is not counted.
  std::size_t end = tokens.size();
  while (end > 0 && boundary.contains(tokens[end - 1])) --end;
  return static_cast<int>(std::count_if(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(end),
                                        [&](std::int64_t id) { return pause.contains(id); }));
}

std::vector<double> textPausePositions(std::string_view text) {
  static const std::set<std::string_view> marks{"\u2026", "(", ")", "[", "]", "\u00ab", "\u00bb", "\""};
  const auto characters = text::graphemes(text);
  const std::size_t c = characters.size();
  std::vector<double> positions;
  std::size_t i = 0;
  while (i < c) {
    // Three full stops count as one pause, placed at the first: "a...b(" has six characters and
    // gives 1/6 and 5/6.
    if (characters[i] == "." && i + 2 < c && characters[i + 1] == "." && characters[i + 2] == ".") {
      positions.push_back(static_cast<double>(i) / static_cast<double>(c));
      i += 3;
      continue;
    }
    if (marks.contains(characters[i])) positions.push_back(static_cast<double>(i) / static_cast<double>(c));
    ++i;
  }
  return positions;
}

std::vector<int> spanPauseAllowances(const std::vector<int>& spanLengths, const std::vector<double>& positions) {
  std::vector<int> allowances(spanLengths.size(), 0);
  if (spanLengths.empty()) return allowances;
  long total = 0;
  for (const int length : spanLengths) total += length;
  if (total <= 0) return allowances;
  for (const double x : positions) {
    const double p = std::trunc(x * static_cast<double>(total));
    long end = 0;
    std::size_t k = 0;
    // Stopping at the last index lets the final span take whatever lies beyond the earlier ones.
    // With lengths 3 and 4, position 0.4 becomes token 2 in the first span, and 0.5 becomes token
    // 3 in the second.
    for (; k + 1 < spanLengths.size(); ++k) {
      end += spanLengths[k];
      if (static_cast<double>(end) > p) break;
    }
    ++allowances[k];
  }
  return allowances;
}

void fitPromptLength(std::vector<float>& samples, int frames) {
  samples.resize(static_cast<std::size_t>(std::max(frames, 0)) * C::hopLength, 0.0F);
}

bool endsWithPausePunctuation(const TokenIds& tokens, const TokenSet& pause, const TokenSet& boundary) {
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    // Skips boundary tokens that are not pauses, so the last token of another sort decides; a
    // token in both sets counts as a pause.
    if (boundary.contains(*it) && !pause.contains(*it)) continue;
    return pause.contains(*it);
  }
  return false;
}

SpeechRuns speechRuns(std::span<const float> samples, int sampleRate) {
  if (sampleRate <= 0 || samples.empty()) return {{}, 1};
  const long w = sampleRate < 100 ? 1 : sampleRate / 100;
  if (static_cast<long>(samples.size()) < w) return {{}, sampleRate / 100};
  float peak = 0;
  for (const float s : samples) peak = std::max(peak, std::fabs(s));
  if (!(peak > 0)) return {{}, w};
  // Runs shorter than 50 ms are dropped; at 24000 Hz the window is 240 samples and the minimum 5
  // windows.
  const long minRun = std::max(1L, static_cast<long>(std::ceil(sampleRate * 0.05 / static_cast<double>(w))));
  const long W = static_cast<long>(samples.size()) / w;
  // Compared with a window's mean square, so it lies 45 dB below the squared peak and scales with
  // the loudness of the recording.
  const float threshold = peak * peak * 3.1622778e-5F;
  SpeechRuns result{{}, w};
  long start = -1;
  // The extra step at i == W counts as unvoiced and closes a run that reaches the end. Samples
  // after the last whole window affect just the peak.
  for (long i = 0; i <= W; ++i) {
    bool voiced = false;
    if (i < W) {
      double sum = 0;
      for (long j = i * w; j < (i + 1) * w; ++j) sum += static_cast<double>(samples[static_cast<std::size_t>(j)]) * samples[static_cast<std::size_t>(j)];
      voiced = static_cast<float>(sum / static_cast<double>(w)) > threshold;
    }
    if (voiced && start < 0) start = i;
    if (!voiced && start >= 0) {
      if (i - start >= minRun) result.runs.push_back({start, i});
      start = -1;
    }
  }
  return result;
}

int innerPauseCount(const SpeechRuns& runs, int sampleRate) {
  if (runs.runs.size() < 2) return 0;
  const long minGap = std::max(1L, static_cast<long>(std::ceil(sampleRate * C::pauseMinimumSeconds /
                                                               static_cast<double>(runs.windowSize))));
  int count = 0;
  for (std::size_t i = 1; i < runs.runs.size(); ++i) {
    // Run ends are exclusive, so the difference is the number of windows in between. Silence
    // before the first run or after the last is not counted.
    if (runs.runs[i].start - runs.runs[i - 1].end >= minGap) ++count;
  }
  return count;
}

void appendWithCrossfade(std::span<const float> chunk, std::vector<float>& output, int crossfadeSamples) {
  if (output.empty()) {
    output.assign(chunk.begin(), chunk.end());
    return;
  }
  if (chunk.empty()) return;
  const long n = std::min({static_cast<long>(chunk.size()), static_cast<long>(output.size()),
                           static_cast<long>(crossfadeSamples)});
  if (n < 1) {
    output.insert(output.end(), chunk.begin(), chunk.end());
    return;
  }
  const long o = static_cast<long>(output.size());
  // Handled apart because the weight below would divide by n - 1 = 0.
  if (n == 1) {
    output.back() = (output.back() + chunk[0]) * 0.5F;
  } else {
    for (long i = 0; i < n; ++i) {
      // The weight runs from 0 to 1 inclusive, 0, 0.5, 1 for n = 3, so the overlap starts as pure
      // old output and ends as pure new chunk. The output grows by the chunk's length less n.
      const float w = static_cast<float>(i) / static_cast<float>(n - 1);
      float& target = output[static_cast<std::size_t>(o - n + i)];
      target = (1.0F - w) * target + w * chunk[static_cast<std::size_t>(i)];
    }
  }
  output.insert(output.end(), chunk.begin() + n, chunk.end());
}

}  // namespace vocastrand::luxtts::LuxTtsContinuation
