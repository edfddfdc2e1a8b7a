#pragma once
// ICU regular expressions over UTF-8 text. Patterns use the ICU syntax (look-behind,
// look-ahead, \p{L}, Unicode \s and \d); match positions come back as UTF-8 byte offsets,
// mapped from ICU's UTF-16 indices. A compiled expression is immutable and may be used from many
// threads at once (each search builds its own matcher).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::text {

struct RegexSpan {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t begin = npos;
  std::size_t end = npos;
  bool matched() const noexcept { return begin != npos; }
};

// One match: spans[0] is the whole match, then one span per capture group (unmatched groups
// have npos offsets).
struct RegexMatch {
  std::vector<RegexSpan> spans;
  std::size_t begin() const { return spans.at(0).begin; }
  std::size_t end() const { return spans.at(0).end; }
  bool groupMatched(std::size_t group) const { return group < spans.size() && spans[group].matched(); }
  // The group's text, or an empty string when it took no part in the match.
  std::string group(std::string_view subject, std::size_t group) const;
  // Index 0 the whole match, then every group (empty for groups that took no part).
  std::vector<std::string> captures(std::string_view subject) const;
};

class IcuRegex {
 public:
  enum Flags : std::uint32_t {
    none = 0,
    caseInsensitive = 1u << 0,
    multiline = 1u << 1,  // ^ and $ match at every line
  };

  // Throws std::invalid_argument naming the pattern when it does not compile.
  explicit IcuRegex(std::string_view pattern, std::uint32_t flags = none);
  ~IcuRegex();
  IcuRegex(const IcuRegex&) = delete;
  IcuRegex& operator=(const IcuRegex&) = delete;

  // Every non-overlapping match, from the start of the text.
  std::vector<RegexMatch> findAll(std::string_view text) const;
  std::optional<RegexMatch> firstMatch(std::string_view text) const;
  // True when the whole text matches the pattern.
  bool matchesWhole(std::string_view text) const;

  // Replaces every match, working from the last to the first on one copy of the text. The
  // transform sees the match's captures (index 0 = whole match) and returns the replacement, or
  // nothing to leave that match as written.
  using Transform = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
  std::string rewrite(std::string_view text, const Transform& transform) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The compiled pattern, or none when it does not compile: for callers whose step degrades (is
// skipped) rather than fails without its expression.
std::unique_ptr<IcuRegex> compiledOrNone(std::string_view pattern, std::uint32_t flags = IcuRegex::none);

}  // namespace vocastrand::text
