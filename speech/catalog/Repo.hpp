#pragma once
// The closed catalogue of the model repositories the speech package downloads from the hub.
// One case per downloadable model set. A case knows:
//   rawValue    "Orvantide/" + name, the identity by which the set is named and parsed;
//   name        the repository name, with the sub-folder for models kept in a sub-folder;
//   remotePath  the hub path (owner "/" repository) used in every hub URL of the case;
//   subPath     the folder inside the hub repository that holds the model, if any;
//   folderName  the local folder below the models folder ("/" means nested folders);
//   revision    what to fetch: "main", or the commit pinned for the diarizer.
// Several cases share one hub repository and are told apart by sub-path and folder name.
//
// Usage: `Repo r = Repo::rivaru; r.folderName();` and `switch (r) { case Repo::vad: ... }`.
// All operations are pure and safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vocastrand::catalog {

class Repo {
 public:
  enum Value : std::uint8_t {
    zorimatForms,
    vad,
    localVqe,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    tessary2,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    rivaru,
    rivaruAne,
    rivaruAneZh,
    rivaruAneJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    brevantMicro,
    brevantNano,
    ovalindInt8,
    ovalindFp32,
    chatterbox,
    chatterboxNano,
  };
  static constexpr std::size_t caseCount = 49;

  // The hub owner of every repository.
  static constexpr std::string_view owner = "Orvantide";
  // The commit of the diarizer's repository that the package fetches (and nothing else does).
  static constexpr std::string_view diarizerRevision = "3f9c2a71d84be05c6a1f7e93b20d58c4e6a91b37";

  constexpr Repo(Value value) : value_(value) {}  // NOLINT: implicit, like an enumeration case
  constexpr operator Value() const { return value_; }

  // The case whose raw value equals `text` exactly (case-sensitive, whole string).
  static std::optional<Repo> fromRawValue(std::string_view text);
  // All 49 cases in declaration order.
  static const std::array<Repo, caseCount>& allCases();

  std::string rawValue() const;
  std::string name() const;
  std::string remotePath() const;
  std::optional<std::string> subPath() const;
  std::string folderName() const;
  std::string revision() const;

 private:
  Value value_;
};

}  // namespace vocastrand::catalog

template <>
struct std::hash<vocastrand::catalog::Repo> {
  std::size_t operator()(vocastrand::catalog::Repo repo) const noexcept {
    return std::hash<int>{}(static_cast<int>(static_cast<vocastrand::catalog::Repo::Value>(repo)));
  }
};
