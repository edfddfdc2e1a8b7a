// A warm start of the v3 model folder: RivaruAneV3Assets::ensure on a complete English folder
// (nothing to fetch: every file is read and hashed once) against `sha256sum` over the same files,
// in one run. The ratio ensure / sha256sum is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/rivaru/RivaruAneV3Assets.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
namespace v3 = vocastrand::rivaru::RivaruAneV3Assets;
using nlohmann::json;

// Forty characters is the length of a Git commit id in hex. This value names the folder on disk
// and is also set as a pin, so both uses must stay equal for `ensure`, which is given only the
// root.
const std::string v3Revision(40, '1');
const std::string baseRevision(40, '2');

// Bytes that differ per file and do not compress away.
std::string filler(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  // The multiplier is odd, so different seeds give different starting states; unsigned overflow
  // simply wraps. The same seed and size yield the same bytes on every run.
  unsigned state = seed * 2654435761u + 1;
  for (char& c : data) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    c = static_cast<char>(state >> 24);
  }
  return data;
}

void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything reads it back.
  std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A complete English v3 folder of about the size of the real model set's packages, written
// directly to disk with pins that match it.
struct Fixture {
  testsupport::TempDir dir{"corvane-bench"};
  fs::path folder;
  // `files` and `totalBytes` grow together in `add`, so the byte rates and the `sha256sum`
  // arguments cover the same set. The manifest and the base index are written without `add` and
  // count in neither.
  std::vector<std::string> files;
  std::size_t totalBytes = 0;

