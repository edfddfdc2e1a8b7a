/*
 * Runs the fake hub script as a child process and exchanges everything but HTTP traffic with it
 * through files in one temporary folder. Repository files go below the root it is started with,
 * faults go into a JSON file, and requests come back as a log with one JSON object a line. The
 * constructor waits for the script's ready line, which supplies the port that the URLs need. Each
 * log query parses the whole log again, so a result is a snapshot and does not grow as later
 * requests arrive.
 */
#include "tests/support/FakeHub.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "tests/support/ProjectPaths.hpp"

namespace testsupport {

// The lookup is exact, so a name with capitals finds nothing: "range" matches a logged header,
// "Range" does not.
std::optional<std::string> HubRequest::header(std::string_view lowerCaseName) const {
  const auto found = headers.find(std::string(lowerCaseName));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

FakeHub::FakeHub(FakeHubOptions options)
    : dir_("corvane-fakehub"), root_(dir_ / "repos"), log_(dir_ / "requests.log"), faults_(dir_ / "faults.json") {
  std::filesystem::create_directories(root_);
  const auto script = sourceDir() / "scripts" / "fakehub";
  const std::string python = systemPython();
  process_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      python, script.string(), "--root", root_.string(), "--log", log_.string(), "--faults", faults_.string(),
      "--page-size", std::to_string(options.pageSize), "--lfs-threshold", std::to_string(options.lfsThreshold)});
  // Nothing may use the port before this line arrives. No line within 30 seconds, or a first line
  // that does not begin with "READY ", counts as a failed start.
  const auto line = process_->readLine(std::chrono::seconds(30));
  if (!line || line->rfind("READY ", 0) != 0) {
    throw std::runtime_error("the fake hub did not start" + (line ? ": " + *line : std::string()));
  }
  // The prefix "READY " is six characters long, so "READY 8123" leaves "8123" to convert.
  port_ = std::stoi(line->substr(6));
}

FakeHub::~FakeHub() {
  // Stopping here, in the destructor's body, ends the process before any member is destroyed, so
  // the temporary folder still exists while the hub shuts down.
  if (process_) process_->stop();
}

std::string FakeHub::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::filesystem::path FakeHub::addFile(std::string_view repo, std::string_view path, std::string_view contents) const {
  // `path` must be relative, because joining an absolute path discards everything to its left.
  const auto file = root_ / std::filesystem::path(repo) / std::filesystem::path(path);
  std::filesystem::create_directories(file.parent_path());
  // Truncation makes a second call for the same path replace the earlier contents.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write hub file " + file.string());
  return file;
}

void FakeHub::addFolder(std::string_view repo, const std::filesystem::path& folder) const {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The generic form uses forward slashes, which the repository path needs: <folder>/a/b.json is
    // published as "a/b.json".
    if (entry.is_regular_file()) addFile(repo, std::filesystem::relative(entry.path(), folder).generic_string(), readFile(entry.path()));
  }
}

std::string FakeHub::resolvePath(std::string_view repo, std::string_view path, std::string_view revision) const {
  std::string text = "/";
  text += repo;
  text += "/resolve/";
  text += revision;
  text += "/";
  text += path;
  return text;
}

std::string FakeHub::resolveURL(std::string_view repo, std::string_view path, std::string_view revision) const {
  return baseURL() + resolvePath(repo, path, revision);
}

void FakeHub::setFaults(const std::string& json) {
  // Written beside and renamed, so the hub never reads half a file; the version keeps the stamp
  // (inode) changing even when two writes land within one time-stamp tick.
  const auto temporary = dir_ / ("faults-" + std::to_string(++faultsVersion_) + ".json");
  {
    // The enclosing braces close the stream, and so flush the text, before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json;
  }
  std::filesystem::rename(temporary, faults_);
}

namespace {

// The records of the hub's log, one JSON object a line, in the order written.
std::vector<nlohmann::json> logRecords(const std::filesystem::path& log) {
  std::vector<nlohmann::json> records;
  // A log that does not exist yet gives an empty list, since the first read fails; a malformed
  // line makes the parser throw.
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

}  // namespace

std::vector<HubRequest> FakeHub::requests() const {
  std::vector<HubRequest> result;
  for (const auto& record : logRecords(log_)) {
    if (record.contains("event")) continue;  // what the hub did, not a request
    HubRequest request;
    request.method = record.value("method", "");
    request.path = record.value("path", "");
    request.query = record.value("query", "");
    request.inflight = record.value("inflight", 0);
    // Every request record must hold a "headers" object with string values: indexing a const
    // record does not create a missing key.
    for (const auto& [name, value] : record["headers"].items()) request.headers[name] = value.get<std::string>();
    result.push_back(std::move(request));
  }
  return result;
}

std::vector<HubRequest> FakeHub::requestsFor(std::string_view path) const {
  std::vector<HubRequest> result;
  for (auto& request : requests()) {
    if (request.path == path) result.push_back(std::move(request));
  }
  return result;
}

std::size_t FakeHub::eventCount(std::string_view event) const {
  std::size_t count = 0;
  // A request record has no "event" and reads as "", so it is not counted for a non-empty name.
  for (const auto& record : logRecords(log_)) count += record.value("event", "") == event ? 1 : 0;
  return count;
}

// Opening with truncation empties the log, so event counts restart along with the requests.
void FakeHub::clearLog() const { std::ofstream(log_, std::ios::trunc); }

std::size_t FakeHub::requestsMentioning(std::string_view text) const {
  std::size_t count = 0;
  // Adds at most one per request, however often the text occurs in its path; the query text is not
  // searched.
  for (const auto& request : requests()) count += request.path.find(text) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace testsupport
