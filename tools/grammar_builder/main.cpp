// grammar_builder --out <folder> [--only <language code>] [--embed <source file> [--incbin-base <folder>]]
// grammar_builder --embed <source file> --members <folder> [--incbin-base <folder>]
// grammar_builder --check <binary FST file> <expected start state>
//
// Compiles the sixteen normalization grammars (or one language's), checks what the engine relies on
// (labels at most 244, arcs sorted by input label, the expected start state, no cycle of
// input-epsilon arcs), and writes each as one gzip member named after its grammar into <folder>.
// With --embed it also writes a C++ source that embeds every member's bytes in the library: the
// members it built, or, with --members, those another run left in <folder> (so that the languages
// can be built by parallel runs and embedded once). The output is the same on every run.
//
// The source names the members by their path relative to --incbin-base, the folder the compiler
// runs in, so that the same build in another folder yields the same text (and a compiler cache
// shared by clones reuses the object). Without it the paths are written as given.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fst/statesort.h>

#include "corvane/Version.hpp"
#include "tools/grammar_builder/Languages.hpp"

namespace gb {
namespace {

struct Output {
  std::string member;  // e.g. "en_classify.fst"
  Arc::StateId start;
  Fst fst;
};

// Renumbers states so that the start state gets the expected number.
void place_start(Fst& fst, Arc::StateId expected) {
  while (fst.NumStates() <= expected) fst.AddState();
  const Arc::StateId start = fst.Start();
  if (start == expected) return;
  std::vector<Arc::StateId> order(static_cast<size_t>(fst.NumStates()));
  for (size_t s = 0; s < order.size(); ++s) order[s] = static_cast<Arc::StateId>(s);
  std::swap(order[static_cast<size_t>(start)], order[static_cast<size_t>(expected)]);
  ::fst::StateSort(&fst, order);
}

bool has_input_epsilon_cycle(const Fst& fst) {
  enum class Mark { kNew, kOpen, kDone };
  std::vector<Mark> mark(static_cast<size_t>(fst.NumStates()), Mark::kNew);
  for (Arc::StateId root = 0; root < fst.NumStates(); ++root) {
    if (mark[static_cast<size_t>(root)] != Mark::kNew) continue;
    // Iterative depth-first search over input-epsilon arcs: (state, next arc index).
    std::vector<std::pair<Arc::StateId, size_t>> stack{{root, 0}};
    mark[static_cast<size_t>(root)] = Mark::kOpen;
    while (!stack.empty()) {
      auto& [state, index] = stack.back();
      ::fst::ArcIterator<Fst> arcs(fst, state);
      arcs.Seek(index);
      for (; !arcs.Done() && arcs.Value().ilabel != 0; arcs.Next()) ++index;
      if (arcs.Done()) {
        mark[static_cast<size_t>(state)] = Mark::kDone;
        stack.pop_back();
        continue;
      }
      const Arc::StateId next = arcs.Value().nextstate;
      ++index;
      if (mark[static_cast<size_t>(next)] == Mark::kOpen) return true;
      if (mark[static_cast<size_t>(next)] == Mark::kNew) {
        mark[static_cast<size_t>(next)] = Mark::kOpen;
        stack.emplace_back(next, 0);
      }
    }
  }
  return false;
}

void check(const Output& out) {
  const auto fail = [&](const std::string& why) { throw std::runtime_error(out.member + ": " + why); };
  if (out.fst.Start() != out.start) fail("start state is not " + std::to_string(out.start));
  for (Arc::StateId s = 0; s < out.fst.NumStates(); ++s) {
    Arc::Label previous = 0;
    for (::fst::ArcIterator<Fst> arcs(out.fst, s); !arcs.Done(); arcs.Next()) {
      const Arc& arc = arcs.Value();
      if (arc.ilabel < 0 || arc.ilabel > 244 || arc.olabel < 0 || arc.olabel > 244) fail("label above 244");
      if (arc.ilabel < previous) fail("arcs not sorted by input label");
      previous = arc.ilabel;
    }
  }
  if (has_input_epsilon_cycle(out.fst)) fail("cycle of input-epsilon arcs");
}

std::string binary(const Output& out) {
  std::ostringstream stream;
  Fst copy(out.fst);
  copy.Properties(::fst::kFstProperties, true);  // store computed properties
  if (!copy.Write(stream, ::fst::FstWriteOptions(out.member))) throw std::runtime_error(out.member + ": write failed");
  return stream.str();
}

std::string gzip_member(const std::string& name, const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  gz_header header{};
  header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name.c_str()));
  header.time = 0;  // no time stamp, so that builds are reproducible
  header.os = 3;
  deflateSetHeader(&stream, &header);
  std::string out(deflateBound(&stream, data.size()) + 64 + name.size(), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed for " + name);
  out.resize(stream.total_out);
  return out;
}

std::string identifier(const std::string& member) {
  std::string id = "k";
  for (char c : member) id += (c == '.' || c == '_') ? '_' : c;
  return id;
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

// A source that embeds every member with the assembler's .incbin, which is far quicker to compile
// than the bytes spelled out. Each member's size and checksum are part of the text, so that a
// compiler cache never reuses an object built from different grammars.
std::string embed_source(const std::string& member_dir, const std::vector<std::pair<std::string, std::string>>& members) {
  std::string source =
      "// Generated by grammar_builder: the compressed normalization grammars.\n"
      "#include \"normalization/src/fst/store.hpp\"\n\n";
  source += "asm(\".section .rodata\\n\"\n";
  for (const auto& [name, bytes] : members) {
    const std::string symbol = "corvane_grammar_" + identifier(name).substr(1);
    source += "    \".balign 16\\n\"\n    \"" + symbol + ":\\n\"\n    \".incbin \\\"" + member_dir + "/" + name + ".gz\\\"\\n\"\n";
  }
  source += "    \".previous\\n\");\n\n";
  for (const auto& [name, bytes] : members) {
    source += "extern \"C\" const char corvane_grammar_" + identifier(name).substr(1) + "[];\n";
  }
  source += "\nnamespace fst {\nnamespace {\n\nstruct Member {\n  std::string_view name;\n  const char* bytes;\n  size_t size;\n"
            "  unsigned long checksum;\n};\n\nconst Member kMembers[] = {\n";
  for (const auto& [name, bytes] : members) {
    unsigned long checksum = 1469598103934665603UL;
    for (char c : bytes) checksum = (checksum ^ static_cast<unsigned char>(c)) * 1099511628211UL;
    source += "    {\"" + name + "\", corvane_grammar_" + identifier(name).substr(1) + ", " + std::to_string(bytes.size()) + ", " +
              std::to_string(checksum) + "UL},\n";
  }
  source +=
      "};\n\n}  // namespace\n\n"
      "std::string_view embedded_member(std::string_view name) {\n"
      "  for (const Member& member : kMembers) {\n"
      "    if (member.name == name) return std::string_view(member.bytes, member.size);\n"
      "  }\n"
      "  return {};\n"
      "}\n\n"
      "std::vector<std::string_view> embedded_member_names() {\n"
      "  std::vector<std::string_view> names;\n"
      "  for (const Member& member : kMembers) names.push_back(member.name);\n"
      "  return names;\n"
      "}\n\n}  // namespace fst\n";
  return source;
}

// Runs the checks on a binary FST file; used to try them on hand-made transducers.
int check_file(const std::string& path, const std::string& start) {
  std::unique_ptr<Fst> fst(Fst::Read(path));
  if (!fst) throw std::runtime_error("cannot read " + path);
  check(Output{path, static_cast<Arc::StateId>(std::stol(start)), *fst});
  std::fprintf(stderr, "grammar_builder: %s passes the checks\n", path.c_str());
  return 0;
}

// `out_dir` as the assembler should find it from `base` (unchanged when `base` is empty).
std::string member_dir_from(const std::string& out_dir, const std::string& base) {
  if (base.empty()) return out_dir;
  const std::filesystem::path relative =
      std::filesystem::absolute(out_dir).lexically_normal().lexically_relative(std::filesystem::absolute(base).lexically_normal());
  if (relative.empty()) throw std::runtime_error("cannot name " + out_dir + " relative to " + base);
  return relative.generic_string();
}

struct Language {
  const char* code;
  std::function<LanguageGrammars()> build;
  Arc::StateId verbalize_start;
};

const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"de", build_de, 1}, {"en", build_en, 1}, {"es", build_es, 1}, {"fr", build_fr, 1},
      {"hi", build_hi, 1}, {"ja", build_ja, 0}, {"zh", build_zh, 0},
  };
  return all;
}

