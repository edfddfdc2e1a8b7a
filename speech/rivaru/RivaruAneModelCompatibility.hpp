#pragma once
// Tells the compiled bundles of the legacy model generation that lack the flexible-shape
// metadata apart from current ones. A bundle is current when its model program "model.mil" can be
// read and holds the text "[FlexibleShapeInformation =" anywhere; a bundle whose program is
// missing or unreadable is out of date. Pure file reads; safe from any thread.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vocastrand::rivaru::RivaruAneModelCompatibility {

// True when folder / "model.mil" holds the flexible-shape marker.
bool hasFlexibleShapeMetadata(const std::filesystem::path& bundle);

// The names of `modelNames` for which something exists in `folder` that lacks the marker, in
// ascending order. Absent bundles are never listed.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const std::set<std::string>& modelNames);

}  // namespace vocastrand::rivaru::RivaruAneModelCompatibility
