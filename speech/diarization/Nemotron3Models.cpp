/*
 * Loads the diarization model with its side files and runs it on one window at a time. Loading can
 * clear an outdated cache and download what is absent, then checks the side files' sizes. The
 * constructor allocates one set of input and output arrays that later predictions reuse, so calls
 * must not overlap even though the methods are const. run() gives the graph chunk, cache and FIFO
 * separately; runSplit() projects the chunk itself and packs all three into one sequence. Both go
 * through predict() and read the results back through floats().
 */
#include "speech/diarization/Nemotron3Models.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "platform/dsp/Blas.hpp"
#include "platform/ml/HalfConversion.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/diarization/Nemotron3Error.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/CompiledModelLoader.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/RepositoryDownload.hpp"

namespace vocastrand::diarization {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace Names = catalog::ModelNames::Nemotron3;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t projectionInputs = 1024;
// The projection is 1024 rows of 512 float32 values, 2,097,152 bytes. runSplit multiplies by it
// with preEncoderDims() as the column count, so split-graph mode needs that to be 512.
constexpr std::uintmax_t projectionBytes = 1024 * 512 * 4;

const AppLogger& logger() {
  static const AppLogger instance("Nemotron3Models");
  return instance;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::optional<std::string> readWholeFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// Copies min(count, values) floats to the start of a float32 array and zeroes the rest; arrays of
// other types are left alone.
void fillLeading(const MLMultiArray& array, const float* values, std::size_t count) {
  if (array.dataType() != MLMultiArrayDataType::float32) return;
  float* data = array.data<float>();
  const auto total = static_cast<std::size_t>(array.count());
  const std::size_t copied = std::min(total, count);
  std::copy_n(values, copied, data);
  // The arrays are reused from call to call, so without this the tail would keep values from an
  // earlier window.
  std::fill(data + copied, data + total, 0.0F);
}

std::shared_ptr<MLMultiArray> backingFor(const platform::ml::MLModel& model, const std::string& name,
                                         std::vector<std::int64_t> shape) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  const auto found = outputs.find(name);
  // The array takes the element type the model declares for this output, since a backing has to
  // match what the model writes; float16 is used when the description names no such output.
  const auto type = found != outputs.end() && found->second.multiArrayConstraint
                        ? found->second.multiArrayConstraint->dataType
                        : MLMultiArrayDataType::float16;
  return MLMultiArray::make(std::move(shape), type);
}

}  // namespace

// Array sizes are fixed here from config, so run() and runSplit() must later be given a
// configuration with the same dimensions. The arrays sit behind buffers_, which is what lets const
// methods write to them.
Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::ml::MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : model(std::move(model)),
      silenceEmbedding(std::move(silenceEmbedding)),
      preEncodeProjection(std::move(preEncodeProjection)),
      compilationDuration(compilationDuration),
      buffers_(std::make_shared<Buffers>()) {
  auto& b = *buffers_;
  b.memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
  const std::int64_t d = config.preEncoderDims();
  const auto f32 = MLMultiArrayDataType::float32;
  const auto i32 = MLMultiArrayDataType::int32;
  b.chunk = b.memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures()}, f32);
  b.chunkLength = b.memoryOptimizer->createAlignedArray({1}, i32);
  b.spkcache = b.memoryOptimizer->createAlignedArray({1, config.spkcacheLen, d}, f32);
  b.spkcacheLength = b.memoryOptimizer->createAlignedArray({1}, i32);
  b.fifo = b.memoryOptimizer->createAlignedArray({1, config.fifoLen, d}, f32);
  b.fifoLength = b.memoryOptimizer->createAlignedArray({1}, i32);
  const std::int64_t packed = config.packedFrames();
  if (config.splitGraph) {
    b.packed = b.memoryOptimizer->createAlignedArray({1, packed, d}, f32);
    b.attnBias = MLMultiArray::make({1, 1, 1, packed}, f32);
    b.outputMask = MLMultiArray::make({1, packed, 1}, f32);
  }
  // The parameter model was moved from in the initialiser list, and its name hides the member, so
  // this-> is needed to reach the loaded model.
  b.preds = backingFor(*this->model, "speaker_preds", {1, packed, config.numSpeakers()});
  b.hires = backingFor(*this->model, "speaker_preds_10ms", {1, packed * config.upsampleFactor(), config.numSpeakers()});
  b.options.outputBackings = {{"speaker_preds", b.preds}, {"speaker_preds_10ms", b.hires}};
  // In split mode the chunk embeddings come from runSplit's own multiplication, so no output is
  // backed for them. embs then stays null, and run() throws if the results do not hold the
  // embeddings either.
  if (!config.splitGraph) {
    b.embs = backingFor(*this->model, "chunk_pre_encode_embs", {1, config.chunkEncFrames(), d});
    b.options.outputBackings["chunk_pre_encode_embs"] = b.embs;
  }
}

