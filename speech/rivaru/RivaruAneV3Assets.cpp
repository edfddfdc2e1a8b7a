// The v3 model folder of one language: the pinned manifest, the selected files, the shared base
// packages found through the hub's tree listing, the English vocabulary and the default voice.

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "platform/crypto/Digest.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneV3Assets.hpp"

namespace vocastrand::rivaru::RivaruAneV3Assets {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Names a JSON file in the form Pins::fromJSON reads; pins() looks at it only when setPins has
// given no values.
constexpr const char* pinsVariable = "VOCASTRAND_RIVARU_V3_PINS";
constexpr const char* manifestFile = "manifest.json";
// Holds the filtered tree listing in the language folder, so that a later run need not ask the hub
// again.
constexpr const char* baseIndexFile = "base-index-v3.json";
constexpr const char* vocabFile = "vocab.json";
constexpr const char* nativeSourceFile = "fast/native-source.json";
// selectedFiles appends ".mlpackage/Manifest.json" to each stem and refuses a manifest that lacks
// one of the resulting paths.
constexpr std::array<const char*, 5> requiredPackageStems = {
    "fast/RivaruAlbert_32", "fast/RivaruAlbert_64", "fast/RivaruSourceGenerator", "decoder/RivaruDecoderPre_120",
    "decoder/RivaruDecoderPre_200"};

[[noreturn]] void fail(const std::string& detail) { throw RivaruAneError::downloadFailed(detail); }

bool isLowerHex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// JSON field readers that refuse a value of another type, as a typed decoder does.
[[noreturn]] void wrongType(const json& value, const char* expected) {
  // Uses the library's own exception type, so that the handlers for json::exception catch a
  // refused type together with parse errors and missing keys.
  throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(), &value);
}

std::int64_t integerField(const json& object, const char* key) {
  const json& value = object.at(key);
  if (value.is_number_integer()) {
    // A number above INT64_MAX, such as 9223372036854775808, would turn negative in the conversion
    // below, so it is refused first.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw json::out_of_range::create(406, std::string("number of \"") + key + "\" does not fit 64 bits", &value);
    }
    return value.get<std::int64_t>();
  }
  // Reached by fractions, booleans and strings. Even 1.0 is refused, because the library stores it
  // as a floating-point number, which get would otherwise convert silently.
  wrongType(value, "an integer");
}

std::string stringField(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_string()) wrongType(value, "a string");
  return value.get<std::string>();
}

// The reference points into the caller's document, which must stay alive while the result is used.
const json& objectField(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_object()) wrongType(value, "an object");
  return value;
}

const json& arrayField(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_array()) wrongType(value, "an array");
  return value;
}

// Absent and null count as absent.
const json* optionalField(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

const json& requireObject(const json& value) {
  if (!value.is_object()) wrongType(value, "an object");
  return value;
}

File decodeFile(const json& value) {
  const json& object = requireObject(value);
  return File{stringField(object, "path"), integerField(object, "bytes"), stringField(object, "sha256")};
}

TreeFile decodeTreeFile(const json& value) {
  const json& object = requireObject(value);
  TreeFile entry;
  entry.type = stringField(object, "type");
  entry.path = stringField(object, "path");
  // An optional field may be absent or null, but one that is present with another type still fails
  // the whole listing.
  if (optionalField(object, "size")) entry.size = integerField(object, "size");
  if (optionalField(object, "oid")) entry.oid = stringField(object, "oid");
  if (const json* lfs = optionalField(object, "lfs")) entry.lfs = TreeFile::LFS{stringField(requireObject(*lfs), "oid")};
  return entry;
}

std::vector<TreeFile> decodeTreeFiles(const json& value) {
  if (!value.is_array()) wrongType(value, "an array");
  std::vector<TreeFile> entries;
  entries.reserve(value.size());
  for (const json& item : value) entries.push_back(decodeTreeFile(item));
  return entries;
}

// The inverse of decodeTreeFiles. Empty optionals are left out instead of written as null, and
// reading the text back gives equal entries, which lets baseIndex use its cached file like a fresh
// listing.
json encodeTreeFiles(const std::vector<TreeFile>& entries) {
  json array = json::array();
  for (const TreeFile& entry : entries) {
    json object = {{"type", entry.type}, {"path", entry.path}};
    if (entry.size) object["size"] = *entry.size;
    if (entry.oid) object["oid"] = *entry.oid;
    // The double braces make an object with one key; a single pair of braces would make an array
    // of two strings.
    if (entry.lfs) object["lfs"] = {{"oid", entry.lfs->oid}};
    array.push_back(std::move(object));
  }
  return array;
}

// Serves both as the last part of the cache path and as the language the manifest must state.
// Spanish and French would fall to "en" here, so ensure and verifyExportedFolder call
// validateVariant first.
const char* languageCode(RivaruAneVariant variant) {
  switch (variant) {
    case RivaruAneVariant::mandarin: return "zh";
    case RivaruAneVariant::japanese: return "ja";
    default: return "en";
  }
}

// Japanese shares the base packages of English; only Mandarin has its own directory.
const char* baseDirectory(RivaruAneVariant variant) { return variant == RivaruAneVariant::mandarin ? "ANE-zh" : "ANE"; }

std::string sha256Of(std::string_view bytes) { return platform::crypto::sha256Hex(bytes); }

// The manifest in `bytes`, read from `source`; one that cannot be decoded fails naming its source.
Manifest manifestFrom(std::string_view bytes, const std::string& source) {
  try {
    return Manifest::decode(bytes);
  } catch (const json::exception& error) {
    fail("Invalid v3 manifest " + source + ": " + error.what());
  }
}

// Guards pinsInCode, which pins() reads and setPins replaces.
std::mutex pinsMutex;
std::optional<Pins> pinsInCode;

}  // namespace

