#pragma once
// The option-scoring decision model ("ZORIMAT-FORMS"): given a text context and 2 to 32 short
// option texts, a small classifier gives each option a probability. Texts reach the model as raw
// UTF-8 bytes (each byte b as b + 1, 0 for padding) in fixed int32 tensors, cut at a byte
// boundary: "context_ids" [1, 224], "option_ids" [1, 32, 96], "option_mask" [1, 32]; outputs
// "logits" and "probabilities", float32 [1, 32]. The model's interface is checked when it is
// loaded and every output before it is used.
//
// ZorimatFormsManager is an actor (one lock; calls are serialised).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/TypedError.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::aux {

enum class ZorimatFormsErrorKind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

class ZorimatFormsError : public ErrorFamily<ZorimatFormsErrorKind> {
 public:
  static ZorimatFormsError invalidOptionCount(std::int64_t count);  // "… requires 2–32 options; received <n>."
  static ZorimatFormsError emptyOption(std::int64_t index);         // "… option <i> is empty."
  static ZorimatFormsError invalidModel(std::string detail);        // "Invalid ZORIMAT-FORMS model: <detail>"
  static ZorimatFormsError invalidOutput(std::string detail);       // "Invalid ZORIMAT-FORMS output: <detail>"
  static ZorimatFormsError emptyContext();                          // "… requires a nonempty context."

  std::int64_t number() const noexcept { return number_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string textForm() const override;
  bool operator==(const ZorimatFormsError& other) const {
    return kind() == other.kind() && number_ == other.number_ && detail_ == other.detail_;
  }

 private:
  ZorimatFormsError(Kind kind, std::string description) : ErrorFamily(kind, std::move(description)) {}
  std::int64_t number_ = 0;
  std::string detail_;
};

inline constexpr std::int64_t zorimatContextByteLimit = 224;
inline constexpr std::int64_t zorimatOptionByteLimit = 96;
inline constexpr std::int64_t zorimatMaximumOptions = 32;

// The encoded request. Throws emptyContext, invalidOptionCount or emptyOption (in that order).
struct ZorimatFormsInput {
  std::vector<std::int32_t> contextIds;  // 224
  std::vector<std::int32_t> optionIds;   // 32 × 96, option-major
  std::vector<std::int32_t> optionMask;  // 32
  bool contextWasTruncated = false;
  std::vector<std::int64_t> truncatedOptionIndices;  // ascending

  static ZorimatFormsInput encode(const std::string& context, const std::vector<std::string>& options);
};

// The checked output for `optionCount` options: probabilities are the softmax of the first k
// logits (double precision); the selected index is the first of the largest. Throws invalidOutput.
struct ZorimatFormsOutput {
  std::int64_t selectedIndex = 0;
  std::vector<float> logits;
  std::vector<float> probabilities;
  std::vector<float> rawProbabilities;

  static ZorimatFormsOutput make(const std::vector<float>& logits, const std::vector<float>& rawProbabilities,
                                 std::int64_t optionCount);
};

struct ZorimatFormsResult {
  std::int64_t selectedIndex = 0;
  std::string selectedOption;
  std::vector<float> probabilities;
  std::vector<float> rawProbabilities;
  std::vector<float> logits;
  bool contextWasTruncated = false;
  std::vector<std::int64_t> truncatedOptionIndices;
};

// A package ready for compilation: the package itself, or — when it contains symbolic links — a
// private copy with the links resolved, which cleanup() (or the destructor) deletes.
class ZorimatFormsPackage {
 public:
  // Throws invalidModel("Package contains a symbolic-link cycle") for a link to one of its own
  // ancestors (no copy is left behind); file-system errors pass through.
  static ZorimatFormsPackage prepare(const std::filesystem::path& package);
  ZorimatFormsPackage(ZorimatFormsPackage&& other) noexcept;
  ZorimatFormsPackage(const ZorimatFormsPackage&) = delete;
  ZorimatFormsPackage& operator=(const ZorimatFormsPackage&) = delete;
  ZorimatFormsPackage& operator=(ZorimatFormsPackage&&) = delete;
  ~ZorimatFormsPackage() { cleanup(); }

  const std::filesystem::path& path() const noexcept { return path_; }
  const std::optional<std::filesystem::path>& temporaryDirectory() const noexcept { return temporaryDirectory_; }
  void cleanup();

 private:
  ZorimatFormsPackage(std::filesystem::path path, std::optional<std::filesystem::path> temporaryDirectory)
      : path_(std::move(path)), temporaryDirectory_(std::move(temporaryDirectory)) {}
  std::filesystem::path path_;
  std::optional<std::filesystem::path> temporaryDirectory_;
};

class ZorimatFormsManager {
 public:
  static constexpr std::int64_t contextByteLimit = zorimatContextByteLimit;
  static constexpr std::int64_t optionByteLimit = zorimatOptionByteLimit;
  static constexpr std::int64_t maximumOptions = zorimatMaximumOptions;

  // Throws invalidModel when the model's interface differs from the contract.
  explicit ZorimatFormsManager(std::shared_ptr<platform::ml::MLModel> model);

  // From the model hub into `cacheDirectory` (default: the package's models folder), with the
  // hub's purge-and-retry recovery. Progress may arrive on any thread.
  static std::unique_ptr<ZorimatFormsManager> load(
      const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
      const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  // From a local ".mlpackage" (compiled into a temporary folder) or ".mlmodelc"; `location` is a
  // path or a file:// URL. Other schemes: invalidModel("A local file URL is required"); other
  // extensions: invalidModel("Expected a .mlpackage or .mlmodelc URL").
  static std::unique_ptr<ZorimatFormsManager> loadFrom(const std::string& location,
                                                       platform::ml::MLComputeUnits computeUnits);

  ZorimatFormsResult score(const std::string& context, const std::vector<std::string>& options,
                           std::stop_token stop = {});

 private:
  std::shared_ptr<platform::ml::MLModel> model_;
  std::mutex lock_;
};

}  // namespace vocastrand::aux
