#pragma once
// The pure functions behind LuxTTS's continuation of long texts and its re-drawing of passes with
// spurious pauses: span sizing and balanced cutting, the pauses a span's tokens and its source
// text call for, speech runs and pauses in generated audio, prompt length fitting and joining
// audio with a linear crossfade.

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace vocastrand::luxtts::LuxTtsContinuation {

using TokenIds = std::vector<std::int64_t>;
using TokenSet = std::set<std::int64_t>;

struct Run {
  long start = 0;  // first window
  long end = 0;    // one past the last window
  bool operator==(const Run&) const = default;
};

struct SpeechRuns {
  std::vector<Run> runs;  // ascending, disjoint, in window indices
  long windowSize = 1;    // samples per window
};

// min(255 - n, 102), lowered to floor(speed x 468 / (P / n)) when P, n and speed are positive
// (compared in double precision, so any speed is safe), and at least 1.
int maxSpanTokens(int promptFrames, int promptTokenCount, double speed);

// ceil(N / maxTokens) spans of at most maxTokens tokens, as equal as possible, each cut moved by
// up to a quarter span to fall just after a boundary token. Throws std::invalid_argument when
// maxTokens < 1.
std::vector<TokenIds> chunks(const TokenIds& tokenIds, int maxTokens, const TokenSet& boundaryTokenIds);

// The pause tokens left after dropping the trailing boundary tokens.
int expectedPauseCount(const TokenIds& tokens, const TokenSet& pauseTokenIds, const TokenSet& boundaryTokenIds);

// i / c for each "..." (three dots), "…", "(", ")", "[", "]", "«", "»" and straight double quote,
// with c the text's count of user-perceived characters.
std::vector<double> textPausePositions(std::string_view text);

// One count per span: each position goes to the span that holds token floor(x x total).
std::vector<int> spanPauseAllowances(const std::vector<int>& spanLengths, const std::vector<double>& positions);

// Pads with zeros or cuts to max(frames, 0) x 256 samples.
void fitPromptLength(std::vector<float>& samples, int frames);

// Whether the last token that is not a non-pause boundary token (a space) is a pause token.
bool endsWithPausePunctuation(const TokenIds& tokens, const TokenSet& pauseTokenIds, const TokenSet& boundaryTokenIds);

// Runs of at least 50 ms of 10-ms windows whose mean square is above -45 dB of the peak.
SpeechRuns speechRuns(std::span<const float> samples, int sampleRate);

// Gaps of at least 80 ms between neighbouring runs.
int innerPauseCount(const SpeechRuns& runs, int sampleRate);

// Appends `chunk` to `output`, blending the last min(|chunk|, |output|, crossfadeSamples) samples
// of output linearly into the first ones of chunk.
void appendWithCrossfade(std::span<const float> chunk, std::vector<float>& output, int crossfadeSamples);

}  // namespace vocastrand::luxtts::LuxTtsContinuation
