/*
 * Reads custom vocabularies from JSON or from the line-based format, and writes terms and contexts
 * back as JSON. loadVocabularyFile looks at the first significant byte and hands the path to load
 * or loadFromSimpleFormat, which read the bytes under the size bound. Each term text and alias
 * then goes through sanitizeVocabularyTerm before a CustomVocabularyTerm is built, and a term left
 * empty is dropped. The JSON path decodes the whole file before it sanitises and logs; the simple
 * path discards the warnings. Decoding helpers carry the place of a value along, so that an error
 * can name it.
 */
#include "speech/asr/ctc/CustomVocabulary.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::ctc {

namespace fs = std::filesystem;
using nlohmann::json;

// The text form carries the detail alone; `what` appears in the description only.
CustomVocabularyError CustomVocabularyError::dataCorrupted(const std::string& what, const std::string& detail) {
  return {Kind::dataCorrupted, "The vocabulary file is not valid " + what + ": " + detail,
          TextForm("dataCorrupted").field("", detail).str()};
}

CustomVocabularyError CustomVocabularyError::keyNotFound(const std::string& key, const std::string& place) {
  return {Kind::keyNotFound, "The vocabulary file has no \"" + key + "\" at " + place,
          TextForm("keyNotFound").field("key", key).field("at", place).str()};
}

CustomVocabularyError CustomVocabularyError::typeMismatch(const std::string& place, const std::string& expected) {
  return {Kind::typeMismatch, "The vocabulary file has " + place + " of the wrong type: expected " + expected,
          TextForm("typeMismatch").field("at", place).field("expected", expected).str()};
}

// The shift by 20 turns bytes into whole megabytes, rounding down: 134217728 >> 20 is 128. The
// text form keeps the exact byte count.
CustomVocabularyError CustomVocabularyError::tooLarge(std::size_t limitBytes) {
  return {Kind::tooLarge,
          "The vocabulary file is larger than the " + std::to_string(limitBytes >> 20) + " MB a vocabulary file may hold",
          TextForm("tooLarge").number("limit", static_cast<std::int64_t>(limitBytes)).str()};
}

// textLowercased is computed from the member `text`, since `text_` has already been moved from.
// This relies on `text` being declared before textLowercased in the class, as members are
// initialised in declaration order.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text_, std::optional<float> weight_,
                                           std::optional<std::vector<std::string>> aliases_,
                                           std::optional<std::vector<std::int64_t>> tokenIds_,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds_,
                                           std::optional<float> minSimilarity_)
    : text(std::move(text_)),
      weight(weight_),
      aliases(std::move(aliases_)),
      tokenIds(std::move(tokenIds_)),
      ctcTokenIds(std::move(ctcTokenIds_)),
      textLowercased(text::lowercased(text)) {
  // Not-a-number is handled first because clamp would return it unchanged: its comparisons with
  // both bounds are false. 1.5 becomes 1, -0.2 becomes 0, and an absent value stays absent.
  if (minSimilarity_) minSimilarity = std::isnan(*minSimilarity_) ? 0.0F : std::clamp(*minSimilarity_, 0.0F, 1.0F);
}

