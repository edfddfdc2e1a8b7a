/*
 * Brings a model set into memory once, hands it to callers and runs the v3 chain on it. The first
 * caller of loadIfNeeded() does the work on its own thread through loadV3() or loadLegacy(), while
 * later callers wait on its shared future. Both loaders gather their results in local variables
 * with mutex_ free, then commit them to the fields under that mutex. The commit also sets
 * repoDirectory_, which voicePack() needs to find further voices, so a load has to come before any
 * voice that is not yet kept. cleanup() empties these fields, and the next use needs a new load.
 */
#include "speech/rivaru/RivaruAneModelStore.hpp"

#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/core/Clock.hpp"
#include "platform/core/DomainError.hpp"
#include "platform/core/SystemVersion.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"
#include "speech/rivaru/RivaruAneV3Assets.hpp"

namespace vocastrand::rivaru {
namespace fs = std::filesystem;

// A load in flight: its own stop source (cleanup() cancels it, the callers do not) and the
// outcome every caller waits for.
struct RivaruAneModelStore::Load {
  std::stop_source stop;
  // Declared before outcome on purpose: members are initialised in declaration order, and
  // outcome's initialiser takes the future from this promise.
  std::promise<void> promise;
  // A shared_future can be copied and read by any number of waiters, whereas get_future() may be
  // called only once per promise.
  std::shared_future<void> outcome = promise.get_future().share();
};

namespace {

// The start must come from platform::currentClock() as well, or the difference means nothing. A
// span of 1.5 seconds gives 1500.0.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(platform::currentClock().now() - start).count();
}

// The v3 chain routes its models itself; it was validated with the default routing and with the
// noise and tail stages on the GPU.
bool isValidatedV3Routing(const RivaruAneComputeUnits& units) {
  using Units = platform::ml::MLComputeUnits;
  // These five stages have one accepted setting, so a single departure refuses the whole routing.
  for (Units stage : {units.albert, units.postAlbert, units.alignment, units.prosody, units.vocoder}) {
    if (stage != Units::cpuAndNeuralEngine) return false;
  }
  const RivaruAneComputeUnits defaults = RivaruAneComputeUnits::defaultUnits();
  // Noise and tail are judged as a pair: both at their defaults, or both on cpuAndGPU. Moving just
  // one of them away from its default is refused, unless that makes both cpuAndGPU.
  return (units.noise == defaults.noise && units.tail == defaults.tail) ||
         (units.noise == Units::cpuAndGPU && units.tail == Units::cpuAndGPU);
}

// The vocabulary of `file`; a file that is not JSON fails naming the file, as other malformed
// vocabularies do.
std::shared_ptr<const RivaruAneVocab> vocabularyOf(const fs::path& file) {
  try {
    return std::make_shared<const RivaruAneVocab>(RivaruAneVocab::load(file));
  } catch (const nlohmann::json::exception& error) {
    // Only the JSON library's exceptions are translated; any other error from load() leaves with
    // its own type.
    throw RivaruAneError::vocabParseFailed(file, error.what());
  }
}

}  // namespace

RivaruAneModelStore::Assets RivaruAneModelStore::defaultAssets() {
  Assets assets;
  assets.validateV3Variant = [](RivaruAneVariant variant) { RivaruAneV3Assets::validateVariant(variant); };
  // A cache root that is itself an exported voice folder (a local export, the demo voice) is used
  // as it is, checked against its own manifest; any other root holds the pinned download.
  assets.ensureV3 = [](RivaruAneVariant variant, const std::optional<fs::path>& directory, std::stop_token stop) {
    if (directory && RivaruAneV3Assets::isExportedFolder(*directory)) {
      return RivaruAneV3Assets::verifyExportedFolder(variant, *directory, stop);
    }
    return RivaruAneV3Assets::ensure(variant, directory, stop);
  };
  assets.ensureV3Voice = [](const std::string& voice, RivaruAneVariant variant, const fs::path& root,
                            std::stop_token stop) { return RivaruAneV3Assets::ensureVoice(voice, variant, root, stop); };
  assets.ensureLegacyModels = [](RivaruAneVariant variant, const std::optional<fs::path>& directory,
                                 std::stop_token stop) {
    // The empty progress handler means that model downloads started by a store report no progress.
    return RivaruAneResourceDownloader::ensureModels(variant, directory, {}, stop);
  };
  assets.ensureLegacyVoicePack = [](const std::string& voice, const fs::path& repoDirectory, RivaruAneVariant variant,
                                    std::stop_token stop) {
    return RivaruAneResourceDownloader::ensureVoicePack(voice, repoDirectory, variant, stop);
  };
  return assets;
}

