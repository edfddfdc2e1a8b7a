/*
 * Runs the option scorer end to end against small forged models: a model folder is written to a
 * temporary directory, loaded on the CPU, and asked to score options for a context. The forged
 * model answers with numbers that can be computed by hand from the input bytes, so a wrong
 * encoding shows up in the logits. Refusals are tested at both stages, some while loading and some
 * while scoring. The remaining tests cover packages built from symbolic links and loading through
 * a fake hub.
 */
#include "speech/aux/ZorimatFormsManager.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "speech/catalog/Repo.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::aux;
using testsupport::thrownBy;
using testsupport::ZorimatForgeOptions;
namespace fs = std::filesystem;
constexpr auto cpu = platform::ml::MLComputeUnits::cpuOnly;

// Writes to the same name, scorer.mlmodelc, in whatever directory it is given. Tests that need
// differently forged models side by side therefore pass separate directories.
std::unique_ptr<ZorimatFormsManager> forged(const testsupport::TempDir& dir, const ZorimatForgeOptions& options = {}) {
  return ZorimatFormsManager::loadFrom(testsupport::writeZorimatModel(dir / "scorer.mlmodelc", options).string(), cpu);
}

// Returns "none" when nothing of this error type was caught, so a missing refusal shows up as a
// readable mismatch instead of a null dereference.
std::string invalidModelDetail(const std::function<void()>& body) {
  const auto error = thrownBy<ZorimatFormsError>(body);
  return error ? error->detail() : "none";
}

TEST(ZorimatFormsManagerTest, ScoresOptionsByTheirBytes) {
  testsupport::TempDir dir;
  auto manager = forged(dir);
  const ZorimatFormsResult result = manager->score("Which letter?", {"A", "C", "B"});
  // Each logit is the option's byte plus one: "C" is 67 and gives 68. The result holds three
  // entries, one per option passed in.
  EXPECT_EQ(result.logits, (std::vector<float>{66.0F, 68.0F, 67.0F}));  // "A" reaches the model as 66
  // The index counts in the caller's order, where "C" is second, not in sorted order.
  EXPECT_EQ(result.selectedIndex, 1);
  EXPECT_EQ(result.selectedOption, "C");
  ASSERT_EQ(result.probabilities.size(), 3u);
  // The probabilities computed from the logits must agree with those the model reported itself.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(result.probabilities[i], result.rawProbabilities[i], 1e-5);
  EXPECT_FALSE(result.contextWasTruncated);
  EXPECT_TRUE(result.truncatedOptionIndices.empty());

  std::stop_source stopped;
  // The stop is requested before the call, so scoring must check the token even when it has only
  // just begun.
  stopped.request_stop();
  EXPECT_THROW(manager->score("c", {"a", "b"}, stopped.get_token()), platform::CancellationError);
}

TEST(ZorimatFormsManagerTest, OnlyTheFirst224ContextBytesReachTheModel) {
  testsupport::TempDir dir;
  ZorimatForgeOptions contextLogits;
  contextLogits.contextLogits = true;
  auto manager = forged(dir, contextLogits);
  const ZorimatFormsResult cut = manager->score(std::string(225, 'a'), {"x", "y"});
  EXPECT_TRUE(cut.contextWasTruncated);
  // In this mode the logit is the sum of the context ids: 224 * 98 = 21952. Had the 225th byte got
  // through, it would be 22050.
  EXPECT_EQ(cut.logits[0], 224.0F * ('a' + 1));
  const ZorimatFormsResult whole = manager->score(std::string(224, 'a'), {"x", "y"});
  EXPECT_FALSE(whole.contextWasTruncated);
  // The 224-byte text fills the limit exactly and yields the same sum without being marked as cut.
  EXPECT_EQ(whole.logits[0], cut.logits[0]);
}

