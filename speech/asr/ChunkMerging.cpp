// Window merging at seams: the splice-safe and case-variant tables, the seam merge (contiguous
// run, longest common subsequence, midpoint cut), monotonic timestamps and the collapse of seam
// word duplicates.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "speech/asr/ChunkProcessor.hpp"
#include "speech/asr/SequenceMatcher.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr {

namespace {

constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
// A matched right token this many frames inside its window is trusted for timing.
constexpr std::int64_t realignmentFrames = 6;

using SpliceSafe = std::optional<std::set<std::int64_t>>;
using CaseVariants = std::optional<std::map<std::int64_t, std::int64_t>>;

// A token near the seam with its position in the whole stream, which the merge needs to cut and
// copy. Times are in seconds, and the end is one frame after the start whatever the token's
// duration.
struct IndexedToken {
  std::int64_t index = 0;
  TokenTuple token;
  double start = 0;
  double end = 0;
};

bool startsWithWordMark(const std::string& piece) {
  return piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
}

bool contains(const std::set<std::int64_t>& set, std::int64_t id) { return set.find(id) != set.end(); }

std::int64_t size(const TokenStream& stream) { return static_cast<std::int64_t>(stream.size()); }

// Copies [begin, end) of `from`; a negative end means up to the last token, and an empty range
// adds nothing.
void append(TokenStream& to, const TokenStream& from, std::int64_t begin, std::int64_t end = -1) {
  if (end < 0) end = size(from);
  if (begin >= end) return;
  to.insert(to.end(), from.begin() + begin, from.begin() + end);
}

// The first index at or after `from` whose id is in the set.
std::optional<std::int64_t> firstSafe(const TokenStream& stream, std::int64_t from, const std::set<std::int64_t>& safe) {
  for (std::int64_t i = from; i < size(stream); ++i) {
    if (contains(safe, stream[static_cast<std::size_t>(i)].token)) return i;
  }
  return std::nullopt;
}

// The nearest word start at or before endingAt, found by walking back; none when the walk passes
// index 0.
std::optional<std::int64_t> wordInitialIndex(const TokenStream& stream, std::int64_t endingAt,
                                             const std::set<std::int64_t>& safe) {
  for (std::int64_t i = endingAt; i >= 0; --i) {
    if (contains(safe, stream[static_cast<std::size_t>(i)].token)) return i;
  }
  return std::nullopt;
}

// Removes the stream's last word-initial token and everything after it.
bool popSeamWord(TokenStream& stream, const std::set<std::int64_t>& safe) {
  // Without a word start the stream stays untouched and the result is false, so the caller can
  // fall back.
  for (std::int64_t i = size(stream) - 1; i >= 0; --i) {
    if (contains(safe, stream[static_cast<std::size_t>(i)].token)) {
      stream.resize(static_cast<std::size_t>(i));
      return true;
    }
  }
  return false;
}

// Fallback when too little matches: left supplies the tokens before the middle of the overlap,
// right those from there on. With left ending at 10 s and right starting at 8 s, the cut is at 9
// s.
TokenStream mergeByMidpoint(const TokenStream& left, const TokenStream& right, double leftEndTime,
                            double rightStartTime, double frameDuration, const SpliceSafe& safe) {
  const double cut = (leftEndTime + rightStartTime) * 0.5;
  const auto firstFrom = [&](const TokenStream& stream) {
    std::int64_t i = 0;
    while (i < size(stream) && static_cast<double>(stream[static_cast<std::size_t>(i)].timestamp) * frameDuration < cut) ++i;
    return i;
  };
  std::int64_t i = firstFrom(left);
  std::int64_t d = firstFrom(right);
  if (safe) {
    // Left runs on to its next word start so that its last word stays whole, or to its end if
    // there is none. At i = 0 nothing of left precedes the cut, so nothing is added.
    if (i > 0 && i < size(left)) i = firstSafe(left, i, *safe).value_or(size(left));
    // Right skips the rest of a word already begun; with no later word start it keeps its tokens
    // from d rather than losing them all.
    if (d < size(right)) d = firstSafe(right, d, *safe).value_or(d);
  }
  TokenStream merged;
  append(merged, left, 0, i);
  append(merged, right, d);
  return merged;
}

// Stitches the streams along the matched pairs: left up to the first match, the matched tokens
// with the gaps between them, then right after the last match. The pairs must be in ascending
// order and there must be at least one, since l[0] and r[count - 1] are read unchecked.
TokenStream mergeUsingMatches(const std::vector<std::pair<std::int64_t, std::int64_t>>& matches,
                              const std::vector<IndexedToken>& overlapLeft, const std::vector<IndexedToken>& overlapRight,
                              const TokenStream& left, const TokenStream& right, const SpliceSafe& safe,
                              const std::optional<SeamWindows>& seam) {
  const std::size_t count = matches.size();
  std::vector<std::int64_t> l(count), r(count);
  TokenStream merged(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Pairs hold positions in the overlap lists; from here on, l and r hold positions in the full
    // streams.
    l[k] = overlapLeft[static_cast<std::size_t>(matches[k].first)].index;
    r[k] = overlapRight[static_cast<std::size_t>(matches[k].second)].index;
    const TokenTuple& fromLeft = left[static_cast<std::size_t>(l[k])];
    const TokenTuple& fromRight = right[static_cast<std::size_t>(r[k])];
    // The id and confidence come from left in either case; the code below may replace just the
    // timing.
    merged[k] = fromLeft;
    if (seam) {
      const std::int64_t d = fromRight.timestamp - seam->right.decodeStart;
      const std::int64_t e = seam->left.end - fromLeft.timestamp;
      // d is the token's distance from the start of right's window, e its distance from the end of
      // left's. Left's timing stays only if right's token is within its first 6 frames and left's
      // is no closer to its own edge. With right starting at 100 and left ending at 125, a token
      // at 104 (d = 4, e = 21) keeps left's timing; one at 110 (d = 10) takes right's.
      if (!(d < realignmentFrames && e >= d)) {
        merged[k].timestamp = fromRight.timestamp;
        merged[k].duration = fromRight.duration;
      }
    }
  }
  TokenStream result;
  append(result, left, 0, l[0]);
  for (std::size_t k = 0; k < count; ++k) {
    result.push_back(merged[k]);
    if (k + 1 == count) break;
    const std::int64_t leftGap = std::max<std::int64_t>(l[k + 1] - l[k] - 1, 0);
    const std::int64_t rightGap = std::max<std::int64_t>(r[k + 1] - r[k] - 1, 0);
    // Where the sides disagree between two matches, the one with more tokens wins and a tie goes
    // to left. With l = 10, 13 and r = 2, 4 the gaps are 2 and 1, so left's tokens 11 and 12 are
    // taken.
    const bool takeLeft = leftGap >= rightGap;
    const TokenStream& source = takeLeft ? left : right;
    const std::int64_t from = (takeLeft ? l[k] : r[k]) + 1;
    const std::int64_t gap = takeLeft ? leftGap : rightGap;
    // If the match before the gap took right's timing, left's gap tokens move by the same number
    // of frames. A match moved from 110 to 112 turns a gap token at 111 into 113.
    const std::int64_t shift = seam && takeLeft ? merged[k].timestamp - left[static_cast<std::size_t>(l[k])].timestamp : 0;
    for (std::int64_t g = from; g < from + gap; ++g) {
      TokenTuple token = source[static_cast<std::size_t>(g)];
      // The clamp keeps gap tokens between the final times of the two matches around them, which
      // may come from different windows.
      if (seam) token.timestamp = std::min(std::max(token.timestamp + shift, merged[k].timestamp), merged[k + 1].timestamp);
      result.push_back(token);
    }
  }
  const std::int64_t m = r[count - 1] + 1;
  if (m >= size(right)) return result;
  // right[m] may begin a word, or no set restricts the cuts, so right can follow the last match
  // directly.
  if (!safe || contains(*safe, right[static_cast<std::size_t>(m)].token)) {
    append(result, right, m);
    return result;
  }
  // right[m] continues the word of the last match: take that word whole from one side.
  const auto u = wordInitialIndex(right, r[count - 1], *safe);
  // Replaces the word in progress by right's version: with a match on "▁hel" and right going on
  // "p", "ing", the "▁hel" is popped and right is copied from its own "▁hel". u is tested first,
  // so nothing is popped unless there is a replacement.
  if (u && popSeamWord(result, *safe)) {
    append(result, right, *u);
    return result;
  }
  // If the word has no start on one of the sides, left finishes it up to its next word start and
  // right resumes at its own next one, or at m if it has none.
  const std::int64_t leftTail = l[count - 1] + 1;
  append(result, left, leftTail, firstSafe(left, leftTail, *safe).value_or(size(left)));
  append(result, right, firstSafe(right, m, *safe).value_or(m));
  return result;
}

// A word of the stream: its tokens [begin, end), its text without punctuation and white space at
// either end, its first token's timestamp, and whether it ends a sentence.
struct Word {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string core;
  std::int64_t startTimestamp = 0;
  bool endsSentence = false;
};

// Works on code points, so a multi-byte mark is removed whole. Only the two ends are tested, so
// the apostrophe in "don't" stays; text made up of nothing but marks gives an empty core.
std::string trimmedCore(const std::string& text) {
  const std::vector<char32_t> scalars = text::scalars(text);
  const auto trimmed = [](char32_t c) { return text::isPunctuation(c) || text::isSpaceOrTab(c); };
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && trimmed(scalars[begin])) ++begin;
  while (end > begin && trimmed(scalars[end - 1])) --end;
  std::string core;
  for (std::size_t i = begin; i < end; ++i) text::appendUtf8(core, scalars[i]);
  return core;
}