// --- pins ------------------------------------------------------------------------------------------

const std::string& Pins::manifestSHA256(RivaruAneVariant variant) const {
  switch (variant) {
    case RivaruAneVariant::japanese: return japaneseManifestSHA256;
    case RivaruAneVariant::mandarin: return mandarinManifestSHA256;
    default: return englishManifestSHA256;
  }
}

// Checks only the form of the values and throws std::invalid_argument at the first bad one. pins()
// turns that into a download error naming the file, while setPins lets it through to its caller.
void Pins::validate() const {
  auto require = [](bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("pinned ") + what + " is not of its form");
  };
  require(isLowerHex(v3Revision, 40), "v3 revision (40 lower-case hexadecimal digits)");
  require(isLowerHex(baseRevision, 40), "base revision (40 lower-case hexadecimal digits)");
  require(isLowerHex(englishManifestSHA256, 64), "English manifest digest (64 lower-case hexadecimal digits)");
  require(isLowerHex(japaneseManifestSHA256, 64), "Japanese manifest digest (64 lower-case hexadecimal digits)");
  require(isLowerHex(mandarinManifestSHA256, 64), "Mandarin manifest digest (64 lower-case hexadecimal digits)");
  require(englishVocabBytes >= 0, "English vocabulary size (not negative)");
  require(isLowerHex(englishVocabSHA256, 64), "English vocabulary digest (64 lower-case hexadecimal digits)");
}

Pins Pins::fromJSON(std::string_view text) {
  const json document = json::parse(text);
  const json& root = requireObject(document);
  const json& manifests = objectField(root, "manifest_sha256");
  const json& vocab = objectField(root, "english_vocab");
  // The values go in by position, and five of them are strings of the same kind, so a swapped pair
  // would still compile. Keep the order in step with the fields of Pins.
  Pins pins{stringField(root, "v3_revision"),    stringField(root, "base_revision"), stringField(manifests, "en"),
            stringField(manifests, "ja"),        stringField(manifests, "zh"),       integerField(vocab, "bytes"),
            stringField(vocab, "sha256")};
  pins.validate();
  return pins;
}

Pins defaultPins() {
  // No exported model set for this platform is published yet; these values name none, so a real
  // set is used through its own pins (VOCASTRAND_RIVARU_V3_PINS or setPins).
  const std::string zeros40(40, '0');
  const std::string zeros64(64, '0');
  return Pins{zeros40, zeros40, zeros64, zeros64, zeros64, 0, zeros64};
}

// Values from setPins win over the file named by the environment variable, and that file wins over
// the defaults. The file is read again on each call that gets that far, and the result is a copy
// the caller can keep.
Pins pins() {
  {
    // The inner block releases the lock before the file is read, so a slow disk does not hold up
    // setPins.
    std::lock_guard lock(pinsMutex);
    if (pinsInCode) return *pinsInCode;
  }
  const char* file = std::getenv(pinsVariable);
  // A variable set to nothing counts as unset.
  if (file == nullptr || *file == '\0') return defaultPins();
  const auto text = models::readFileIfPresent(file);
  if (!text) fail(std::string("Cannot read the pinned values file ") + file);
  try {
    return Pins::fromJSON(*text);
  } catch (const std::exception& error) {
    fail(std::string("Invalid pinned values file ") + file + ": " + error.what());
  }
}