using Members = std::vector<std::pair<std::string, std::string>>;  // member name, compressed bytes

Members build(const std::string& out_dir, const std::string& only) {
  Members members;
  bool found = false;
  for (const Language& language : languages()) {
    if (!only.empty() && only != language.code) continue;
    found = true;
    const auto began = std::chrono::steady_clock::now();
    LanguageGrammars grammars = language.build();
    std::vector<Output> outputs;
    outputs.push_back({std::string(language.code) + "_classify.fst", 0, std::move(grammars.classify)});
    outputs.push_back({std::string(language.code) + "_verbalize.fst", language.verbalize_start, std::move(grammars.verbalize)});
    if (grammars.post) outputs.push_back({std::string(language.code) + "_postprocess.fst", 0, std::move(*grammars.post)});
    for (Output& out : outputs) {
      sort_input(out.fst);
      place_start(out.fst, out.start);
      sort_input(out.fst);
      check(out);
      const std::string compressed = gzip_member(out.member, binary(out));
      write_file(out_dir + "/" + out.member + ".gz", compressed);
      std::fprintf(stderr, "grammar_builder: %s: %d states, %zu compressed bytes\n", out.member.c_str(),
                   out.fst.NumStates(), compressed.size());
      members.emplace_back(out.member, compressed);
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "grammar_builder: %s built in %.1f s\n", language.code, seconds);
  }
  if (!found) throw std::runtime_error("no language " + only);
  return members;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The members earlier runs wrote into folder, in the order a whole build writes them: every
// language's classify and verbalize grammar, and its postprocess grammar where it has one.
Members read_members(const std::string& folder) {
  Members members;
  for (const Language& language : languages()) {
    for (const char* kind : {"_classify.fst", "_verbalize.fst", "_postprocess.fst"}) {
      const std::string member = std::string(language.code) + kind;
      const std::filesystem::path path = std::filesystem::path(folder) / (member + ".gz");
      if (std::string(kind) == "_postprocess.fst" && !std::filesystem::exists(path)) continue;
      members.emplace_back(member, read_file(path));
    }
  }
  return members;
}

}  // namespace
}  // namespace gb

