// The texts the tray app, the caption island and the hook script show are written for a Linux
// desktop: none names a Mac, macOS or an Apple service, draws a Mac modifier sign, or points to the
// menu bar (or its "Menu pond"), System Settings (or Preferences), the Services menu, the Mac's
// Dictation or another Mac place, program or service (the Keychain, the Finder, Spotlight, Touch ID,
// iCloud, the App Store, Login Items, Homebrew, /Applications, a disk image, Terminal.app, iTerm,
// osascript, launchctl and its LaunchAgents). The
// C++ sources are read as a compiler reads them: comments and preprocessor lines are skipped,
// escapes are decoded and adjacent literals are joined, so a sign written as "\u2303" or
// "\xE2\x8C\x83", or a phrase split over two literals, is found too. The hook script is read without its comments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "speech/text/Utf8.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using vocastrand::text::appendUtf8;

struct Literal {
  int line;
  std::string text;  // UTF-8, escapes decoded
  bool operator==(const Literal&) const = default;
};

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The string literals of a C++ source, in order; literals that only white space and comments
// separate are one literal, as the compiler joins them.
std::vector<Literal> cppLiterals(const std::string& s) {
  std::vector<Literal> literals;
  bool joinable = false;  // nothing but space and comments since the last literal
  int line = 1;
  bool lineStart = true;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto advance = [&](std::size_t to) {
    for (; i < to && i < n; ++i)
      if (s[i] == '\n') line += 1;
  };
  auto take = [&](int at, std::string text) {
    if (joinable && !literals.empty()) {
      literals.back().text += text;
    } else {
      literals.push_back({at, std::move(text)});
    }
    joinable = true;
  };
  // An ordinary literal from the opening quote at i; escapes as C++ reads them.
  auto quoted = [&](char quote) {
    std::string text;
    ++i;
    while (i < n && s[i] != quote) {
      if (s[i] == '\\' && i + 1 < n) {
        const char e = s[i + 1];
        i += 2;
        switch (e) {
          case 'n': text += '\n'; break;
          case 't': text += '\t'; break;
          case 'r': text += '\r'; break;
          case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && i < n && s[i] >= '0' && s[i] <= '7'; ++k, ++i) value = value * 8 + (s[i] - '0');
            text += static_cast<char>(value);
            break;
          }
          case 'x': {
            unsigned long value = 0;
            while (i < n && std::isxdigit(static_cast<unsigned char>(s[i]))) value = value * 16 + std::stoul(std::string(1, s[i++]), nullptr, 16);
            if (value < 0x100) text += static_cast<char>(value);
            else appendUtf8(text, static_cast<char32_t>(value));
            break;
          }
          case 'u':
          case 'U': {
            const std::size_t digits = e == 'u' ? 4 : 8;
            appendUtf8(text, static_cast<char32_t>(std::stoul(s.substr(i, digits), nullptr, 16)));
            i += digits;
            break;
          }
          case '\n': line += 1; break;
          default: text += e; break;
        }
      } else {
        if (s[i] == '\n') line += 1;
        text += s[i++];
      }
    }
    ++i;  // the closing quote
    return text;
  };
  while (i < n) {
    const char c = s[i];
    if (c == '\n') {
      line += 1;
      lineStart = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      advance(s.find('\n', i) == std::string::npos ? n : s.find('\n', i));
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      advance(end == std::string::npos ? n : end + 2);
      continue;
    }
    if (c == '#' && lineStart) {
      // A preprocessor line, with its continuations.
      while (i < n && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\n') advance(i + 2);
        else ++i;
      }
      continue;
    }
    lineStart = false;
    if (c == '"') {
      const int at = line;
      take(at, quoted('"'));
      continue;
    }
    joinable = false;
    if (c == '\'') {
      quoted('\'');
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // A number, digit separators included.
      while (i < n && (identifierChar(s[i]) || s[i] == '.' || s[i] == '\'')) ++i;
      continue;
    }
    if (identifierChar(c)) {
      const std::size_t start = i;
      while (i < n && identifierChar(s[i])) ++i;
      const std::string word = s.substr(start, i - start);
      if (i < n && s[i] == '"' && (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
        const std::size_t open = s.find('(', i);
        const std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
        const std::size_t end = s.find(close, open);
        const int at = line;
        const std::string text = s.substr(open + 1, end - open - 1);
        advance(end + close.size());
        take(at, text);
      } else if (i < n && s[i] == '"' && (word == "u8" || word == "u" || word == "U" || word == "L")) {
        const int at = line;
        take(at, quoted('"'));
      } else if (i < n && s[i] == '\'' && (word == "u8" || word == "u" || word == "U" || word == "L")) {
        quoted('\'');
      }
      continue;
    }
    ++i;
  }
  return literals;
}

