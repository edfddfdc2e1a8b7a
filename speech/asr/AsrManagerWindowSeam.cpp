// Word pieces and the rule that settles the seam between two stream windows: the new window is
// decoded again from a little before the previous window's last word, so that word is present
// twice; the rule keeps one copy and drops what the new window repeats.
#include <algorithm>
#include <cstdlib>

#include "speech/asr/AsrManager.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr {

namespace {

constexpr std::string_view wordMark = ASRConstants::sentencePieceWordBoundary;

// A word can open with the word mark or with a plain space, and both count the same throughout the
// seam rule.
bool isMarked(const std::string& piece) {
  return piece.starts_with(wordMark) || piece.starts_with(' ');
}

// Removes the mark wherever it occurs, unlike strippedText, which takes off a single leading one.
std::string withoutWordMarks(std::string_view piece) {
  std::string kept;
  std::size_t at = 0;
  for (auto found = piece.find(wordMark); found != std::string_view::npos; found = piece.find(wordMark, at)) {
    kept.append(piece.substr(at, found - at));
    at = found + wordMark.size();
  }
  kept.append(piece.substr(at));
  return kept;
}


// One leading word mark removed, then horizontal white space trimmed.
std::string strippedText(const std::string& piece) {
  std::string_view rest = piece;
  if (rest.starts_with(wordMark)) rest.remove_prefix(wordMark.size());
  return text::trimSpacesAndTabs(rest);
}

bool allPunctuation(std::string_view text) {
  // Empty text is not punctuation, so a piece holding nothing but the word mark can still start a
  // word.
  if (text.empty()) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto scalar = text::decodeScalar(text, at);
    if (!text::isPunctuation(scalar.value)) return false;
    at += scalar.length;
  }
  return true;
}

// Compares the whole text, so a piece such as "'s" is not a joiner; it continues a word through
// its letter instead.
bool isJoiner(std::string_view text) { return text == "'" || text == "\u2019" || text == "-"; }

// An unmarked piece that keeps a word going: empty once stripped, or holding a non-punctuation
// scalar.
bool continuesWord(const std::string& piece) {
  const std::string stripped = strippedText(piece);
  return stripped.empty() || !allPunctuation(stripped);
}

// The word walk from index j onwards (the word began before j).
std::int64_t walkWord(std::span<const std::string> pieces, std::int64_t j) {
  const auto n = static_cast<std::int64_t>(pieces.size());
  while (j < n) {
    const std::string& piece = pieces[static_cast<std::size_t>(j)];
    if (isMarked(piece)) break;
    if (continuesWord(piece)) {
      ++j;
      continue;
    }
    // A joiner is taken only together with the piece after it. For "don", "'", "t" the walk from
    // index 1 returns 3, while for "dogs", "'" it returns 1 and leaves the apostrophe outside the
    // word. Two joiners in a row also end the word.
    if (isJoiner(piece) && j + 1 < n) {
      const std::string& next = pieces[static_cast<std::size_t>(j + 1)];
      if (!isMarked(next) && continuesWord(next)) {
        j += 2;
        continue;
      }
    }
    break;
  }
  return j;
}

bool isHorizontalSpaceOrPunctuation(char32_t c) { return text::isSpaceOrTab(c) || text::isPunctuation(c); }

bool withinFrames(std::int64_t a, std::int64_t b, std::int64_t tolerance) { return std::llabs(a - b) <= tolerance; }

}  // namespace

bool AsrManager::isPunctuationPiece(const std::string& piece) { return allPunctuation(strippedText(piece)); }

bool AsrManager::startsWordPiece(std::span<const std::string> pieces, std::int64_t index) {
  const auto n = static_cast<std::int64_t>(pieces.size());
  if (index < 0 || index >= n) return false;
  const std::string& piece = pieces[static_cast<std::size_t>(index)];
  if (!isMarked(piece)) return false;
  if (!isPunctuationPiece(piece)) return true;
  // A marked punctuation piece starts a word only as a joiner with an unmarked, non-punctuation
  // piece right after it, as in a marked "'" followed by "tis". A marked dash standing alone does
  // not.
  if (!isJoiner(text::trimSpacesAndTabs(withoutWordMarks(piece))) || index + 1 >= n) return false;
  const std::string& next = pieces[static_cast<std::size_t>(index + 1)];
  return !isMarked(next) && !isPunctuationPiece(next);
}

// The piece at start is accepted unchecked, so the result is at least start + 1. The loops that
// jump to this index rely on that to move forward.
std::int64_t AsrManager::wordExtent(std::span<const std::string> pieces, std::int64_t start) {
  return walkWord(pieces, start + 1);
}

// Gives a form in which two decodings of a word compare equal: "Don’t," and "don't" both become
// "don't". Only the ends are trimmed, so punctuation inside the word stays. Pieces with nothing
// but punctuation and spaces give an empty core, which the seam rule treats as no word.
std::string AsrManager::wordCore(std::span<const std::string> pieces) {
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  std::vector<char32_t> scalars = text::scalars(text::lowercased(ASRConstants::replacingWordBoundaries(joined)));
  std::replace(scalars.begin(), scalars.end(), U'\u2019', U'\'');
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && isHorizontalSpaceOrPunctuation(scalars[begin])) ++begin;
  while (end > begin && isHorizontalSpaceOrPunctuation(scalars[end - 1])) --end;
  std::string core;
  for (std::size_t k = begin; k < end; ++k) text::appendUtf8(core, scalars[k]);
  return core;
}

