/*
 * Compiles ICU patterns and reports matches in UTF-8 text as byte spans. Each search converts the
 * text to UTF-16, creates a fresh matcher from the shared pattern and translates the group
 * positions back. Rewriting is layered on the search for all matches, and the spans it uses refer
 * to the original text.
 */
#include "speech/text/IcuRegex.hpp"

#include <stdexcept>

#include <unicode/regex.h>

#include "speech/text/Utf16Text.hpp"

namespace vocastrand::text {

// The subject must be the text that was searched, since a match stores offsets only. Unmatched
// groups return early because their offsets are npos.
std::string RegexMatch::group(std::string_view subject, std::size_t index) const {
  if (!groupMatched(index)) return {};
  const RegexSpan& span = spans[index];
  return std::string(subject.substr(span.begin, span.end - span.begin));
}

std::vector<std::string> RegexMatch::captures(std::string_view subject) const {
  std::vector<std::string> out;
  out.reserve(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) out.push_back(group(subject, i));
  return out;
}

// Keeps the ICU types out of the header.
struct IcuRegex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;

  // The matcher refers to the input without copying it, so the caller must keep that string alive
  // as long as the matcher.
  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> created(pattern->matcher(input, status));
    if (U_FAILURE(status) || !created) throw std::runtime_error("ICU regex matcher could not be created");
    return created;
  }
};

IcuRegex::IcuRegex(std::string_view pattern, std::uint32_t flags) : impl_(std::make_unique<Impl>()) {
  std::uint32_t icuFlags = 0;
  if (flags & caseInsensitive) icuFlags |= UREGEX_CASE_INSENSITIVE;
  if (flags & multiline) icuFlags |= UREGEX_MULTILINE;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  impl_->pattern.reset(icu::RegexPattern::compile(source, icuFlags, parseError, status));
  // A failed compile throws from the constructor, so an existing IcuRegex always has a pattern for
  // its searches.
  if (U_FAILURE(status) || !impl_->pattern) {
    throw std::invalid_argument("invalid regular expression \"" + std::string(pattern) + "\": " + u_errorName(status) +
                                " at offset " + std::to_string(parseError.offset));
  }
}

// Defined here because destroying the unique_ptr needs the complete Impl type, which the header
// only declares.
IcuRegex::~IcuRegex() = default;

namespace {

RegexMatch readMatch(icu::RegexMatcher& matcher, const Utf16Text& utf16) {
  RegexMatch match;
  const int32_t groups = matcher.groupCount();
  // ICU's group count leaves out group 0, the whole match, hence the extra slot.
  match.spans.resize(static_cast<std::size_t>(groups) + 1);
  for (int32_t g = 0; g <= groups; ++g) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t start = matcher.start(g, status);
    const int32_t end = matcher.end(g, status);
    // ICU reports -1 as the start of a group that took no part; its span then keeps the npos
    // defaults.
    if (U_FAILURE(status) || start < 0) continue;
    match.spans[static_cast<std::size_t>(g)] = {utf16.byteOffset(start), utf16.byteOffset(end)};
  }
  return match;
}

}  // namespace

std::vector<RegexMatch> IcuRegex::findAll(std::string_view text) const {
  const Utf16Text utf16(text);
  auto matcher = impl_->matcher(utf16.units());
  std::vector<RegexMatch> matches;
  while (matcher->find()) matches.push_back(readMatch(*matcher, utf16));
  return matches;
}

std::optional<RegexMatch> IcuRegex::firstMatch(std::string_view text) const {
  const Utf16Text utf16(text);
  auto matcher = impl_->matcher(utf16.units());
  if (!matcher->find()) return std::nullopt;
  return readMatch(*matcher, utf16);
}

bool IcuRegex::matchesWhole(std::string_view text) const {
  const Utf16Text utf16(text);
  auto matcher = impl_->matcher(utf16.units());
  UErrorCode status = U_ZERO_ERROR;
  // Unlike a search, this must cover the whole input: "ab" does not match "abc". An ICU error
  // counts as no match.
  const bool whole = matcher->matches(status);
  return U_SUCCESS(status) && whole;
}

std::string IcuRegex::rewrite(std::string_view text, const Transform& transform) const {
  const std::vector<RegexMatch> matches = findAll(text);
  std::string working(text);
  // Going backwards keeps earlier offsets valid when lengths change. With \d+ on "a1b22", bytes 3
  // to 5 are replaced first, and the match at 1 to 2 has not moved. A transform that keeps state
  // therefore sees the last match first.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    // Captures are read from the untouched text, so a transform never sees earlier replacements.
    if (std::optional<std::string> replacement = transform(it->captures(text))) {
      working.replace(it->begin(), it->end() - it->begin(), *replacement);
    }
  }
  return working;
}

// Only the compile error becomes null; other exceptions, such as a failed allocation, still reach
// the caller.
std::unique_ptr<IcuRegex> compiledOrNone(std::string_view pattern, std::uint32_t flags) {
  try {
    return std::make_unique<IcuRegex>(pattern, flags);
  } catch (const std::invalid_argument&) {
    return nullptr;
  }
}

}  // namespace vocastrand::text
