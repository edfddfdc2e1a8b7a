/*
 * Replaces listed spoken phrases with fixed written forms, from one table shared by a whole-text
 * reading and a span reading. The whole-text reading walks the table in order and edits a working
 * copy, so later rows see what earlier rows wrote. The span reading compares the entire trimmed
 * span with each phrase and edits nothing. Both match on lowered text and return nothing when no
 * row applies.
 */
#include "normalization/src/itn/en/whitelist.hpp"

#include <array>

#include "normalization/src/itn/en/text.hpp"

namespace itn::en::whitelist {

namespace {

struct Row {
  std::string_view spoken;
  std::string_view written;
  bool wholeInputOnly;
};

// Phrases must be in lower case, since they are compared with lowered text, and written forms must
// not be empty, since writtenFor reads their first character.
constexpr std::array<Row, 12> kReplacements = {{
    {"l g a eleven fifty", "LGA 1150", false},
    {"p c i e x eight", "PCIe x8", true},
    {"s and p five hundred", "S&P 500", false},
    {"seven eleven", "7-eleven", false},
    {"cat five e", "CAT5e", true},
    {"c u d n n", "cuDNN", true},
    {"r t x", "RTX", true},
    {"for example", "e.g.", false},
    {"doctor", "dr.", false},
    {"misses", "mrs.", false},
    {"mister", "mr.", false},
    {"saint", "st.", false},
}};

// A byte that continues a word: ASCII letters and digits, and any byte of a non-ASCII character.
bool isWordByte(char c) { return text::isAsciiAlnum(c) || static_cast<unsigned char>(c) >= 0x80; }

// The written form, capitalised when the matched text begins with an upper-case letter.
std::string writtenFor(const Row& row, std::string_view matched) {
  std::string written(row.written);
  // "Doctor" gives "Dr.", while forms that begin with a digit or a capital, such as "7-eleven",
  // stay as listed.
  if (!matched.empty() && text::isAsciiUpper(matched.front()) && text::isAsciiLower(written.front())) {
    written.front() = static_cast<char>(written.front() - 'a' + 'A');
  }
  return written;
}

// The first occurrence of `phrase` in `lowered` that stands as whole words.
std::size_t findWholeWords(std::string_view lowered, std::string_view phrase) {
  // A rejected hit moves the search on by one byte: in "dismisses misses" the hit at 3 follows a
  // letter, so the one at 10 is returned.
  for (std::size_t at = lowered.find(phrase); at != std::string_view::npos; at = lowered.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    const bool startsWord = at == 0 || !isWordByte(lowered[at - 1]);
    const bool endsWord = end == lowered.size() || !isWordByte(lowered[end]);
    if (startsWord && endsWord) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  const std::string wholeInput = text::lower(text::trim(input));
  std::string working(input);
  bool applied = false;
  for (const Row& row : kReplacements) {
    if (row.wholeInputOnly) {
      if (wholeInput == row.spoken) return std::string(row.written);
      continue;
    }
    // Lowered again for each row, because an earlier replacement may have changed the text and its
    // offsets.
    const text::Lowered lowered(working);
    const std::size_t at = findWholeWords(lowered.text(), row.spoken);
    if (at == std::string_view::npos) continue;
    // The match was found in the lowered text, so its ends are mapped back to offsets in the
    // working text before cutting. A row whose ends do not both map is skipped.
    const auto from = lowered.typedOffset(at);
    const auto to = lowered.typedOffset(at + row.spoken.size());
    if (!from || !to) continue;
    const std::string written = writtenFor(row, std::string_view(working).substr(*from, *to - *from));
    working.replace(*from, *to - *from, written);
    applied = true;
  }
  if (!applied) return std::nullopt;
  return working;
}

std::optional<std::string> parse_span(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  const std::string lowered = text::lower(trimmed);
  for (const Row& row : kReplacements) {
    // Rows for the whole input keep their listed case, so "C u d n n" still gives "cuDNN".
    if (lowered == row.spoken) return row.wholeInputOnly ? std::string(row.written) : writtenFor(row, trimmed);
  }
  return std::nullopt;
}

}  // namespace itn::en::whitelist
