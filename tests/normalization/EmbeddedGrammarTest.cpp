// The grammars the library carries: their file form as other OpenFst tools read it, the builder's
// checks, and reproducible builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/Version.hpp"
#include "normalization/src/fst/engine.hpp"
#include "normalization/src/fst/store.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using testsupport::runProcess;

// The embedded grammars are tested here from their gzip bytes up to the tool and the script that
// build and cache them. The first tests fetch members by name and inflate, parse and run them in
// this process. The later ones start fstinfo, fstcompile, grammar_builder and cmake as child
// processes in temporary folders, and judge them by exit status, output and the files they leave.
// This list is the expected set for both halves, so a grammar added to or dropped from the library
// must be changed here too.
const std::vector<std::string> kMembers = {
    "de_classify.fst", "de_verbalize.fst", "en_classify.fst", "en_verbalize.fst", "en_postprocess.fst",
    "es_classify.fst", "es_verbalize.fst", "fr_classify.fst", "fr_verbalize.fst", "hi_classify.fst",
    "hi_verbalize.fst", "hi_postprocess.fst", "ja_classify.fst", "ja_verbalize.fst", "zh_classify.fst",
    "zh_verbalize.fst",
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The file name stored in a gzip member's header.
std::string gzip_name(std::string_view member) {
  // A gzip header has ten fixed bytes, and bit 0x08 of the flags at index 3 says that a
  // zero-terminated name is stored. The name starts at index 10 when no extra field comes before
  // it.
  if (member.size() < 10 || (static_cast<unsigned char>(member[3]) & 0x08) == 0) return {};
  const size_t end = member.find('\0', 10);
  return std::string(member.substr(10, end - 10));
}

TEST(EmbeddedGrammarTest, CarriesSixteenGzipMembersNamedAfterTheirGrammar) {
  std::vector<std::string> names;
  for (std::string_view name : fst::embedded_member_names()) names.emplace_back(name);
  // Both lists are sorted, so the order in which the library names its members does not matter.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = kMembers;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const std::string& name : kMembers) {
    const std::string_view member = fst::embedded_member(name);
    // Ten header bytes and eight trailer bytes make 18, so a member must be longer than that to
    // hold any data.
    ASSERT_GT(member.size(), 18u) << name;
    EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8b);
    EXPECT_EQ(gzip_name(member), name);
  }
  // An unknown name gives an empty view.
  EXPECT_TRUE(fst::embedded_member("it_classify.fst").empty());
}

TEST(EmbeddedGrammarTest, StartStatesAreTheOnesTheEngineExpects) {
  for (const std::string& name : kMembers) {
    const std::optional<std::string> inflated = fst::engine::inflate_gzip(fst::embedded_member(name));
    ASSERT_TRUE(inflated.has_value()) << name;
    const std::optional<fst::engine::Grammar> grammar = fst::engine::parse_binary(*inflated);
    ASSERT_TRUE(grammar.has_value()) << name;
    // The verbalize grammars start at state 1, except the ja and zh ones; all others start at 0.
    // So en_verbalize.fst expects 1, while ja_verbalize.fst and en_postprocess.fst expect 0.
    const bool verbalize_from_one = name.find("verbalize") != std::string::npos && name.rfind("ja", 0) != 0 &&
                                    name.rfind("zh", 0) != 0;
    EXPECT_EQ(grammar->start(), verbalize_from_one ? 1 : 0) << name;
  }
}