// Checks before taking the lock, so a refused set leaves the earlier one in force; passing none
// goes back to the environment or the defaults. Call it before ensure starts, since ensure,
// cacheDirectory and baseIndex each ask pins() for themselves.
void setPins(std::optional<Pins> pins) {
  if (pins) pins->validate();
  std::lock_guard lock(pinsMutex);
  pinsInCode = std::move(pins);
}

// --- folder and manifest ---------------------------------------------------------------------------

void validateVariant(RivaruAneVariant variant) {
  if (variant == RivaruAneVariant::spanish || variant == RivaruAneVariant::french) {
    throw RivaruAneError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
  }
}

// The folder in the remote repository, not the local one: English files lie directly in "ANE-v3",
// while the local cache gives each language its own subfolder.
std::string prefix(RivaruAneVariant variant) {
  switch (variant) {
    case RivaruAneVariant::mandarin: return "ANE-v3/zh";
    case RivaruAneVariant::japanese: return "ANE-v3/ja";
    default: return "ANE-v3";
  }
}

// The revision is part of the path, so files of different pinned revisions never mix. For Japanese
// the result is root/rivaru-82m-coreml/ANE-v3/<revision>/ja. ensure climbs four parents from here
// to find the root again, so a changed depth must be changed there too.
fs::path cacheDirectory(RivaruAneVariant variant, const std::optional<fs::path>& directory) {
  const fs::path root = directory ? *directory : frontend::TtsCacheDirectory::ensure() / "Models";
  return root / "rivaru-82m-coreml" / "ANE-v3" / pins().v3Revision / languageCode(variant);
}

// Checks only that the fields are there and have the right types. The schema version and the paths
// are judged in selectedFiles, and the language and base values in fill.
Manifest Manifest::decode(std::string_view bytes) {
  const json document = json::parse(bytes);
  const json& root = requireObject(document);
  Manifest manifest;
  manifest.schemaVersion = integerField(root, "schema_version");
  manifest.language = stringField(root, "language");
  const json& base = objectField(root, "base");
  manifest.base.repoId = stringField(base, "repo_id");
  manifest.base.revision = stringField(base, "revision");
  manifest.base.directory = stringField(base, "directory");
  for (const json& model : arrayField(base, "models")) {
    if (!model.is_string()) wrongType(model, "a string");
    manifest.base.models.push_back(model.get<std::string>());
  }
  for (const json& file : arrayField(root, "files")) manifest.files.push_back(decodeFile(file));
  return manifest;
}

// fill compares these names with the manifest's as sets, so order and repeats do not matter there.
// They are the names before basePackagePrefixes adds "_v2" to two of them.
const std::set<std::string>& originalBaseModels() {
  static const std::set<std::string> names = {"RivaruAlbert",   "RivaruPostAlbert", "RivaruAlignment", "RivaruProsody",
                                              "RivaruNoise_v2", "RivaruVocoder",    "RivaruTail"};
  return names;
}

std::vector<File> selectedFiles(const Manifest& manifest) {
  if (manifest.schemaVersion != 1) fail("Unsupported v3 manifest");
  // Every path is checked, including those not selected below, so one bad path refuses the whole
  // manifest.
  for (const File& file : manifest.files) validatePath(file.path);
  std::vector<File> kept;
  std::set<std::string> paths;
  bool duplicate = false;
  for (const File& file : manifest.files) {
    const std::string& path = file.path;
    // Keeps, for example, "fast/RivaruAlbert_32.mlpackage/Manifest.json" and a voice "x.bin" at
    // the top level; "fast/notes.txt" and "voices/x.bin" are passed over without an error.
    const bool package = (path.starts_with("fast/") || path.starts_with("decoder/")) &&
                         path.find(".mlpackage/") != std::string::npos;
    const bool topLevelVoice = path.find('/') == std::string::npos && path.ends_with(".bin");
    if (!(package || path == nativeSourceFile || path == vocabFile || topLevelVoice)) continue;
    // Only selected paths count as repeats. After the first repeat the insert no longer runs,
    // which does not matter because the manifest is refused anyway.
    duplicate = duplicate || !paths.insert(path).second;
    kept.push_back(file);
  }
  bool complete = !duplicate && paths.contains(nativeSourceFile);
  for (const char* stem : requiredPackageStems) {
    complete = complete && paths.contains(std::string(stem) + ".mlpackage/Manifest.json");
  }
  if (!complete) fail("Incomplete v3 manifest");
  return kept;
}

