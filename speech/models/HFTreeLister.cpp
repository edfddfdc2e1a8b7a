/*
 * Lists the files of a hub repository folder by folder and page by page. listTree starts
 * listDirectory at depth 0; it gets pages through the given PageFetcher, calls itself for folders
 * the include rule accepts, and appends files to one shared vector. When all pages are in, the
 * collected paths are checked for names used as both file and folder. Errors leave as exceptions
 * and discard what was gathered, while a repeated page link merely ends that folder with a
 * warning.
 */
#include "speech/models/HFTreeLister.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "speech/models/DownloadTypes.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/URLText.hpp"

namespace vocastrand::models::HFTreeLister {
namespace {

const AppLogger& listerLogger() {
  static const AppLogger instance("HFTreeLister");
  return instance;
}

std::string where(const std::string& startingAt) { return startingAt.empty() ? "repo root" : startingAt; }

void listDirectory(const std::string& repoRemotePath, const std::string& revision, const std::string& startingAt,
                   const IncludeRule& include, const PageFetcher& fetch, const ListingLimits& limits, int depth,
                   std::vector<RemoteFile>& result) {
  // Depth counts from the starting folder, not the repository root: with maximumDepth 2, depths 0,
  // 1 and 2 are listed and a folder at 3 throws before any request for it.
  if (depth > limits.maximumDepth) {
    throw DownloadError::invalidArtifact(startingAt, "listing is nested deeper than " +
                                                         std::to_string(limits.maximumDepth) + " folders");
  }
  std::string apiPath = "tree/" + revision;
  if (!startingAt.empty()) apiPath += "/" + startingAt;
  std::optional<std::string> next = ModelRegistry::apiModels(repoRemotePath, apiPath);
  std::set<std::string> visited;
  while (next) {
    // A server that keeps handing out the same link would otherwise loop until the page limit. The
    // failed insert adds nothing, so visited.size() is the number of pages fetched, and their
    // files stay in `result`.
    if (!visited.insert(*next).second) {
      listerLogger().warning("Pagination cursor for " + where(startingAt) + " repeats " + *next + "; stopping after " +
                             std::to_string(visited.size()) + " page(s).");
      return;
    }
    // The set already holds the page about to be fetched: with maximumPages 3, the fourth link
    // throws without being requested.
    if (static_cast<int>(visited.size()) > limits.maximumPages) {
      throw DownloadError::invalidArtifact(where(startingAt), "listing has more than " +
                                                                  std::to_string(limits.maximumPages) + " pages");
    }
    const auto page = fetch(*next);
    const long status = page.response.statusCode;
    if (status == 429 || status == 503) {
      throw DownloadError::rateLimited(
          static_cast<int>(status), "Rate limited while " +
                                        (startingAt.empty() ? std::string("listing files") : "listing files in " + startingAt) +
                                        " (HTTP " + std::to_string(status) + ")");
    }
    // Runs before the parser so that an HTML error page is reported as such and not as a syntax
    // error.
    HFClient::validateJSONResponse(page.body, startingAt);
    const auto json = nlohmann::json::parse(page.body);  // a parse error propagates unchanged
    if (!json.is_array()) throw DownloadError::invalidResponse();
    // The whole page is checked before the loop below acts on it, so a malformed entry is found
    // before any subfolder is requested.
    for (const auto& entry : json) {
      if (!entry.is_object()) throw DownloadError::invalidResponse();
    }
    for (const auto& entry : json) {
      const auto path = entry.find("path");
      const auto type = entry.find("type");
      if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) continue;
      const std::string entryPath = path->get<std::string>();
      const std::string entryType = type->get<std::string>();
      if (entryType != "directory" && entryType != "file") continue;
      // Comes before the include rule, so that rule sees only plain paths, and one bad path fails
      // the listing even if it would have been left out.
      if (!isSafeRelativePath(entryPath)) {
        throw DownloadError::invalidArtifact(entryPath, "listed path is not a plain path inside the repository");
      }
      if (entryType == "directory") {
        // A refused folder costs no request, and nothing beneath it is offered to the rule. An
        // accepted one is listed at once, so its files precede the entries that follow it.
        if (include(entryPath, true)) {
          listDirectory(repoRemotePath, revision, entryPath, include, fetch, limits, depth + 1, result);
        }
        continue;
      }
      if (!include(entryPath, false)) continue;
      std::optional<RemoteFile::ContentID> identity;
      // When "lfs" is present the outer "oid" is not used, even if "lfs" has no usable one: for
      // such a file Git stores a small pointer, so the blob hash would not match the content.
      if (const auto lfs = entry.find("lfs"); lfs != entry.end()) {
        if (lfs->is_object()) {
          if (const auto oid = lfs->find("oid"); oid != lfs->end() && oid->is_string()) {
            identity = RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
          }
        }
      } else if (const auto oid = entry.find("oid"); oid != entry.end() && oid->is_string()) {
        identity = RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
      }
      // -1 stands for an unknown size and remains when "size" is absent or not an integer, such as
      // "12" in quotes.
      int64_t size = -1;
      if (const auto sizeValue = entry.find("size"); sizeValue != entry.end() && sizeValue->is_number_integer()) {
        size = sizeValue->get<int64_t>();
      }
      result.push_back(RemoteFile{entryPath, size, std::move(identity)});
    }
    next = HFClient::nextPageURL(page.response);
  }
}

}  // namespace

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // A zero byte would end the path early in C file calls, and a backslash separates folders on
  // some systems.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // `<=` lets the empty segment after a final slash be seen: for "a/b/" the last round starts at
  // 4, the length, and returns false. Only whole segments count, so "a..b" passes.
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// The session is held by reference and must outlive the returned function; the stop token is
// copied. The offline switch is read for each page, so turning it on stops a listing at its next
// request.
PageFetcher fetch(platform::net::Session& session, std::stop_token stop) {
  return [&session, stop](const std::string& url) {
    if (HFClient::offlineMode()) {
      const auto parsed = URLText::parse(url);
      throw DownloadError::networkDisabled("listTree(" + (parsed ? parsed->path : url) + ")");
    }
    return session.data(HFClient::authorizedRequest(url, 1800.0), stop);
  };
}

void refuseFileAndFolderOfOneName(const std::vector<std::string>& paths) {
  // The views point into `paths`, which must stay unchanged while the set is in use.
  const std::set<std::string_view> files(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    // Walks the parent folders from the innermost: "a/b/c" looks up "a/b", then "a", and throws if
    // either is also a listed file, since a disk cannot hold both. `slash > 0` keeps `slash - 1`
    // from wrapping.
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
      const std::string_view folder(path.data(), slash);
      if (files.contains(folder)) {
        throw DownloadError::invalidArtifact(std::string(folder), "listing holds a file and a folder of this name");
      }
    }
  }
}

std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const IncludeRule& include, const PageFetcher& fetch,
                                 const ListingLimits& limits) {
  std::vector<RemoteFile> result;
  listDirectory(repoRemotePath, revision, startingAt, include, fetch, limits, 0, result);
  std::vector<std::string> paths;
  paths.reserve(result.size());
  for (const auto& file : result) paths.push_back(file.path);
  // Has to wait for the full listing, because the file and the folder of one name may arrive on
  // different pages.
  refuseFileAndFolderOfOneName(paths);
  return result;
}

}  // namespace vocastrand::models::HFTreeLister
