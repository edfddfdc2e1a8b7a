/*
 * Drives ensure and ensureVoice against a fake hub that carries base packages, voices and v3
 * manifests for three languages. The fixture computes the digests of what it publishes and
 * installs them as pins, so ensure can go its full way: check the manifest against its pin, select
 * files, list the base packages at the base revision and verify each file. The tests then alter
 * local or served content and compare messages, bytes on disk and request counts. Pins and offline
 * mode are process-wide, so each change has to be undone. Manifest selection, pins and voice
 * decoding are also tested without a hub.
 */
#include "speech/rivaru/RivaruAneV3Assets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
namespace v3 = vocastrand::rivaru::RivaruAneV3Assets;
using nlohmann::json;
using vocastrand::rivaru::RivaruAneError;
using vocastrand::rivaru::RivaruAneErrorKind;
using vocastrand::rivaru::RivaruAneVariant;
using testsupport::readFile;

const std::string repo = "Orvantide/rivaru-82m-coreml";
// The two revisions differ so that a request's URL tells which pin it used. Both have 40
// lower-case hex digits, the only form the pins accept.
const std::string v3Revision = "1111111111111111111111111111111111111111";
const std::string baseRevision = "2222222222222222222222222222222222222222";
// 510 rows of 256 floats of 4 bytes each: 510 * 256 * 4 = 522,240.
constexpr std::size_t voiceBytes = 522'240;

// The message of the RivaruAneError that `call` throws, checked to be of `kind`.
template <class Call>
std::string failure(Call&& call, RivaruAneErrorKind kind = RivaruAneErrorKind::downloadFailed) {
  // Only RivaruAneError is caught. Another exception type, such as DownloadError, leaves the
  // function and fails the test, so the two families are not mixed up.
  try {
    call();
  } catch (const RivaruAneError& error) {
    EXPECT_EQ(error.kind(), kind) << error.what();
    return error.what();
  }
  ADD_FAILURE() << "no RivaruAneError";
  return {};
}

void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Content that differs per name and can be made large (large files are listed as LFS objects).
std::string contentFor(const std::string& name, std::size_t size = 0) {
  // Padding goes on to exactly the asked size, and each added letter depends on its position. With
  // size 0, only the line with the name is returned.
  std::string content = "content of " + name + "\n";
  while (content.size() < size) content += static_cast<char>('a' + content.size() % 23);
  return content;
}

// A voice pack whose value i is `scale` * i / 1000, as its binary form.
std::string voicePackBytes(float scale) {
  std::string bytes(voiceBytes, '\0');
  for (std::size_t i = 0; i < voiceBytes / 4; ++i) {
    // voiceJSON uses the same expression in the same order, so both give bit-equal floats and the
    // binary and JSON forms can be compared exactly. With scale 2, value 640 is 1.28.
    const float value = scale * static_cast<float>(i) / 1000.0f;
    std::memcpy(bytes.data() + 4 * i, &value, 4);
  }
  return bytes;
}

json voiceJSON(float scale) {
  json object = json::object();
  // Rows are keyed "1" to "510", so row 1 starts at value 0 and row 510 ends at value 130,559. The
  // JSON object sorts its keys as text ("10" before "2"), so a reader has to look rows up by
  // number.
  for (int row = 1; row <= 510; ++row) {
    json values = json::array();
    for (int column = 0; column < 256; ++column) {
      values.push_back(scale * static_cast<float>((row - 1) * 256 + column) / 1000.0f);
    }
    object[std::to_string(row)] = values;
  }
  return object;
}

// The seven base packages of a directory, as the hub lays them out.
std::map<std::string, std::string> basePackages(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const char* name : {"RivaruAlbert", "RivaruPostAlbert", "RivaruAlignment", "RivaruProsody_v2", "RivaruNoise_v2",
                           "RivaruVocoder", "RivaruTail_v2"}) {
    const std::string stem = name;
    // Prosody and tail are compiled folders in both directories, but noise is compiled only in
    // ANE-zh. This lets the tests cover both layouts and a difference between languages.
    const bool compiled = stem == "RivaruProsody_v2" || stem == "RivaruTail_v2" ||
                          (directory == "ANE-zh" && stem == "RivaruNoise_v2");
    const std::string prefix = directory + "/" + stem + (compiled ? ".mlmodelc/" : ".mlpackage/");
    // Either layout has three files, so a directory yields 7 * 3 = 21 files, the number the cached
    // index must hold.
    const std::vector<std::string> parts =
        compiled ? std::vector<std::string>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                 : std::vector<std::string>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                            "Data/com.apple.CoreML/weights/weight.bin"};
    for (const std::string& part : parts) {
      // The weights are made large and the other parts left short, so the listing carries LFS
      // digests for some files and blob ids for others.
      files[prefix + part] = contentFor(prefix + part, part.ends_with("weight.bin") ? 3000 : 0);
    }
  }
  return files;
}

// The code names the local folder and the manifest's language, the prefix is where the v3 files
// lie on the hub, and the directory is where the base packages lie.
struct Language {
  RivaruAneVariant variant;
  std::string code;
  std::string prefix;
  std::string directory;
};

const Language english{RivaruAneVariant::english, "en", "ANE-v3", "ANE"};
// Japanese has its own prefix but takes its base packages from the same directory as English.
const Language japanese{RivaruAneVariant::japanese, "ja", "ANE-v3/ja", "ANE"};
const Language mandarin{RivaruAneVariant::mandarin, "zh", "ANE-v3/zh", "ANE-zh"};