namespace {

// The simple format has no syntax for a weight, so its terms all get this one.
constexpr float simpleFormatWeight = 10.0F;
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The result points into the caller's bytes, which must outlive it. At most one mark is removed.
std::string_view withoutByteOrderMark(std::string_view bytes) {
  if (bytes.starts_with(byteOrderMark)) bytes.remove_prefix(byteOrderMark.size());
  return bytes;
}

// ---- Sanitising -------------------------------------------------------------------------------

struct Sanitized {
  // May end up empty, which callers take as the sign to drop the term or alias.
  std::string text;
  // Filled in a fixed order (control characters, diacritics, numbers, unusual characters), so
  // equal sets join to the same string and WarningTally can use that string as its key.
  std::vector<std::string> warnings;
};

// Format characters include invisible ones such as the zero-width joiner U+200D, so an emoji
// sequence built with it counts as having control characters.
bool isControlOrFormat(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// U_GET_GC_MASK yields one bit for the character's category, so a single AND covers all letter and
// mark categories. Marks are included so that an accent stored as a separate scalar is not called
// unusual.
bool isLetterOrMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

// Whether removing the non-spacing marks of the canonical decomposition changes the text.
bool hasDiacritics(const std::string& text) {
  std::string folded;
  for (char32_t c : text::scalars(text::nfd(text))) {
    if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK) text::appendUtf8(folded, c);
  }
  // Compared by canonical equivalence, not by bytes, so a mere change of normal form does not
  // count. "café" folds to "cafe" and differs; a Hangul syllable decomposes but loses no mark, so
  // it stays equal. "ø" has no decomposition and is not reported.
  return !text::canonicallyEqual(folded, text);
}

// The warnings of an ASCII text without control characters (most terms), without the Unicode
// tables: it has no diacritics, and its letters are A to Z.
std::optional<Sanitized> sanitizePlainAscii(const std::string& original) {
  bool digits = false;
  bool unusual = false;
  for (const char c : original) {
    const auto byte = static_cast<unsigned char>(c);
    // Anything outside printable ASCII, tab and DEL included, returns nothing and leaves the term
    // to the full Unicode path. The unsigned cast matters because plain char may be signed.
    if (byte >= 0x80 || byte < 0x20 || byte == 0x7F) return std::nullopt;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    digits |= c >= '0' && c <= '9';
    // A digit is unusual too, so "B12" draws both warnings. The Unicode path gives the same
    // answer, and the two must stay in step.
    unusual |= !(letter || c == ' ' || c == '-' || c == '\'');
  }
  Sanitized result{original, {}};
  if (digits) result.warnings.push_back("contains numbers");
  if (unusual) result.warnings.push_back("contains unusual characters");
  return result;
}

Sanitized sanitizeVocabularyTerm(const std::string& original) {
  // Plain ASCII leaves here with its text unchanged; an empty string does too, with no warnings.
  if (auto plain = sanitizePlainAscii(original)) return std::move(*plain);
  Sanitized result{original, {}};
  const std::vector<char32_t> scalars = text::scalars(original);
  if (std::any_of(scalars.begin(), scalars.end(), isControlOrFormat)) {
    result.warnings.push_back("contains control characters");
    // Keep the plain space and every character that is not white space; nothing is put in place of
    // what goes.
    std::string kept;
    // Works on whole graphemes and judges each by its first scalar. "New\tYork City" becomes
    // "NewYork City", while a control character that is not white space stays in the text. A term
    // holding nothing but tabs comes out empty.
    for (std::string_view character : text::graphemes(original)) {
      if (character == " " || !text::isWhiteSpace(text::firstScalar(character))) kept += character;
    }
    result.text = std::move(kept);
  }
  // From here on the checks look at the cleaned text, so a removed character draws no further
  // warning.
  if (hasDiacritics(result.text)) result.warnings.push_back("contains diacritics - consider adding ASCII alias");
  const std::vector<char32_t> left = text::scalars(result.text);
  // Matches decimal digits of any script. A superscript two is not a decimal digit, so it draws
  // only the unusual-characters warning.
  if (std::any_of(left.begin(), left.end(), [](char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; })) {
    result.warnings.push_back("contains numbers");
  }
  if (std::any_of(left.begin(), left.end(), [](char32_t c) {
        return !(isLetterOrMark(c) || text::isSpaceOrTab(c) || c == U'-' || c == U'\'');
      })) {
    result.warnings.push_back("contains unusual characters");
  }
  return result;
}

// Warnings about aliases are dropped here, and so are aliases that end up empty. Order and
// duplicates are kept.
std::vector<std::string> sanitizedAliases(const std::vector<std::string>& aliases) {
  std::vector<std::string> kept;
  for (const std::string& alias : aliases) {
    std::string sanitized = sanitizeVocabularyTerm(alias).text;
    if (!sanitized.empty()) kept.push_back(std::move(sanitized));
  }
  return kept;
}

// Turns an empty list into an absent one, so "no aliases" has a single form for equality and for
// the JSON output.
std::optional<std::vector<std::string>> presentUnlessEmpty(std::vector<std::string> values) {
  if (values.empty()) return std::nullopt;
  return values;
}

// ---- JSON decoding ----------------------------------------------------------------------------

const json* member(const json& object, const char* key) {
  const auto found = object.find(key);
  // An explicit null counts as a missing key: "weight": null leaves the weight unset, and "terms":
  // null is reported as keyNotFound. The returned pointer refers into `object` and is valid as
  // long as that is.
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Keys of the top level have an empty parent: "" and "alpha" give "alpha", while "terms[2]" and
// "weight" give "terms[2].weight".
std::string place(const std::string& parent, const char* key) {
  return parent.empty() ? std::string(key) : parent + "." + key;
}

float number(const json& value, const std::string& at) {
  if (!value.is_number()) throw CustomVocabularyError::typeMismatch(at, "a number");
  // Read as a double first, so that the message can show the value as given. 1e39 fits a double
  // but not a float and is refused; 1e-50 narrows to zero and is accepted.
  const double wide = value.get<double>();
  const auto narrow = static_cast<float>(wide);
  // A number beyond the float range would load as an infinity and spread through every score.
  if (!std::isfinite(narrow)) {
    throw CustomVocabularyError::dataCorrupted("JSON", at + " (" + numberText(wide) + ") does not fit a 32-bit float");
  }
  return narrow;
}

std::int64_t integer(const json& value, const std::string& at) {
  if (value.is_number_integer()) {
    // The parser stores non-negative integers as unsigned. Without this test 9223372036854775808
    // would turn negative in the conversion to a signed 64-bit value.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw CustomVocabularyError::typeMismatch(at, "an integer");
    }
    return value.get<std::int64_t>();
  }
  // A number written with a point but no fraction ("3.0") is still a whole number.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bound lies just under 2^63 (about 9.22e18), which keeps the cast defined. 3.5 fails the
    // trunc comparison and is refused.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  throw CustomVocabularyError::typeMismatch(at, "an integer");
}

// Like `integer`, this takes a value and its place, which is the signature optionalList expects of
// its converter.
std::string string(const json& value, const std::string& at) {
  if (!value.is_string()) throw CustomVocabularyError::typeMismatch(at, "a string");
  return value.get<std::string>();
}

const json& array(const json& value, const std::string& at) {
  if (!value.is_array()) throw CustomVocabularyError::typeMismatch(at, "an array");
  return value;
}

// Absent and null give no value, but a value of the wrong type throws instead of falling back to a
// default.
std::optional<float> optionalNumber(const json& object, const char* key, const std::string& parent) {
  const json* value = member(object, key);
  return value ? std::optional<float>(number(*value, place(parent, key))) : std::nullopt;
}

// An optional array whose elements `element` converts (given each element's place).
template <class Element>
auto optionalList(const json& object, const char* key, const std::string& parent, Element element)
    -> std::optional<std::vector<decltype(element(object, parent))>> {
  // An absent list and an empty one stay distinct here: a missing key gives no value, while []
  // gives an empty vector.
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  const std::string at = place(parent, key);
  std::vector<decltype(element(object, parent))> values;
  // The array check sits in the loop condition, so a value of another type throws before it is
  // indexed. Elements get places such as "terms[0].aliases[2]".
  for (std::size_t i = 0; i < array(*value, at).size(); ++i) {
    values.push_back(element((*value)[i], at + "[" + std::to_string(i) + "]"));
  }
  return values;
}

json parseJson(std::string_view bytes) {
  try {
    return json::parse(withoutByteOrderMark(bytes));
  } catch (const json::exception& error) {
    // Syntax errors, and numbers beyond the double range ("1e999"), which the parser reports apart.
    throw CustomVocabularyError::dataCorrupted("JSON", error.what());
  }
}

// The file's bytes, refused past the size bound.
std::string readVocabularyFile(const fs::path& file) {
  auto bytes = models::readWholeFileUpTo(file, CustomVocabularyContext::maximumFileBytes);
  // No value is taken to mean that the file exceeds the bound; errors from reading it pass through
  // unchanged.
  if (!bytes) throw CustomVocabularyError::tooLarge(CustomVocabularyContext::maximumFileBytes);
  return std::move(*bytes);
}

// Sanitising warnings of a load: each set of warnings is logged for the first term that draws it,
// and once more at the end with the number of further terms that drew the same (a file of a million
// accented terms logs two lines, not a million).
class WarningTally {
 public:
  // Keeps a reference, so the logger must outlive the tally. Call add for each finding, then
  // finish once.
  explicit WarningTally(const AppLogger& logger) : logger_(logger) {}
  // `warnings` joined with ", ", or none for a term that is empty after sanitising.
  void add(const std::string& term, const std::optional<std::string>& warnings) {
    // The empty key stands for terms that sanitised to nothing. It cannot clash with real
    // warnings, because load passes warnings only when there are some.
    const std::string key = warnings ? *warnings : std::string();
    // The post-increment yields the old count, so the first term is logged and later ones are only
    // counted. Three terms with the same warnings leave a count of 3, and finish reports 2 more.
    if (repeats_[key]++ > 0) return;
    logger_.warning(warnings ? "Term '" + term + "': " + *warnings
                             : "Term '" + term + "' is empty after sanitization, skipping");
  }
  void finish() const {
    for (const auto& [key, count] : repeats_) {
      if (count < 2) continue;
      const std::string more = std::to_string(count - 1) + " more terms";
      logger_.warning(key.empty() ? more + " are empty after sanitization, skipping them" : more + ": " + key);
    }
  }

