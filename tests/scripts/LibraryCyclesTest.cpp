// The library-cycle check: it finds cycles in link graphs written by `cmake --graphviz`, and the
// project's own speech libraries have none; with --floors it finds includes and links by which the
// speech library's lowest floors reach a folder above them, and the project's floors have none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using testsupport::runProcess;

// The script is taken from the source tree, so the tests run the copy that lies beside them and
// need no install step.
std::string checker() { return (testsupport::sourceDir() / "scripts/check-library-cycles").string(); }

// A graph in the layout cmake --graphviz writes: one node line per target, one edge line per link.
std::string graph(const std::vector<std::pair<std::string, std::string>>& links) {
  std::string dot = "digraph \"Corvane\" {\nnode [\n  fontsize = \"12\"\n];\n";
  std::vector<std::string> names;
  // Gives a name its node id and writes its node line on first use, so a target is declared before
  // any edge names it. The links a -> b and b -> a yield node0 for a and node1 for b, then the
  // edges node0 -> node1 and node1 -> node0.
  auto id = [&](const std::string& name) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) return "node" + std::to_string(k);
    }
    names.push_back(name);
    dot += "    \"node" + std::to_string(names.size() - 1) + "\" [ label = \"" + name + "\", shape = octagon ];\n";
    return "node" + std::to_string(names.size() - 1);
  };
  for (const auto& [from, to] : links) {
    // Both ids are resolved before the edge line is built, because id() may itself append to dot.
    // The source comes first, so numbers follow the order in which names appear.
    const std::string source = id(from), target = id(to);
    dot += "    \"" + source + "\" -> \"" + target + "\" [ style = dotted ] // " + from + " -> " + to + "\n";
  }
  return dot + "}\n";
}

TEST(LibraryCycles, FindsEveryCycleAndOnlyCycles) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    std::string prefix;
    int exitStatus;
    std::vector<std::string> cycles;
  };
  // Where a cycle is printed from does not depend on the order of the links: "two libraries" lists
  // speech_frontend first, yet its line starts at speech_asr. A prefix drops the other targets
  // before cycles are sought, so x linking itself is not reported, and a loop that needs x to
  // close is none. Without a prefix a target linking itself counts as a cycle.
  const Case cases[] = {
      {"layers", {{"speech_asr", "speech_frontend"}, {"speech_frontend", "speech_text"}, {"speech_asr", "speech_text"}},
       "", 0, {}},
      {"two libraries", {{"speech_frontend", "speech_asr"}, {"speech_asr", "speech_frontend"}, {"speech_asr", "speech_text"}},
       "", 1, {"cycle: speech_asr -> speech_frontend -> speech_asr"}},
      {"through three", {{"speech_a", "speech_b"}, {"speech_b", "speech_c"}, {"speech_c", "speech_a"}, {"x", "x"}},
       "speech_", 1, {"cycle: speech_a -> speech_b -> speech_c -> speech_a"}},
      {"outside the prefix", {{"speech_a", "x"}, {"x", "speech_a"}}, "speech_", 0, {}},
      {"two separate cycles", {{"a", "b"}, {"b", "a"}, {"c", "c"}}, "", 1, {"cycle: a -> b -> a", "cycle: c -> c"}},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / "graph.dot";
    // The unnamed stream closes at the end of this statement, so the graph is fully on disk before
    // the script reads it. Opening it again truncates it, which lets one file serve all the cases.
    std::ofstream(file) << graph(c.links);
    std::vector<std::string> argv = {testsupport::systemPython(), checker(), "--dot", file.string()};
    if (!c.prefix.empty()) argv.insert(argv.end(), {"--prefix", c.prefix});
    const auto result = runProcess(argv);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardOutput << result.standardError;
    // The added newline pins the end of the cycle, so a longer path that merely begins the same
    // way does not match.
    for (const std::string& cycle : c.cycles) EXPECT_NE(result.standardOutput.find(cycle + "\n"), std::string::npos) << result.standardOutput;
    if (c.cycles.empty()) {
      EXPECT_EQ(result.standardOutput.find("cycle:"), std::string::npos) << result.standardOutput;
    }
  }
}

// Status 2 keeps a graph that names no target, or a file that does not exist, apart from both "no
// cycle" (0) and "cycle found" (1).
TEST(LibraryCycles, AnUnreadableGraphIsNoPass) {
  testsupport::TempDir dir;
  const auto empty = dir.path() / "empty.dot";
  std::ofstream(empty) << "digraph \"Corvane\" {\n}\n";
  for (const auto& file : {empty, dir.path() / "missing.dot"}) {
    const auto result = runProcess({testsupport::systemPython(), checker(), "--dot", file.string()});
    EXPECT_EQ(result.exitStatus, 2) << file;
  }
}