// Where a seam merge of `left` with `right` may begin without changing its outcome: the stream
// before that index is left as it is by the merge, which then needs only the rest. That holds for
// an index whose token and every token before it end before the overlap (the only tokens the
// match, the midpoint cut and the gap filling look at) and, with a splice-safe set, whose token
// may begin a word (so that taking a seam word whole never reaches further back). 0 when no token
// qualifies: the whole stream goes to the merge.
std::size_t seamMergeStart(const TokenStream& left, const std::vector<std::int64_t>& latestUpTo,
                           const TokenStream& right, const SpliceSafe& safe, double overlapSeconds) {
  if (left.empty() || right.empty()) return 0;
  const double rightStart = static_cast<double>(right.front().timestamp) * frameSeconds;
  // The same test as the merge's overlap: a token whose end is not past this point is outside it.
  const auto beforeOverlap = [&](std::int64_t timestamp) {
    const double start = static_cast<double>(timestamp) * frameSeconds;
    // With right starting at 30 s and an overlap of 2 s, tokens ending by 28 s pass. Keep this in
    // step with the overlapLeft test in mergeChunks, or tokens that the merge needs would be held
    // back from it.
    return !(start + frameSeconds > rightStart - overlapSeconds);
  };
  // The latest timestamps only rise, so the indices whose prefix ends before the overlap are the
  // first ones; the last of them that may begin a word is the start.
  const auto past = std::partition_point(latestUpTo.begin(), latestUpTo.end(), beforeOverlap);
  // Walks back from the last index of that prefix. The token returned becomes the first of the
  // part to be merged, so that part is never empty.
  for (auto k = static_cast<std::size_t>(past - latestUpTo.begin()); k-- > 0;) {
    if (!safe || contains(*safe, left[k].token)) return k;
  }
  return 0;
}

}  // namespace