 private:
  const AppLogger& logger_;
  std::map<std::string, std::size_t> repeats_;  // the warnings ("" for an empty term) -> terms
};

const AppLogger& vocabularyLogger() {
  static const AppLogger logger("CustomVocabulary");
  return logger;
}

std::string joined(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? separator : "") + pieces[i];
  return text;
}

// ---- Simple format ----------------------------------------------------------------------------

// The lines between line-break characters (LF, VT, FF, CR, CR LF, U+0085, U+2028, U+2029), empty
// lines dropped.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  std::string line;
  // A moved-from string has unspecified contents, so it is cleared before the next line is
  // collected. Dropping empty lines also makes CR LF act as one break, since the line between the
  // two is empty.
  auto finish = [&] {
    if (!line.empty()) result.push_back(std::move(line));
    line.clear();
  };
  // Advances by whole scalars, so breaks of more than one byte such as U+2028 are recognised. The
  // caller has already checked that the text is valid UTF-8.
  for (std::size_t offset = 0; offset < text.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(text, offset);
    switch (scalar.value) {
      case U'\n': case U'\v': case U'\f': case U'\r': case 0x0085: case 0x2028: case 0x2029: finish(); break;
      default: line.append(text.substr(offset, scalar.length));
    }
    offset += scalar.length;
  }
  // Adds a last line that has no line break after it.
  finish();
  return result;
}

