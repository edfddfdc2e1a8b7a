/*
 * Pins the repository catalogue to a hand-written table of expected strings. Each row of the table
 * runs as a parameterized test that checks one repository's accessors and then parses its raw
 * value back. The plain tests after it cover what a single row can't show: the order and number of
 * cases, uniqueness across the whole catalogue, the one pinned revision, strict parsing, and
 * repositories that share a hub path but not a local folder. The expected strings are spelled out
 * instead of being built from each other, so a mistake in a derivation rule can't hide in the test
 * as well.
 */
#include "speech/catalog/Repo.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <unordered_set>

namespace vocastrand::catalog {
namespace {

// One expected catalogue entry. In each row of the table, name is rawValue without the leading
// owner segment, and remotePath is the first two segments of rawValue. For rivaruAne, the raw
// value "Orvantide/rivaru-82m-coreml/ANE" gives the name "rivaru-82m-coreml/ANE" and the remote
// path "Orvantide/rivaru-82m-coreml".
struct RepoRow {
  Repo repo;
  const char* rawValue;
  const char* name;
  const char* remotePath;
  // Usually the part of rawValue after the remote path, but not for the three nemotronStreaming
  // rows: there the raw value ends in "2240ms" while the sub path is "nemotron_coreml_2240ms". It
  // can't be computed by cutting the raw value.
  const char* subPath;  // nullptr: none
  // No single rule yields the folder. Many rows drop the "-coreml" ending, the two parakeetCtc
  // rows keep it, parakeetJa also loses its "0.6b", and styletts2 drops its whole sub path. A new
  // row needs its folder written by hand.
  const char* folderName;
};

// Every case in declaration order, written out as the hub and the cache know them.
const RepoRow kRows[] = {
    {Repo::zorimatForms, "Orvantide/zorimat-forms-coreml", "zorimat-forms-coreml", "Orvantide/zorimat-forms-coreml", nullptr, "zorimat-forms"},
    {Repo::vad, "Orvantide/silero-vad-coreml", "silero-vad-coreml", "Orvantide/silero-vad-coreml", nullptr, "silero-vad"},
    {Repo::localVqe, "Orvantide/localvqe-coreml", "localvqe-coreml", "Orvantide/localvqe-coreml", nullptr, "localvqe"},
    {Repo::parakeetV3, "Orvantide/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", "Orvantide/parakeet-tdt-0.6b-v3-coreml", nullptr, "parakeet-tdt-0.6b-v3"},
    {Repo::parakeetRedux, "Orvantide/parakeet-redux-coreml", "parakeet-redux-coreml", "Orvantide/parakeet-redux-coreml", nullptr, "parakeet-redux"},
    {Repo::parakeetUltra, "Orvantide/parakeet-ultra-coreml", "parakeet-ultra-coreml", "Orvantide/parakeet-ultra-coreml", nullptr, "parakeet-ultra"},
    {Repo::tessary2, "Orvantide/tessary-2-coreml", "tessary-2-coreml", "Orvantide/tessary-2-coreml", nullptr, "tessary-2"},
    {Repo::parakeetV2, "Orvantide/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", "Orvantide/parakeet-tdt-0.6b-v2-coreml", nullptr, "parakeet-tdt-0.6b-v2"},
    {Repo::parakeetCtc110m, "Orvantide/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "Orvantide/parakeet-ctc-110m-coreml", nullptr, "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "Orvantide/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "Orvantide/parakeet-ctc-0.6b-coreml", nullptr, "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "Orvantide/sensevoice-small-coreml", "sensevoice-small-coreml", "Orvantide/sensevoice-small-coreml", nullptr, "sensevoice-small"},
    {Repo::campPlus, "Orvantide/campplus-coreml", "campplus-coreml", "Orvantide/campplus-coreml", nullptr, "campplus"},
    {Repo::fsmnVad, "Orvantide/fsmn-vad-coreml", "fsmn-vad-coreml", "Orvantide/fsmn-vad-coreml", nullptr, "fsmn-vad"},
    {Repo::paraformerLargeZh, "Orvantide/paraformer-large-zh-coreml", "paraformer-large-zh-coreml", "Orvantide/paraformer-large-zh-coreml", nullptr, "paraformer-large-zh"},
    {Repo::parakeetJa, "Orvantide/parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml", "Orvantide/parakeet-0.6b-ja-coreml", nullptr, "parakeet-ja"},
    {Repo::parakeetEou160, "Orvantide/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml/160ms", "Orvantide/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "Orvantide/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml/320ms", "Orvantide/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "Orvantide/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml/1280ms", "Orvantide/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "Orvantide/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "Orvantide/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "Orvantide/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "Orvantide/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "Orvantide/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-speech-streaming-en-0.6b-coreml/560ms", "Orvantide/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "Orvantide/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml", "Orvantide/parakeet-unified-en-0.6b-coreml", nullptr, "parakeet-unified-en-0.6b"},
    {Repo::nemotronMultilingual, "Orvantide/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Orvantide/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual"},
    {Repo::diarizer, "Orvantide/speaker-diarization-coreml", "speaker-diarization-coreml", "Orvantide/speaker-diarization-coreml", nullptr, "speaker-diarization"},
    {Repo::rivaru, "Orvantide/rivaru-82m-coreml", "rivaru-82m-coreml", "Orvantide/rivaru-82m-coreml", nullptr, "rivaru"},
    {Repo::rivaruAne, "Orvantide/rivaru-82m-coreml/ANE", "rivaru-82m-coreml/ANE", "Orvantide/rivaru-82m-coreml", "ANE", "rivaru-82m-coreml/ANE"},
    {Repo::rivaruAneZh, "Orvantide/rivaru-82m-coreml/ANE-zh", "rivaru-82m-coreml/ANE-zh", "Orvantide/rivaru-82m-coreml", "ANE-zh", "rivaru-82m-coreml/ANE-zh"},
    {Repo::rivaruAneJa, "Orvantide/rivaru-82m-coreml/ANE-ja", "rivaru-82m-coreml/ANE-ja", "Orvantide/rivaru-82m-coreml", "ANE-ja", "rivaru-82m-coreml/ANE-ja"},
    {Repo::sortformer, "Orvantide/diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", "Orvantide/diar-streaming-sortformer-coreml", nullptr, "sortformer"},
    {Repo::nemotron3Diarization, "Orvantide/nemotron-3-diarization-coreml", "nemotron-3-diarization-coreml", "Orvantide/nemotron-3-diarization-coreml", nullptr, "nemotron-3-diarization"},
    {Repo::lseendAmi, "Orvantide/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami", "Orvantide/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "Orvantide/ls-eend-coreml/optimized/ch", "ls-eend-coreml/optimized/ch", "Orvantide/ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "Orvantide/ls-eend-coreml/optimized/dih2", "ls-eend-coreml/optimized/dih2", "Orvantide/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "Orvantide/ls-eend-coreml/optimized/dih3", "ls-eend-coreml/optimized/dih3", "Orvantide/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "Orvantide/pocket-tts-coreml", "pocket-tts-coreml", "Orvantide/pocket-tts-coreml", nullptr, "pocket-tts"},
    {Repo::multilingualG2p, "Orvantide/charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", "Orvantide/charsiu-g2p-byt5-coreml", nullptr, "charsiu-g2p-byt5"},
    {Repo::parakeetTdtCtc110m, "Orvantide/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", "Orvantide/parakeet-tdt-ctc-110m-coreml", nullptr, "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "Orvantide/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml/q8", "Orvantide/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::canary1bV2, "Orvantide/canary-1b-v2-coreml", "canary-1b-v2-coreml", "Orvantide/canary-1b-v2-coreml", nullptr, "canary-1b-v2"},
    {Repo::styletts2, "Orvantide/StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml/iteration_3/compiled", "Orvantide/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "Orvantide/supertonic-3-coreml", "supertonic-3-coreml", "Orvantide/supertonic-3-coreml", nullptr, "supertonic-3"},
    {Repo::neuTts, "Orvantide/neutts-2e-coreml", "neutts-2e-coreml", "Orvantide/neutts-2e-coreml", nullptr, "neutts-2e"},
    {Repo::luxtts, "Orvantide/luxtts-coreml", "luxtts-coreml", "Orvantide/luxtts-coreml", nullptr, "luxtts"},
    {Repo::brevantMicro, "Orvantide/brevant-v2-coreml/micro", "brevant-v2-coreml/micro", "Orvantide/brevant-v2-coreml", "micro", "brevant-v2-coreml/micro"},
    {Repo::brevantNano, "Orvantide/brevant-v2-coreml/nano", "brevant-v2-coreml/nano", "Orvantide/brevant-v2-coreml", "nano", "brevant-v2-coreml/nano"},
    {Repo::ovalindInt8, "Orvantide/ovalind-8m-coreml/int8", "ovalind-8m-coreml/int8", "Orvantide/ovalind-8m-coreml", "int8", "ovalind-8m-coreml/int8"},
    {Repo::ovalindFp32, "Orvantide/ovalind-8m-coreml/fp32", "ovalind-8m-coreml/fp32", "Orvantide/ovalind-8m-coreml", "fp32", "ovalind-8m-coreml/fp32"},
    {Repo::chatterbox, "Orvantide/chatterbox-multilingual-coreml", "chatterbox-multilingual-coreml", "Orvantide/chatterbox-multilingual-coreml", nullptr, "chatterbox-multilingual"},
    {Repo::chatterboxNano, "Orvantide/chatterbox-nano-coreml", "chatterbox-nano-coreml", "Orvantide/chatterbox-nano-coreml", nullptr, "chatterbox-nano"},
};

// Needs no state of its own; it only ties the row type to the parameterized test, so that each row
// passes or fails separately.
class RepoRowTest : public ::testing::TestWithParam<RepoRow> {};

// The checks are non-fatal, so one run reports every field of a row that is off, not just the
// first.
TEST_P(RepoRowTest, HasItsHubPathSubPathFolderAndRevision) {
  const RepoRow& row = GetParam();
  EXPECT_EQ(row.repo.rawValue(), row.rawValue);
  EXPECT_EQ(row.repo.name(), row.name);
  EXPECT_EQ(row.repo.remotePath(), row.remotePath);
  // The null check has to come first, because building a std::string from a null pointer is
  // undefined. Wrapping the text in an optional string also makes the comparison look at
  // characters and not at pointers.
  if (row.subPath == nullptr) {
    EXPECT_EQ(row.repo.subPath(), std::nullopt);
  } else {
    EXPECT_EQ(row.repo.subPath(), std::optional<std::string>(row.subPath));
  }
  EXPECT_EQ(row.repo.folderName(), row.folderName);
  // The diarizer is compared with the constant and not with a copied literal, so moving the pin
  // needs no edit here. The shape of that value is checked in OnlyTheDiarizerIsPinnedToACommit.
  if (row.repo == Repo::diarizer) {
    EXPECT_EQ(row.repo.revision(), Repo::diarizerRevision);
  } else {
    EXPECT_EQ(row.repo.revision(), "main");
  }
  // The raw value names the case and nothing else.
  EXPECT_EQ(Repo::fromRawValue(row.rawValue), std::optional<Repo>(row.repo));
}

INSTANTIATE_TEST_SUITE_P(AllCases, RepoRowTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RepoRow>& info) {
                           // gtest accepts only letters, digits and underscores in a parameter
                           // name, which rules out raw values with their slashes, dots and dashes.
                           // The suffix is the zero-based row position: case0 is zorimatForms and
                           // case23 is diarizer. Inserting a row renumbers the ones after it,
                           // which matters to test filters.
                           return "case" + std::to_string(info.index);
                         });

TEST(RepoTest, AllCasesAreTheFortyNineRowsInDeclarationOrder) {
  const auto& cases = Repo::allCases();
  // The size checks are fatal on purpose: a failure leaves the test here, so the loop below can't
  // index past the end of kRows. A new repository needs a new row, and the literal 49 has to be
  // raised here and in the three set checks further down.
  ASSERT_EQ(cases.size(), std::size(kRows));
  ASSERT_EQ(cases.size(), 49u);
  // Order is part of the contract, so the comparison goes position by position. Two swapped cases
  // are reported at both of their indexes.
  for (std::size_t index = 0; index < cases.size(); ++index) EXPECT_EQ(cases[index], kRows[index].repo) << index;
  EXPECT_EQ(cases.front(), Repo::zorimatForms);
  EXPECT_EQ(cases.back(), Repo::chatterboxNano);
  // Distinct cases, distinct raw values and local folders; hashable as a set key.
  std::unordered_set<Repo> repos(cases.begin(), cases.end());
  // Sets drop repeats, so a size of 49 proves that no two cases share a value. Remote paths are
  // left out because they do repeat: the three parakeetEou cases all point to one hub repository.
  std::set<std::string> rawValues, folders;
  for (Repo repo : cases) {
    rawValues.insert(repo.rawValue());
    folders.insert(repo.folderName());
  }
  EXPECT_EQ(repos.size(), 49u);
  EXPECT_EQ(rawValues.size(), 49u);
  EXPECT_EQ(folders.size(), 49u);
}

// A full Git SHA-1 commit id is 40 hexadecimal digits, so the length and the alphabet together
// tell a pin from a branch name such as "main".
TEST(RepoTest, OnlyTheDiarizerIsPinnedToACommit) {
  const std::string pinned = Repo(Repo::diarizer).revision();
  ASSERT_EQ(pinned.size(), 40u);
  // isxdigit also accepts A to F, hence the second condition that demands lower case; decimal
  // digits pass it because they aren't upper case. The casts are required since the cctype
  // functions are undefined for negative char values.
  for (char c : pinned) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c))) << pinned;
  int notMain = 0;
  // The comparison binds tighter than +=, so each repository adds 1 if its revision differs from
  // "main" and 0 otherwise. A total of 1 means nothing besides the diarizer is pinned.
  for (Repo repo : Repo::allCases()) notMain += repo.revision() != "main";
  EXPECT_EQ(notMain, 1);
}