// The v3 files of one language (paths below the language's prefix).
std::map<std::string, std::string> languageFiles(const Language& language) {
  std::map<std::string, std::string> files;
  files["fast/native-source.json"] = contentFor(language.code + " native source");
  // Five packages of two files each plus native-source.json make 11 files per language, and they
  // contain all the entries that selectedFiles requires.
  for (const char* stem : {"fast/RivaruAlbert_32", "fast/RivaruAlbert_64", "fast/RivaruSourceGenerator",
                           "decoder/RivaruDecoderPre_120", "decoder/RivaruDecoderPre_200"}) {
    const std::string package = std::string(stem) + ".mlpackage/";
    files[package + "Manifest.json"] = contentFor(language.code + package + "Manifest.json");
    files[package + "Data/com.apple.CoreML/weights/weight.bin"] = contentFor(language.code + package, 2500);
  }
  return files;
}

// The manifest says RivaruProsody and RivaruTail where the hub's folders are RivaruProsody_v2 and
// RivaruTail_v2. These names are compared as dependencies and are not used as folder names.
json manifestFor(const Language& language, const std::map<std::string, std::string>& files,
                 std::vector<std::string> models = {"RivaruAlbert", "RivaruPostAlbert", "RivaruAlignment",
                                                    "RivaruProsody", "RivaruNoise_v2", "RivaruVocoder",
                                                    "RivaruTail"}) {
  json list = json::array();
  for (const auto& [path, content] : files) {
    // Sizes and digests are computed from the given contents, so a manifest built from
    // languageFiles agrees with what publish uploads.
    list.push_back({{"path", path}, {"bytes", content.size()}, {"sha256", platform::crypto::sha256Hex(content)}});
  }
  return {{"schema_version", 1},
          {"language", language.code},
          {"base", {{"repo_id", repo}, {"revision", baseRevision}, {"directory", language.directory}, {"models", models}}},
          {"files", list},
          {"notes", "unknown keys are ignored"}};
}

class V3AssetsTest : public ::testing::Test {
 protected:
  V3AssetsTest() : registry("REGISTRY_URL", hub.baseURL().c_str()) {
    englishVocab = R"({"a": 1, "b": 2})";
    hub.addFile(repo, "ANE/vocab.json", englishVocab);
    // This file and the next are decoys: they lie in the listed directory but outside the seven
    // packages, so they must not reach the index.
    hub.addFile(repo, "ANE/vocab-outside-packages.json", "x");
    hub.addFile(repo, "ANE/RivaruProsody.mlpackage/Manifest.json", "not one of the seven");
    hub.addFile(repo, "ANE/af_heart.bin", voicePackBytes(1.0f));
    hub.addFile(repo, "voices/af_bella.json", voiceJSON(2.0f).dump());
    hub.addFile(repo, "ANE-ja/voices/jf_alpha.bin", voicePackBytes(3.0f));
    hub.addFile(repo, "ANE-zh/voices/zf_001.bin", voicePackBytes(4.0f));
    hub.addFile(repo, "ANE-zh/voices/zm_010.bin", voicePackBytes(5.0f));
    for (const std::string& directory : {std::string("ANE"), std::string("ANE-zh")}) {
      for (const auto& [path, content] : basePackages(directory)) hub.addFile(repo, path, content);
    }
    // Starting from the defaults keeps the set valid throughout: publish replaces one manifest
    // digest at a time and installs the whole set after each, and setPins refuses malformed
    // values.
    pins = v3::defaultPins();
    pins.v3Revision = v3Revision;
    pins.baseRevision = baseRevision;
    pins.englishVocabBytes = static_cast<std::int64_t>(englishVocab.size());
    pins.englishVocabSHA256 = platform::crypto::sha256Hex(englishVocab);
    for (const Language* language : {&english, &japanese, &mandarin}) publish(*language, manifestFor(*language, languageFiles(*language)));
  }
  // Pins set from code win over the environment and the defaults, so they are cleared before
  // another test can see them.
  ~V3AssetsTest() override { v3::setPins(std::nullopt); }

  // Puts the language's files and manifest on the hub and pins the manifest.
  void publish(const Language& language, const json& manifest) {
    // The uploaded files come from languageFiles whatever the manifest says, so a test can publish
    // an odd manifest over sound files.
    for (const auto& [path, content] : languageFiles(language)) hub.addFile(repo, language.prefix + "/" + path, content);
    const std::string text = manifest.dump(2);
    hub.addFile(repo, language.prefix + "/manifest.json", text);
    // The digest covers the exact text that is served, layout included, and not the parsed JSON.
    const std::string digest = platform::crypto::sha256Hex(text);
    if (language.variant == RivaruAneVariant::english) pins.englishManifestSHA256 = digest;
    if (language.variant == RivaruAneVariant::japanese) pins.japaneseManifestSHA256 = digest;
    if (language.variant == RivaruAneVariant::mandarin) pins.mandarinManifestSHA256 = digest;
    v3::setPins(pins);
  }
  fs::path root() const { return dir.path() / "Models"; }
  fs::path folder(const Language& language) const {
    // The v3 revision is part of the path, so a changed pin leads to a new folder and does not mix
    // files of two revisions.
    return root() / "rivaru-82m-coreml" / "ANE-v3" / v3Revision / language.code;
  }
  size_t requestsContaining(const std::string& text) const {
    size_t count = 0;
    // Path and query are joined before the search, so the text may come from either or span both.
    // Each matching request adds one.
    for (const auto& request : hub.requests()) count += (request.path + "?" + request.query).find(text) != std::string::npos;
    return count;
  }
  void setFault(const std::string& path, const std::string& fault) {
    hub.setFaults(json{{path, json::array({json::parse(fault)})}}.dump());
  }

  // At seven entries a page, the 25 files under ANE need several pages. The hub must come before
  // the registry override, which takes its address.
  testsupport::FakeHub hub{testsupport::FakeHubOptions{.pageSize = 7}};
  testsupport::TempDir dir;
  testsupport::ScopedEnv registry;
  v3::Pins pins;
  std::string englishVocab;
};

