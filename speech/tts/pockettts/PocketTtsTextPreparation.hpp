#pragma once
// PocketTTS text preparation: the token budget per chunk, the cache positions a voice occupies,
// cleaning and normalising a chunk's text, the sentence, clause and word splitters, the chunker
// with its merging rule, the frame estimates and token embedding. Pure functions of their
// arguments; any thread.
//
// The fit test of a candidate text (maxTokens, optional voice cache position p, mid-sentence flag):
// its normalised form encodes to t <= maxTokens tokens and, when p is given,
// t + p + estimateRequiredCacheFrames(normalised) <= 512. Counts are always those of the very text
// that is encoded later.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "speech/tts/pockettts/SentencePieceTokenizer.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

struct TextChunk {
  std::string text;  // cleaned, not yet normalised
  bool isMidSentence = false;
  bool operator==(const TextChunk&) const = default;
};

struct NormalizedText {
  std::string text;
  int framesAfterEos = 1;
  bool operator==(const NormalizedText&) const = default;
};

// min(requested, 511 - position); throws PocketTTSError::processingFailed for requested < 1, a
// negative position, or a position above 510.
int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition);

// Largest layer offset of the snapshot (its cacheSeqLen without layers); else promptLength + 1 for
// a prompt (the BOS row before it), 0 without one.
int voiceCachePosition(const PocketTtsVoiceData& voice);

// Trim, straight quotes, French guillemets and no-break spaces (french24L), "\s+" -> " ".
std::string cleanText(std::string_view text, PocketTtsLanguage language);

// A sentence start is capitalised and closed by punctuation, short text padded with 8 spaces (3
// frames after end of speech, else 1); a mid-sentence chunk is only cleaned.
NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);

int estimateRequiredCacheFrames(std::string_view text);
int estimateMaxFrames(std::string_view text);

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, std::optional<int> voiceCachePosition,
                                               PocketTtsLanguage language);
std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens, std::optional<int> voiceCachePosition,
                                                PocketTtsLanguage language);
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> voiceCachePosition, PocketTtsLanguage language);

// One row of embeddingDim floats per id; ids outside the table are clamped with a warning.
std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const PocketTtsConstantsBundle& constants);

// The abbreviation sets (lower case) that do not end a sentence before a full stop.
bool isAbbreviation(std::string_view lowercasedWord, PocketTtsLanguage language);

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
