/*
 * Loads a tab-separated token table into a hash map and turns phoneme text, or ready token
 * strings, into ids by looking them up. The constructor does the reading and checking: it parses
 * the whole file into a local map and fills the members only after the pad token is found, so a
 * bad table ends in an exception and leaves no object. Both lookups read just that map, keep the
 * input order and leave out what the table lacks. They differ in how the input is cut and in
 * whether a miss is logged.
 */
#include "speech/tts/luxtts/LuxTtsTokenizer.hpp"

#include <set>

#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"

namespace vocastrand::luxtts {

namespace {

const AppLogger& tokenizerLogger() {
  static const AppLogger logger("LuxTtsTokenizer");
  return logger;
}

// A file-system error and text that is not UTF-8 both become tokenizerFailed, so callers of the
// constructor meet the same error type as for a malformed line.
std::string readTable(const std::filesystem::path& tokensFile) {
  std::string contents;
  try {
    contents = models::readWholeFile(tokensFile);
  } catch (const std::filesystem::filesystem_error& error) {
    throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": " + error.code().message());
  }
  if (!text::isValidUtf8(contents)) {
    throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": the file is not UTF-8 text");
  }
  return contents;
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile) {
  const std::string contents = readTable(tokensFile);
  std::unordered_map<std::string, std::int64_t> table;
  std::size_t lineStart = 0;
  // The bound is inclusive so that the scan ends cleanly with or without a final newline: a last
  // line lacking one is still parsed, and a closing newline leads to one empty line, which is
  // skipped.
  while (lineStart <= contents.size()) {
    std::size_t lineEnd = contents.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = contents.size();
    const std::string_view line(contents.data() + lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
    // parseDecimalInteger takes an optional sign and digits only: a trailing CR fails here.
    const auto id = StringUtils::parseDecimalInteger(line.substr(tab + 1));
    if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
    // The token is not trimmed, so a line made of a space, a tab and an id defines the space
    // itself as a token.
    std::string token(line.substr(0, tab));
    if (table.contains(token)) throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
    table.emplace(std::move(token), *id);
  }
  const auto pad = table.find("_");
  if (pad == table.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
  padId_ = pad->second;
  tokenToId_ = std::move(table);
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
  const std::vector<std::string> symbols = text::scalarStrings(phonemes);
  std::vector<std::int64_t> ids;
  ids.reserve(symbols.size());
  // A set keeps a symbol that is missing many times to one mention in the warning, in byte order.
  std::set<std::string> skipped;
  for (const std::string& symbol : symbols) {
    const auto found = tokenToId_.find(symbol);
    if (found != tokenToId_.end()) {
      ids.push_back(found->second);
    } else {
      skipped.insert(symbol);
    }
  }
  if (!skipped.empty()) {
    std::string message = "Skipped OOV phoneme tokens:";
    for (const std::string& symbol : skipped) message += " " + symbol;
    tokenizerLogger().warning(message);
  }
  return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
  std::vector<std::int64_t> ids;
  ids.reserve(tokens.size());
  for (const std::string& token : tokens) {
    const auto found = tokenToId_.find(token);
    if (found != tokenToId_.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace vocastrand::luxtts