TEST_F(V3AssetsTest, AFirstEnsureBuildsTheFolderAndASecondMakesNoRequest) {
  EXPECT_EQ(v3::ensure(RivaruAneVariant::english, root()), folder(english));
  const fs::path en = folder(english);
  for (const auto& [path, content] : languageFiles(english)) EXPECT_EQ(readFile(en / path), content) << path;
  for (const auto& [path, content] : basePackages("ANE")) {
    // Cutting the four characters of "ANE/" gives the package path, which is placed below base/.
    EXPECT_EQ(readFile(en / "base" / path.substr(4)), content) << path;
  }
  EXPECT_EQ(readFile(en / "manifest.json"), readFile(hub.root() / repo / "ANE-v3/manifest.json"));
  EXPECT_EQ(readFile(en / "vocab.json"), englishVocab);
  EXPECT_EQ(readFile(en / "voices/af_heart.bin"), voicePackBytes(1.0f));
  EXPECT_FALSE(fs::exists(en / "base/RivaruProsody.mlpackage"));  // outside the seven packages

  // The listing went page by page, each page once, at the base revision.
  const size_t pages = requestsContaining("/api/models/" + repo + "/tree/" + baseRevision + "/ANE");
  EXPECT_GT(pages, 2u);
  // Equal counts mean that no recursive listing was made at another revision or directory.
  EXPECT_EQ(requestsContaining("recursive=true"), pages);
  // The manifest comes from the v3 revision and the vocabulary from the base revision, each
  // requested once.
  EXPECT_EQ(requestsContaining("/resolve/" + v3Revision + "/ANE-v3/manifest.json"), 1u);
  EXPECT_EQ(requestsContaining("/resolve/" + baseRevision + "/ANE/vocab.json"), 1u);

  // The cached index holds only files of the seven packages.
  const json index = json::parse(readFile(en / "base-index-v3.json"));
  // Three files for each of seven packages. The decoys, the vocabulary and the voice of the same
  // directory are left out.
  EXPECT_EQ(index.size(), 21u);
  for (const json& entry : index) {
    EXPECT_EQ(entry.at("type"), "file");
    EXPECT_TRUE(entry.contains("lfs") || entry.contains("oid"));
  }

  hub.clearLog();
  // With the cached manifest and index in place, the files can be verified from disk alone.
  EXPECT_EQ(v3::ensure(RivaruAneVariant::english, root()), en);
  EXPECT_TRUE(hub.requests().empty());

  // Offline: a complete folder is enough; one file missing fails after checking those before it.
  vocastrand::models::ModelHub::setOfflineMode(true);
  EXPECT_EQ(v3::ensure(RivaruAneVariant::english, root()), en);
  fs::remove(en / "decoder/RivaruDecoderPre_200.mlpackage/Manifest.json");
  try {
    v3::ensure(RivaruAneVariant::english, root());
    ADD_FAILURE() << "succeeded offline with a file missing";
  } catch (const vocastrand::models::DownloadError& error) {
    EXPECT_EQ(error.kind(), vocastrand::models::DownloadErrorKind::networkDisabled);
  }
  // Offline mode has to end before the next ensure, which needs the network for the removed file.
  vocastrand::models::ModelHub::setOfflineMode(false);
  EXPECT_TRUE(hub.requests().empty());
  v3::ensure(RivaruAneVariant::english, root());
  EXPECT_EQ(hub.requests().size(), 1u);  // just the missing file
}

// Whatever stops a first download (no network, a file that fails its check half-way), the models
// root is left as it was: no empty or half-filled language folder that looks like an installed voice.
TEST_F(V3AssetsTest, AFailedFirstDownloadLeavesNoFolderBehind) {
  const auto entries = [this] {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root())) paths.push_back(entry.path().string());
    return paths;
  };
  fs::create_directories(root());
  // This also creates the parent folders for the repository and revision. The listing must be
  // empty afterwards, so the clean-up has to remove them as well.
  fs::create_directories(folder(english));  // an empty leftover of an earlier failure goes too
  vocastrand::models::ModelHub::setOfflineMode(true);
  EXPECT_THROW(v3::ensure(RivaruAneVariant::english, root()), vocastrand::models::DownloadError);
  vocastrand::models::ModelHub::setOfflineMode(false);
  EXPECT_EQ(entries(), std::vector<std::string>{});

  const std::string path = "decoder/RivaruDecoderPre_200.mlpackage/Manifest.json";
  // The pinned manifest still holds the old digest, so the download starts normally and stops at
  // this file, after others have already been fetched.
  hub.addFile(repo, "ANE-v3/" + path, "changed");
  EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
            "RivaruAne download failed: Checksum mismatch: " + path);
  EXPECT_EQ(entries(), std::vector<std::string>{});

  // Once the files are right the folder appears whole, in its place.
  hub.addFile(repo, "ANE-v3/" + path, languageFiles(english).at(path));
  EXPECT_EQ(v3::ensure(RivaruAneVariant::english, root()), folder(english));
  EXPECT_TRUE(fs::exists(folder(english) / "manifest.json"));
  // The revision folder holds the finished language folder and nothing else, so no working folder
  // stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder(english).parent_path()), fs::directory_iterator()), 1);
}

