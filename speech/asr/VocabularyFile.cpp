#include "speech/asr/VocabularyFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr {

namespace {

// Collects the entries of a top-level array or object of strings; anything else marks the shape
// wrong but lets the parse go on, so that a syntax error later in the text is still reported as
// one.
class VocabularyReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  VocabularyEntries entries;
  bool wrongShape = false;
  std::string syntaxError;

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool binary(binary_t&) override { return other(); }
  bool string(string_t& value) override {
    if (depth_ != 1) return other();
    if (inArray_) {
      entries.emplace_back(nextIndex_++, std::move(value));
    } else if (key_) {
      entries.emplace_back(*key_, std::move(value));
    }
    return true;
  }
  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t size) override {
    if (depth_ == 0 && size != static_cast<std::size_t>(-1)) entries.reserve(size);
    return open(true);
  }
  bool end_array() override { return close(); }
  bool key(string_t& value) override {
    key_ = StringUtils::parseDecimalInteger(value);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    syntaxError = error.what();
    return false;
  }

 private:
  bool other() {
    wrongShape = true;
    return true;
  }
  bool open(bool array) {
    if (depth_++ == 0) {
      inArray_ = array;
    } else {
      wrongShape = true;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool inArray_ = false;
  std::int64_t nextIndex_ = 0;
  std::optional<std::int64_t> key_;
};

// The common file read directly: a top-level array of strings or object of string values, with
// strings free of escapes and holding valid UTF-8. Gives none for anything else (escapes, other
// values, syntax errors), which the general reader then settles.
class PlainVocabularyScanner {
 public:
  explicit PlainVocabularyScanner(std::string_view text) : text_(text) {}

  std::optional<VocabularyEntries> scan() {
    skipSpace();
    if (at_ >= text_.size() || (text_[at_] != '[' && text_[at_] != '{')) return std::nullopt;
    const bool array = text_[at_++] == '[';
    const char closer = array ? ']' : '}';
    VocabularyEntries entries;
    // Every entry holds two quotes (an array's piece) or four (an object's key and piece): room for
    // all of them at once, so the pieces are never moved while the list grows.
    const auto quotes = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '"'));
    entries.reserve(quotes / (array ? 2 : 4) + 1);
    skipSpace();
    if (at_ < text_.size() && text_[at_] == closer) {
      ++at_;
      return finish(std::move(entries));
    }
    for (std::int64_t index = 0;; ++index) {
      std::optional<std::int64_t> id = index;
      if (!array) {
        const auto key = plainString();
        if (!key) return std::nullopt;
        id = StringUtils::parseDecimalInteger(*key);
        skipSpace();
        if (at_ >= text_.size() || text_[at_++] != ':') return std::nullopt;
        skipSpace();
      }
      const auto piece = plainString();
      if (!piece) return std::nullopt;
      if (id) entries.emplace_back(*id, std::string(*piece));
      skipSpace();
      if (at_ >= text_.size()) return std::nullopt;
      const char next = text_[at_++];
      if (next == closer) return finish(std::move(entries));
      if (next != ',') return std::nullopt;
      skipSpace();
    }
  }

 private:
  std::optional<VocabularyEntries> finish(VocabularyEntries entries) {
    skipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return entries;
  }
  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) ++at_;
  }
  // A string without escapes or control characters whose bytes are valid UTF-8 (no byte of a
  // multi-byte sequence is a quote or a backslash, so the scan goes byte by byte).
  std::optional<std::string_view> plainString() {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    const std::size_t start = ++at_;
    while (at_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        const auto piece = text_.substr(start, at_++ - start);
        if (!text::isValidUtf8(piece)) return std::nullopt;
        return piece;
      }
      if (byte == '\\' || byte < 0x20) return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<VocabularyEntries> vocabularyEntries(std::string_view json) {
  if (auto plain = PlainVocabularyScanner(json).scan()) return plain;
  VocabularyReader reader;
  const bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
  if (!parsed) throw std::runtime_error(reader.syntaxError.empty() ? "invalid JSON" : reader.syntaxError);
  if (reader.wrongShape) return std::nullopt;
  return std::move(reader.entries);
}

}  // namespace vocastrand::asr