// The lines of a bash script without its comments (a "#" that starts a word outside quotes).
std::vector<Literal> scriptLines(const std::string& script) {
  std::vector<Literal> lines;
  std::istringstream in(script);
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    number += 1;
    std::string code;
    char quote = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      if (quote) {
        if (c == '\\' && quote == '"' && k + 1 < text.size()) {
          code += c;
          code += text[++k];
          continue;
        }
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '\\' && k + 1 < text.size()) {
        code += c;
        code += text[++k];
        continue;
      } else if (c == '#' && (k == 0 || std::isspace(static_cast<unsigned char>(text[k - 1])))) {
        break;
      }
      code += c;
    }
    if (code.find_first_not_of(" \t") != std::string::npos) lines.push_back({number, code});
  }
  return lines;
}

// The words a text for this desktop must not hold, found in `text`; empty when none.
std::vector<std::string> macWords(const std::string& text) {
  std::vector<std::string> found;
  for (const char* word : {"macOS", "Apple", "\u2318", "\u2325", "\u2303", "\u21E7", "menu bar", "System Settings", "Services",
                           "Menu pond", "Dictation", "System Preferences", "Keychain", "Finder", "Spotlight", "Touch ID",
                           "iCloud", "Launchpad", "Mission Control", "App Store", "Login Items", "Gatekeeper", "Neural Engine",
                           "Homebrew", "homebrew", "/Applications", ".dmg", "Terminal.app", "iTerm", "osascript", "launchctl",
                           "LaunchAgent"}) {
    if (text.find(word) != std::string::npos) found.emplace_back(word);
  }
  // "Mac" as a word of its own ("Mac's" too), not inside another ("Machine", "iMacro").
  for (std::size_t at = text.find("Mac"); at != std::string::npos; at = text.find("Mac", at + 1)) {
    const bool before = at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]));
    const bool after = at + 3 < text.size() && std::isalpha(static_cast<unsigned char>(text[at + 3]));
    if (!before && !after) {
      found.emplace_back("Mac");
      break;
    }
  }
  return found;
}

// Texts that keep one of those words, each with its reason.
struct Allowed {
  const char* file;  // relative to the source folder
  const char* text;  // the whole literal
  const char* reason;
};

// The hook script's words for the keys of a keyboard that an agent's reply writes as their signs:
// what a voice says for the reply's own signs, in each language, not a text of Corvane's.
constexpr const char* kKeyNames = "the words a voice says for a key sign in an agent's reply, which would else be read as \"symbol\"";

const std::vector<Allowed>& allowed() {
  static const std::vector<Allowed> list = {
      {"app/resources/voice.sh", "      \"\u2318|Command|Befehlstaste|Comando|Commande|Comando|Command|Command\\n\" \\", kKeyNames},
      {"app/resources/voice.sh", "      \"\u2325|Option|Wahltaste|Opci\u00F3n|Option|Opzione|Option|Op\u00E7\u00E3o\\n\" \\", kKeyNames},
      {"app/resources/voice.sh", "      \"\u2303|Control|Control|Control|Contr\u00F4le|Controllo|Control|Control\\n\" \\", kKeyNames},
      {"app/resources/voice.sh", "      \"\u21E7|Shift|Umschalttaste|May\u00FAsculas|Maj|Maiuscole|Shift|Shift\\n\" \\", kKeyNames},
      {"app/core/Desktop.hpp", "com.morvessa.corvane.Services",
       "the session-bus interface other programs call to have text read; no user reads it, and renaming it breaks "
       "their calls"},
      {"app/core/Desktop.cpp", "com.morvessa.corvane.Services",
       "the same session-bus interface, named where a later start hands its switches to the running app"},
      {"app/tour/TerminalAutomation.cpp", "iTerm2",
       "the process name the tour's window-switching check looks for, paired with its bundle id; no user reads it"},
  };
  return list;
}

