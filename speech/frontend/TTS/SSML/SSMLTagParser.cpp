/*
 * Collects phoneme, sub and say-as tags from a text with one regular expression pass per kind.
 * Each match hands its attribute text and content to a builder, which picks out the attributes it
 * needs and may decline the tag. The accepted tags of all three passes are then merged into one
 * list sorted from the end of the text to its start, so a caller can replace them in turn without
 * disturbing the offsets still to come.
 */
#include "speech/frontend/TTS/SSML/SSMLTagParser.hpp"

#include <algorithm>
#include <functional>

#include "speech/text/IcuRegex.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Content is matched as "[^<]*", so an element that holds another tag cannot match. The static
// patterns are built once, on the first call, and C++ makes that initialisation thread-safe.
const IcuRegex& tagPattern(int kind) {
  static const IcuRegex phoneme("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", IcuRegex::caseInsensitive);
  static const IcuRegex sub("<sub\\s+([^>]+)>([^<]*)</sub>", IcuRegex::caseInsensitive);
  static const IcuRegex sayAs("<say-as\\s+([^>]+)>([^<]*)</say-as>", IcuRegex::caseInsensitive);
  return kind == 0 ? phoneme : kind == 1 ? sub : sayAs;
}

// An attribute's value: the first "name = 'value'" of the attribute text. The value is a run of
// characters that are neither quote, closed by a quote of either kind.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name) {
  static const IcuRegex ph("\\bph\\s*=\\s*[\"']([^\"']*)[\"']", IcuRegex::caseInsensitive);
  static const IcuRegex alphabet("\\balphabet\\s*=\\s*[\"']([^\"']*)[\"']", IcuRegex::caseInsensitive);
  static const IcuRegex alias("\\balias\\s*=\\s*[\"']([^\"']*)[\"']", IcuRegex::caseInsensitive);
  static const IcuRegex interpretAs("\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']", IcuRegex::caseInsensitive);
  static const IcuRegex format("\\bformat\\s*=\\s*[\"']([^\"']*)[\"']", IcuRegex::caseInsensitive);
  // A name other than the first four tested falls through to interpret-as, so a new attribute
  // needs its own branch here.
  const IcuRegex& pattern = name == "ph"         ? ph
                            : name == "alphabet" ? alphabet
                            : name == "alias"    ? alias
                            : name == "format"   ? format
                                                 : interpretAs;
  const std::optional<RegexMatch> match = pattern.firstMatch(attributes);
  if (!match) return std::nullopt;
  return match->group(attributes, 1);
}

using Builder = std::function<std::optional<SSMLParsedTag::TagType>(std::string_view, std::string)>;

void enumerateMatches(std::string_view text, int kind, const Builder& build, std::vector<SSMLParsedTag>& tags) {
  for (const RegexMatch& match : tagPattern(kind).findAll(text)) {
    if (!match.groupMatched(1) || !match.groupMatched(2)) continue;
    const std::string attributes = match.group(text, 1);
    // A declined match adds nothing to the list, so its markup is not replaced later. The stored
    // range spans the whole match, tags included.
    if (auto type = build(attributes, match.group(text, 2))) {
      tags.push_back({std::move(*type), match.begin(), match.end()});
    }
  }
}

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
  std::vector<SSMLParsedTag> tags;
  enumerateMatches(text, 0, [](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
    auto ph = attribute(attributes, "ph");
    // Only a missing attribute declines the tag; ph="" yields an empty string and is still
    // accepted. The same holds for alias and interpret-as below.
    if (!ph) return std::nullopt;
    return SSMLParsedTag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), std::move(*ph), std::move(content)};
  }, tags);
  enumerateMatches(text, 1, [](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
    auto alias = attribute(attributes, "alias");
    if (!alias) return std::nullopt;
    return SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
  }, tags);
  enumerateMatches(text, 2, [](std::string_view attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
    auto interpretAs = attribute(attributes, "interpret-as");
    if (!interpretAs) return std::nullopt;
    return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(attributes, "format"), std::move(content)};
  }, tags);
  // The passes ran by kind, so the list is not yet in text order. SSMLProcessor relies on the
  // descending order when it edits the text in place.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.begin > b.begin; });
  return tags;
}

}  // namespace vocastrand::frontend