// The library parses each member while inflating it; the result is the grammar that parsing the
// whole inflated file gives.
TEST(EmbeddedGrammarTest, ParsingWhileInflatingGivesTheGrammarOfTheInflatedFile) {
  for (const std::string& name : kMembers) {
    const std::string_view member = fst::embedded_member(name);
    const std::optional<std::string> inflated = fst::engine::inflate_gzip(member);
    ASSERT_TRUE(inflated.has_value()) << name;
    const std::optional<fst::engine::Grammar> whole = fst::engine::parse_binary(*inflated);
    // Starts as true so that the check below proves the parser cleared it on success.
    bool bad_gzip = true;
    const std::optional<fst::engine::Grammar> streamed = fst::engine::parse_gzip_binary(member, &bad_gzip);
    ASSERT_TRUE(whole.has_value()) << name;
    ASSERT_TRUE(streamed.has_value()) << name;
    EXPECT_FALSE(bad_gzip) << name;
    EXPECT_EQ(streamed->start(), whole->start()) << name;
    EXPECT_EQ(streamed->num_states(), whole->num_states()) << name;
    EXPECT_EQ(streamed->num_arcs(), whole->num_arcs()) << name;
    // Equal counts could still hide different arcs, so the classify grammars are also run on
    // sample texts; two results without output count as equal.
    if (name.find("classify") != std::string::npos) {
      for (const char* text : {"12", "3.5 kg", "$20", "2024-01-05"}) {
        EXPECT_EQ(fst::engine::apply(*streamed, text), fst::engine::apply(*whole, text)) << name << ": " << text;
      }
    }
  }
}

// A damaged member is reported as bad gzip, not parsed: cut short, a changed checksum, or a
// changed byte of the compressed data.
TEST(EmbeddedGrammarTest, ParsingWhileInflatingRejectsADamagedMember) {
  const std::string member(fst::embedded_member("en_postprocess.fst"));
  ASSERT_GT(member.size(), 100u);
  std::string wrong_checksum = member;
  // The last eight bytes of a gzip member are its checksum and then its length, so this changes
  // the first checksum byte. An exclusive or with a non-zero value is sure to alter the byte.
  wrong_checksum[member.size() - 8] ^= 0x55;
  std::string wrong_data = member;
  // With more than 100 bytes the middle is at index 50 or later, past the ten header bytes and the
  // stored name with its zero (19 bytes), so the change hits the compressed data.
  wrong_data[member.size() / 2] ^= 0x55;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cut short", member.substr(0, member.size() - 20)},
      {"cut before its trailer", member.substr(0, member.size() - 8)},
      {"wrong checksum", wrong_checksum},
      {"wrong data", wrong_data},
      {"not gzip", "not gzip at all, not even close to it"},
  };
  for (const auto& [what, bytes] : cases) {
    // Starts as false here, the opposite of the test above, so the parser must set it itself.
    bool bad_gzip = false;
    EXPECT_FALSE(fst::engine::parse_gzip_binary(bytes, &bad_gzip).has_value()) << what;
    EXPECT_TRUE(bad_gzip) << what;
  }
}

TEST(EmbeddedGrammarTest, FstinfoReadsADumpedGrammarAsVectorStandardInputSorted) {
  ASSERT_TRUE(testsupport::programAvailable("fstinfo")) << "fstinfo comes with Debian's libfst-tools";
  testsupport::TempDir dir("grammar-dump");
  for (const std::string& name : {std::string("en_classify.fst"), std::string("ja_verbalize.fst")}) {
    // The embedded bytes are already a complete .gz file and are written out unchanged.
    const std::filesystem::path gz = dir.write(name + ".gz", fst::embedded_member(name));
    const auto unzipped = runProcess({"sh", "-c", "zcat '" + gz.string() + "' > '" + (dir / name).string() + "'"});
    ASSERT_EQ(unzipped.exitStatus, 0) << unzipped.standardError;
    const auto info = runProcess({"fstinfo", (dir / name).string()});
    ASSERT_EQ(info.exitStatus, 0) << info.standardError;
    const std::string& out = info.standardOutput;
    // The searched text includes fstinfo's column padding, so the number of spaces matters.
    EXPECT_NE(out.find("fst type                                          vector"), std::string::npos) << out;
    EXPECT_NE(out.find("arc type                                          standard"), std::string::npos) << out;
    // The builder's check insists on the same order of input labels, as the next test shows.
    EXPECT_NE(out.find("input label sorted                                y"), std::string::npos) << out;
  }
}