bool ChunkProcessor::isPunctuationOrSymbolPiece(const std::string& piece) {
  // The loop would accept an empty piece, as it has no character to reject.
  if (piece.empty()) return false;
  for (const char32_t c : text::scalars(piece)) {
    if (!text::isPunctuation(c) && !text::isSymbol(c)) return false;
  }
  return true;
}

// Tells whether a stream can be cut before this piece without splitting a word: it opens a word or
// is made of punctuation and symbols alone.
bool ChunkProcessor::isSpliceSafePiece(const std::string& piece) {
  return startsWithWordMark(piece) || isPunctuationOrSymbolPiece(piece);
}

// No set, as for an empty vocabulary, lets the merge cut at any token. An empty set is different:
// it means that no token may begin a word.
std::optional<std::set<std::int64_t>> ChunkProcessor::spliceSafeTokenIds(const TokenVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  std::set<std::int64_t> safe;
  for (const auto& [id, piece] : vocabulary) {
    if (!piece.empty() && isSpliceSafePiece(piece)) safe.insert(id);
  }
  return safe;
}

// Gives pieces that differ only in case one shared id, so that the seam match can treat them as
// equal. With "The" as 5 and "the" as 9, both map to 9. Pieces without a variant are left out of
// the map.
std::optional<std::map<std::int64_t, std::int64_t>> ChunkProcessor::caseVariantCanonicalIds(
    const TokenVocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  // Groups in ascending id order, so that the choice does not depend on the map's order.
  std::map<std::string, std::vector<std::int64_t>> groups;
  std::vector<std::int64_t> ids;
  for (const auto& entry : vocabulary) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  for (const std::int64_t id : ids) groups[text::lowercased(vocabulary.at(static_cast<int>(id)))].push_back(id);
  std::map<std::int64_t, std::int64_t> canonical;
  for (const auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    std::int64_t chosen = members.front();  // the smallest id when none is lower case already
    for (const std::int64_t id : members) {
      if (vocabulary.at(static_cast<int>(id)) == key) {
        chosen = id;
        break;
      }
    }
    for (const std::int64_t id : members) canonical[id] = chosen;
  }
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

// Joins two neighbouring streams whose ends may repeat the same speech. Streams that don't overlap
// in time are put end to end; otherwise a long contiguous run of equal tokens is preferred, then a
// common subsequence, and the midpoint cut if neither gives a pair.
TokenStream ChunkProcessor::mergeChunks(const TokenStream& left, const TokenStream& right,
                                        const SpliceSafe& spliceSafeTokenIds, const CaseVariants& caseVariantIds,
                                        const std::optional<SeamWindows>& seam) const {
  if (left.empty()) return right;
  if (right.empty()) return left;
  const double leftEnd = static_cast<double>(left.back().timestamp) * frameSeconds + frameSeconds;
  const double rightStart = static_cast<double>(right.front().timestamp) * frameSeconds;
  if (leftEnd <= rightStart) {
    TokenStream joined = left;
    append(joined, right, 0);
    return joined;
  }
  // Equal tokens count as the same speech only if they start less than half the overlap apart,
  // under 1 s for a 2 s overlap. This keeps a word that is really said twice from matching the
  // wrong occurrence.
  const double tolerance = overlapSeconds_ * 0.5;
  const auto indexed = [](const TokenStream& stream, std::size_t i) {
    const double start = static_cast<double>(stream[i].timestamp) * frameSeconds;
    return IndexedToken{static_cast<std::int64_t>(i), stream[i], start, start + frameSeconds};
  };
  std::vector<IndexedToken> overlapLeft, overlapRight;
  for (std::size_t i = 0; i < left.size(); ++i) {
    IndexedToken token = indexed(left, i);
    // The range reaches one overlap length beyond the other stream's edge, which leaves room for
    // timestamps that differ between the windows.
    if (token.end > rightStart - overlapSeconds_) overlapLeft.push_back(token);
  }
  for (std::size_t i = 0; i < right.size(); ++i) {
    IndexedToken token = indexed(right, i);
    if (token.start < leftEnd + overlapSeconds_) overlapRight.push_back(token);
  }
  // A single token on either side is too little evidence for an alignment.
  if (overlapLeft.size() <= 1 || overlapRight.size() <= 1) {
    return mergeByMidpoint(left, right, leftEnd, rightStart, frameSeconds, spliceSafeTokenIds);
  }
  const bool variants = caseVariantIds && !caseVariantIds->empty();
  const auto sameToken = [&](std::int64_t a, std::int64_t b) {
    if (a == b) return true;
    if (!variants) return false;
    const auto ca = caseVariantIds->find(a);
    const auto cb = caseVariantIds->find(b);
    // Both ids must be in the map: two ids without variants would otherwise compare as equal end
    // iterators.
    return ca != caseVariantIds->end() && cb != caseVariantIds->end() && ca->second == cb->second;
  };
  const auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
    return sameToken(a.token.token, b.token.token) && std::fabs(a.start - b.start) < tolerance;
  };

  // Tries each pair of starting points and extends the run while tokens match. The strict
  // comparison below keeps the earliest of equally long runs.
  const std::size_t nl = overlapLeft.size(), nr = overlapRight.size();
  std::size_t bestI = 0, bestJ = 0, bestLength = 0;
  for (std::size_t i = 0; i < nl; ++i) {
    for (std::size_t j = 0; j < nr; ++j) {
      std::size_t length = 0;
      while (i + length < nl && j + length < nr && matches(overlapLeft[i + length], overlapRight[j + length])) ++length;
      if (length > bestLength) {
        bestLength = length;
        bestI = i;
        bestJ = j;
      }
    }
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  // The run must cover at least half of left's overlap, rounded down: 3 tokens out of 7 are
  // enough. A shorter one may be a chance repeat, so the subsequence search, which can skip
  // differing tokens, takes over.
  if (bestLength >= 1 && bestLength >= nl / 2) {
    for (std::size_t k = 0; k < bestLength; ++k) {
      pairs.emplace_back(static_cast<std::int64_t>(bestI + k), static_cast<std::int64_t>(bestJ + k));
    }
  } else {
    for (const SequenceMatch& match : SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches)) {
      pairs.emplace_back(match.leftStartIndex, match.rightStartIndex);
    }
    if (pairs.empty()) return mergeByMidpoint(left, right, leftEnd, rightStart, frameSeconds, spliceSafeTokenIds);
  }
  return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafeTokenIds, seam);
}