// The folder prefixes of the base packages, in the order of the manifest's model list.
std::vector<std::string> basePackagePrefixes(const Manifest& manifest) {
  std::vector<std::string> prefixes;
  for (const std::string& model : manifest.base.models) {
    // With the directory "ANE", "RivaruTail" becomes "ANE/RivaruTail_v2.mlmodelc/" and
    // "RivaruNoise_v2" becomes "ANE/RivaruNoise_v2.mlpackage/"; under "ANE-zh" the latter ends in
    // ".mlmodelc/" instead. The closing slash keeps a longer sibling name from matching the
    // prefix.
    const std::string name = model == "RivaruProsody" || model == "RivaruTail" ? model + "_v2" : model;
    const bool compiled = name == "RivaruProsody_v2" || name == "RivaruTail_v2" ||
                          (manifest.base.directory == "ANE-zh" && name == "RivaruNoise_v2");
    prefixes.push_back(manifest.base.directory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/"));
  }
  return prefixes;
}

// Takes the listing from the cached index, or page by page from the hub, and reduces it to the
// files of the base packages. Both sources pass through the same filter, path check and
// completeness check before the index is written and returned.
std::vector<TreeFile> baseIndex(const Manifest& manifest, const fs::path& root, std::stop_token stop) {
  const Pins pinned = pins();
  std::optional<std::vector<TreeFile>> listing;
  if (const auto cached = models::readFileIfPresent(root / baseIndexFile)) {
    try {
      listing = decodeTreeFiles(json::parse(*cached));
    } catch (const json::exception&) {
      listing.reset();  // an unreadable index is listed again
    }
  }
  if (!listing) {
    listing.emplace();
    const std::string repository(repositoryId);
    std::string url = models::ModelRegistry::apiModels(
        repository, "tree/" + pinned.baseRevision + "/" + manifest.base.directory + "?recursive=true&limit=1000");
    // A next page must stay on the repository's listing path (the mapped one when an override
    // sends the repository to a mirror).
    const std::string base = models::ModelRegistry::baseURL() + "/api/models/";
    const std::string ownPrefix = base + repository + "/";
    const std::string mappedPrefix = base + models::ModelRegistry::mapRepoPath(repository) + "/";
    std::set<std::string> requested;
    while (true) {
      // A server that links back to an earlier page would otherwise keep this loop running for
      // ever.
      if (!requested.insert(url).second) fail("Repeated asset listing page");
      platform::throwIfCancelled(stop.stop_requested());
      const auto page = models::ModelHub::fetchWithAuth(url, stop);
      if (page.response.statusCode != 200) fail("Unable to list pinned base packages");
      for (TreeFile& entry : decodeTreeFiles(json::parse(page.body))) listing->push_back(std::move(entry));
      const auto next = models::HFClient::nextPageURL(page.response);
      if (!next) break;
      if (!next->starts_with(ownPrefix) && !next->starts_with(mappedPrefix)) fail("Invalid pagination URL");
      url = *next;
    }
  }

  const auto prefixes = basePackagePrefixes(manifest);
  std::vector<TreeFile> kept;
  // Entries are moved out of the listing here, so it must not be read after this loop. Folders are
  // dropped, since ensureFile makes the parent folders itself.
  for (TreeFile& entry : *listing) {
    if (entry.type != "file") continue;
    const bool inPackage = std::any_of(prefixes.begin(), prefixes.end(),
                                       [&](const std::string& prefix) { return entry.path.starts_with(prefix); });
    if (inPackage) kept.push_back(std::move(entry));
  }
  for (const TreeFile& entry : kept) validatePath(entry.path);

  std::set<std::string> keptPaths;
  for (const TreeFile& entry : kept) keptPaths.insert(entry.path);
  for (const std::string& packagePrefix : prefixes) {
    const bool compiled = packagePrefix.ends_with(".mlmodelc/");
    // The two kinds of package have different layouts: a compiled one must hold, for example,
    // "ANE/RivaruTail_v2.mlmodelc/model.mil", and a source package
    // "ANE/RivaruAlbert.mlpackage/Manifest.json". Other files in a package are kept but not
    // required.
    const std::array<const char*, 3> required =
        compiled ? std::array<const char*, 3>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                 : std::array<const char*, 3>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                              "Data/com.apple.CoreML/weights/weight.bin"};
    for (const char* file : required) {
      if (!keptPaths.contains(packagePrefix + file)) fail("Pinned base packages are incomplete");
    }
  }
  // Written only after the completeness check, so a partial listing is not stored for the next
  // run.
  models::writeFileAtomically(root / baseIndexFile, encodeTreeFiles(kept).dump());
  return kept;
}