namespace {

constexpr const char* kUsage =
    "usage: grammar_builder --out <folder> [--only <language code>] [--embed <source file> [--incbin-base <folder>]]\n"
    "       grammar_builder --embed <source file> --members <folder> [--incbin-base <folder>]\n"
    "       grammar_builder --check <binary FST file> <expected start state>\n"
    "       grammar_builder --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::fputs(corvane::versionLine("grammar_builder").c_str(), stdout);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--check") {
    try {
      return gb::check_file(argv[2], argv[3]);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "grammar_builder: %s\n", error.what());
      return 1;
    }
  }
  std::string out_dir, embed_path, incbin_base, only, members_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--out") out_dir = argv[i + 1];
    else if (option == "--embed") embed_path = argv[i + 1];
    else if (option == "--incbin-base") incbin_base = argv[i + 1];
    else if (option == "--only") only = argv[i + 1];
    else if (option == "--members") members_dir = argv[i + 1];
  }
  if (out_dir.empty() == members_dir.empty() || (!members_dir.empty() && embed_path.empty())) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const gb::Members members = out_dir.empty() ? gb::read_members(members_dir) : gb::build(out_dir, only);
    if (!embed_path.empty()) {
      const std::string& folder = out_dir.empty() ? members_dir : out_dir;
      gb::write_file(embed_path, gb::embed_source(gb::member_dir_from(folder, incbin_base), members));
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "grammar_builder: %s\n", error.what());
    return 1;
  }
}