// Deletes the whole folder, model and side files alike, unless its marker file names the current
// weights version. A missing marker counts as outdated too. This has to come before the existence
// checks in loadFromHuggingFace, which would otherwise accept old files as present.
void Nemotron3Models::discardStaleCache(const fs::path& folder) {
  if (!fs::exists(folder)) return;
  const auto marker = readWholeFile(folder / Names::weightsVersionFile);
  const std::string version = marker ? trimmed(*marker) : "";
  if (marker && version == Names::weightsVersion) return;
  logger().info("Cached Nemotron 3 models are from " + (marker ? version : std::string("an earlier release")) +
                "; replacing with " + std::string(Names::weightsVersion) + ".");
  fs::remove_all(folder);
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     platform::ml::MLComputeUnits computeUnits,
                                                     const models::ProgressHandler& progressHandler,
                                                     std::stop_token stop) {
  const catalog::Repo repo(catalog::Repo::nemotron3Diarization);
  const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const fs::path folder = base / repo.folderName();
  const std::string relative = config.hubSubdirectory() + "/" + config.modelFileName;
  const fs::path modelURL = folder / relative;
  discardStaleCache(folder);
  // One file inside the compiled model stands for the whole of it: when it is there, the model is
  // not downloaded again.
  if (!fs::exists(modelURL / "coremldata.bin")) {
    logger().info("Downloading " + relative + " from " + repo.remotePath() + "...");
    models::ModelHub::downloadSubdirectory(repo, relative, folder, models::DownloadConfig::defaultConfig(),
                                           progressHandler, {}, std::nullopt, stop);
  }
  std::set<std::string> missing;
  std::vector<std::string_view> sidecars{Names::silenceEmbeddingFile};
  if (config.splitGraph) sidecars.push_back(Names::preEncodeProjectionFile);
  for (auto name : sidecars) {
    if (!fs::is_regular_file(folder / name)) missing.emplace(name);
  }
  // Only the missing sidecars are fetched, each as one file at the repository's revision, without
  // progress reports.
  for (const auto& name : missing) {
    models::AssetDownloader::Descriptor descriptor;
    descriptor.description = name;
    descriptor.remoteURL =
        models::ModelRegistry::resolveModel(repo.remotePath(), name, models::ModelHub::revisionFor(repo));
    descriptor.destinationURL = folder / name;
    models::AssetDownloader::ensure(descriptor, models::HFClient::session(), logger(), stop);
  }
  try {
    // The marker comes after every download. If one is interrupted in a fresh folder, the folder
    // has no marker and the next call deletes it and starts over; written earlier, the marker
    // would vouch for an incomplete set.
    models::writeFileAtomically(folder / Names::weightsVersionFile, std::string(Names::weightsVersion) + "\n");
  } catch (const std::exception& error) {
    // The marker only saves a later check; the models are usable without it.
    logger().warning(std::string("Could not write the weights marker: ") + error.what());
  }
  return loadModel(config, modelURL, folder, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      platform::ml::MLComputeUnits computeUnits) {
  return loadModel(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::loadModel(const Nemotron3Config& config, const fs::path& modelURL,
                                           const fs::path& assetsDirectory, platform::ml::MLComputeUnits computeUnits) {
  const auto start = Clock::now();
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  // The loader is given the folder and the name without its extension, so a/b/Model.mlmodelc
  // becomes a/b and Model, and it can look for either form of the model.
  const auto loaded =
      models::loadCompiledOrPackage(modelURL.parent_path(), modelURL.stem().string(), configuration);
  if (!loaded) {
    throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                          modelURL.parent_path().string());
  }
  const auto silence = readWholeFile(assetsDirectory / Names::silenceEmbeddingFile);
  if (!silence) throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assetsDirectory.string());
  const auto count = static_cast<std::int64_t>(silence->size() / 4);
  if (count != config.preEncoderDims()) {
    throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(count) + " floats, expected " +
                                          std::to_string(config.preEncoderDims()));
  }
  std::vector<float> silenceEmbedding(static_cast<std::size_t>(count));
  std::memcpy(silenceEmbedding.data(), silence->data(), silenceEmbedding.size() * 4);
  std::optional<std::vector<float>> projection;
  if (config.splitGraph) {
    const auto bytes = readWholeFile(assetsDirectory / Names::preEncodeProjectionFile);
    // The exact size is required because the copy below takes projectionBytes bytes whatever the
    // file holds, giving 524,288 floats.
    if (!bytes || bytes->size() != projectionBytes) {
      throw Nemotron3Error::modelLoadFailed("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " +
                                            assetsDirectory.string());
    }
    projection.emplace(projectionBytes / 4);
    std::memcpy(projection->data(), bytes->data(), projectionBytes);
  }
  const double elapsed = secondsSince(start);
  logger().info("Loaded Nemotron 3 diarization model in " + fixedDecimals(elapsed, 2) + "s");
  return Nemotron3Models(config, loaded, std::move(silenceEmbedding), std::move(projection), elapsed);
}