TEST_F(V3AssetsTest, AWrongFileIsFetchedAgainAndAWrongDownloadLeavesTheOldCopy) {
  v3::ensure(RivaruAneVariant::english, root());
  const fs::path en = folder(english);
  const std::string path = "fast/RivaruAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
  std::string damaged = readFile(en / path);
  // Flipping one bit keeps the size, so only the digest can reveal the damage.
  damaged[100] ^= 1;
  writeFile(en / path, damaged);
  hub.clearLog();
  v3::ensure(RivaruAneVariant::english, root());
  EXPECT_EQ(readFile(en / path), languageFiles(english).at(path));
  // The other files, the manifest and the index pass their checks from disk, so a repair costs one
  // request.
  EXPECT_EQ(hub.requests().size(), 1u);

  // The hub now serves other bytes: refused, and the damaged local copy stays as it was.
  writeFile(en / path, damaged);
  // The replacement is also 2500 bytes long, so again it is the digest that decides.
  hub.addFile(repo, "ANE-v3/" + path, contentFor("tampered", 2500));
  EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
            "RivaruAne download failed: Checksum mismatch: " + path);
  EXPECT_EQ(readFile(en / path), damaged);

  // A base file changed on the hub is refused the same way, under its local path.
  hub.addFile(repo, "ANE-v3/" + path, languageFiles(english).at(path));
  // The served weight file is put right first; otherwise its own mismatch would stop ensure before
  // this base file mattered.
  fs::remove(en / "base/RivaruVocoder.mlpackage/Manifest.json");
  hub.addFile(repo, "ANE/RivaruVocoder.mlpackage/Manifest.json", "changed");
  EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
            "RivaruAne download failed: Checksum mismatch: base/RivaruVocoder.mlpackage/Manifest.json");
}

TEST_F(V3AssetsTest, TheManifestIsPinnedByItsDigest) {
  v3::ensure(RivaruAneVariant::english, root());
  const fs::path manifest = folder(english) / "manifest.json";
  const std::string pinnedText = readFile(manifest);

  writeFile(manifest, pinnedText.substr(0, pinnedText.size() / 2));  // truncated: downloaded again
  hub.clearLog();
  v3::ensure(RivaruAneVariant::english, root());
  EXPECT_EQ(readFile(manifest), pinnedText);
  // The other files were verified against the restored manifest and needed no download.
  EXPECT_EQ(hub.requests().size(), 1u);

  writeFile(manifest, "{}");
  // A trailing space leaves the JSON equal in meaning, yet it is refused, because the pin covers
  // the raw bytes.
  hub.addFile(repo, "ANE-v3/manifest.json", pinnedText + " ");
  EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
            "RivaruAne download failed: Invalid pinned v3 manifest checksum");
  // The refused download was not stored, so even the useless local text is still there.
  EXPECT_EQ(readFile(manifest), "{}");
}

TEST_F(V3AssetsTest, TheManifestMustNameThePinnedDependencies) {
  const auto files = languageFiles(english);
  struct Case {
    const char* what;
    json manifest;
    bool accepted;
  };
  json otherLanguage = manifestFor(english, files);
  otherLanguage["language"] = "ja";
  json otherRepo = manifestFor(english, files);
  otherRepo["base"]["repo_id"] = "Orvantide/other";
  json otherRevision = manifestFor(english, files);
  otherRevision["base"]["revision"] = v3Revision;
  json otherDirectory = manifestFor(english, files);
  otherDirectory["base"]["directory"] = "ANE-zh";
  // The model list is compared as a set: naming RivaruProsody twice is accepted, but a missing
  // RivaruTail is not.
  const std::vector<Case> cases = {
      {"RivaruProsody twice", manifestFor(english, files, {"RivaruProsody", "RivaruAlbert", "RivaruPostAlbert",
                                                           "RivaruAlignment", "RivaruProsody", "RivaruNoise_v2",
                                                           "RivaruVocoder", "RivaruTail"}),
       true},
      {"no RivaruTail", manifestFor(english, files, {"RivaruAlbert", "RivaruPostAlbert", "RivaruAlignment",
                                                     "RivaruProsody", "RivaruNoise_v2", "RivaruVocoder"}),
       false},
      {"language", otherLanguage, false},
      {"repository", otherRepo, false},
      {"revision", otherRevision, false},
      {"directory", otherDirectory, false},
  };
  for (const Case& c : cases) {
    // Publishing also pins the altered manifest. Without that it would fail on its digest and
    // never reach the dependency check.
    publish(english, c.manifest);
    // Each case starts from an empty root, so a folder built for the accepted case cannot affect
    // the next ones.
    fs::remove_all(root());
    if (c.accepted) {
      EXPECT_NO_THROW(v3::ensure(RivaruAneVariant::english, root())) << c.what;
    } else {
      EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
                "RivaruAne download failed: Unexpected v3 checkpoint dependencies")
          << c.what;
    }
  }
}

TEST(V3ManifestSelection, TheChainsFilesAreSelectedAndChecked) {
  auto manifest = [](std::vector<std::string> paths, std::int64_t schema = 1) {
    v3::Manifest m;
    m.schemaVersion = schema;
    // Size and digest are fillers, since selection goes by path and does not compare contents.
    for (const std::string& path : paths) m.files.push_back({path, 1, std::string(64, '0')});
    return m;
  };
  const std::vector<std::string> required = {
      "fast/native-source.json", "fast/RivaruAlbert_32.mlpackage/Manifest.json",
      "fast/RivaruAlbert_64.mlpackage/Manifest.json", "fast/RivaruSourceGenerator.mlpackage/Manifest.json",
      "decoder/RivaruDecoderPre_120.mlpackage/Manifest.json", "decoder/RivaruDecoderPre_200.mlpackage/Manifest.json"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> paths = required;
    paths.insert(paths.end(), extra.begin(), extra.end());
    return paths;
  };
  std::vector<std::string> selected;
  for (const v3::File& file :
       v3::selectedFiles(manifest(with({"voices/af_bella.bin", "af_bella.bin", "fast/notes.txt", "vocab.json",
                                        "fast/RivaruAlbert_32.mlpackage/Data/com.apple.CoreML/model.mlmodel",
                                        "other/x.mlpackage/Manifest.json", "README.md"})))) {
    selected.push_back(file.path);
  }
  // The result keeps the manifest's order. Dropped are the voices folder, the loose text file
  // under fast, the package under other and the readme.
  EXPECT_EQ(selected, with({"af_bella.bin", "vocab.json",
                            "fast/RivaruAlbert_32.mlpackage/Data/com.apple.CoreML/model.mlmodel"}));

  const std::string incomplete = "RivaruAne download failed: Incomplete v3 manifest";
  // A required file listed twice is refused with the same message as one that is absent, so each
  // must occur exactly once.
  EXPECT_EQ(failure([&] { v3::selectedFiles(manifest(with({"fast/native-source.json"}))); }), incomplete);
  std::vector<std::string> without200 = required;
  without200.pop_back();
  EXPECT_EQ(failure([&] { v3::selectedFiles(manifest(without200)); }), incomplete);
  // Unselected files are path-checked too; the schema is checked before any path.
  EXPECT_EQ(failure([&] { v3::selectedFiles(manifest(with({"notes/../x"}))); }),
            "RivaruAne download failed: Unsafe asset path: notes/../x");
  // The bad path is present here as well, but the schema error is the one reported.
  EXPECT_EQ(failure([&] { v3::selectedFiles(manifest(with({"notes/../x"}), 2)); }),
            "RivaruAne download failed: Unsupported v3 manifest");
}

