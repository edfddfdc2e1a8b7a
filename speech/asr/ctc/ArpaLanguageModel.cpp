#include "speech/asr/ctc/ArpaLanguageModel.hpp"

#include <cmath>

#include <fstream>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::ctc {

namespace {

const AppLogger& logger() {
  static const AppLogger instance("ARPALanguageModel");
  return instance;
}

// Hands out the file's lines (split at line feeds) while reading it in fixed-size chunks.
class LineReader {
 public:
  static constexpr std::size_t chunkSize = 65536;

  explicit LineReader(const std::filesystem::path& file) : stream_(file, std::ios::binary) {}
  bool isOpen() const { return stream_.is_open(); }

  // The next line without its line feed; nothing at the end of the input.
  std::optional<std::string> next() {
    for (;;) {
      const std::size_t feed = buffer_.find('\n', scanned_);
      if (feed != std::string::npos) {
        std::string line = buffer_.substr(0, feed);
        buffer_.erase(0, feed + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      if (eof_) {
        if (buffer_.empty()) return std::nullopt;
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return line;
      }
      chunk_.resize(chunkSize);
      stream_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
      const auto got = static_cast<std::size_t>(stream_.gcount());
      if (got == 0) eof_ = true;
      buffer_.append(chunk_.data(), got);
    }
  }

 private:
  std::ifstream stream_;
  std::string buffer_;
  std::vector<char> chunk_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  bool eof_ = false;
};

std::vector<std::string_view> tabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos) return fields;
    from = tab + 1;
  }
}

// A finite number in natural-log units: "nan", "inf" and numbers beyond the float range are no
// values a score may carry (they would turn every sum they join into NaN or an infinity).
std::optional<float> logValue(std::string_view field) {
  const auto value = StringUtils::parseFloat(field);
  if (!value || !std::isfinite(*value * ARPALanguageModel::log10ToNat)) return std::nullopt;
  return *value * ARPALanguageModel::log10ToNat;
}

// The back-off field at `index`: 0 when the line has none or it is no finite number.
float backoffField(const std::vector<std::string_view>& fields, std::size_t index) {
  if (index >= fields.size()) return 0.0F;
  return logValue(fields[index]).value_or(0.0F);
}

void warnMalformed(std::string_view line) {
  logger().warning("Skipping malformed ARPA line: " + text::repairUtf8(line));
}

}  // namespace

ARPAError ARPAError::cannotOpen(const std::filesystem::path& file) {
  return ARPAError(Kind::cannotOpen, "Cannot open ARPA file: " + file.string(), file);
}

std::string ARPAError::textForm() const { return TextForm("cannotOpen").field("path", file_.string()).str(); }

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
  LineReader reader(file);
  if (!reader.isOpen() || std::filesystem::is_directory(file)) throw ARPAError::cannotOpen(file);
  ARPALanguageModel model;
  std::string section;
  while (auto raw = reader.next()) {
    if (!text::isValidUtf8(*raw)) {
      // One damaged line loses that line only, not the rest of the model.
      warnMalformed(*raw);
      continue;
    }
    const std::string line = text::trimWhitespaceAndNewlines(*raw);
    if (line.empty() || line.starts_with("\\data\\")) continue;
    if (line == "\\end\\") break;
    if (line.starts_with('\\')) {
      section = line;
      continue;
    }
    if (line.starts_with("ngram ")) continue;
    const auto fields = tabFields(line);
    const auto logProb = logValue(fields[0]);
    if (!logProb) {
      warnMalformed(line);
      continue;
    }
    if (section == "\\1-grams:" && fields.size() >= 2) {
      model.unigrams.insert_or_assign(std::string(fields[1]), Entry{*logProb, backoffField(fields, 2)});
    } else if (section == "\\2-grams:" && fields.size() >= 3) {
      model.bigrams[std::string(fields[1])].insert_or_assign(std::string(fields[2]),
                                                             Entry{*logProb, backoffField(fields, 3)});
    }
  }
  return model;
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& previous) const {
  float backoff = 0.0F;
  if (previous) {
    if (const auto row = bigrams.find(*previous); row != bigrams.end()) {
      if (const auto entry = row->second.find(word); entry != row->second.end()) return entry->second.logProb;
    }
    if (const auto unigram = unigrams.find(*previous); unigram != unigrams.end()) backoff = unigram->second.backoff;
  }
  const auto unigram = unigrams.find(word);
  return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace vocastrand::asr::ctc
