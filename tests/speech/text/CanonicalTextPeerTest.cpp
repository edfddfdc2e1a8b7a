// Python's unicodedata as the peer of our compatibility decomposition: a multilingual corpus (text
// in many scripts and whole blocks of compatibility characters) must decompose the same. Python
// carries an older Unicode version than ICU, so code points it does not know yet (category Cn in
// its table) are left out of the comparison.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "speech/text/CanonicalText.hpp"
#include "speech/text/Utf8.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

using namespace vocastrand::text;

const char* const kSentences[] = {
    "Le c\u0153ur d\u00E9\u00E7u mais l'\u00E2me plut\u00F4t na\u00EFve, Lou\u00FFs r\u00EAva de crapa\u00FCter.",
    "Fu\u00DFg\u00E4nger\u00FCberg\u00E4nge sind \u00FCberall in M\u00FCnchen.",
    "\u00BFD\u00F3nde est\u00E1 el ni\u00F1o? \u00A1Ma\u00F1ana!",
    "Ti\u1EBFng Vi\u1EC7t c\u00F3 d\u1EA5u: Vi\u1EC7t Nam, H\u00E0 N\u1ED9i, \u0111\u01B0\u1EDDng ph\u1ED1.",
    "\u03A4\u03AC\u03C7\u03B9\u03C3\u03C4\u03B7 \u03B1\u03BB\u03CE\u03C0\u03B7\u03BE \u03B2\u03B1\u03C6\u03AE\u03C2",
    "\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 \u044D\u0442\u0438\u0445 \u0439\u043E\u0433\u0443\u0440\u0442\u043E\u0432",
    "\u0627\u0644\u0639\u064E\u0631\u064E\u0628\u0650\u064A\u064E\u0651\u0629 \uFEFB \uFDFA",
    "\u0939\u093F\u0928\u094D\u0926\u0940 \u0915\u093C\u0932\u092E \u095B\u0930\u093E",
    "\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC785\uB2C8\uB2E4. \u3131\u314F \u3200\u3260",
    "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3002\u30AC\u30D1\uFF76\uFF9E\uFF8A\uFF9F \u3300\u337F \u2460\u2473",
    "\u00BD \u00B2 \u2153 \u2167 \u2122 \u2116 \u210C \u2126 \u212B \u00B5 \u01C4 \u0132 \uFB01\uFB03 \u1E9B\u0323",
    "\U0001D400\U0001D4B6\U0001D7D8 \U0001F100 \U0001F130",
};

// Every assigned-or-not code point of a block, skipping surrogates and line breaks.
std::string block(char32_t first, char32_t last) {
  std::string text;
  for (char32_t c = first; c <= last; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == U'\n' || c == U'\r' || c < 0x20) continue;
    appendUtf8(text, c);
  }
  return text;
}

TEST(CanonicalTextPeerTest, NfkdMatchesPythonUnicodedata) {
  ASSERT_FALSE(testsupport::programPath("python3").empty());
  std::vector<std::string> corpus(std::begin(kSentences), std::end(kSentences));
  const std::pair<char32_t, char32_t> blocks[] = {
      {0x00A0, 0x024F}, {0x0370, 0x03FF}, {0x1E00, 0x1FFF}, {0x2000, 0x2BFF}, {0x3000, 0x33FF},
      {0xAC00, 0xD7A3}, {0xF900, 0xFFEF}, {0x1D400, 0x1D7FF}, {0x1F100, 0x1F2FF},
  };
  for (const auto& [first, last] : blocks) corpus.push_back(block(first, last));

  std::string input;
  for (const auto& line : corpus) input += line + "\n";
  testsupport::ProcessOptions options;
  options.standardInput = input;
  // For each line: the line without the code points Python's table does not know, and its NFKD.
  const auto result = testsupport::runProcess(
      {"python3", "-c",
       "import json, sys, unicodedata\n"
       "lines = sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]\n"
       "out = []\n"
       "for line in lines:\n"
       "    kept = ''.join(c for c in line if unicodedata.category(c) != 'Cn')\n"
       "    out.append([kept, unicodedata.normalize('NFKD', kept)])\n"
       "print(json.dumps({'version': unicodedata.unidata_version, 'lines': out}))\n"},
      options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const auto peer = nlohmann::json::parse(result.standardOutput);
  const auto& lines = peer.at("lines");
  ASSERT_EQ(lines.size(), corpus.size());
  std::size_t compared = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string kept = lines[k][0].get<std::string>();
    const std::string expected = lines[k][1].get<std::string>();
    const std::string ours = nfkd(kept);
    compared += scalarCount(kept);
    if (ours == expected) continue;
    // Name the first scalar that decomposes differently (one more call, every scalar of the line).
    testsupport::ProcessOptions lineInput;
    lineInput.standardInput = kept;
    const auto single = testsupport::runProcess(
        {"python3", "-c",
         "import json, sys, unicodedata\n"
         "print(json.dumps([unicodedata.normalize('NFKD', c) for c in sys.stdin.buffer.read().decode('utf-8')]))\n"},
        lineInput);
    const auto each = nlohmann::json::parse(single.standardOutput);
    const auto ourScalars = scalars(kept);
    for (std::size_t i = 0; i < ourScalars.size() && i < each.size(); ++i) {
      if (nfkd(utf8(ourScalars[i])) != each[i].get<std::string>()) {
        ADD_FAILURE() << "line " << k << ": U+" << std::hex << static_cast<std::uint32_t>(ourScalars[i])
                      << " decomposes differently";
        break;
      }
    }
    ADD_FAILURE() << "line " << k << " differs (Unicode " << peer.at("version").get<std::string>() << ")";
  }
  EXPECT_GT(compared, 15000u);  // the blocks hold about 19,000 code points Python knows
}

}  // namespace