// Raises a timestamp that falls behind its predecessor and lowers none: 10, 14, 12, 15 becomes 10,
// 14, 14, 15. Durations stay as they are.
TokenStream ChunkProcessor::enforceMonotonicTimestamps(TokenStream stream) {
  for (std::size_t i = 1; i < stream.size(); ++i) {
    stream[i].timestamp = std::max(stream[i].timestamp, stream[i - 1].timestamp);
  }
  return stream;
}

// Groups tokens into words, then drops one of two neighbouring words that differ only in case and
// start within the overlap length of each other, as when both windows decoded the same word.
TokenStream ChunkProcessor::collapseSeamWordDuplicates(const TokenStream& stream, const TokenVocabulary& vocabulary) const {
  if (vocabulary.empty() || stream.size() <= 1) return stream;
  // The overlap in whole frames, the unit of the timestamps compared below.
  const auto window = static_cast<std::int64_t>(std::llround(overlapSeconds_ / frameSeconds));
  const auto pieceOf = [&](std::int64_t id) -> std::string {
    const auto found = vocabulary.find(static_cast<int>(id));
    // An id missing from the vocabulary gives empty text, so its token stays with the current
    // word.
    return found != vocabulary.end() ? found->second : std::string();
  };
  std::vector<Word> words;
  const auto finish = [&](Word& word, const std::string& text) {
    word.core = trimmedCore(text);
    const std::vector<char32_t> scalars = text::scalars(text);
    // Looks at the untrimmed text, as the core has already lost its closing mark.
    word.endsSentence = !scalars.empty() && std::u32string_view(U".?!:").find(scalars.back()) != std::u32string_view::npos;
  };
  std::string text;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    std::string piece = pieceOf(stream[i].token);
    // The first token opens a word even without a mark, so words.back() is valid below.
    if (words.empty() || startsWithWordMark(piece)) {
      if (!words.empty()) finish(words.back(), text);
      words.push_back({i, i, {}, stream[i].timestamp, false});
      text.clear();
    }
    words.back().end = i + 1;
    if (piece.starts_with(ASRConstants::sentencePieceWordBoundary)) {
      piece.erase(0, ASRConstants::sentencePieceWordBoundary.size());
    } else if (piece.starts_with(' ')) {
      piece.erase(0, 1);
    }
    text += piece;
  }
  // No later word start closes the last word, so it is finished here.
  finish(words.back(), text);
  std::vector<bool> kept(words.size(), true);
  // The last word kept so far. A dropped word never becomes the reference, so in "the The THE"
  // both later forms are compared with "the".
  std::optional<std::size_t> reference;
  const auto hasCapitals = [](const std::string& core) { return core != text::lowercased(core); };
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (!reference) {
      reference = w;
      continue;
    }
    const Word& r = words[*reference];
    const Word& current = words[w];
    // Exact repeats such as "very very" count as distinct and stay, since they may be real speech.
    // So does a word after a sentence end, where a capital is expected.
    const bool distinct = r.core.empty() || current.core.empty() || r.core == current.core ||
                          text::lowercased(r.core) != text::lowercased(current.core) ||
                          !text::isLetter(text::firstScalar(current.core)) || r.endsSentence ||
                          current.startTimestamp - r.startTimestamp > window;
    if (distinct) {
      reference = w;
    } else if (hasCapitals(current.core)) {
      // The form without capitals is preferred: "the The" and "The the" both leave "the". If both
      // have capitals, the earlier one stays.
      kept[w] = false;
    } else if (hasCapitals(r.core)) {
      kept[*reference] = false;
      reference = w;
    } else {
      kept[w] = false;
    }
  }
  TokenStream collapsed;
  collapsed.reserve(stream.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (kept[w]) append(collapsed, stream, static_cast<std::int64_t>(words[w].begin), static_cast<std::int64_t>(words[w].end));
  }
  return collapsed;
}