TEST(V3ManifestSelection, ManifestsDecodeWithTheirTypes) {
  const std::string good = R"({"schema_version": 1, "language": "en", "extra": [1],
    "base": {"repo_id": "r", "revision": "v", "directory": "ANE", "models": ["A", "B"]},
    "files": [{"path": "vocab.json", "bytes": 12, "sha256": "ab", "note": null}]})";
  const v3::Manifest manifest = v3::Manifest::decode(good);
  EXPECT_EQ(manifest.schemaVersion, 1);
  EXPECT_EQ(manifest.base.models, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(manifest.files, (std::vector<v3::File>{{"vocab.json", 12, "ab"}}));
  for (const std::string& bad : {
           std::string(R"({"schema_version": 1, "language": "en", "files": []})"),  // no base
           std::string(R"({"schema_version": "1", "language": "en", "base": {}, "files": []})"),
           std::string("[1]"),
           std::string("{"),
       }) {
    // Malformed manifests surface as the JSON library's own exceptions and not as RivaruAneError.
    EXPECT_THROW(v3::Manifest::decode(bad), nlohmann::json::exception) << bad;
  }
  json fractional = json::parse(good);
  // The JSON library would turn 12.5 into 12 without complaint when asked for an integer, so
  // decoding has to check the number's type itself.
  fractional["files"][0]["bytes"] = 12.5;
  EXPECT_THROW(v3::Manifest::decode(fractional.dump()), nlohmann::json::exception);
}

TEST_F(V3AssetsTest, TheBaseListingIsCachedAndChecked) {
  v3::ensure(RivaruAneVariant::english, root());
  const fs::path en = folder(english);
  const fs::path index = en / "base-index-v3.json";

  // A deleted index is listed again.
  fs::remove(index);
  hub.clearLog();
  v3::ensure(RivaruAneVariant::english, root());
  EXPECT_GT(requestsContaining("/api/models/"), 0u);
  // The files on disk are verified against the new listing, so rebuilding the index downloads none
  // of them again.
  EXPECT_EQ(requestsContaining("/resolve/"), 0u);

  // An index that lacks one package's model program fails without a request.
  json entries = json::parse(readFile(index));
  json trimmed = json::array();
  for (const json& entry : entries) {
    // One file is dropped while the package's other files stay, so finding a package by name is
    // not enough; its model program must be listed too.
    if (entry.at("path") != "ANE/RivaruTail_v2.mlmodelc/model.mil") trimmed.push_back(entry);
  }
  writeFile(index, trimmed.dump());
  hub.clearLog();
  EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
            "RivaruAne download failed: Pinned base packages are incomplete");
  EXPECT_TRUE(hub.requests().empty());

  // An index holding an unsafe path is refused before anything is written.
  entries.push_back({{"type", "file"}, {"path", "ANE/RivaruAlbert.mlpackage/../../../escape"}, {"size", 1}});
  // The rest of this index is complete and the added path begins with a real package's name, so
  // the path check is what has to refuse it.
  writeFile(index, entries.dump());
  EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
            "RivaruAne download failed: Unsafe asset path: ANE/RivaruAlbert.mlpackage/../../../escape");
}

TEST_F(V3AssetsTest, ListingPagesAreFollowedOnlyWithinTheRepository) {
  const std::string first = "/api/models/" + repo + "/tree/" + baseRevision + "/ANE";
  // This must equal the URL that ensure requests first, query included, for a link back to it to
  // count as a repeated page.
  const std::string firstURL = hub.baseURL() + first + "?recursive=true&limit=1000";
  struct Case {
    std::string fault;
    std::string message;
  };
  // The cases are a listing that is missing, a next link to another host, and a next link to the
  // very page that carries it.
  const std::vector<Case> cases = {
      {json{{"status", 404}, {"body", "{}"}}.dump(), "Unable to list pinned base packages"},
      {json{{"body", "[]"}, {"headers", {{"Link", "<http://127.0.0.2:1" + first + "?cursor=7>; rel=\"next\""}}}}.dump(),
       "Invalid pagination URL"},
      {json{{"body", "[]"}, {"headers", {{"Link", "<" + firstURL + ">; rel=\"next\""}}}}.dump(),
       "Repeated asset listing page"},
  };
  for (const Case& c : cases) {
    setFault(first, c.fault);
    // Removing the root removes the cached index; with one in place the listing would not be
    // requested.
    fs::remove_all(root());
    EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }), "RivaruAne download failed: " + c.message)
        << c.fault;
  }

  // Three pages whose third links back to the first.
  hub.setFaults(json{{first, json::array({json{{"page_size", 7}, {"times", 2}},
                                          json{{"body", "[]"}, {"headers", {{"Link", "<" + firstURL + ">; rel=\"next\""}}}}})}}
                    .dump());
  // The first two requests get real pages of seven entries and the third an empty page linking to
  // the start. The loop is found among all the pages seen, not just the latest one.
  fs::remove_all(root());
  hub.clearLog();
  EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
            "RivaruAne download failed: Repeated asset listing page");
  // The repeated page is recognised from its URL before a fourth request is made.
  EXPECT_EQ(requestsContaining(first), 3u);
}

