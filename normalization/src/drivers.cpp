/*
 * Rewrites text through a reader supplied by the caller, either as one whole expression or span by
 * span. The sentence path cuts the trimmed text into pieces, rebuilds candidate spans from them,
 * longest first, and appends either the accepted reading or the original piece to the output. Each
 * piece carries the separator that stood before it, so word spacing can be put back whichever of
 * the two is written. No state is kept between calls.
 */
#include "normalization/src/drivers.hpp"

#include <algorithm>

#include "normalization/src/utf8.hpp"

namespace drivers {
namespace {

constexpr std::u32string_view kEdge = U"!\"(),.:;?[]{}`";
// Comma, period and colon are left out, so 3,000 or 10:30 stays one piece, while don't becomes
// don, ' and t.
constexpr std::u32string_view kInnerSplit = U"!'()?[]{}\u00A7\u2013";
constexpr std::u32string_view kClosingMarks = U"!)?]}\u2013";

bool in_set(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// Hands the separator to the first piece of a word and clears the flag, so the later pieces of
// that word get an empty one.
void push_piece(std::vector<Pretoken>& tokens, std::u32string_view piece, bool& first_of_word, const std::string& separator) {
  tokens.push_back({utf8::encode(piece), first_of_word ? separator : std::string()});
  first_of_word = false;
}

// For example, "(10:30)," gives "(", "10:30", ")" and ",": lead stops at 1, trail at 6, and the
// middle holds no inner split character.
void split_word(std::vector<Pretoken>& tokens, std::u32string_view word, const std::string& separator) {
  bool first = true;
  if (std::all_of(word.begin(), word.end(), [](char32_t c) { return in_set(kEdge, c); })) {
    for (size_t i = 0; i < word.size(); ++i) push_piece(tokens, word.substr(i, 1), first, separator);
    return;
  }
  size_t lead = 0;
  while (lead < word.size() && in_set(kEdge, word[lead])) ++lead;
  size_t trail = word.size();
  while (trail > lead && in_set(kEdge, word[trail - 1])) --trail;
  for (size_t i = 0; i < lead; ++i) push_piece(tokens, word.substr(i, 1), first, separator);
  size_t run = lead;
  for (size_t i = lead; i < trail; ++i) {
    if (!in_set(kInnerSplit, word[i])) continue;
    // i equals run when the middle starts with a split character or has two in a row; the test
    // keeps empty pieces out.
    if (i > run) push_piece(tokens, word.substr(run, i - run), first, separator);
    push_piece(tokens, word.substr(i, 1), first, separator);
    run = i + 1;
  }
  if (trail > run) push_piece(tokens, word.substr(run, trail - run), first, separator);
  for (size_t i = trail; i < word.size(); ++i) push_piece(tokens, word.substr(i, 1), first, separator);
}

bool ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The last code point of non-empty UTF-8 text.
char32_t last_code_point(std::string_view text) {
  // Steps back over continuation bytes to the lead byte, so one character is decoded rather than
  // the whole output.
  size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const std::u32string decoded = utf8::decode(text.substr(start));
  return decoded.empty() ? 0 : decoded.back();
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
  const std::u32string chars = utf8::decode(text);
  std::vector<Pretoken> tokens;
  bool first_word = true;
  for (size_t i = 0; i < chars.size();) {
    if (utf8::is_white_space(chars[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < chars.size() && !utf8::is_white_space(chars[end])) ++end;
    split_word(tokens, std::u32string_view(chars).substr(i, end - i), first_word ? "" : " ");
    first_word = false;
    i = end;
  }
  return tokens;
}

void push_detokenized(std::string& output, std::string_view separator, std::string_view text) {
  if (!separator.empty()) {
    // Pieces cut from inside one word have no separator, so "(a)b" comes back as "(a) b".
    output += separator;
  } else if (!output.empty() && in_set(kClosingMarks, last_code_point(output)) && !text.empty() &&
             ascii_alphanumeric(text.front())) {
    output += ' ';
  }
  output += text;
}

// Needs begin to be a valid index. The first separator is left out because the caller passes it to
// push_detokenized.
std::string span_text(const std::vector<Pretoken>& tokens, size_t begin, size_t end) {
  std::string span = tokens[begin].text;
  for (size_t i = begin + 1; i < end; ++i) {
    span += tokens[i].separator;
    span += tokens[i].text;
  }
  return span;
}

std::string normalize_whole(std::string_view text, const Reader& read) {
  const std::string_view trimmed = utf8::trim(text);
  if (std::optional<std::string> reading = read(trimmed)) return std::move(*reading);
  return std::string(trimmed);
}

std::string normalize_sentence(std::string_view text, size_t max_span, bool replace_backquotes, const Reader& read) {
  std::string trimmed(utf8::trim(text));
  if (trimmed.empty()) return {};
  if (replace_backquotes) {
    std::string replaced;
    for (size_t i = 0; i < trimmed.size(); ++i) {
      // Done before cutting, as a backquote is an edge character and a pair would become two
      // pieces. Three backquotes give one double quote and one backquote.
      if (trimmed.compare(i, 2, "``") == 0) {
        replaced += '"';
        ++i;
      } else {
        replaced += trimmed[i];
      }
    }
    trimmed = std::move(replaced);
  }
  const std::vector<Pretoken> tokens = pretokenize(trimmed);
  const size_t n = tokens.size();
  const size_t widest = std::max<size_t>(max_span, 1);
  std::string output;
  for (size_t g = 0; g < n;) {
    bool taken = false;
    for (size_t e = std::min(g + widest, n); e > g; --e) {
      const std::string span = span_text(tokens, g, e);
      const std::optional<std::string> reading = read(span);
      if (!reading) continue;
      const std::string_view reading_trimmed = utf8::trim(*reading);
      // A reading that is blank or repeats the span counts as no reading, so shorter spans from
      // the same piece still get their turn.
      if (reading_trimmed.empty() || reading_trimmed == span) continue;
      push_detokenized(output, tokens[g].separator, *reading);
      g = e;
      taken = true;
      break;
    }
    if (!taken) {
      push_detokenized(output, tokens[g].separator, tokens[g].text);
      ++g;
    }
  }
  return output;
}

}  // namespace drivers