RivaruAneModelStore::RivaruAneModelStore(std::optional<fs::path> directory, RivaruAneComputeUnits computeUnits,
                                         RivaruAneVariant variant, RivaruAneVersion version, Assets assets)
    : logger_("RivaruAneModelStore"),
      version_(version),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      assets_(std::move(assets)) {}

RivaruAneModelStore::~RivaruAneModelStore() = default;

// The caller must already hold mutex_, which is not recursive, so this must not lock it again.
// models_ is keyed by stage, so a size of 7 means seven different stages and a stage loaded twice
// could not pass for two.
bool RivaruAneModelStore::isLoadedLocked() const {
  const bool chain = version_ == RivaruAneVersion::v3 ? v3Pipeline_ != nullptr : models_.size() == 7;
  return chain && vocab_ != nullptr;
}

bool RivaruAneModelStore::isLoaded() const {
  std::lock_guard lock(mutex_);
  return isLoadedLocked();
}

void RivaruAneModelStore::loadIfNeeded() {
  std::unique_lock lock(mutex_);
  if (isLoadedLocked()) return;
  if (loadingTask_) {
    // The future is copied while the lock is held, because the loading thread may reset
    // loadingTask_ as soon as the lock is released. Waiting on the copy without the lock lets that
    // thread take the mutex for its commit.
    const std::shared_future<void> outcome = loadingTask_->outcome;
    lock.unlock();
    outcome.get();
    return;
  }
  const auto load = std::make_shared<Load>();
  loadingTask_ = load;
  lock.unlock();

  std::exception_ptr failure;
  try {
    // Runs without the mutex, which the loaders take themselves when they commit. Whatever they
    // throw is caught here, so that the task is still removed and the waiting callers still get an
    // outcome.
    loadModels(*load);
  } catch (...) {
    failure = std::current_exception();
  }
  // The task leaves the store before its outcome is published, so a call made after a failure
  // starts a fresh load instead of joining the failed one.
  lock.lock();
  if (loadingTask_ == load) loadingTask_.reset();
  lock.unlock();
  if (failure) {
    load->promise.set_exception(failure);
  } else {
    load->promise.set_value();
  }
  // Rethrows the stored failure, so the caller that did the loading sees the same error as those
  // that waited.
  load->outcome.get();
}

void RivaruAneModelStore::loadModels(Load& load) {
  if (version_ == RivaruAneVersion::v3) {
    loadV3(load);
  } else {
    loadLegacy(load);
  }
}