TEST(ZorimatFormsManagerTest, FaultyModelsAndOutputsAreRefused) {
  testsupport::TempDir dir;
  ZorimatForgeOptions padded;
  padded.massInPaddedSlots = true;
  auto leaky = forged(dir, padded);
  // This model loads normally; its fault lies in the output values, so it is found when scoring.
  EXPECT_EQ(invalidModelDetail([&] { leaky->score("c", {"A", "B", "C"}); }), "Padded options received probability mass");

  ZorimatForgeOptions half;
  half.float16Probabilities = true;
  testsupport::TempDir halfDir;
  // Here the declared output type is wrong, which is detected while loading, before any score is
  // asked for.
  EXPECT_EQ(invalidModelDetail([&] { forged(halfDir, half); }), "Unexpected shape or type for probabilities");
  ZorimatForgeOptions sixteen;
  sixteen.probabilitySlots = 16;
  testsupport::TempDir shortDir;
  EXPECT_EQ(invalidModelDetail([&] { forged(shortDir, sixteen); }), "Unexpected shape or type for probabilities");

  // Nothing was written at this path, yet the complaint is about the extension, so that check
  // comes before the file is looked for.
  EXPECT_EQ(invalidModelDetail([&] { ZorimatFormsManager::loadFrom((dir / "model.onnx").string(), cpu); }),
            "Expected a .mlpackage or .mlmodelc URL");
  // The extension is acceptable here, which leaves the remote scheme as the reason for refusal.
  EXPECT_EQ(invalidModelDetail([&] { ZorimatFormsManager::loadFrom("https://example.com/m.mlmodelc", cpu); }),
            "A local file URL is required");
  EXPECT_EQ(forged(dir)->score("c", {"A", "B"}).selectedIndex, 1);
  const std::string fileURL = "file://" + testsupport::writeZorimatModel(dir / "url.mlmodelc").string();
  EXPECT_EQ(ZorimatFormsManager::loadFrom(fileURL, cpu)->score("c", {"B", "A"}).selectedIndex, 0);
}

TEST(ZorimatFormsManagerTest, PackagesWithLinksAreCompiledFromAResolvedCopy) {
  testsupport::TempDir dir;
  const fs::path real = testsupport::writeZorimatModel(dir / "store" / "real.mlmodelc");
  const fs::path package = dir / "Linked.mlpackage";
  fs::create_directories(package);
  fs::create_symlink(real / "model.pt", package / "model.pt");
  fs::create_symlink(real / "coremldata.bin", package / "coremldata.bin");
  {
    ZorimatFormsPackage prepared = ZorimatFormsPackage::prepare(package);
    ASSERT_TRUE(prepared.temporaryDirectory());
    EXPECT_FALSE(fs::is_symlink(prepared.path() / "model.pt"));
    // Copied out before cleanup(), so the path can still be examined whatever happens to the
    // package's own record of it.
    const fs::path temporary = *prepared.temporaryDirectory();
    prepared.cleanup();
    EXPECT_FALSE(fs::exists(temporary));
  }
  // Loading must also work from the linked package itself, with the preparation done inside
  // loadFrom().
  EXPECT_EQ(ZorimatFormsManager::loadFrom(package.string(), cpu)->score("c", {"A", "B"}).selectedIndex, 1);

  // A link to one of the package's own folders is a cycle; no copy is left behind.
  const fs::path cyclic = dir / "Cyclic.mlpackage";
  fs::create_directories(cyclic / "weights");
  fs::copy_file(real / "model.pt", cyclic / "model.pt");
  fs::copy_file(real / "coremldata.bin", cyclic / "coremldata.bin");
  // Following this link leads back to the package root, then to weights and loop again, without
  // end.
  fs::create_directory_symlink(cyclic, cyclic / "weights" / "loop");
  // The copy would go to the temporary folder: a private one, which parallel tests do not share.
  testsupport::TempDir temporaryFolder;
  // Set before the load, so that a copy would land in this folder, where the emptiness check below
  // can see it.
  testsupport::ScopedEnv tmpdir("TMPDIR", temporaryFolder.path().c_str());
  EXPECT_EQ(invalidModelDetail([&] { ZorimatFormsManager::loadFrom(cyclic.string(), cpu); }),
            "Package contains a symbolic-link cycle");
  EXPECT_TRUE(fs::is_empty(temporaryFolder.path())) << "a copy was left behind";
}

TEST(ZorimatFormsManagerTest, LoadsFromTheHub) {
  testsupport::FakeHub hub;
  // The registry address must be in place before load() runs, since that call is given just a
  // cache directory and the compute units.
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  testsupport::TempDir scratch;
  testsupport::TempDir cache;
  const fs::path folder = testsupport::writeZorimatModel(scratch / "model.mlmodelc");
  const vocastrand::catalog::Repo repo(vocastrand::catalog::Repo::zorimatForms);
  // Published under the file name the loader asks for, which differs from the local folder's name.
  testsupport::publishModel(hub, repo.remotePath(), "zorimat_forms_fp16_options32.mlmodelc", folder);
  auto manager = ZorimatFormsManager::load(std::optional<fs::path>(cache.path()), cpu);
  EXPECT_EQ(manager->score("c", {"A", "B"}).selectedOption, "B");
}

}  // namespace
