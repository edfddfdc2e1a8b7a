#pragma once
// Cuts a run of Chinese characters that no dictionary phrase covered into words, with a
// four-state hidden Markov model (begin / middle / end / single) and Viterbi decoding.
//
// The tables come from three files of little-endian float32 log probabilities, no header:
//   jieba_hmm_start.bin  exactly 16 bytes: start[begin], start[middle], start[end], start[single]
//   jieba_hmm_trans.bin  exactly 64 bytes: trans[from][to], row-major in state order
//   jieba_hmm_emit.bin   20-byte records: code point (u32 LE), then one float per state
// Values are widened to double when read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::frontend {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };
inline constexpr std::array<JiebaHmmState, 4> allJiebaHmmStates = {JiebaHmmState::begin, JiebaHmmState::middle,
                                                                   JiebaHmmState::end, JiebaHmmState::single};
// The state of a raw value 0-3, or none.
std::optional<JiebaHmmState> jiebaHmmState(int raw);

enum class MandarinJiebaHmmLoadErrorKind { truncated, wrongSize };

class MandarinJiebaHmmLoadError : public ErrorFamily<MandarinJiebaHmmLoadErrorKind> {
 public:
  // "Jieba HMM table <label> is truncated"
  static MandarinJiebaHmmLoadError truncated(std::string label);
  // "Jieba HMM table <name> has size <actual> bytes, expected <expected>"
  static MandarinJiebaHmmLoadError wrongSize(std::string table, std::size_t expected, std::size_t actual);
  std::string textForm() const override { return textForm_; }

 private:
  MandarinJiebaHmmLoadError(Kind kind, std::string description, std::string textForm)
      : ErrorFamily(kind, std::move(description)), textForm_(std::move(textForm)) {}
  std::string textForm_;
};

struct MandarinJiebaHmmTables {
  using LoadError = MandarinJiebaHmmLoadError;
  using StateValues = std::array<double, 4>;  // indexed by JiebaHmmState

  // The emission value of every state for a character the table does not hold.
  static constexpr double unknownCharLogProb = -3.14e38;

  StateValues start{};
  std::array<StateValues, 4> trans{};      // trans[from][to]
  std::unordered_map<char32_t, StateValues> emit;  // keyed by the character's one scalar

  MandarinJiebaHmmTables() = default;
  MandarinJiebaHmmTables(StateValues start, std::array<StateValues, 4> trans,
                         std::unordered_map<char32_t, StateValues> emit);
  // Parses the three file contents; throws LoadError at the first fault.
  MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);

  // Reads the three files from `folder` (read errors pass unchanged) and parses them.
  static MandarinJiebaHmmTables load(const std::filesystem::path& folder);

  struct Encoded {
    std::string start;
    std::string trans;
    std::string emit;
  };
  // The three file contents; emission records sorted by code point.
  Encoded encoded() const;

  // The emission values of one character (one grapheme cluster): unknownCharLogProb for every
  // state when the table lacks it or the character is more than one scalar.
  StateValues emission(std::string_view character) const;
};

class MandarinJiebaHmm {
 public:
  explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}
  const MandarinJiebaHmmTables& tables() const noexcept { return tables_; }

  // The words of `text`, in order; joined they give the text back.
  std::vector<std::string> segment(std::string_view text) const;

 private:
  MandarinJiebaHmmTables tables_;
};

}  // namespace vocastrand::frontend
