/*
 * Rewrites text with a pair of grammars: classify turns it into a tag string, TagParser reads that
 * into a tree of fields, and verbalize is offered the serialized orderings of each token until it
 * accepts one. The joined pieces may pass through a third grammar, and their spacing around ASCII
 * punctuation is then aligned with the input. normalize_lines drives this for longer texts,
 * cutting them at line breaks and, on request, into sentences, and normalizing each part on its
 * own. A part that classify rejects comes back unchanged.
 */
#include "normalization/src/fst/driver.hpp"

#include <algorithm>
#include <tuple>

#include "normalization/src/utf8.hpp"

namespace fst {
namespace driver {
namespace {

bool is_name_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// from must not be empty, or pos would stop advancing and the loop would not end. Replacements are
// not searched again, so three spaces before a period lose just one.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

std::string squeeze_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Decoded up front so that pos_ counts code points, not bytes.
TagParser::TagParser(std::string_view tags) : text_(utf8::decode(tags)) {}

void TagParser::skip_white_space() {
  while (pos_ < text_.size() && utf8::is_white_space(text_[pos_])) ++pos_;
}

std::string TagParser::read_name() {
  const size_t begin = pos_;
  while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
  return utf8::encode(std::u32string_view(text_).substr(begin, pos_ - begin));
}

// Starts after the opening quote and leaves pos_ after the closing one.
std::string TagParser::read_value() {
  std::u32string value;
  while (pos_ < text_.size()) {
    const char32_t c = text_[pos_];
    // A quote closes the value only before a space or at the end of the text, so a"b keeps its
    // inner quote. Without a closing quote the value runs to the end.
    if (c == U'"' && (pos_ + 1 == text_.size() || text_[pos_ + 1] == U' ')) {
      ++pos_;
      break;
    }
    value.push_back(c);
    ++pos_;
  }
  return utf8::encode(value);
}

// Reads one nesting level and stops at its closing brace without consuming it; the calling level
// steps over it. Each round of the loop consumes at least one name character, so malformed tags
// cannot keep it running.
FieldList TagParser::fields() {
  FieldList list;
  for (;;) {
    skip_white_space();
    if (pos_ >= text_.size() || text_[pos_] == U'}') break;
    std::string name = read_name();
    // No name can be read here, so this level ends with the fields gathered so far.
    if (name.empty()) break;
    skip_white_space();
    if (name == "preserve_order") {
      if (pos_ < text_.size() && text_[pos_] == U':') ++pos_;
      // The word after the colon is skipped and not stored: the presence of the field alone is
      // what permute looks for.
      skip_white_space();
      while (pos_ < text_.size() && is_ascii_letter(text_[pos_])) ++pos_;
      list.emplace_back(std::move(name), Val{Val::PreserveOrder{}});
      continue;
    }
    if (pos_ < text_.size() && text_[pos_] == U':') {
      ++pos_;
      skip_white_space();
      if (pos_ < text_.size() && text_[pos_] == U'"') ++pos_;
      list.emplace_back(std::move(name), Val{Val::Text{read_value()}});
      continue;
    }
    // A brace block, or any other character: both read a nested level.
    if (pos_ < text_.size() && text_[pos_] == U'{') ++pos_;
    FieldList nested = fields();
    skip_white_space();
    if (pos_ < text_.size() && text_[pos_] == U'}') ++pos_;
    list.emplace_back(std::move(name), Val{Val::Fields{std::move(nested)}});
  }
  return list;
}

// Gives n! orderings for n fields, the original order first, so three fields give six copies of
// the list. Lists of zero or one field are their own single ordering.
std::vector<FieldList> perms(const FieldList& list) {
  if (list.size() < 2) return {list};
  std::vector<FieldList> result;
  for (size_t i = 0; i < list.size(); ++i) {
    FieldList rest = list;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    for (FieldList& tail : perms(rest)) {
      FieldList ordering;
      ordering.reserve(list.size());
      ordering.push_back(list[i]);
      ordering.insert(ordering.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
      result.push_back(std::move(ordering));
    }
  }
  return result;
}

// Serializes the fields in each order they may take. Orderings multiply across levels: a token
// whose block holds a three-field block and a two-field block of plain text values gives 2 x 6 x 2
// = 24 strings.
std::vector<std::string> permute(const FieldList& list) {
  // Fixes the order of this level alone; nested blocks are checked for their own marker when
  // permute reaches them.
  const bool preserve = std::any_of(list.begin(), list.end(), [](const Field& f) { return f.first == "preserve_order"; });
  const std::vector<FieldList> orderings = preserve ? std::vector<FieldList>{list} : perms(list);
  std::vector<std::string> result;
  for (const FieldList& ordering : orderings) {
    std::vector<std::string> prefixes{""};
    for (const auto& [name, val] : ordering) {
      std::vector<std::string> next;
      if (const auto* text = std::get_if<Val::Text>(&val.value)) {
        for (const std::string& p : prefixes) next.push_back(p + name + ": \"" + text->value + "\" ");
      } else if (const auto* block = std::get_if<Val::Fields>(&val.value)) {
        const std::vector<std::string> inner = permute(block->fields);
        for (const std::string& p : prefixes) {
          // The exact spaces matter, because verbalize matches this string. A block money with
          // integer "5" becomes ` money { integer: "5"  } `, with two spaces before the closing
          // brace.
          for (const std::string& s : inner) next.push_back(p + " " + name + " { " + s + " } ");
        }
      } else {
        for (const std::string& p : prefixes) next.push_back(p + name + ": true ");
      }
      prefixes = std::move(next);
    }
    result.insert(result.end(), std::make_move_iterator(prefixes.begin()), std::make_move_iterator(prefixes.end()));
  }
  return result;
}

std::string post_process_punct(std::string_view input_text, std::string_view output_text) {
  std::string input(input_text);
  // Makes the double quotes countable against the output when the output no longer has the
  // backquote pairs.
  if (input.find("``") != std::string::npos && output_text.find("``") == std::string_view::npos) {
    replace_all(input, "``", "\"");
  }
  const std::u32string in = utf8::decode(input);
  // One piece per character. Later steps empty a piece or append a space to it but never insert or
  // erase one, so the indices stay valid.
  std::vector<std::string> out;
  for (char32_t c : utf8::decode(output_text)) out.push_back(utf8::encode(std::u32string(1, c)));
  const size_t m = in.size();
  const size_t k = out.size();
  // Matches an unchanged one-byte piece; a mark that has gained a space, such as ", ", is not
  // counted or matched in later rounds.
  const auto piece_is = [](const std::string& piece, char32_t c) {
    return piece.size() == 1 && static_cast<unsigned char>(piece[0]) == c;
  };

  for (char32_t p = 0x21; p <= 0x7E; ++p) {
    const bool punct = (p <= 0x2F) || (p >= 0x3A && p <= 0x40) || (p >= 0x5B && p <= 0x60) || p >= 0x7B;
    if (!punct || in.find(p) == std::u32string::npos) continue;
    const auto in_count = static_cast<size_t>(std::count(in.begin(), in.end(), p));
    const auto out_count = static_cast<size_t>(
        std::count_if(out.begin(), out.end(), [&](const std::string& piece) { return piece_is(piece, p); }));
    // With equal counts the marks are paired in order. Otherwise a pair also needs the same
    // neighbour on at least one side.
    const bool equal = in_count == out_count;
    size_t i = 0, j = 0;
    while (in.find(p, i) != std::u32string::npos) {
      while (j < k && !piece_is(out[j], p)) ++j;
      if (j >= k) break;
      i = in.find(p, i);
      const std::string previous_in = i > 0 ? utf8::encode(std::u32string(1, in[i - 1])) : std::string();
      const std::string next_in = i + 1 < m ? utf8::encode(std::u32string(1, in[i + 1])) : std::string();
      const bool valid = (j > 0 && i > 0 && out[j - 1] == previous_in) || (j + 1 < k && i + 1 < m && out[j + 1] == next_in);
      // Skips the input mark but keeps j. For input "3.5 a." and output "three point five a.", the
      // decimal point finds no matching neighbour, and the final period is then paired with the
      // output's period.
      if (!equal && !valid) {
        ++i;
        continue;
      }
      // Copies the input's spacing before the mark: input "x-ray" with output "x - ray" loses both
      // spaces, here and in the next block.
      if (i > 0 && j > 0) {
        if (out[j - 1] == " " && in[i - 1] != U' ') {
          out[j - 1].clear();
        } else if (out[j - 1] != " " && in[i - 1] == U' ') {
          out[j - 1] += " ";
        }
      }
      if (i + 1 < m && j + 1 < k) {
        if (out[j + 1] == " " && in[i + 1] != U' ') {
          out[j + 1].clear();
        } else if (out[j + 1] != " " && in[i + 1] == U' ') {
          // The space goes onto the mark itself, so the following piece can still be compared as a
          // single character.
          out[j] += " ";
        }
      }
      ++i;
      ++j;
    }
  }
  std::string joined;
  for (const std::string& piece : out) joined += piece;
  return squeeze_spaces(joined);
}

std::optional<std::string> spoken_tokens(const engine::Grammar& classify, const engine::Grammar& verbalize,
                                         const engine::Grammar* post, std::string_view text, std::string_view separator) {
  const std::optional<std::string> tags = engine::apply(classify, text);
  // Nothing is returned only when classify rejects the text; later failures still give a result.
  if (!tags) return std::nullopt;

  TagParser parser(*tags);
  std::string joined;
  bool first = true;
  for (const Field& token : parser.fields()) {
    std::string piece;
    // The first accepted candidate wins, so the order in which permute lists them decides the
    // outcome. If none is accepted the piece stays empty.
    for (const std::string& candidate : permute(FieldList{token})) {
      if (std::optional<std::string> spoken = engine::apply(verbalize, candidate)) {
        piece = std::move(*spoken);
        break;
      }
    }
    // Added even around an empty piece; with a space as separator, the doubled space is squeezed
    // out below.
    if (!first) joined += separator;
    joined += piece;
    first = false;
  }

  std::string result(utf8::trim(squeeze_spaces(joined)));
  if (post) {
    // When the third grammar rejects the result, the joined text is kept as it is.
    if (std::optional<std::string> posted = engine::apply(*post, result)) result = std::move(*posted);
  }
  for (const char* mark : {" .", " ,", " !", " ?", " ;", " :"}) replace_all(result, mark, std::string_view(mark).substr(1));
  return result;
}

std::string normalize(const engine::Grammar& classify, const engine::Grammar& verbalize,
                      const engine::Grammar* post, std::string_view text, std::string_view separator) {
  const std::optional<std::string> spoken = spoken_tokens(classify, verbalize, post, text, separator);
  if (!spoken) return std::string(text);
  return post_process_punct(text, *spoken);
}

namespace {

// The code point at text[pos] and its length in bytes; a byte that does not start a well-formed
// sequence counts as one byte of U+FFFD (never white space).
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text, or a stray continuation byte, counts as one byte,
  // so the scan keeps moving forward.
  if (length == 1 || pos + length > text.size()) return {lead < 0x80 ? lead : 0xFFFD, 1};
  const std::u32string decoded = utf8::decode(text.substr(pos, length));
  if (decoded.size() != 1) return {0xFFFD, 1};
  return {decoded[0], length};
}

// Unicode mandatory line breaks: LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool is_line_break(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// text and run are views into the text given to split_lines, so that text must outlive the lines;
// breaks owns its copy.
struct Line {
  std::string_view text;  // never empty, never begins or ends with white space next to a break
  std::string breaks;     // the line breaks written after it, as written (empty for the last line)
  std::string_view run;   // the whole run of white space after it (empty for the last line)
};

// Calls visit(run_start, run_end, breaks) for every run of white space, in order; breaks holds
// the run's line breaks as written.
template <typename Visit>
void for_each_white_space_run(std::string_view text, Visit visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    auto [c, length] = code_point_at(text, pos);
    if (!utf8::is_white_space(c)) {
      pos += length;
      continue;
    }
    const size_t run_start = pos;
    std::string breaks;
    while (pos < text.size()) {
      std::tie(c, length) = code_point_at(text, pos);
      if (!utf8::is_white_space(c)) break;
      // Only the breaks are copied, so a run of space, CR, LF, space yields CR LF while the bounds
      // still cover all four characters.
      if (is_line_break(c)) breaks.append(text.substr(pos, length));
      pos += length;
    }
    visit(run_start, pos, std::move(breaks));
  }
}

// Cuts the text at runs of white space holding a line break. Text before the first such run and
// after the last one belongs to the first and last line; runs at the very ends are dropped.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t line_start = 0;
  for_each_white_space_run(text, [&](size_t run_start, size_t pos, std::string breaks) {
    if (breaks.empty()) return;
    // False only for a run at the very start of the text, which would otherwise make an empty
    // line.
    if (run_start > line_start) {
      lines.push_back({text.substr(line_start, run_start - line_start), std::move(breaks), text.substr(run_start, pos - run_start)});
    }
    line_start = pos;
  });
  if (line_start < text.size()) lines.push_back({text.substr(line_start), std::string(), std::string_view()});
  // The last line may have been pushed with the breaks that end the text; clearing them drops
  // those. A text of LF, a, LF, LF, b, LF gives line a with two breaks and line b with none.
  if (!lines.empty()) {
    lines.back().breaks.clear();
    lines.back().run = std::string_view();
  }
  return lines;
}

}  // namespace

// Cuts after . ! or ? followed by white space, unless an ASCII digit comes next: "No. 5 is. Ok"
// gives "No. 5 is." and "Ok". White space at a cut is dropped, while trailing white space stays
// with the last sentence. An empty line gives one empty sentence.
std::vector<std::string_view> split_sentences(std::string_view line) {
  std::vector<std::string_view> sentences;
  size_t sentence_start = 0;
  for_each_white_space_run(line, [&](size_t run_start, size_t pos, const std::string&) {
    const char before = run_start > 0 ? line[run_start - 1] : ' ';
    const bool ends_sentence = before == '.' || before == '!' || before == '?';
    const bool digit_follows = pos < line.size() && line[pos] >= '0' && line[pos] <= '9';
    if (!ends_sentence || digit_follows || run_start == sentence_start || pos == line.size()) return;
    sentences.push_back(line.substr(sentence_start, run_start - sentence_start));
    sentence_start = pos;
  });
  if (sentence_start < line.size() || sentences.empty()) sentences.push_back(line.substr(sentence_start));
  return sentences;
}

namespace {

std::string normalize_sentences(const engine::Grammar& classify, const engine::Grammar& verbalize,
                                const engine::Grammar* post, std::string_view line, std::string_view separator) {
  std::string result;
  for (std::string_view sentence : split_sentences(line)) {
    // The separator replaces whatever white space stood between the sentences, so a tab there
    // becomes a space when the separator is one.
    if (!result.empty()) result += separator;
    result += normalize(classify, verbalize, post, sentence, separator);
  }
  return result;
}

}  // namespace

std::string normalize_lines(const engine::Grammar& classify, const engine::Grammar& verbalize,
                            const engine::Grammar* post, std::string_view text, std::string_view separator,
                            bool cut_sentences) {
  const auto normalize_line = [&](std::string_view line) {
    return cut_sentences ? normalize_sentences(classify, verbalize, post, line, separator)
                         : normalize(classify, verbalize, post, line, separator);
  };
  const std::vector<Line> lines = split_lines(text);
  // With fewer than two lines the original text is passed on, outer white space included, so a
  // text that classify rejects comes back exactly as given.
  if (lines.size() < 2) return normalize_line(text);
  std::string result;
  for (const Line& line : lines) {
    result += normalize_line(line.text);
    // Languages written without spaces between words keep their white space as written (their
    // grammars keep it too); the others keep only the line breaks.
    if (separator.empty()) {
      // For "a", space, LF, "b", this branch writes the space and the LF; the other one writes the
      // LF alone.
      result += line.run;
    } else {
      result += line.breaks;
    }
  }
  return result;
}

}  // namespace driver
}  // namespace fst