std::optional<CustomVocabularyTerm> simpleFormatTerm(const std::string& rawLine) {
  const std::string line = text::trimWhitespaceAndNewlines(rawLine);
  // Trimming comes first, so an indented "#" also starts a comment. A "#" further along is part of
  // the term, as in "C#".
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::string canonical = line;
  std::vector<std::string> aliases;
  // Splits at the first colon; later colons belong to the aliases. "Aorta: a order, , ay orta"
  // gives the text "Aorta" with the aliases "a order" and "ay orta", the blank piece being
  // dropped. A line with nothing before the colon yields no term.
  if (const auto colon = line.find(':'); colon != std::string::npos) {
    canonical = text::trimSpacesAndTabs(std::string_view(line).substr(0, colon));
    for (const std::string& piece : text::splitDroppingEmpty(std::string_view(line).substr(colon + 1), ',')) {
      std::string alias = text::trimSpacesAndTabs(piece);
      if (!alias.empty()) aliases.push_back(std::move(alias));
    }
  }
  std::string text = sanitizeVocabularyTerm(canonical).text;
  if (text.empty()) return std::nullopt;
  return CustomVocabularyTerm(std::move(text), simpleFormatWeight, presentUnlessEmpty(sanitizedAliases(aliases)));
}

// ---- JSON encoding ----------------------------------------------------------------------------

json termJson(const CustomVocabularyTerm& term) {
  json object = {{"text", term.text}};
  // Passed through decimalDouble rather than simply widened, since a plainly widened 0.1F would be
  // written as 0.10000000149011612.
  if (term.weight) object["weight"] = decimalDouble(*term.weight);
  if (term.aliases) object["aliases"] = *term.aliases;
  if (term.tokenIds) object["tokenIds"] = *term.tokenIds;
  if (term.ctcTokenIds) object["ctcTokenIds"] = *term.ctcTokenIds;
  if (term.minSimilarity) object["minSimilarity"] = decimalDouble(*term.minSimilarity);
  return object;
}

}  // namespace

// dump throws the JSON library's own exception if a string in the term is not valid UTF-8.
std::string CustomVocabularyTerm::jsonText() const { return termJson(*this).dump(); }