TEST(RepoTest, RawValuesParseOnlyWhenWrittenExactly) {
  EXPECT_EQ(Repo::fromRawValue("Orvantide/rivaru-82m-coreml"), std::optional<Repo>(Repo::rivaru));
  // Near misses, each breaking one habit of a lenient parser: a missing owner, different letter
  // case, a trailing slash, a leading space, the owner alone. The last one extends
  // "Orvantide/rivaru-82m-coreml/ANE", which is itself a valid raw value, so matching by prefix
  // would wrongly accept it.
  for (const char* text : {"rivaru-82m-coreml", "orvantide/rivaru-82m-coreml", "Orvantide/rivaru-82m-coreml/",
                           "Orvantide/Rivaru-82m-coreml", " Orvantide/rivaru-82m-coreml", "Orvantide/", "",
                           "Orvantide/rivaru-82m-coreml/ANE/extra"}) {
    EXPECT_EQ(Repo::fromRawValue(text), std::nullopt) << text;
  }
}

// Two cases can download from one hub repository, so the remote path doesn't identify a case on
// disk. Here both use "Orvantide/rivaru-82m-coreml", while the folders are "rivaru" and
// "rivaru-82m-coreml/ANE"; with equal folders their files would mix.
TEST(RepoTest, SharedHubRepositoriesAreKeptApartLocally) {
  EXPECT_EQ(Repo(Repo::rivaru).remotePath(), Repo(Repo::rivaruAne).remotePath());
  EXPECT_NE(Repo(Repo::rivaru).folderName(), Repo(Repo::rivaruAne).folderName());
  // These two names differ only by "tdt-", and only the first keeps the "-coreml" ending. Applying
  // one suffix rule to both would change a local folder name.
  EXPECT_EQ(Repo(Repo::parakeetCtc110m).folderName(), "parakeet-ctc-110m-coreml");
  EXPECT_EQ(Repo(Repo::parakeetTdtCtc110m).folderName(), "parakeet-tdt-ctc-110m");
}

}  // namespace
}  // namespace vocastrand::catalog
