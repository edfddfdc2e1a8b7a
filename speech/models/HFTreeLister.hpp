#pragma once
// Turns a model repository on the hub into a flat list of the files a download needs. Reads the
// tree-listing endpoint one directory at a time (no recursive listing), follows each listing's
// "Link" next pages, descends into the directories that `include` admits and keeps the files it
// admits. Depth first: an admitted directory's files stand where its entry stood.
//
// Every listed path must be a plain relative path (not absolute, no empty, "." or ".." segment);
// a listing that names anything else is refused with DownloadError::invalidArtifact, so no caller
// ever joins a hostile path onto a local folder. Directory depth and pages per directory are
// bounded (ListingLimits) so a directory that lists itself or pages that never end fail clearly.
//
// One call runs on the caller's thread; pages and directories are fetched one after another.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "platform/net/Session.hpp"

namespace vocastrand::models {

struct RemoteFile {
  // The identity of a file's content as the hub publishes it.
  struct ContentID {
    enum class Kind { lfsSHA256, gitBlobSHA1 };
    Kind kind;
    std::string value;  // hex, exactly as the hub sent it
    static ContentID lfsSHA256(std::string hex) { return {Kind::lfsSHA256, std::move(hex)}; }
    static ContentID gitBlobSHA1(std::string hex) { return {Kind::gitBlobSHA1, std::move(hex)}; }
    bool operator==(const ContentID&) const = default;
  };

  std::string path;   // from the repository root, "/"-separated
  int64_t size = -1;  // -1 when the hub gave none
  std::optional<ContentID> contentID;
  bool operator==(const RemoteFile&) const = default;
};

namespace HFTreeLister {

// Receives (path, isDirectory); for a directory true means "list it", for a file "keep it".
using IncludeRule = std::function<bool(const std::string& path, bool isDirectory)>;
// Fetches one page: body and HTTP response, whatever the status.
using PageFetcher = std::function<platform::net::DataResult(const std::string& url)>;

struct ListingLimits {
  int maximumDepth = 64;        // directories below the starting one
  int maximumPages = 10'000;    // pages of one directory's listing
};

// The default fetcher on `session`: offline check, authorised GET with an idle time-out of 1800 s.
PageFetcher fetch(platform::net::Session& session, std::stop_token stop = {});

// Lists `startingAt` ("" for the root) of `repoRemotePath` at `revision`.
std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const IncludeRule& include, const PageFetcher& fetch,
                                 const ListingLimits& limits = {});

// Throws DownloadError (invalid artifact, naming the path) when one path of `paths` is both a
// file and a folder holding another: laid out on disk, one would replace the other.
void refuseFileAndFolderOfOneName(const std::vector<std::string>& paths);

// True when `path` is a plain relative path: not empty, not absolute, no empty, "." or ".."
// segment, no backslash or NUL.
bool isSafeRelativePath(std::string_view path);

}  // namespace HFTreeLister

}  // namespace vocastrand::models