std::string CustomVocabularyContext::jsonText() const {
  // Starts as an explicit array so that a context without terms is written as []. A
  // default-constructed value would be written as null, which load treats as a missing "terms".
  json list = json::array();
  for (const CustomVocabularyTerm& term : terms) list.push_back(termJson(term));
  // These keys must match the ones load reads, so a new setting has to be added in both places.
  const json object = {{"alpha", decimalDouble(alpha)},
                       {"terms", std::move(list)},
                       {"minCtcScore", decimalDouble(minCtcScore)},
                       {"minSimilarity", decimalDouble(minSimilarity)},
                       {"minCombinedConfidence", decimalDouble(minCombinedConfidence)},
                       {"minTermLength", minTermLength}};
  return object.dump();
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) {
  const json root = parseJson(readVocabularyFile(file));
  if (!root.is_object()) throw CustomVocabularyError::typeMismatch("the top level", "an object");
  const json* terms = member(root, "terms");
  if (!terms) throw CustomVocabularyError::keyNotFound("terms", "the top level");

  // Decode everything first, so that a file with a bad value logs nothing.
  struct Decoded {
    // Holds the text as written in the file; sanitising waits until the whole file has decoded.
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<std::int64_t>> tokenIds, ctcTokenIds;
    std::optional<float> minSimilarity;
  };
  std::vector<Decoded> decoded;
  for (std::size_t i = 0; i < array(*terms, "terms").size(); ++i) {
    const std::string at = "terms[" + std::to_string(i) + "]";
    const json& object = (*terms)[i];
    if (!object.is_object()) throw CustomVocabularyError::typeMismatch(at, "an object");
    const json* text = member(object, "text");
    if (!text) throw CustomVocabularyError::keyNotFound("text", at);
    // Braced initialisers are evaluated left to right, so with several bad values in one term the
    // error names the first in this order, not in file order.
    decoded.push_back({string(*text, place(at, "text")), optionalNumber(object, "weight", at),
                       optionalList(object, "aliases", at, string), optionalList(object, "tokenIds", at, integer),
                       optionalList(object, "ctcTokenIds", at, integer), optionalNumber(object, "minSimilarity", at)});
  }
  CustomVocabularyContext context;
  // A setting that is absent or null keeps the default from the class definition.
  if (auto value = optionalNumber(root, "alpha", "")) context.alpha = *value;
  if (auto value = optionalNumber(root, "minCtcScore", "")) context.minCtcScore = *value;
  if (auto value = optionalNumber(root, "minSimilarity", "")) context.minSimilarity = *value;
  if (auto value = optionalNumber(root, "minCombinedConfidence", "")) context.minCombinedConfidence = *value;
  if (const json* value = member(root, "minTermLength")) context.minTermLength = integer(*value, "minTermLength");

  WarningTally warnings(vocabularyLogger());
  for (Decoded& term : decoded) {
    Sanitized sanitized = sanitizeVocabularyTerm(term.text);
    // Logged with the original text, so the user can find it in the file. A term made of a single
    // tab is tallied twice: once for its control character and once below for being empty.
    if (!sanitized.warnings.empty()) warnings.add(term.text, joined(sanitized.warnings, ", "));
    if (sanitized.text.empty()) {
      warnings.add(term.text, std::nullopt);
      continue;
    }
    auto aliases = term.aliases ? presentUnlessEmpty(sanitizedAliases(*term.aliases)) : std::nullopt;
    context.terms.emplace_back(std::move(sanitized.text), term.weight, std::move(aliases), std::move(term.tokenIds),
                               std::move(term.ctcTokenIds), term.minSimilarity);
  }
  // Must follow the loop, because the number of further terms is known only then.
  warnings.finish();
  return context;
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& file) {
  // Must stay alive for the whole function, as `text` is a view into it.
  const std::string bytes = readVocabularyFile(file);
  const std::string_view text = withoutByteOrderMark(bytes);
  // Checked before splitting, because lines decodes scalar by scalar. One invalid sequence refuses
  // the entire file.
  if (!text::isValidUtf8(text)) throw CustomVocabularyError::dataCorrupted("UTF-8", file.string());
  CustomVocabularyContext context;
  for (const std::string& line : lines(text)) {
    if (auto term = simpleFormatTerm(line)) context.terms.push_back(std::move(*term));
  }
  return context;
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path& file) {
  const std::string bytes = readVocabularyFile(file);
  const std::string_view text = withoutByteOrderMark(bytes);
  // An empty or blank file gives npos and goes to the simple format, which returns no terms. A
  // file that starts with "[" is read as simple lines too, not as JSON.
  const auto first = text.find_first_not_of(" \t\n\r");
  // The bytes read here serve only to choose the format; the chosen loader opens the file again
  // and makes its own checks.
  if (first != std::string_view::npos && text[first] == '{') return load(file);
  return loadFromSimpleFormat(file);
}

}  // namespace vocastrand::asr::ctc
