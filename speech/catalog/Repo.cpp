/*
 * Holds the catalogue's data as one constant table and derives every property of a repository from
 * its row. A Repo is only a small enum value, and that value is the row index, so the table and
 * the enumeration must keep the same order. Remote path and sub-path are cut out of the row's name
 * at its slashes, while the local folder is stored separately. Parsing goes the other way: it
 * strips the owner prefix and searches the rows for the remaining name.
 */
#include "speech/catalog/Repo.hpp"

#include <utility>

namespace vocastrand::catalog {
namespace {

// How a case's sub-path follows from its name.
enum class SubPathRule {
  afterFirstSlash,     // the part of the name after its first "/", none without one
  // For hub folders whose name differs from the one in the row: ".../560ms" becomes
  // "nemotron_coreml_560ms".
  nemotronLastSegment  // "nemotron_coreml_" + the name's last segment
};

// One repository's fixed data; the views point at string literals and stay valid for the whole
// run. A row left out of the table would still compile, because the array fills up with empty rows
// at the end, but every case after the gap would read its neighbour's data.
struct Row {
  std::string_view name;
  // Cannot be derived from the name: "parakeet-0.6b-ja-coreml" is stored locally as "parakeet-ja".
  std::string_view folderName;
  SubPathRule subPathRule = SubPathRule::afterFirstSlash;
};

// Indexed by Repo::Value; the order is the declaration order.
constexpr std::array<Row, Repo::caseCount> rows{{
    {"zorimat-forms-coreml", "zorimat-forms"},
    {"silero-vad-coreml", "silero-vad"},
    {"localvqe-coreml", "localvqe"},
    {"parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3"},
    {"parakeet-redux-coreml", "parakeet-redux"},
    {"parakeet-ultra-coreml", "parakeet-ultra"},
    {"tessary-2-coreml", "tessary-2"},
    {"parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2"},
    {"parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml"},
    {"parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml"},
    {"sensevoice-small-coreml", "sensevoice-small"},
    {"campplus-coreml", "campplus"},
    {"fsmn-vad-coreml", "fsmn-vad"},
    {"paraformer-large-zh-coreml", "paraformer-large-zh"},
    {"parakeet-0.6b-ja-coreml", "parakeet-ja"},
    {"parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms"},
    {"parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms"},
    {"parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms", SubPathRule::nemotronLastSegment},
    {"nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms", SubPathRule::nemotronLastSegment},
    {"nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms", SubPathRule::nemotronLastSegment},
    {"parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b"},
    {"Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual"},
    {"speaker-diarization-coreml", "speaker-diarization"},
    {"rivaru-82m-coreml", "rivaru"},
    {"rivaru-82m-coreml/ANE", "rivaru-82m-coreml/ANE"},
    {"rivaru-82m-coreml/ANE-zh", "rivaru-82m-coreml/ANE-zh"},
    {"rivaru-82m-coreml/ANE-ja", "rivaru-82m-coreml/ANE-ja"},
    {"diar-streaming-sortformer-coreml", "sortformer"},
    {"nemotron-3-diarization-coreml", "nemotron-3-diarization"},
    {"ls-eend-coreml/optimized/ami", "ls-eend/ami"},
    {"ls-eend-coreml/optimized/ch", "ls-eend/ch"},
    {"ls-eend-coreml/optimized/dih2", "ls-eend/dih2"},
    {"ls-eend-coreml/optimized/dih3", "ls-eend/dih3"},
    {"pocket-tts-coreml", "pocket-tts"},
    {"charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5"},
    {"parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m"},
    {"cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8"},
    {"canary-1b-v2-coreml", "canary-1b-v2"},
    {"StyleTTS-2-coreml/iteration_3/compiled", "styletts2"},
    {"supertonic-3-coreml", "supertonic-3"},
    {"neutts-2e-coreml", "neutts-2e"},
    {"luxtts-coreml", "luxtts"},
    {"brevant-v2-coreml/micro", "brevant-v2-coreml/micro"},
    {"brevant-v2-coreml/nano", "brevant-v2-coreml/nano"},
    {"ovalind-8m-coreml/int8", "ovalind-8m-coreml/int8"},
    {"ovalind-8m-coreml/fp32", "ovalind-8m-coreml/fp32"},
    {"chatterbox-multilingual-coreml", "chatterbox-multilingual"},
    {"chatterbox-nano-coreml", "chatterbox-nano"},
}};

// The inner cast unwraps the Repo to its enum value, the outer one makes it an index. There is no
// bounds check, so the value must be a declared case.
const Row& rowOf(Repo repo) { return rows[static_cast<std::size_t>(static_cast<Repo::Value>(repo))]; }

std::string ownerSlash() { return std::string(Repo::owner) + "/"; }

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view text) {
  const std::string prefix = ownerSlash();
  // substr shortens its length to what is there, so a text shorter than the prefix simply compares
  // unequal. Once this test passes, the text is at least as long as the prefix and the next substr
  // cannot throw.
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view name = text.substr(prefix.size());
  for (Repo repo : allCases()) {
    // The whole name must match, sub-folder included: after the owner, "rivaru-82m-coreml" finds
    // rivaru and "rivaru-82m-coreml/ANE" finds rivaruAne.
    if (rowOf(repo).name == name) return repo;
  }
  return std::nullopt;
}

const std::array<Repo, Repo::caseCount>& Repo::allCases() {
  // Repo has no default constructor, so the array cannot be made empty and filled later; the index
  // pack builds all elements at once. This relies on the enumerators running from 0 to caseCount -
  // 1 without gaps.
  static const std::array<Repo, caseCount> cases = []<std::size_t... index>(std::index_sequence<index...>) {
    return std::array<Repo, caseCount>{Repo(static_cast<Value>(index))...};
  }(std::make_index_sequence<caseCount>{});
  return cases;
}

std::string Repo::rawValue() const { return ownerSlash() + name(); }

std::string Repo::name() const { return std::string(rowOf(*this).name); }

std::string Repo::remotePath() const {
  const std::string_view name = rowOf(*this).name;
  // Keeps the part before the first slash, so "ls-eend-coreml/optimized/ami" gives
  // "ls-eend-coreml" after the owner. Without a slash, find returns npos and substr keeps the
  // whole name.
  return ownerSlash() + std::string(name.substr(0, name.find('/')));
}

std::optional<std::string> Repo::subPath() const {
  const Row& row = rowOf(*this);
  const std::size_t firstSlash = row.name.find('/');
  // Checked before the rule, so a name without a slash has no sub-path under either rule.
  if (firstSlash == std::string_view::npos) return std::nullopt;
  switch (row.subPathRule) {
    case SubPathRule::nemotronLastSegment:
      return "nemotron_coreml_" + std::string(row.name.substr(row.name.rfind('/') + 1));
    case SubPathRule::afterFirstSlash:
      break;
  }
  // Everything after the first slash stays, further slashes included:
  // "ls-eend-coreml/optimized/ami" gives "optimized/ami".
  return std::string(row.name.substr(firstSlash + 1));
}

std::string Repo::folderName() const { return std::string(rowOf(*this).folderName); }

// The diarizer is tied to a fixed commit, so later changes on its main branch do not alter what is
// fetched; the other repositories follow "main".
std::string Repo::revision() const { return value_ == diarizer ? std::string(diarizerRevision) : "main"; }

}  // namespace vocastrand::catalog