TEST_F(V3AssetsTest, MandarinAndJapaneseHaveTheirOwnFoldersAndBases) {
  EXPECT_EQ(v3::ensure(RivaruAneVariant::mandarin, root()), folder(mandarin));
  // Noise is compiled only in ANE-zh, so this file shows that the Mandarin base directory was
  // used.
  EXPECT_EQ(readFile(folder(mandarin) / "base/RivaruNoise_v2.mlmodelc/model.mil"),
            basePackages("ANE-zh").at("ANE-zh/RivaruNoise_v2.mlmodelc/model.mil"));
  EXPECT_EQ(readFile(folder(mandarin) / "voices/zf_001.bin"), voicePackBytes(4.0f));
  EXPECT_FALSE(fs::exists(folder(mandarin) / "vocab.json"));  // the English vocabulary only for english

  hub.clearLog();
  v3::ensure(RivaruAneVariant::english, root());
  const size_t englishRequests = hub.requests().size();
  hub.clearLog();
  v3::ensure(RivaruAneVariant::japanese, root());
  // Japanese shares English's base packages but keeps its own copy: everything is fetched again.
  EXPECT_EQ(readFile(folder(japanese) / "base/RivaruAlbert.mlpackage/Manifest.json"),
            readFile(folder(english) / "base/RivaruAlbert.mlpackage/Manifest.json"));
  // Manifest, listing, base packages, v3 files and default voice cost the same for both languages,
  // so only vocab.json makes the difference of one.
  EXPECT_EQ(hub.requests().size(), englishRequests - 1);  // no English vocabulary
  EXPECT_EQ(readFile(folder(japanese) / "voices/jf_alpha.bin"), voicePackBytes(3.0f));
}