std::vector<AsrManager::PieceWord> AsrManager::words(std::span<const std::string> pieces,
                                                     std::span<const std::int64_t> frames, std::int64_t limit) {
  const std::int64_t m =
      std::min({static_cast<std::int64_t>(pieces.size()), static_cast<std::int64_t>(frames.size()), limit});
  std::vector<PieceWord> found;
  for (std::int64_t i = 0; i < m;) {
    if (!startsWordPiece(pieces, i)) {
      ++i;
      continue;
    }
    // The limit cuts a word as well as ending the list, so a word that crosses it is recorded with
    // the core of its leading pieces only.
    const std::int64_t end = std::min(wordExtent(pieces, i), m);
    // A word carries the frame of its first piece, and the seam rule compares that frame with its
    // tolerance.
    found.push_back({wordCore(pieces.subspan(static_cast<std::size_t>(i), static_cast<std::size_t>(end - i))),
                     frames[static_cast<std::size_t>(i)]});
    i = end;
  }
  return found;
}

// Pieces ahead of the first word start are skipped, and the result is empty if no word starts at
// all.
std::vector<std::string> AsrManager::firstWordPieces(std::span<const std::string> pieces) {
  const auto n = static_cast<std::int64_t>(pieces.size());
  for (std::int64_t i = 0; i < n; ++i) {
    if (!startsWordPiece(pieces, i)) continue;
    const std::int64_t end = wordExtent(pieces, i);
    return {pieces.begin() + i, pieces.begin() + end};
  }
  return {};
}