  Fixture() {
    const fs::path root = dir.path() / "Models";
    folder = root / "rivaru-82m-coreml" / "ANE-v3" / v3Revision / "en";
    // Every `filler` call takes the next seed, so no two generated files share their content.
    unsigned seed = 1;
    auto add = [&](const std::string& local, const std::string& content) {
      writeFile(folder / local, content);
      files.push_back((folder / local).string());
      totalBytes += content.size();
      // Hands the content back so that the caller can hash exactly what was written.
      return content;
    };

    json list = json::array();
    auto addManifestFile = [&](const std::string& path, const std::string& content) {
      add(path, content);
      // Size and digest come from the same string that went to disk, so an entry cannot drift from
      // its file.
      list.push_back({{"path", path}, {"bytes", content.size()}, {"sha256", platform::crypto::sha256Hex(content)}});
    };
    addManifestFile("fast/native-source.json", filler(20'000, seed++));
    for (const char* stem : {"fast/RivaruAlbert_32", "fast/RivaruAlbert_64", "fast/RivaruSourceGenerator",
                             "decoder/RivaruDecoderPre_120", "decoder/RivaruDecoderPre_200"}) {
      const std::string package = std::string(stem) + ".mlpackage/";
      addManifestFile(package + "Manifest.json", filler(600, seed++));
      addManifestFile(package + "Data/com.apple.CoreML/model.mlmodel", filler(300'000, seed++));
      addManifestFile(package + "Data/com.apple.CoreML/weights/weight.bin", filler(24'000'000, seed++));
    }
    // The default voice lies at the top, where the manifest puts it; its values are zeros.
    addManifestFile("af_heart.bin", std::string(522'240, '\0'));
    // The vocabulary goes through plain `add`: its size and digest are held by the pins below, not
    // by the manifest's list.
    const std::string vocab = add("vocab.json", filler(1'500, seed++));

    json index = json::array();
    for (const char* name : {"RivaruAlbert", "RivaruPostAlbert", "RivaruAlignment", "RivaruProsody_v2",
                             "RivaruNoise_v2", "RivaruVocoder", "RivaruTail_v2"}) {
      const std::string stem = name;
      const bool compiled = stem == "RivaruProsody_v2" || stem == "RivaruTail_v2";
      const std::string prefix = "ANE/" + stem + (compiled ? ".mlmodelc/" : ".mlpackage/");
      const std::vector<std::pair<std::string, std::size_t>> parts =
          compiled ? std::vector<std::pair<std::string, std::size_t>>{{"coremldata.bin", 900}, {"model.mil", 200'000},
                                                                      {"weights/weight.bin", 20'000'000}}
                   : std::vector<std::pair<std::string, std::size_t>>{{"Manifest.json", 600},
                                                                      {"Data/com.apple.CoreML/model.mlmodel", 200'000},
                                                                      {"Data/com.apple.CoreML/weights/weight.bin", 20'000'000}};
      for (const auto& [part, size] : parts) {
        // `substr(4)` drops "ANE/": the index lists "ANE/RivaruAlbert.mlpackage/Manifest.json",
        // while the file lies at "base/RivaruAlbert.mlpackage/Manifest.json".
        const std::string content = add("base/" + prefix.substr(4) + part, filler(size, seed++));
        json entry = {{"type", "file"}, {"path", prefix + part}, {"size", size}};
        // Small files are listed by their git blob id, large ones by their LFS digest.
        if (size < 1024) {
          // Of the sizes above, only 600 and 900 take this branch. A blob id hashes a short header
          // with the length before the content, so it differs from a plain SHA-1 of the file.
          entry["oid"] = platform::crypto::gitBlobSHA1(content);
        } else {
          // The double braces make an object with the key "oid"; a single pair would make an array
          // of two strings.
          entry["lfs"] = {{"oid", platform::crypto::sha256Hex(content)}};
        }
        index.push_back(entry);
      }
    }
    writeFile(folder / "base-index-v3.json", index.dump());

    const json manifest = {{"schema_version", 1},
                           {"language", "en"},
                           {"base",
                            {{"repo_id", "Orvantide/rivaru-82m-coreml"},
                             {"revision", baseRevision},
                             {"directory", "ANE"},
                             {"models", {"RivaruAlbert", "RivaruPostAlbert", "RivaruAlignment", "RivaruProsody",
                                         "RivaruNoise_v2", "RivaruVocoder", "RivaruTail"}}}},
                           {"files", list}};
    // Serialised once: the pin below is a digest of these exact bytes, so the text written and the
    // text hashed must be the same.
    const std::string manifestText = manifest.dump();
    writeFile(folder / "manifest.json", manifestText);

    // Starts from the defaults so that pins not replaced here keep their values. `setPins` has to
    // come before the `ensure` call below, which would otherwise check against other digests.
    v3::Pins pins = v3::defaultPins();
    pins.v3Revision = v3Revision;
    pins.baseRevision = baseRevision;
    pins.englishManifestSHA256 = platform::crypto::sha256Hex(manifestText);
    pins.englishVocabBytes = static_cast<std::int64_t>(vocab.size());
    pins.englishVocabSHA256 = platform::crypto::sha256Hex(vocab);
    v3::setPins(pins);
    // A warm start must not need the network: any request would fail.
    vocastrand::models::ModelHub::setOfflineMode(true);
    v3::ensure(vocastrand::rivaru::RivaruAneVariant::english, root);  // checks the fixture once
  }
  fs::path root() const { return dir.path() / "Models"; }
};

// Built on the first call, which both benchmarks make before their timed loop, so writing and
// hashing the fixture stays out of the figures.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Zero means that the benchmark has not reported; `main` relies on this.
double ensureSeconds = 0;
double sha256sumSeconds = 0;

void BM_WarmEnsure(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(v3::ensure(vocastrand::rivaru::RivaruAneVariant::english, f.root()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
}

void BM_Sha256sumCommand(benchmark::State& state) {
  auto& f = fixture();
  // One process takes all the files, so each iteration pays for a single process start.
  std::vector<std::string> argv = {"sha256sum"};
  argv.insert(argv.end(), f.files.begin(), f.files.end());
  for (auto _ : state) {
    const auto result = testsupport::runProcess(argv);
    // A failed command may have stopped early and would look fast, so the run is marked as an
    // error.
    if (result.exitStatus != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
}

// Wall-clock time is needed for a fair ratio: `sha256sum` works in a child process, whose CPU time
// this thread's clock does not see.
BENCHMARK(BM_WarmEnsure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_Sha256sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The adjusted time is in the benchmark's own unit, milliseconds for both, so 250 becomes
      // 0.25 s.
      const double seconds = run.GetAdjustedRealTime() / 1000.0;
      // Matched by prefix because the library appends the settings to the name, as in
      // "BM_WarmEnsure/iterations:8/real_time".
      if (run.benchmark_name().starts_with("BM_WarmEnsure")) ensureSeconds = seconds;
      if (run.benchmark_name().starts_with("BM_Sha256sumCommand")) sha256sumSeconds = seconds;
    }
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With a filter that leaves out one benchmark its time stays zero; the check then avoids a
  // division by zero and a needless fixture build.
  if (ensureSeconds > 0 && sha256sumSeconds > 0) {
    // The fixture holds 39 counted files of 263,451,540 bytes, printed as 263.5 MB. Times of 0.30
    // s and 0.25 s would give a ratio of 1.20.
    std::printf("files: %zu, %.1f MB; warm ensure / sha256sum = %.2f\n", fixture().files.size(),
                static_cast<double>(fixture().totalBytes) / 1e6, ensureSeconds / sha256sumSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