// Folds the window streams from left to right into one. streams and frames must be in the same
// window order; with realignment on, frames.at throws if an entry is missing.
TokenStream ChunkProcessor::joinWindowStreams(const std::vector<TokenStream>& streams,
                                              const std::vector<WindowFrames>& frames,
                                              const TokenVocabulary& vocabulary,
                                              std::optional<AsrModelVersion> modelVersion,
                                              bool seamTimingRealignment) const {
  if (streams.empty()) return {};
  // A single window has no seam, so there are no duplicates to collapse.
  if (streams.size() == 1) return enforceMonotonicTimestamps(streams.front());
  const SpliceSafe safe =
      modelVersion == AsrModelVersion::tdtJa ? std::nullopt : spliceSafeTokenIds(vocabulary);
  const CaseVariants variants = caseVariantCanonicalIds(vocabulary);
  TokenStream stream = streams.front();
  // The latest timestamp up to each token of the stream (its timestamps need not rise).
  std::vector<std::int64_t> latestUpTo;
  // Fills in entries only for tokens that have none yet, so entries that no longer apply must be
  // removed before the call.
  const auto extendLatest = [&] {
    for (std::size_t k = latestUpTo.size(); k < stream.size(); ++k) {
      latestUpTo.push_back(k == 0 ? stream[k].timestamp : std::max(latestUpTo[k - 1], stream[k].timestamp));
    }
  };
  extendLatest();
  for (std::size_t i = 1; i < streams.size(); ++i) {
    std::optional<SeamWindows> seam;
    // The joined stream ends with window i - 1, so that window's frames describe the left side of
    // this seam.
    if (seamTimingRealignment) seam = SeamWindows{frames.at(i - 1), frames.at(i)};
    const std::size_t kept = seamMergeStart(stream, latestUpTo, streams[i], safe, overlapSeconds_);
    if (kept == 0) {
      stream = mergeChunks(stream, streams[i], safe, variants, seam);
      latestUpTo.clear();
    } else {
      // Merging just the tail spares each seam from copying and scanning the whole transcript so
      // far.
      const TokenStream tail(stream.begin() + static_cast<std::ptrdiff_t>(kept), stream.end());
      TokenStream merged = mergeChunks(tail, streams[i], safe, variants, seam);
      stream.resize(kept);
      stream.insert(stream.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
      // The merge may have changed tokens from `kept` on, so their latest timestamps are dropped
      // and computed again.
      latestUpTo.resize(kept);
    }
    extendLatest();
  }
  // Timestamps are put in order first, as the collapse measures how far apart two words start.
  return collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(stream)), vocabulary);
}

}  // namespace vocastrand::asr
