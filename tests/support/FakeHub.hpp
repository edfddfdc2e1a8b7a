#pragma once
// Starts scripts/fakehub (a model hub for tests) on a free loopback port, lets a test lay out
// repositories and faults, reads the hub's request log and stops the hub when it goes away.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace testsupport {

// One request as the hub logged it, before answering.
struct HubRequest {
  std::string method;
  std::string path;   // URL path, percent-decoded, without the query
  std::string query;  // raw query text ("" when none)
  std::map<std::string, std::string> headers;  // names in lower case
  int inflight = 0;   // file requests in progress at the hub when this one arrived, itself included

  std::optional<std::string> header(std::string_view lowerCaseName) const;
};

struct FakeHubOptions {
  int pageSize = 1000;      // listing entries per page
  long lfsThreshold = 1024; // files at least this large are listed as LFS objects (SHA-256)
};

class FakeHub {
 public:
  explicit FakeHub(FakeHubOptions options = {});
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>", no trailing slash.
  std::string baseURL() const;
  // The folder the hub serves: <root>/<owner>/<name>/... is the repository owner/name.
  const std::filesystem::path& root() const noexcept { return root_; }
  // Writes a repository file and returns its location on the hub's disk.
  std::filesystem::path addFile(std::string_view repo, std::string_view path, std::string_view contents) const;
  // Publishes every file below `folder` under the same relative path (a forged model set).
  void addFolder(std::string_view repo, const std::filesystem::path& folder) const;
  // The resolve URL of a repository file (revision "main" unless given).
  std::string resolveURL(std::string_view repo, std::string_view path, std::string_view revision = "main") const;
  std::string resolvePath(std::string_view repo, std::string_view path, std::string_view revision = "main") const;

  // Replaces every fault (JSON text, see scripts/fakehub); "" clears them. Counters restart.
  void setFaults(const std::string& json);
  // Every request logged so far, in arrival order.
  std::vector<HubRequest> requests() const;
  // How many times the hub has logged `event` (e.g. "excess sent") so far.
  std::size_t eventCount(std::string_view event) const;
  // Only the requests whose path equals `path`.
  std::vector<HubRequest> requestsFor(std::string_view path) const;
  // How many requests' paths contain `text`.
  std::size_t requestsMentioning(std::string_view text) const;
  void clearLog() const;

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path log_;
  std::filesystem::path faults_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
  int faultsVersion_ = 0;
};

}  // namespace testsupport