namespace {

// Fetches and verifies every file of the language into `folder`, which exists. The manifest is
// written last: its presence marks a complete folder.
void fill(RivaruAneVariant variant, const Pins& pinned, const fs::path& folder, std::stop_token stop) {

  const std::string& manifestDigest = pinned.manifestSHA256(variant);
  std::string manifestBytes = models::readFileIfPresent(folder / manifestFile).value_or("");
  // Kept only for the error text: it names the local file or the remote path, whichever the bytes
  // came from.
  std::string manifestSource = (folder / manifestFile).string();
  // A manifest already in the folder is reused only when its digest equals the pinned one.
  // Otherwise it is fetched, and the fetched bytes must pass the same test before they are
  // decoded.
  if (sha256Of(manifestBytes) != manifestDigest) {
    manifestSource = prefix(variant) + "/" + manifestFile;
    manifestBytes = fetch(manifestSource, pinned.v3Revision, stop);
    if (sha256Of(manifestBytes) != manifestDigest) fail("Invalid pinned v3 manifest checksum");
  }
  const Manifest manifest = manifestFrom(manifestBytes, manifestSource);

  std::set<std::string> models(manifest.base.models.begin(), manifest.base.models.end());
  // The base files below are fetched at the pinned base revision, so a manifest written for
  // another revision, repository or directory would lead to files that do not belong to it.
  if (manifest.language != languageCode(variant) || manifest.base.repoId != repositoryId ||
      manifest.base.revision != pinned.baseRevision || manifest.base.directory != baseDirectory(variant) ||
      models != originalBaseModels()) {
    fail("Unexpected v3 checkpoint dependencies");
  }

  const std::string remotePrefix = prefix(variant);
  for (const File& file : selectedFiles(manifest)) {
    // The fetch runs only when the local file is missing or differs, so a download that was cut
    // short goes on with the files it still lacks.
    ensureFile(
        file.path, folder, [&] { return fetch(remotePrefix + "/" + file.path, pinned.v3Revision, stop); },
        [&](std::string_view bytes) { return matches(bytes, file); }, stop);
  }

  // The extra 1 is the slash: for "ANE" the length is 4, so "ANE/RivaruTail_v2.mlmodelc/model.mil"
  // is stored as "base/RivaruTail_v2.mlmodelc/model.mil". Every entry from baseIndex starts with
  // the directory and a slash, so the cut is within range.
  const std::size_t directoryLength = manifest.base.directory.size() + 1;
  for (const TreeFile& entry : baseIndex(manifest, folder, stop)) {
    ensureFile(
        "base/" + entry.path.substr(directoryLength), folder,
        [&] { return fetch(entry.path, pinned.baseRevision, stop); },
        [&](std::string_view bytes) { return matches(bytes, entry); }, stop);
  }

  // The English vocabulary comes from the base revision and is checked against the pins, not the
  // manifest. It is put into the form of a File so that the same size and digest test serves both
  // the local and the fetched copy.
  if (variant == RivaruAneVariant::english) {
    const File vocab{vocabFile, pinned.englishVocabBytes, pinned.englishVocabSHA256};
    const std::string local = models::readFileIfPresent(folder / vocabFile).value_or("");
    if (!matches(local, vocab)) {
      const std::string fetched = fetch("ANE/vocab.json", pinned.baseRevision, stop);
      if (!matches(fetched, vocab)) fail("Invalid English vocab checksum");
      models::writeFileAtomically(folder / vocabFile, fetched);
    }
  }

  ensureVoice(std::string(defaultVoice(variant)), variant, folder, stop);
  models::writeFileAtomically(folder / manifestFile, manifestBytes);
}

// Removes `path` and then each parent that is left empty, up to (not including) `keep`: only
// empty folders go, so nothing of another download is touched.
void removeUpTo(const fs::path& path, const fs::path& keep) {
  std::error_code error;
  fs::remove_all(path, error);
  // For a staging folder under ANE-v3/<revision>, this removes the revision folder, then "ANE-v3",
  // then "rivaru-82m-coreml", stopping at the first that holds something. The has_relative_path
  // test ends the climb at the file system root should `keep` not be among the parents.
  for (fs::path parent = path.parent_path(); parent != keep && parent.has_relative_path(); parent = parent.parent_path()) {
    if (!fs::is_empty(parent, error) || error || !fs::remove(parent, error)) break;
  }
}

}  // namespace