bool isAllowed(const std::string& file, const std::string& text) {
  return std::any_of(allowed().begin(), allowed().end(),
                     [&](const Allowed& entry) { return file == entry.file && text == entry.text; });
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string report(const std::string& file, const Literal& literal, const std::vector<std::string>& words) {
  std::string line = file + ":" + std::to_string(literal.line) + ": ";
  for (const std::string& word : words) line += "[" + word + "] ";
  return line + literal.text + "\n";
}

TEST(PlatformTextsTest, SourceLiteralsAreReadAsTheCompilerReadsThem) {
  struct Case {
    const char* source;
    std::vector<Literal> literals;
  };
  const std::vector<Case> cases = {
      {"f(\"a\"); // \"in a comment\"\n/* \"and\n here\" */ g(\"b\");", {{1, "a"}, {3, "b"}}},
      {"#include \"x/Menu bar.hpp\"\nh(\"c\");", {{2, "c"}}},
      {"QString::fromUtf8(\"\\xE2\\x8C\\x83\\xE2\\x8C\\xA5\" \"F6\")", {{1, "\u2303\u2325F6"}}},
      {"QStringLiteral(\"Back to \\u2303\\u2325 + keys\")", {{1, "Back to \u2303\u2325 + keys"}}},
      {"x(\"menu \"\n  // joined\n  \"bar\");", {{1, "menu bar"}}},
      {"a(\"one\") + b(\"two\")", {{1, "one"}, {1, "two"}}},
      {"c(u'.', 1'000, '\"', R\"(raw \"Mac\")\", u8\"\\\"q\\\"\")", {{1, "raw \"Mac\""}, {1, "\"q\""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(cppLiterals(c.source), c.literals) << c.source;
}

TEST(PlatformTextsTest, MacWordsAreFoundAsWords) {
  EXPECT_EQ(macWords("On this Mac"), std::vector<std::string>{"Mac"});
  EXPECT_EQ(macWords("your Mac's settings"), std::vector<std::string>{"Mac"});
  EXPECT_TRUE(macWords("Machine and iMacro, preset mac, model apple").empty());
  EXPECT_EQ(macWords("Turn on Apple Intelligence in System Settings"),
            (std::vector<std::string>{"Apple", "System Settings"}));
  EXPECT_EQ(macWords("\u2303\u2325R"), (std::vector<std::string>{"\u2325", "\u2303"}));
  EXPECT_EQ(macWords("Menu pond, Dictation"), (std::vector<std::string>{"Menu pond", "Dictation"}));
  EXPECT_TRUE(macWords("Tray pond, dictation").empty());
  EXPECT_EQ(macWords("Saved in the Keychain; reveal it in the Finder"), (std::vector<std::string>{"Keychain", "Finder"}));
  EXPECT_EQ(macWords("/opt/homebrew/bin/ollama or /Applications/Ollama.app"),
            (std::vector<std::string>{"homebrew", "/Applications"}));
  EXPECT_EQ(macWords("Open Terminal.app or iTerm2, then osascript"),
            (std::vector<std::string>{"Terminal.app", "iTerm", "osascript"}));
  EXPECT_EQ(macWords("the LaunchAgent that launchctl loads, from Login Items"),
            (std::vector<std::string>{"Login Items", "launchctl", "LaunchAgent"}));
  EXPECT_TRUE(macWords("the terminal, the login, the tray's dock, a finder of files").empty());
  const std::vector<Literal> script = scriptLines("# a Mac comment\nsay 'On a Mac # still text' # Apple\necho \"#x\" Mac\n");
  EXPECT_EQ(script, (std::vector<Literal>{{2, "say 'On a Mac # still text' "}, {3, "echo \"#x\" Mac"}}));
}

TEST(PlatformTextsTest, NoTextOfTheAppTheIslandOrTheHookScriptSpeaksOfTheMac) {
  const fs::path root = testsupport::sourceDir();
  std::string found;
  std::size_t files = 0;
  for (const char* folder : {"app", "island", "shared"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
      files += 1;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      for (const Literal& literal : cppLiterals(readAll(entry.path()))) {
        const std::vector<std::string> words = macWords(literal.text);
        if (!words.empty() && !isAllowed(file, literal.text)) found += report(file, literal, words);
      }
    }
  }
  ASSERT_GT(files, 50u) << "the sources were not found under " << root;
  const std::string script = "app/resources/voice.sh";
  const std::vector<Literal> lines = scriptLines(readAll(root / script));
  ASSERT_GT(lines.size(), 1000u);
  for (const Literal& line : lines) {
    const std::vector<std::string> words = macWords(line.text);
    if (!words.empty() && !isAllowed(script, line.text)) found += report(script, line, words);
  }
  EXPECT_EQ(found, "") << "texts written for the Mac (or add them, with the reason, to the allowed list)";
}

}  // namespace
}  // namespace corvane::app