bool Nemotron3Models::usesOutputBackings() const { return !buffers_->options.outputBackings.empty(); }

// Makes the next predict() that still uses backings fail once, which exercises the retry. Once the
// backings are gone the request has no effect.
void Nemotron3Models::failNextPredictionWithBackings() const { buffers_->failNextWithBackings = true; }

// An exception from a prediction that used backings is taken as a refusal of them: they are
// dropped for good and the same input is tried once more. A failure of that second try, or of a
// call without backings, goes to the caller.
platform::ml::MLDictionaryFeatureProvider Nemotron3Models::predict(const platform::ml::MLFeatureProvider& input) const {
  auto& options = buffers_->options;
  try {
    if (buffers_->failNextWithBackings && !options.outputBackings.empty()) {
      buffers_->failNextWithBackings = false;
      throw platform::ml::MLModelError(platform::ml::MLModelErrorCode::featureType, "output backing rejected (forced)");
    }
    return model->prediction(input, options);
  } catch (const std::exception& error) {
    if (options.outputBackings.empty()) throw;
    logger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
    options.outputBackings.clear();
    return model->prediction(input, options);
  }
}

std::shared_ptr<MLMultiArray> Nemotron3Models::outputOrBacking(const platform::ml::MLDictionaryFeatureProvider& results,
                                                               const std::string& name,
                                                               const std::shared_ptr<MLMultiArray>& backing) const {
  // Without backings the model returns arrays of its own, so the returned value comes first and
  // the backing is used only when the results lack a multi-array under that name.
  if (const auto value = results.featureValue(name); value && value->type() == platform::ml::MLFeatureType::multiArray) {
    return value->multiArrayValue();
  }
  return backing;
}

