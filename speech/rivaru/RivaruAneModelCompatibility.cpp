/*
 * Decides by a text search of a bundle's model program whether that bundle must be fetched again;
 * a failure to read the program counts as a missing marker, so doubt leads to replacement rather
 * than to an old bundle being kept.
 */
#include "speech/rivaru/RivaruAneModelCompatibility.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioSampleSource.hpp"

namespace vocastrand::rivaru::RivaruAneModelCompatibility {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";

}  // namespace

bool hasFlexibleShapeMetadata(const fs::path& bundle) {
  std::error_code error;
  const fs::path program = bundle / "model.mil";
  if (!fs::is_regular_file(program, error)) return false;
  std::shared_ptr<const MappedBytes> bytes;
  try {
    bytes = MappedBytes::mapFile(program);
  } catch (const platform::DomainError&) {
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The searcher keeps iterators into the attribute text, and text points into the mapped file, so
  // bytes must stay alive until the search returns.
  const std::boyer_moore_horspool_searcher searcher(flexibleShapeAttribute.begin(), flexibleShapeAttribute.end());
  return std::search(text.begin(), text.end(), searcher) != text.end();
}

std::vector<std::string> existingBundlesRequiringMigration(const fs::path& folder,
                                                           const std::set<std::string>& modelNames) {
  std::vector<std::string> names;
  for (const std::string& name : modelNames) {  // a std::set walks in ascending order
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as existing; its program
    // cannot be read, and it is listed for replacement.
    if (!fs::exists(fs::symlink_status(folder / name, error))) continue;
    if (!hasFlexibleShapeMetadata(folder / name)) names.push_back(name);
  }
  return names;
}

}  // namespace vocastrand::rivaru::RivaruAneModelCompatibility