// Returns the language folder once fill has run through, either in place or by way of a staging
// folder. Both ways test what is already on disk, so a repeated call fetches only what is missing
// or differs.
fs::path ensure(RivaruAneVariant variant, const std::optional<fs::path>& directory, std::stop_token stop) {
  validateVariant(variant);
  const Pins pinned = pins();
  const fs::path folder = cacheDirectory(variant, directory);
  std::error_code error;
  // A folder that holds something is completed in place (what is there already is kept).
  if (fs::is_directory(folder, error) && !fs::is_empty(folder, error)) {
    fill(variant, pinned, folder, stop);
    return folder;
  }
  // A first download goes to a staging folder beside the language's folder and is renamed into
  // place once complete; a failed one leaves nothing behind, neither the staging folder nor the
  // folders made for it, so that an empty language folder never looks like an installed voice.
  fs::remove(folder, error);  // an empty leftover
  // The models root: the folder is root / "rivaru-82m-coreml" / "ANE-v3" / revision / language.
  const fs::path root = folder.parent_path().parent_path().parent_path().parent_path();
  // Lies beside the target so that the rename stays within one parent folder. The process id keeps
  // two processes apart: for "ja" and process 412 the name is ".ja.staging-412".
  const fs::path staging =
      folder.parent_path() / ("." + folder.filename().string() + ".staging-" + std::to_string(::getpid()));
  try {
    // An earlier process with the same id may have left a folder of this name.
    fs::remove_all(staging);
    fs::create_directories(staging);
    fill(variant, pinned, staging, stop);
    // The rename fails when the target has meanwhile become a folder with content; the error code
    // lets the code below tell that case from a real failure.
    fs::rename(staging, folder, error);
    if (error) {
      // Another process completed the folder meanwhile: theirs is kept.
      if (!fs::exists(folder / manifestFile)) throw fs::filesystem_error("cannot move the downloaded voice into place", staging, folder, error);
      fs::remove_all(staging);
    }
  } catch (...) {
    // Runs for cancellation as well as for errors, and the exception then goes on unchanged.
    removeUpTo(staging, root);
    throw;
  }
  return folder;
}

// Looks only at the layout, one file and three folders, and reads no content; a path that cannot
// be examined counts as not exported.
bool isExportedFolder(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / manifestFile, error) && fs::is_directory(folder / "base", error) &&
         fs::is_directory(folder / "fast", error) && fs::is_directory(folder / "decoder", error);
}

// Tests a folder against its own manifest, without pins or downloads. Unlike fill it goes through
// every listed file, not just those selectedFiles would keep, and it writes nothing.
fs::path verifyExportedFolder(RivaruAneVariant variant, const fs::path& folder, std::stop_token stop) {
  validateVariant(variant);
  const Manifest manifest =
      manifestFrom(models::readWholeFile(folder / manifestFile), (folder / manifestFile).string());
  if (manifest.language != languageCode(variant)) fail("Unexpected v3 checkpoint dependencies");
  // All paths are checked before the first listed file is opened, so no entry can lead the reads
  // below out of the folder.
  for (const File& file : manifest.files) validatePath(file.path);
  for (const File& file : manifest.files) {
    platform::throwIfCancelled(stop.stop_requested());
    const std::optional<std::string> bytes = models::readFileIfPresent(folder / file.path);
    // A missing file and a changed one give the same error.
    if (!bytes || !matches(*bytes, file)) fail("Checksum mismatch: " + file.path);
  }
  return folder;
}

}  // namespace vocastrand::rivaru::RivaruAneV3Assets