Nemotron3Models::Output Nemotron3Models::run(const std::vector<float>& chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState& state, const Nemotron3Config& config) const {
  auto& b = *buffers_;
  auto t = Clock::now();
  fillLeading(*b.chunk, chunk.data(), chunk.size());
  fillLeading(*b.spkcache, state.spkcache.data(), state.spkcache.size());
  fillLeading(*b.fifo, state.fifo.data(), state.fifo.size());
  // The arrays always have their full size, so these lengths tell the graph how many leading rows
  // are real; the rest is zero padding.
  b.chunkLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(chunkLength);
  b.spkcacheLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(state.spkcacheLength);
  b.fifoLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(state.fifoLength);
  const platform::ml::MLDictionaryFeatureProvider input({{"chunk", b.chunk},
                                                         {"chunk_lengths", b.chunkLength},
                                                         {"spkcache", b.spkcache},
                                                         {"spkcache_lengths", b.spkcacheLength},
                                                         {"fifo", b.fifo},
                                                         {"fifo_lengths", b.fifoLength}});
  Output output;
  output.inputPrepSeconds = secondsSince(t);
  t = Clock::now();
  const auto results = predict(input);
  output.predictSeconds = secondsSince(t);
  t = Clock::now();
  const auto embs = outputOrBacking(results, "chunk_pre_encode_embs", b.embs);
  if (!embs) throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
  output.predictions = floats(*outputOrBacking(results, "speaker_preds", b.preds));
  output.highResPredictions = floats(*outputOrBacking(results, "speaker_preds_10ms", b.hires));
  output.chunkEmbeddings = floats(*embs);
  // A partly filled encoder frame counts as a whole one: with a factor of 8, 100 mel frames give
  // 107 / 8 = 13.
  output.chunkLength = (chunkLength + config.subsamplingFactor() - 1) / config.subsamplingFactor();
  output.readbackSeconds = secondsSince(t);
  return output;
}

Nemotron3Models::Output Nemotron3Models::runSplit(const std::vector<float>& chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
  auto& b = *buffers_;
  if (!b.packed || !b.attnBias || !b.outputMask || !preEncodeProjection) {
    throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
  }
  const std::int64_t rows = config.chunkMelFrames() / config.subsamplingFactor();
  const std::int64_t d = config.preEncoderDims();
  const std::int64_t p = config.packedFrames();
  const std::int64_t valid = std::clamp<std::int64_t>(
      (chunkLength + config.subsamplingFactor() - 1) / config.subsamplingFactor(), 0, rows);
  // Nothing outside the buffers is read or written: such input is refused.
  if (static_cast<std::int64_t>(chunk.size()) < rows * projectionInputs || state.spkcacheLength < 0 ||
      state.fifoLength < 0 || state.spkcacheLength > config.spkcacheLen || state.fifoLength > config.fifoLen ||
      static_cast<std::int64_t>(state.spkcache.size()) < state.spkcacheLength * d ||
      static_cast<std::int64_t>(state.fifo.size()) < state.fifoLength * d) {
    // These checks and the clamp on valid keep used at or below spkcacheLen + fifoLen + rows,
    // which packedFrames() must cover for the writes below to fit.
    throw Nemotron3Error::invalidState("chunk or state does not fit the configuration");
  }
  auto t = Clock::now();
  Output output;
  output.chunkEmbeddings.assign(static_cast<std::size_t>(rows * d), 0.0F);
  // Multiplies rows x 1024 chunk values by the 1024 x d projection to get one embedding of d
  // values per row. Every row is projected, padding included, but only the first valid ones are
  // packed.
  platform::dsp::matrixMultiply(platform::dsp::Transpose::no, platform::dsp::Transpose::no,
                                static_cast<std::size_t>(rows), static_cast<std::size_t>(d), projectionInputs, 1.0F,
                                chunk.data(), projectionInputs, preEncodeProjection->data(),
                                static_cast<std::size_t>(d), 0.0F, output.chunkEmbeddings.data(),
                                static_cast<std::size_t>(d));
  // With 100 cache rows, 40 FIFO rows and 13 valid chunk rows, used is 153: the cache takes rows 0
  // to 99, the FIFO 100 to 139 and the chunk 140 to 152.
  const std::int64_t used = state.spkcacheLength + state.fifoLength + valid;
  const auto& packed = *b.packed;
  // Rows of the aligned array may lie further apart than d values, while the sources are dense, so
  // the target advances by the stride and the source by d.
  const std::int64_t rowStride = packed.strides()[1];
  float* base = packed.data<float>();
  const auto writeRows = [&](std::int64_t at, const float* source, std::int64_t count) {
    for (std::int64_t r = 0; r < count; ++r) std::copy_n(source + r * d, d, base + (at + r) * rowStride);
  };
  writeRows(0, state.spkcache.data(), state.spkcacheLength);
  writeRows(state.spkcacheLength, state.fifo.data(), state.fifoLength);
  writeRows(state.spkcacheLength + state.fifoLength, output.chunkEmbeddings.data(), valid);
  for (std::int64_t r = used; r < p; ++r) std::fill_n(base + r * rowStride, d, 0.0F);
  float* bias = b.attnBias->data<float>();
  float* mask = b.outputMask->data<float>();
  for (std::int64_t i = 0; i < p; ++i) {
    // Both arrays switch at the same place: with used at 153, positions 0 to 152 get bias 0 and
    // mask 1, and the rest get -30000 and 0. That bias stays finite even in float16, whose largest
    // value is 65504.
    bias[i] = i < used ? 0.0F : -30000.0F;
    mask[i] = i < used ? 1.0F : 0.0F;
  }
  const platform::ml::MLDictionaryFeatureProvider input(
      {{"packed", b.packed}, {"attn_bias", b.attnBias}, {"output_mask", b.outputMask}});
  output.inputPrepSeconds = secondsSince(t);
  t = Clock::now();
  const auto results = predict(input);
  output.predictSeconds = secondsSince(t);
  t = Clock::now();
  output.predictions = floats(*outputOrBacking(results, "speaker_preds", b.preds));
  output.highResPredictions = floats(*outputOrBacking(results, "speaker_preds_10ms", b.hires));
  output.chunkLength = valid;
  output.readbackSeconds = secondsSince(t);
  return output;
}