// Looks for the last marked piece of any kind, including marked punctuation that startsWordPiece
// would refuse. Index 0 gives no result, in line with reconcileFinalWindowSeam, which needs at
// least one token before the trailing word.
std::optional<std::int64_t> AsrManager::trailingWordStartIndex(std::span<const std::string> pieces) {
  for (auto i = static_cast<std::int64_t>(pieces.size()) - 1; i >= 0; --i) {
    if (!isMarked(pieces[static_cast<std::size_t>(i)])) continue;
    if (i > 0) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

// Returns how many tokens to drop from the end of the previous window and how many from the front
// of the new one. The index f is that second number: every step moves it forward or leaves it, so
// the order of the steps matters.
AsrManager::SeamDecision AsrManager::reconcileFinalWindowSeam(const WindowSeam& seam) {
  const auto& previous = seam.previousTokens;
  const auto& previousFrames = seam.previousTimestamps;
  const auto& current = seam.currentTokens;
  const auto& currentFrames = seam.currentTimestamps;
  const std::span<const std::string> currentPieces = seam.currentPieces;
  const std::span<const std::string> previousPieces = seam.previousPieces;
  const std::int64_t w = seam.trailingWordStart;
  const auto previousCount = static_cast<std::int64_t>(previous.size());
  const auto n = static_cast<std::int64_t>(current.size());
  // Each token list must have a frame and a piece per token, since one index is used for all
  // three. Requiring w to be inside the previous tokens and n to be non-zero also makes the later
  // back() and maximum valid.
  if (w < 1 || w >= previousCount || static_cast<std::int64_t>(previousFrames.size()) != previousCount ||
      static_cast<std::int64_t>(currentFrames.size()) != n || static_cast<std::int64_t>(currentPieces.size()) != n ||
      n == 0 || static_cast<std::int64_t>(previousPieces.size()) != previousCount) {
    return {};
  }
  const auto frameAt = [&](std::int64_t i) { return currentFrames[static_cast<std::size_t>(i)]; };
  const std::int64_t J = seam.jitterFrames;
  const std::int64_t T = seam.frameTolerance;
  const std::int64_t startFrame = previousFrames[static_cast<std::size_t>(w)];
  // Last frame the previous window covers, with jitter allowed: a last frame of 40 and a jitter of
  // 2 give 42, so the new window extends it only with a token at frame 43 or later.
  const std::int64_t reach = previousFrames.back() + J;
  const bool extends = *std::max_element(currentFrames.begin(), currentFrames.end()) > reach;
  // Punctuation up to the start of the previous window's last word, judged without jitter. A
  // joiner that opens a word is excluded, because dropping it would damage that word.
  const auto leadingPunctuation = [&](std::int64_t f) {
    return isPunctuationPiece(currentPieces[static_cast<std::size_t>(f)]) && !startsWordPiece(currentPieces, f) &&
           frameAt(f) <= startFrame;
  };
  const auto slice = [](std::span<const std::string> pieces, std::int64_t from, std::int64_t to) {
    return pieces.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };

  // 1. The tail of a word begun in the previous window.
  const std::int64_t f1 = walkWord(currentPieces, 0);
  std::int64_t f = f1;

  // 2. Words the previous window already holds before its last word.
  const std::vector<PieceWord> previousWords = words(previousPieces, previousFrames, w);
  while (f < n) {
    if (leadingPunctuation(f)) {
      ++f;
      continue;
    }
    if (!startsWordPiece(currentPieces, f)) break;
    const std::int64_t e = wordExtent(currentPieces, f);
    const std::string core = wordCore(slice(currentPieces, f, e));
    if (frameAt(f) > startFrame + J || core.empty() || previousWords.empty()) break;
    // Text and time must both agree, so a word said again later survives: with a tolerance of 3,
    // "the" at frame 20 matches "the" at 22 but not at 30.
    const bool repeated = std::any_of(previousWords.begin(), previousWords.end(), [&](const PieceWord& word) {
      return word.core == core && withinFrames(word.frame, frameAt(f), T);
    });
    if (!repeated) break;
    f = e;
  }

  // 3. The previous window's last word against the new window's first word.
  const std::string previousCore = wordCore(previousPieces.subspan(static_cast<std::size_t>(w)));
  const std::vector<std::string> firstWord = firstWordPieces(currentPieces.subspan(static_cast<std::size_t>(f)));
  const std::string firstCore = wordCore(firstWord);
  // Position of the word whose pieces firstWord holds, as an index into the whole window; it stays
  // empty when no word starts from f onwards.
  std::optional<std::int64_t> g;
  for (std::int64_t i = f; i < n && !g; ++i) {
    if (startsWordPiece(currentPieces, i)) g = i;
  }
  const bool within = g && frameAt(*g) <= reach;
  // The previous last word gives way only if the new window goes further and offers a different
  // word in its place. A longer form is enough: "recon" yields to "reconcile". An unrelated word
  // replaces it only if the new window does not open with the tail of a word, or if its first
  // token lies before the old word's start.
  const bool dropPrevious = extends && !previousCore.empty() && !firstCore.empty() && previousCore != firstCore &&
                            within && (firstCore.starts_with(previousCore) || f1 == 0 || frameAt(0) < startFrame);
  const std::int64_t droppedPrevious = dropPrevious ? previousCount - w : 0;
  const std::int64_t retainedCount = dropPrevious ? w : previousCount;
  // Moves back to the token before w when the last word is dropped, so step 5 measures against the
  // tokens that stay.
  const std::int64_t retainedEnd = retainedCount > 0 ? previousFrames[static_cast<std::size_t>(retainedCount - 1)] : -1;

  // 4. The new window's copy of the last word, unless the decoder already withheld it.
  if (!dropPrevious) {
    bool suppressedHoldsWord = false;
    // If the withheld tokens already include the last word, the copy at g is a further one and is
    // left for step 5 to judge. Lists of different sizes cannot be paired, so they are ignored.
    if (seam.suppressedPieces.size() == seam.suppressedTimestamps.size()) {
      const auto suppressed = words(seam.suppressedPieces, seam.suppressedTimestamps,
                                    static_cast<std::int64_t>(seam.suppressedPieces.size()));
      suppressedHoldsWord = std::any_of(suppressed.begin(), suppressed.end(), [&](const PieceWord& word) {
        return word.core == previousCore && withinFrames(word.frame, startFrame, T);
      });
    }
    if (!suppressedHoldsWord && g && firstCore == previousCore && withinFrames(frameAt(*g), startFrame, T)) {
      // Everything up to the end of the copy goes, including any pieces between f and g.
      f = wordExtent(currentPieces, *g);
      // Punctuation after the copy is a repeat only if the previous window ended with punctuation.
      // If it ended with a bare "end" and the new window has "end", ".", the full stop is kept.
      if (isPunctuationPiece(previousPieces.back())) {
        while (f < n && isPunctuationPiece(currentPieces[static_cast<std::size_t>(f)]) &&
               !startsWordPiece(currentPieces, f)) {
          ++f;
        }
      }
    }
  }

  // 5. Tokens the retained previous tokens already hold.
  while (f < n) {
    if (leadingPunctuation(f)) {
      ++f;
      continue;
    }
    if (frameAt(f) > retainedEnd + J) break;
    // A word is tested and dropped as a whole: if two of its three tokens are held, all three
    // stay, so the result does not begin in the middle of that word.
    const std::int64_t e = startsWordPiece(currentPieces, f) ? wordExtent(currentPieces, f) : f + 1;
    if (retainedCount == 0) break;
    bool held = true;
    for (std::int64_t j = f; j < e && held; ++j) {
      held = false;
      for (std::int64_t r = 0; r < retainedCount && !held; ++r) {
        // Compares token ids, not cores as in step 2. The order of the retained tokens plays no
        // part, and one of them may match several new tokens.
        held = previous[static_cast<std::size_t>(r)] == current[static_cast<std::size_t>(j)] &&
               withinFrames(previousFrames[static_cast<std::size_t>(r)], frameAt(j), T);
      }
    }
    if (!held) break;
    f = e;
  }
  return {droppedPrevious, f};
}

}  // namespace vocastrand::asr