// The link graph the build's configure wrote (every target the project defines, with its links):
// it holds the links the libraries are known to have, and no cycle among the speech libraries.
TEST(LibraryCycles, TheSpeechLibrariesLinkNoCycle) {
  const auto dot = testsupport::binaryDir() / "link-graph.dot";
  const std::string text = testsupport::readFile(dot);
  // Known links are looked for first, since a graph that had lost its edges would also show no
  // cycle. The names are matched in the comment at the end of each edge line, because the edge
  // itself holds only node ids.
  for (const char* link : {"// speech_asr -> speech_text\n", "// speech_frontend -> speech_text\n", "// speech_asr -> platform_ml\n"}) {
    EXPECT_NE(text.find(link), std::string::npos) << link;
  }
  const auto result = runProcess({testsupport::systemPython(), checker(), "--prefix", "speech_", "--dot", dot.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  EXPECT_NE(result.standardOutput.find("no cycle among"), std::string::npos) << result.standardOutput;
}

// The floor check on scratch source trees: a floor's file may include its own folder, the floors
// below it and anything outside the speech library; a floor's library may link the same.
TEST(LibraryCycles, FloorsUseNothingAboveThem) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // path, text
  // Every folder of the scratch tree has a header, so that includes written relative to the
  // including file resolve as the compiler resolves them.
  const Files tree = {
      {"speech/text/Text.hpp", "#pragma once\n"},
      {"speech/catalog/Names.hpp", "#pragma once\n"},
      {"speech/foundation/Core.hpp", "#pragma once\n"},
      {"speech/asr/Engine.hpp", "#pragma once\n#include \"speech/foundation/Core.hpp\"\n"},
      {"normalization/src/Norm.h", "#pragma once\n"},
      {"platform/core/Error.hpp", "#pragma once\n"},
  };
  struct Case {
    const char* name;
    Files files;  // added to (or replacing files of) the tree
    std::vector<std::pair<std::string, std::string>> links;
    bool floors;
    int exitStatus;
    std::vector<std::string> breaches;
  };
  // Links that keep to the floors: foundation over catalog over text, with asr above them. The
  // include cases share these, so a breach they report can come only from an include.
  const std::vector<std::pair<std::string, std::string>> layered = {
      {"speech_foundation", "speech_catalog"}, {"speech_foundation", "speech_text"},
      {"speech_foundation", "platform_core"},  {"speech_asr", "speech_foundation"},
      {"speech_asr", "normalization"}};
  // The order from the bottom is text, catalog, foundation. The normalization library counts as
  // above them although it lies outside speech/, while platform/ may be used freely. An include
  // counts with spaces after the # or in angle brackets, but not in a comment. In the link case
  // four links give three breaches, as speech_foundation_tests is no floor; speech_tts_common is
  // reported under its folder, speech/tts.
  const Case cases[] = {
      {"each floor on what lies below it",
       {{"speech/foundation/Core.hpp",
         "#pragma once\n#include <vector>\n#include \"speech/catalog/Names.hpp\"\n#include \"speech/text/Text.hpp\"\n"
         "#include \"platform/core/Error.hpp\"\n#include \"Core.hpp\"\n"},
        {"speech/catalog/Names.cpp", "#include \"speech/catalog/Names.hpp\"\n#include \"../text/Text.hpp\"\n"},
        {"speech/catalog/Notes.hpp", "// #include \"speech/asr/Engine.hpp\" would run up\n"}},
       layered, true, 0, {}},
      {"the catalogue includes an engine",
       {{"speech/catalog/Names.hpp", "#pragma once\n#include \"speech/asr/Engine.hpp\"\n"}},
       layered, true, 1,
       {"floor: speech/catalog/Names.hpp:2 includes speech/asr/Engine.hpp (speech/asr is above speech/catalog)"}},
      {"an include written relative to the file, in a sub-folder",
       {{"speech/foundation/inner/Pool.cpp", "#include \"../../asr/Engine.hpp\"\n"}},
       layered, true, 1,
       {"floor: speech/foundation/inner/Pool.cpp:1 includes speech/asr/Engine.hpp (speech/asr is above speech/foundation)"}},
      {"the lowest floor includes the floors above it",
       {{"speech/text/Text.cpp", "#  include <speech/foundation/Core.hpp>\n#include \"speech/catalog/Names.hpp\"\n"}},
       layered, true, 1,
       {"floor: speech/text/Text.cpp:1 includes speech/foundation/Core.hpp (speech/foundation is above speech/text)",
        "floor: speech/text/Text.cpp:2 includes speech/catalog/Names.hpp (speech/catalog is above speech/text)"}},
      {"the catalogue includes the normalization library",
       {{"speech/catalog/Names.cpp", "#include \"normalization/src/Norm.h\"\n"}},
       layered, true, 1,
       {"floor: speech/catalog/Names.cpp:1 includes normalization/src/Norm.h (normalization is above speech/catalog)"}},
      {"floor libraries link higher libraries; a test program named after a floor is no floor",
       {},
       {{"speech_catalog", "speech_tts_common"}, {"speech_text", "speech_catalog"},
        {"speech_foundation", "normalization"}, {"speech_foundation_tests", "speech_asr"}},
       true, 1,
       {"floor: speech_catalog links speech_tts_common (speech/tts is above speech/catalog)\n",
        "floor: speech_text links speech_catalog (speech/catalog is above speech/text)\n",
        "floor: speech_foundation links normalization (normalization is above speech/foundation)\n"}},
      {"without --floors only cycles count",
       {{"speech/catalog/Names.hpp", "#include \"speech/asr/Engine.hpp\"\n"}},
       {{"speech_catalog", "speech_asr"}}, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so a file added by one, such as inner/Pool.cpp, cannot cause
    // a breach in the next.
    testsupport::TempDir dir;
    const auto source = dir.path() / "source";
    Files files = tree;
    files.insert(files.end(), c.files.begin(), c.files.end());  // later texts replace earlier ones
    for (const auto& [path, text] : files) {
      // An output stream does not create missing folders, so the parent has to exist before the
      // file is opened.
      std::filesystem::create_directories((source / path).parent_path());
      std::ofstream(source / path, std::ios::trunc) << text;
    }
    const auto graphFile = dir.path() / "graph.dot";
    std::ofstream(graphFile) << graph(c.links);
    // The source folder is passed even without --floors, so the last case shows that the flag
    // alone turns the floor check on: its include and its link both run upwards and still end 0.
    std::vector<std::string> argv = {testsupport::systemPython(), checker(), "--dot", graphFile.string(), source.string()};
    if (c.floors) argv.push_back("--floors");
    const auto result = runProcess(argv);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardOutput << result.standardError;
    std::size_t lines = 0;
    // Counts the reported breaches. Together with the search for each expected text below, an
    // equal count means that nothing extra was reported, which the searches alone would not show.
    for (std::size_t at = result.standardOutput.find("floor: "); at != std::string::npos;
         at = result.standardOutput.find("floor: ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.breaches.size()) << result.standardOutput;
    for (const std::string& breach : c.breaches) {
      EXPECT_NE(result.standardOutput.find(breach), std::string::npos) << breach << "\n" << result.standardOutput;
    }
  }
}

// The graph is sound and has no cycle, so status 2 can come only from the folder, which holds no
// speech sources. A wrong path must not pass as floors without breaches.
TEST(LibraryCycles, FloorsNeedASpeechTree) {
  testsupport::TempDir dir;
  const auto graphFile = dir.path() / "graph.dot";
  std::ofstream(graphFile) << graph({{"speech_asr", "speech_text"}});
  const auto result =
      runProcess({testsupport::systemPython(), checker(), "--floors", "--dot", graphFile.string(), dir.path().string()});
  EXPECT_EQ(result.exitStatus, 2) << result.standardOutput << result.standardError;
}

// The project's own floors, on its sources and on the link graph the build's configure wrote.
TEST(LibraryCycles, TheSpeechFloorsUseNothingAboveThem) {
  const auto dot = testsupport::binaryDir() / "link-graph.dot";
  // The closing message is checked besides the status, so the run must have reached the floor
  // check and not just the search for cycles.
  const auto result = runProcess({testsupport::systemPython(), checker(), "--floors", "--prefix", "speech_", "--dot",
                                  dot.string(), testsupport::sourceDir().string()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  EXPECT_NE(result.standardOutput.find("the speech floors use nothing above them"), std::string::npos)
      << result.standardOutput;
}

// The graph written at configure time shows a cycle made in a scratch project with the same
// writer, through a link in another folder and through an alias.
TEST(LibraryCycles, TheConfigureTimeGraphShowsACycleMadeInAProject) {
  testsupport::TempDir dir;
  // The project enables no language and its libraries are INTERFACE ones, so configuring needs
  // neither a compiler nor source files. LinkGraph is included before any target exists, so the
  // graph has to take in targets and links that are declared later.
  std::ofstream(dir.path() / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\nproject(Loop NONE)\n"
      << "list(APPEND CMAKE_MODULE_PATH " << (testsupport::sourceDir() / "cmake").string() << ")\n"
      << "include(LinkGraph)\n"
      << "add_library(speech_a INTERFACE)\nadd_library(loop::a ALIAS speech_a)\n"
      << "add_library(speech_c INTERFACE)\n"
      << "add_subdirectory(inner)\n"
      << "target_link_libraries(speech_a INTERFACE speech_b)\n";
  std::filesystem::create_directories(dir.path() / "inner");
  // The link back to speech_a goes through its alias, and the expected cycle names the real
  // target, so the graph must resolve loop::a. speech_c has no link back and stays out of the
  // cycle.
  std::ofstream(dir.path() / "inner" / "CMakeLists.txt")
      << "add_library(speech_b INTERFACE)\n"
      << "target_link_libraries(speech_b INTERFACE loop::a speech_c)\n";
  const auto build = dir.path() / "build";
  // Only the configure step runs; the graph has to be there without a build.
  const auto configure = runProcess({"cmake", "-S", dir.path().string(), "-B", build.string(), "-G", "Ninja"});
  ASSERT_EQ(configure.exitStatus, 0) << configure.standardOutput << configure.standardError;
  const auto result = runProcess({testsupport::systemPython(), checker(), "--dot", (build / "link-graph.dot").string()});
  EXPECT_EQ(result.exitStatus, 1) << result.standardOutput << result.standardError;
  EXPECT_NE(result.standardOutput.find("cycle: speech_a -> speech_b -> speech_a\n"), std::string::npos) << result.standardOutput;
}

}  // namespace