TEST_F(V3AssetsTest, CompiledPackagesAreNotReadAgain) {
  v3::ensure(RivaruAneVariant::english, root());
  const fs::path en = folder(english);
  // One compiled sibling is made for a v3 package and one for a base package, since both kinds of
  // file must follow the same rule.
  writeFile(en / "fast/RivaruAlbert_64.mlmodelc/coremldata.bin", "{}");
  writeFile(en / "base/RivaruAlbert.mlmodelc/coremldata.bin", "{}");
  // With the packages gone, an empty request log shows that their absence is not even noticed once
  // the compiled folder exists.
  fs::remove_all(en / "fast/RivaruAlbert_64.mlpackage");
  fs::remove_all(en / "base/RivaruAlbert.mlpackage");
  hub.clearLog();
  v3::ensure(RivaruAneVariant::english, root());
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(V3AssetsTest, TheEnglishVocabularyIsPinned) {
  v3::ensure(RivaruAneVariant::english, root());
  const fs::path vocab = folder(english) / "vocab.json";
  // The changed text has the same length as the pinned one, so the stored size cannot reveal it.
  writeFile(vocab, R"({"a": 9, "b": 2})");
  hub.clearLog();
  v3::ensure(RivaruAneVariant::english, root());
  EXPECT_EQ(readFile(vocab), englishVocab);
  EXPECT_EQ(requestsContaining("/resolve/" + baseRevision + "/ANE/vocab.json"), 1u);

  fs::remove(vocab);
  // The served text also has the right size but another value. The vocabulary has a message of its
  // own for this, apart from the general checksum mismatch.
  hub.addFile(repo, "ANE/vocab.json", R"({"a": 1, "b": 3})");
  EXPECT_EQ(failure([&] { v3::ensure(RivaruAneVariant::english, root()); }),
            "RivaruAne download failed: Invalid English vocab checksum");
  EXPECT_FALSE(fs::exists(vocab));
}

TEST_F(V3AssetsTest, SpanishAndFrenchAreRefusedBeforeAnythingIsMade) {
  for (RivaruAneVariant variant : {RivaruAneVariant::spanish, RivaruAneVariant::french}) {
    EXPECT_EQ(failure([&] { v3::ensure(variant, root()); }, RivaruAneErrorKind::inputProcessingFailed),
              "RivaruAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
  }
  // The fixture does not create this folder, so its absence shows that the variant is checked
  // before any directory is made.
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(v3::prefix(RivaruAneVariant::english), "ANE-v3");
  EXPECT_EQ(v3::prefix(RivaruAneVariant::mandarin), "ANE-v3/zh");
  EXPECT_EQ(v3::prefix(RivaruAneVariant::japanese), "ANE-v3/ja");
}

TEST_F(V3AssetsTest, WithoutADirectoryTheSpeechCacheIsUsed) {
  // With no directory given, the path starts at the cache variable and continues with
  // vocastrand/Models; below that it has the same shape as folder().
  testsupport::ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").c_str());
  EXPECT_EQ(v3::cacheDirectory(RivaruAneVariant::japanese, std::nullopt),
            dir.path() / "cache/vocastrand/Models/rivaru-82m-coreml/ANE-v3" / v3Revision / "ja");
}

TEST(V3Pins, PinsAreCheckedAndComeFromCodeThenTheEnvironmentThenTheDefaults) {
  testsupport::TempDir dir;
  // A null value unsets the variable, so a setting of the surrounding shell cannot leak in. The
  // later overrides nest and are undone in reverse order.
  testsupport::ScopedEnv unset("VOCASTRAND_RIVARU_V3_PINS", nullptr);
  EXPECT_EQ(v3::pins(), v3::defaultPins());
  EXPECT_NO_THROW(v3::defaultPins().validate());

  const std::string hex64(64, 'a');
  json pins = {{"v3_revision", v3Revision},
               {"base_revision", baseRevision},
               {"manifest_sha256", {{"en", hex64}, {"ja", std::string(64, 'b')}, {"zh", std::string(64, 'c')}}},
               {"english_vocab", {{"bytes", 42}, {"sha256", std::string(64, 'd')}}}};
  writeFile(dir.path() / "pins.json", pins.dump());
  testsupport::ScopedEnv file("VOCASTRAND_RIVARU_V3_PINS", (dir.path() / "pins.json").c_str());
  EXPECT_EQ(v3::pins().v3Revision, v3Revision);
  // Each digest in the file is a different letter, so a mix-up of languages would show.
  EXPECT_EQ(v3::pins().manifestSHA256(RivaruAneVariant::mandarin), std::string(64, 'c'));
  EXPECT_EQ(v3::pins().englishVocabBytes, 42);

  v3::Pins inCode = v3::defaultPins();
  inCode.v3Revision = std::string(40, 'e');
  v3::setPins(inCode);
  // The valid pins file is still named by the environment here, so this shows that pins set from
  // code take precedence.
  EXPECT_EQ(v3::pins(), inCode);
  v3::setPins(std::nullopt);

  // A revision is a path component of the cache: anything but 40 lower-case hex digits is refused.
  for (const std::string& bad : {std::string("../../../etc"), std::string(40, 'A'), std::string(39, 'a')}) {
    pins["v3_revision"] = bad;
    writeFile(dir.path() / "pins.json", pins.dump());
    // pins() reads the file at each call, which is why rewriting it is enough for the next round.
    // A bad value from the file gives a RivaruAneError, one passed to setPins an invalid_argument.
    EXPECT_THROW(v3::pins(), RivaruAneError) << bad;
    inCode.v3Revision = bad;
    EXPECT_THROW(v3::setPins(inCode), std::invalid_argument) << bad;
  }
  testsupport::ScopedEnv missing("VOCASTRAND_RIVARU_V3_PINS", (dir.path() / "missing.json").c_str());
  // A named file that cannot be read is an error and does not fall back to the defaults. It also
  // shows that the refused setPins calls stored nothing.
  EXPECT_EQ(failure([] { v3::pins(); }),
            "RivaruAne download failed: Cannot read the pinned values file " + (dir.path() / "missing.json").string());
}

// --- voices --------------------------------------------------------------------------------------

TEST(V3Voices, VoiceNamesMustBelongToTheLanguage) {
  const std::string invalid = "RivaruAne voice pack is invalid: ";
  // The names break the rule by upper case, a hyphen, a dot, an unknown prefix, another language's
  // prefix and a non-ASCII letter.
  for (const char* name : {"AF_heart", "af_heart-2", "af_heart.bin", "xx_voice", "zf_001", "af_h\xc3\xa9"}) {
    EXPECT_EQ(failure([&] { v3::validateVoice(name, RivaruAneVariant::english); }, RivaruAneErrorKind::invalidVoicePack),
              invalid + "Voice '" + name + "' does not belong to english");
  }
  EXPECT_NO_THROW(v3::validateVoice("zf_001", RivaruAneVariant::mandarin));
  // English takes names beginning with bm_ as well as those with af_.
  EXPECT_NO_THROW(v3::validateVoice("bm_george", RivaruAneVariant::english));
  EXPECT_NO_THROW(v3::validateVoice("jm_kumo", RivaruAneVariant::japanese));
  EXPECT_EQ(failure([] { v3::validateVoice("jf_alpha", RivaruAneVariant::mandarin); },
                    RivaruAneErrorKind::invalidVoicePack),
            invalid + "Voice 'jf_alpha' does not belong to mandarin");
  // The language is refused as such, so the message does not speak of the voice's name.
  EXPECT_EQ(failure([] { v3::validateVoice("ef_dora", RivaruAneVariant::spanish); },
                    RivaruAneErrorKind::invalidVoicePack),
            invalid + "Unsupported ANE-v3 language");
}

TEST_F(V3AssetsTest, VoicesAreFoundLocallyOrFetchedAndStored) {
  // ensureVoice takes the language folder itself, not the models root that ensure takes; this
  // local name hides the fixture's root().
  const fs::path root = dir.path() / "v3";
  // A valid af_heart.bin at the top (where the manifest puts it) is used without a request.
  writeFile(root / "af_heart.bin", voicePackBytes(7.0f));
  // The local pack has scale 7 and the hub's has scale 1, so the two cannot be confused; the
  // returned path shows that the top copy was taken.
  EXPECT_EQ(v3::ensureVoice("af_heart", RivaruAneVariant::english, root), root / "af_heart.bin");
  EXPECT_TRUE(hub.requests().empty());
  fs::remove(root / "af_heart.bin");
  // With the top copy gone the voice is downloaded, and downloads are stored under voices.
  EXPECT_EQ(v3::ensureVoice("af_heart", RivaruAneVariant::english, root), root / "voices/af_heart.bin");
  EXPECT_EQ(readFile(root / "voices/af_heart.bin"), voicePackBytes(1.0f));
  EXPECT_EQ(requestsContaining("/resolve/" + baseRevision + "/ANE/af_heart.bin"), 1u);

  // Other English voices come as JSON and are converted; the result loads as a voice pack.
  EXPECT_EQ(v3::ensureVoice("af_bella", RivaruAneVariant::english, root), root / "voices/af_bella.bin");
  EXPECT_EQ(requestsContaining("/resolve/" + baseRevision + "/voices/af_bella.json"), 1u);
  const auto pack = vocastrand::rivaru::RivaruAneVoicePack::load(root / "voices/af_bella.bin");
  const auto expected = vocastrand::rivaru::RivaruAneVoicePack::loadJSON(voiceJSON(2.0f).dump());
  EXPECT_EQ(pack.storage(), expected.storage());
  // Slice 3 is the row that starts at value 2 * 256 = 512, and its styleS half starts 128 later,
  // at value 640: 2 * 640 / 1000 = 1.28.
  EXPECT_EQ(pack.slice(3).styleS.front(), 2.0f * static_cast<float>(2 * 256 + 128) / 1000.0f);
  hub.clearLog();
  v3::ensureVoice("af_bella", RivaruAneVariant::english, root);
  // The converted binary is what gets stored and checked, so the JSON is not needed a second time.
  EXPECT_TRUE(hub.requests().empty());

  EXPECT_EQ(v3::ensureVoice("jf_alpha", RivaruAneVariant::japanese, root), root / "voices/jf_alpha.bin");
  EXPECT_EQ(requestsContaining("/resolve/" + baseRevision + "/ANE-ja/voices/jf_alpha.bin"), 1u);
  EXPECT_EQ(v3::ensureVoice("zm_010", RivaruAneVariant::mandarin, root), root / "voices/zm_010.bin");
  EXPECT_EQ(readFile(root / "voices/zm_010.bin"), voicePackBytes(5.0f));
}

TEST_F(V3AssetsTest, InvalidVoiceCopiesAreReplacedAndInvalidDownloadsRefused) {
  const fs::path root = dir.path() / "v3";
  std::string withNaN = voicePackBytes(1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Byte 4000 is the start of float 1000, so exactly one value in the middle becomes NaN while the
  // size stays right.
  std::memcpy(withNaN.data() + 4000, &nan, 4);
  // The first copy is one float short and the second has the right size with a NaN, so a stored
  // voice is judged by length and by content.
  for (const std::string& bad : {voicePackBytes(1.0f).substr(0, voiceBytes - 4), withNaN}) {
    writeFile(root / "voices/zf_001.bin", bad);
    hub.clearLog();
    EXPECT_EQ(v3::ensureVoice("zf_001", RivaruAneVariant::mandarin, root), root / "voices/zf_001.bin");
    EXPECT_EQ(readFile(root / "voices/zf_001.bin"), voicePackBytes(4.0f));
    EXPECT_EQ(hub.requests().size(), 1u);
  }

  std::string withInfinity = voicePackBytes(1.0f);
  const float infinity = std::numeric_limits<float>::infinity();
  // Byte 8 is the start of the third float. The pack keeps its full length, and the same message
  // is used for a non-finite value as for a wrong size.
  std::memcpy(withInfinity.data() + 8, &infinity, 4);
  hub.addFile(repo, "ANE-ja/voices/jm_kumo.bin", withInfinity);
  EXPECT_EQ(failure([&] { v3::ensureVoice("jm_kumo", RivaruAneVariant::japanese, root); },
                    RivaruAneErrorKind::invalidVoicePack),
            "RivaruAne voice pack is invalid: Invalid downloaded voice size");
  // The download is checked before it is stored, so a refused voice leaves no file for a later
  // call to find.
  EXPECT_FALSE(fs::exists(root / "voices/jm_kumo.bin"));

  EXPECT_EQ(failure([&] { v3::ensureVoice("ef_dora", RivaruAneVariant::spanish, root); },
                    RivaruAneErrorKind::invalidVoicePack),
            "RivaruAne voice pack is invalid: Unsupported ANE-v3 language");
  // A voice the hub lacks fails with the download's error.
  EXPECT_THROW(v3::ensureVoice("am_nobody", RivaruAneVariant::english, root), vocastrand::models::DownloadError);
}

TEST(V3Voices, EnglishJSONVoicesAreDecodedRowByRow) {
  const std::string base = voiceJSON(1.0f).dump();
  EXPECT_EQ(v3::decodeEnglishVoice(base), voicePackBytes(1.0f));
  // Each call parses a fresh copy of the base text, so the edits of one case do not carry over
  // into the next.
  auto edited = [&](const std::function<void(json&)>& edit) {
    json voice = json::parse(base);
    edit(voice);
    return voice.dump();
  };
  struct Case {
    std::string json;
    int row;
  };
  // Rows are checked in ascending order and the first bad one is named, so an empty object fails
  // at row 1.
  const std::vector<Case> cases = {
      {edited([](json& v) { v.erase("510"); }), 510},
      {edited([](json& v) { v["1"].erase(0); }), 1},
      {"{}", 1},
      {edited([](json& v) { v["17"][3] = 1e39; }), 17},  // does not fit a 32-bit float
      {edited([](json& v) {
         // Row 30 gets 257 values and row 17 is left with 255; the lower number is reported
         // although row 30 is edited first.
         v["30"].push_back(1.0);
         v["17"].erase(0);
       }),
       17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { v3::decodeEnglishVoice(c.json); }, RivaruAneErrorKind::invalidVoicePack),
              "RivaruAne voice pack is invalid: Invalid English voice row " + std::to_string(c.row));
  }
  // Keys outside 1 to 510 are ignored, even though these two rows have the wrong length.
  EXPECT_EQ(v3::decodeEnglishVoice(edited([](json& v) {
              v["0"] = json::array({1.0});
              v["511"] = json::array();
            })),
            voicePackBytes(1.0f));
  // A value that is not an array fails as a JSON type error even under an extra key, so the entire
  // object is converted before the rows are looked up.
  EXPECT_THROW(v3::decodeEnglishVoice(edited([](json& v) { v["name"] = "af_bella"; })), nlohmann::json::exception);
  EXPECT_THROW(v3::decodeEnglishVoice("[1, 2]"), nlohmann::json::exception);
  EXPECT_THROW(v3::decodeEnglishVoice("{"), nlohmann::json::exception);
}

}  // namespace