void RivaruAneModelStore::loadV3(Load& load) {
  // The system version, the variant and the routing are checked before anything is fetched, so an
  // unsupported setup fails without a download.
  if (!platform::operatingSystemVersion().isAtLeast(15)) {
    throw RivaruAneError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
  }
  assets_.validateV3Variant(variant_);
  if (!isValidatedV3Routing(computeUnits_)) {
    throw RivaruAneError::inputProcessingFailed(
        "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
  }
  const std::stop_token stop = load.stop.get_token();
  const fs::path root = assets_.ensureV3(variant_, directory_, stop);
  // The vocabulary, the default voice and the pipeline are built in local variables. An exception
  // from any of them leaves the store's fields as they were.
  auto vocabulary = vocabularyOf(root / "vocab.json");
  const std::string voice(defaultVoice(variant_));
  auto pack = std::make_shared<const RivaruAneVoicePack>(
      RivaruAneVoicePack::load(assets_.ensureV3Voice(voice, variant_, root, stop)));
  auto pipeline = std::make_shared<RivaruAneV3Pipeline>(root / "base", root / "fast", root / "decoder");

  // The cancellation test and the commit happen under one lock: a load that cleanup() cancelled
  // before this point never becomes visible.
  std::lock_guard lock(mutex_);
  platform::throwIfCancelled(stop.stop_requested());
  v3Pipeline_ = std::move(pipeline);
  vocab_ = std::move(vocabulary);
  // The default voice is stored directly, not through voicePack(), which would lock mutex_ a
  // second time and needs repoDirectory_ to be set already.
  voicePacks_[voice] = std::move(pack);
  repoDirectory_ = root;
}

void RivaruAneModelStore::loadLegacy(Load& load) {
  const std::stop_token stop = load.stop.get_token();
  // Everything below reads from this folder, and it is also the one committed as repoDirectory_,
  // so later voice packs are looked up beside the models.
  const fs::path folder = assets_.ensureLegacyModels(variant_, directory_, stop);
  logger_.info("Loading 7 RivaruAne CoreML models from " + folder.string() + "...");
  const auto start = platform::currentClock().now();
  std::map<RivaruAneStage, platform::ml::MLModelPtr> loaded;
  int index = 0;
  for (RivaruAneStage stage : allStages()) {
    const std::string name(bundleName(stage));
    const fs::path location = folder / name;
    // Tested before the load so that a missing bundle is reported by its name.
    if (!fs::exists(location)) throw RivaruAneError::modelNotLoaded(name);
    platform::ml::MLModelConfiguration configuration;
    // The index counts stages from 0 in the order of allStages(), and forStage() must number them
    // the same way. If one order changes without the other, models load with another stage's
    // compute units.
    configuration.computeUnits = computeUnits_.forStage(index++);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    const auto stageStart = platform::currentClock().now();
    loaded[stage] = platform::ml::MLModel::load(location, configuration);
    logger_.info("  loaded " + name + " in " + fixedDecimals(millisecondsSince(stageStart), 0) + " ms");
  }
  // The total is printed in seconds with two decimals: 2500 ms gives "2.50s".
  logger_.info("All 7 RivaruAne models loaded in " + fixedDecimals(millisecondsSince(start) / 1000.0, 2) + "s");
  auto vocabulary = vocabularyOf(folder / "vocab.json");
  logger_.info("Loaded vocab (" + std::to_string(vocabulary->map().size()) + " entries)");
  {
    // The commit has its own block because voicePack() below locks mutex_ itself and would
    // deadlock if it were still held. It must also come first, since voicePack() reads the
    // repoDirectory_ set here.
    std::lock_guard lock(mutex_);
    platform::throwIfCancelled(stop.stop_requested());
    models_ = std::move(loaded);
    vocab_ = std::move(vocabulary);
    repoDirectory_ = folder;
  }
  // The models stay committed when the default voice cannot be had; the load still fails.
  voicePack(std::string(defaultVoice(variant_)));
}

std::shared_ptr<const RivaruAneVocab> RivaruAneModelStore::vocabulary() const {
  std::lock_guard lock(mutex_);
  if (!vocab_) throw RivaruAneError::modelNotLoaded("vocab.json");
  // The caller gets a share in the ownership, so its vocabulary stays valid after cleanup() drops
  // the store's reference.
  return vocab_;
}

platform::ml::MLModelPtr RivaruAneModelStore::model(RivaruAneStage stage) const {
  std::lock_guard lock(mutex_);
  const auto found = models_.find(stage);
  if (found == models_.end()) throw RivaruAneError::modelNotLoaded(std::string(bundleName(stage)));
  return found->second;
}

std::shared_ptr<const RivaruAneVoicePack> RivaruAneModelStore::voicePack(const std::string& name) {
  fs::path root;
  std::stop_token stop;
  {
    std::lock_guard lock(mutex_);
    // A kept pack is returned before the folder is looked at, so repeated requests touch neither
    // the disk nor the asset layer.
    if (const auto found = voicePacks_.find(name); found != voicePacks_.end()) return found->second;
    if (!repoDirectory_) throw RivaruAneError::modelNotLoaded("voice pack (repo not initialized)");
    root = *repoDirectory_;
  }
  // The fetch and the read run without the mutex, on the copied root. Two first requests for one
  // name may therefore both read the file; each returns the pack it read, and the one stored last
  // is kept.
  const fs::path file = version_ == RivaruAneVersion::v3 ? assets_.ensureV3Voice(name, variant_, root, stop)
                                                         : assets_.ensureLegacyVoicePack(name, root, variant_, stop);
  auto pack = std::make_shared<const RivaruAneVoicePack>(RivaruAneVoicePack::load(file));
  {
    std::lock_guard lock(mutex_);
    voicePacks_[name] = pack;
  }
  logger_.info("Loaded voice pack '" + name + "'");
  return pack;
}

RivaruAneSynthesisResult RivaruAneModelStore::synthesizeV3(const std::vector<std::int32_t>& inputIds,
                                                           const std::vector<float>& styleS,
                                                           const std::vector<float>& styleTimbre, float speed,
                                                           std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (!v3Pipeline_) throw RivaruAneError::modelNotLoaded("ANE-v3");
  // The style vector puts timbre before prosody, the reverse of the parameter order. With 128
  // values each, indexes 0 to 127 are timbre and 128 to 255 are prosody; swapping the two inserts
  // would keep the length and feed the chain the wrong halves.
  std::vector<float> style;
  style.reserve(styleTimbre.size() + styleS.size());
  style.insert(style.end(), styleTimbre.begin(), styleTimbre.end());
  style.insert(style.end(), styleS.begin(), styleS.end());
  RivaruAneV3Pipeline::Result out = v3Pipeline_->synthesize(inputIds, style, speed, std::move(stop));
  const long tokens = static_cast<long>(inputIds.size());
  // Moving out.audio and out.durations leaves the other members of out intact, so the order in
  // which these arguments are evaluated does not matter.
  return RivaruAneSynthesisResult::make(std::move(out.audio), 24000, tokens, out.frameCount, timings(out.timings),
                                        inputIds, std::move(out.durations), std::nullopt, "", out.usedFastVocoder);
}

void RivaruAneModelStore::cleanup() {
  // A v3 synthesis holds this mutex for its whole run, so cleanup() waits for it to end and cannot
  // pull the pipeline away beneath it.
  std::lock_guard lock(mutex_);
  // The load's own caller clears the task once the cancelled load ends.
  if (loadingTask_) loadingTask_->stop.request_stop();
  v3Pipeline_.reset();
  models_.clear();
  voicePacks_.clear();
  vocab_.reset();
  // With the folder gone, voicePack() throws until another load has committed, rather than reading
  // from the old location.
  repoDirectory_.reset();
  frenchG2P_.reset();
  spanishLexiconCache_.reset();
  spanishLexiconRetryAfter_.reset();
  japaneseG2P_.reset();
  mandarinG2P_.reset();
}

RivaruAneStageTimings RivaruAneModelStore::timings(const std::map<std::string, double>& byKey) {
  RivaruAneStageTimings timings;
  const auto valueOf = [&](const std::string& key) {
    const auto found = byKey.find(key);
    return found == byKey.end() ? 0.0 : found->second;
  };
  for (const auto& [key, milliseconds] : byKey) {
    // The underscore is part of the prefix, so "Albert" and names that continue it with "_" are
    // summed while "PostAlbert" stays out. For instance "Albert" at 3 ms and "Albert_a" at 4 ms
    // give 7 ms. Decoder times have no such bare key: only names beginning with "Decoder_" count.
    if (key == "Albert" || key.starts_with("Albert_")) timings.albert += milliseconds;
    if (key.starts_with("Decoder_")) timings.decoder += milliseconds;
  }
  timings.postAlbert = valueOf("PostAlbert");
  timings.alignment = valueOf("Alignment");
  timings.prosody = valueOf("Prosody");
  timings.noise = valueOf("Noise");
  timings.vocoder = valueOf("Vocoder");
  timings.tail = valueOf("Tail");
  timings.nativeSource = valueOf("NativeSource");
  timings.generator = valueOf("SourceGenerator");
  return timings;
}

}  // namespace vocastrand::rivaru