// Flattens an array into dense row order. Float arrays whose last axis is contiguous are copied
// row by row where the shape allows it; other layouts and element types go through value(i), one
// element at a time, which is slower.
std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const std::int64_t count = array.count();
  const auto elementwise = [&] {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
  };
  if (strides.empty() || strides.back() != 1) return elementwise();
  std::int64_t rows = 1;
  std::int64_t columns = count;
  std::int64_t rowStride = count;
  const std::size_t rank = shape.size();
  // Leading axes of size 1 let the array be read as a matrix whose rows may be padded. For shape 1
  // x 100 x 4 with a row stride of 16, row 2 column 3 is read from 2 * 16 + 3 = 35 and written to
  // 2 * 4 + 3 = 11.
  if (rank >= 2 && std::all_of(shape.begin(), shape.end() - 2, [](std::int64_t n) { return n == 1; })) {
    rows = shape[rank - 2];
    columns = shape[rank - 1];
    rowStride = strides[rank - 2];
  } else if (!array.isDense()) {
    return elementwise();
  }
  std::vector<float> values(static_cast<std::size_t>(rows * columns));
  // Returning here matters for the span below: with no rows, (rows - 1) * rowStride is negative,
  // and the sum could turn into a huge unsigned size.
  if (rows == 0 || columns == 0) return values;
  if (array.dataType() == MLMultiArrayDataType::float32) {
    const float* data = array.data<float>();
    for (std::int64_t r = 0; r < rows; ++r) std::copy_n(data + r * rowStride, columns, values.data() + r * columns);
  } else if (array.dataType() == MLMultiArrayDataType::float16) {
    // The span stops at the last value of the last row: 99 * 16 + 4 = 1588 in the example above,
    // not 1600, so no padding after it is read. Converting it in one call also converts the gaps
    // between rows, which the copy then leaves out.
    const std::size_t span = static_cast<std::size_t>((rows - 1) * rowStride + columns);
    std::vector<float> widened(span);
    platform::ml::convertHalvesToFloats(array.data<std::uint16_t>(), widened.data(), span);
    for (std::int64_t r = 0; r < rows; ++r) {
      std::copy_n(widened.data() + r * rowStride, columns, values.data() + r * columns);
    }
  } else {
    return elementwise();
  }
  return values;
}

}  // namespace vocastrand::diarization