TEST(EmbeddedGrammarTest, BuilderRefusesGrammarsTheEngineCannotRun) {
  ASSERT_TRUE(testsupport::programAvailable("fstcompile")) << "fstcompile comes with Debian's libfst-tools";
  testsupport::TempDir dir("grammar-check");
  // The first case is the valid control and each other case breaks one rule: label 98 comes before
  // 97, an output label is 250, the start is asked to be 1 although the first line makes it 0, and
  // states 0 and 1 form a loop whose input label 0 is epsilon.
  const struct {
    const char* text;  // fstcompile's text form: source next input output [weight], or a final state
    const char* start;
    const char* complaint;
  } cases[] = {
      {"0 1 97 97\n0 1 98 98\n1\n", "0", "passes the checks"},
      {"0 1 98 98\n0 1 97 97\n1\n", "0", "arcs not sorted by input label"},
      {"0 1 97 250\n1\n", "0", "label above 244"},
      {"0 1 97 97\n1\n", "1", "start state is not 1"},
      {"0 1 0 120\n1 0 0 121\n0 2 97 97\n2\n", "0", "cycle of input-epsilon arcs"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::filesystem::path text = dir.write("case" + std::to_string(index) + ".txt", c.text);
    // The index is raised only here, after the text file has used it, so both files of a case
    // carry the same number.
    const std::filesystem::path binary = dir / ("case" + std::to_string(index++) + ".fst");
    // Keeping the numbering makes the states in the binary those written in the text, which the
    // start state check relies on.
    const auto compiled = runProcess({"fstcompile", "--keep_state_numbering", text.string(), binary.string()});
    ASSERT_EQ(compiled.exitStatus, 0) << compiled.standardError;
    const auto checked = runProcess({(testsupport::programDir() / "grammar_builder").string(), "--check", binary.string(), c.start});
    EXPECT_NE(checked.standardError.find(c.complaint), std::string::npos) << c.text << checked.standardError;
    // Only the control may exit with 0; a complaint printed together with success would fail here.
    EXPECT_EQ(checked.exitStatus == 0, std::string(c.complaint) == "passes the checks") << c.text;
  }
}

TEST(EmbeddedGrammarTest, BuildsAreReproducible) {
  testsupport::TempDir dir("grammar-rebuild");
  testsupport::ProcessOptions options;
  // Building grammars takes far longer than the other child processes here, so this run gets its
  // own limit.
  options.timeout = std::chrono::minutes(5);
  // The English grammars again (the quickest language to build with every kind of class).
  std::filesystem::create_directories(dir / "grammars");
  const auto built = runProcess({(testsupport::programDir() / "grammar_builder").string(), "--out",
                                 (dir / "grammars").string(), "--embed", (dir / "embedded.cpp").string(),
                                 "--incbin-base", dir.path().string(), "--only", "en"},
                                options);
  ASSERT_EQ(built.exitStatus, 0) << built.standardError;
  for (const std::string name : {"en_classify.fst", "en_verbalize.fst", "en_postprocess.fst"}) {
    // The compressed bytes are compared, not just the grammars, so a build time in the gzip header
    // or a changed compression setting would fail this too.
    EXPECT_EQ(read_file(dir / "grammars" / (name + ".gz")), std::string(fst::embedded_member(name))) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "grammars" / "de_classify.fst.gz"));
  // The embedding source names the members from the compiler's folder, never by the build's
  // absolute path, so the same commit built elsewhere compiles to the same text.
  const std::string source = read_file(dir / "embedded.cpp");
  // The generated source holds the directive inside a string literal, so its quotes are preceded
  // by backslashes there. The path is relative to the folder given as --incbin-base, here the
  // temporary folder.
  EXPECT_NE(source.find(".incbin \\\"grammars/en_classify.fst.gz\\\""), std::string::npos) << source;
  EXPECT_EQ(source.find(dir.path().string()), std::string::npos) << source;

  // Parallel builds of single languages are embedded by a later run from the folder they wrote:
  // the same text as a run that builds and embeds at once. Only languages whose grammars are all
  // there may be embedded.
  const std::filesystem::path builder = testsupport::programDir() / "grammar_builder";
  std::filesystem::create_directories(dir / "en-only");
  for (const std::string name : {"en_classify.fst", "en_verbalize.fst", "en_postprocess.fst"}) {
    std::filesystem::copy_file(dir / "grammars" / (name + ".gz"), dir / "en-only" / (name + ".gz"));
  }
  // The folder holds only the three English members and no --only is given, so the run must fail.
  // Status 1 marks such a failure, while a wrong call gives 2.
  const auto partial = runProcess({builder.string(), "--embed", (dir / "partial.cpp").string(), "--members",
                                   (dir / "en-only").string(), "--incbin-base", dir.path().string()});
  EXPECT_EQ(partial.exitStatus, 1);
  EXPECT_NE(partial.standardError.find("cannot read"), std::string::npos) << partial.standardError;
  // A failed run must not leave a source file that a later build step could take for a finished
  // one.
  EXPECT_FALSE(std::filesystem::exists(dir / "partial.cpp"));

  // The build's own embedding source, made the same way: its members laid out in a folder that
  // lies where the build's source names them from its base.
  const std::string expected = read_file(testsupport::binaryDir() / "generated/normalization/embedded_grammars.cpp");
  const std::string marker = ".incbin \\\"";
  const size_t named = expected.find(marker);
  ASSERT_NE(named, std::string::npos);
  // The path runs from the end of the marker to the backslash of the closing quote. From .incbin
  // \"grammars/x.fst.gz\" this takes grammars/x.fst.gz, whose parent folder is grammars.
  const std::string first = expected.substr(named + marker.size(), expected.find('\\', named + marker.size()) - named - marker.size());
  const std::filesystem::path relative = std::filesystem::path(first).parent_path();
  // The base lies two levels down so that a relative path that climbs stays inside the temporary
  // folder: "../grammars" leads to base/grammars.
  const std::filesystem::path base = dir / "base" / "inner";
  const std::filesystem::path members = (base / relative).lexically_normal();
  // Made separately, because the members' folder may lie beside the base and not below it.
  std::filesystem::create_directories(base);
  std::filesystem::create_directories(members);
  for (const std::string& name : kMembers) {
    std::filesystem::copy_file(testsupport::binaryDir() / "generated/normalization/grammars" / (name + ".gz"), members / (name + ".gz"));
  }
  const auto embedded = runProcess({builder.string(), "--embed", (dir / "from-members.cpp").string(), "--members",
                                    members.string(), "--incbin-base", base.string()});
  ASSERT_EQ(embedded.exitStatus, 0) << embedded.standardError;
  // Equal text shows that the source depends on the relative paths and the members, not on the
  // folder the builder worked in.
  EXPECT_EQ(read_file(dir / "from-members.cpp"), expected);

  // Three calls that must be refused: --members without --embed, --out together with --members,
  // and no arguments at all. The argument count in the failure message (2, 6 or 0) tells which one
  // it was.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--members", (dir / "grammars").string()},
           {"--out", (dir / "grammars").string(), "--members", (dir / "grammars").string(), "--embed", "x.cpp"},
           {}}) {
    std::vector<std::string> call{builder.string()};
    call.insert(call.end(), arguments.begin(), arguments.end());
    const auto refused = runProcess(call);
    EXPECT_EQ(refused.exitStatus, 2) << arguments.size();
    EXPECT_NE(refused.standardError.find("usage:"), std::string::npos);
  }
  // Asked for, the usage and the version go to standard output with status 0.
  const auto help = runProcess({builder.string(), "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  // rfind with position 0 can match only at the start, so this checks that the output begins with
  // the usage line.
  EXPECT_EQ(help.standardOutput.rfind("usage: grammar_builder --out <folder>", 0), 0u) << help.standardOutput;
  EXPECT_EQ(help.standardError, "");
  const auto version = runProcess({builder.string(), "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput, "grammar_builder " + std::string(corvane::kVersion) + "\n");
}

// The build keeps generated grammars in a cache folder shared by clones, one set per key.
TEST(EmbeddedGrammarTest, TheGrammarCacheKeepsWholeSetsAndOnlyTheNewest) {
  testsupport::TempDir dir("grammar-cache");
  const std::filesystem::path script = testsupport::sourceDir() / "cmake/StoreInGrammarCache.cmake";
  const std::filesystem::path a = dir.write("made/a.fst.gz", "first a");
  const std::filesystem::path b = dir.write("made/b.cpp", "first b");
  // Runs the script on the two files as they are at the time of the call, so rewriting one changes
  // what the next call offers. The semicolon makes FILES a CMake list.
  const auto store = [&](const std::filesystem::path& cache, const std::string& key) {
    return runProcess({"cmake", "-DCACHE_DIR=" + cache.string(), "-DKEY=" + key, "-DFILES=" + a.string() + ";" + b.string(),
                       "-P", script.string()});
  };
  const std::filesystem::path cache = dir / "cache";
  ASSERT_EQ(store(cache, "k1").exitStatus, 0);
  EXPECT_EQ(read_file(cache / "k1/a.fst.gz"), "first a");
  EXPECT_EQ(read_file(cache / "k1/b.cpp"), "first b");

  // A set already there is never changed, and no partial copy is left behind.
  dir.write("made/a.fst.gz", "second a");
  ASSERT_EQ(store(cache, "k1").exitStatus, 0);
  // Storing under an existing key succeeds but keeps the first content.
  EXPECT_EQ(read_file(cache / "k1/a.fst.gz"), "first a");
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) entries.push_back(entry.path().filename().string());
  // The listing must be exactly k1, so a temporary folder left behind would show.
  EXPECT_EQ(entries, std::vector<std::string>{"k1"});

  // The eight newest sets stay.
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int i = 2; i <= 8; ++i) ASSERT_EQ(store(cache, "k" + std::to_string(i)).exitStatus, 0);
  for (int j = 1; j <= 8; ++j) {
    // The sets were stored within moments of each other, so clear ages are set by hand: k1 becomes
    // 9 days old, k2 8 days, down to k8 with 2 days.
    std::filesystem::last_write_time(cache / ("k" + std::to_string(j)), now - std::chrono::hours(24 * (10 - j)));
  }
  // This makes nine sets, so k1 has to go; storing k10 then pushes out k2, and k3 to k10 are the
  // eight that stay.
  ASSERT_EQ(store(cache, "k9").exitStatus, 0);
  ASSERT_EQ(store(cache, "k10").exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(cache / "k1"));
  EXPECT_FALSE(std::filesystem::exists(cache / "k2"));
  for (int j = 3; j <= 10; ++j) EXPECT_TRUE(std::filesystem::exists(cache / ("k" + std::to_string(j)) / "b.cpp")) << j;

  // A cache that cannot be written is passed over.
  const std::filesystem::path blocked = dir.write("blocked", "a file where the cache folder should be");
  // The cache path is a plain file, so no folder can be made there. The script still ends with 0,
  // so a cache that cannot be used does not stop a build, and the file keeps its content.
  const auto passed = store(blocked, "k1");
  EXPECT_EQ(passed.exitStatus, 0) << passed.standardError;
  EXPECT_EQ(read_file(blocked), "a file where the cache folder should be");
}

}  // namespace
