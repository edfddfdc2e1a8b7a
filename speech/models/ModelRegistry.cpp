/*
 * Builds the hub's URLs from a process-wide base address and two override tables, and reads proxy
 * settings from the environment. A model URL starts with baseURL(), has its repository path
 * rewritten by mapRepoPath() and passes through checkedURL(), which throws on text that does not
 * parse; resolveDatasetBase() is the one builder that skips that check. The base value and both
 * tables sit in one RegistryState behind one mutex. That mutex is not recursive, so a function
 * holding it must not call another one that locks.
 */
#include "speech/models/ModelRegistry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/models/URLText.hpp"

namespace vocastrand::models {
namespace {

// The process-wide values. Embedding code sets them before downloads start; the lock only keeps
// a late writer from tearing a map that a reader is walking.
struct RegistryState {
  std::mutex mutex;
  std::optional<std::string> customBaseURL;
  std::map<std::string, std::string> repoOverrides;
  std::map<std::string, std::string> revisionOverrides;
};

// A function-local static is built on first use, once even when threads race, so overrides can be
// set from another file's static initialiser.
RegistryState& state() {
  static RegistryState instance;
  return instance;
}

const AppLogger& logger() {
  static const AppLogger instance("ModelRegistry");
  return instance;
}

// An unset variable gives none, while one set to nothing gives an empty string. The value is
// copied because the pointer from getenv may not survive a later change of the environment.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The key of `overrides` that matches `path` (equal, or a prefix followed by "/"), longest first.
const std::pair<const std::string, std::string>* longestMatch(const std::map<std::string, std::string>& overrides,
                                                               std::string_view path) {
  // Pointers to the map's own entries are sorted, so the result points into `overrides`: callers
  // must keep the registry lock until they have copied what they need.
  std::vector<const std::pair<const std::string, std::string>*> entries;
  entries.reserve(overrides.size());
  for (const auto& entry : overrides) entries.push_back(&entry);
  // Ties need no further rule: two different keys of equal length cannot both be the beginning of
  // one path.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* entry : entries) {
    const std::string& key = entry->first;
    if (path == key) return entry;
    // The size test comes first so that path[key.size()] is in range. With keys "org" and
    // "org/model", the path "org/model/sub" finds "org/model", while "org/model-2" fails on the
    // "-" and falls back to "org".
    if (path.size() > key.size() && path.substr(0, key.size()) == key && path[key.size()] == '/') return entry;
  }
  return nullptr;
}

std::string checkedURL(std::string text) {
  if (!URLText::parse(text)) throw ModelRegistry::Error::invalidURL(std::move(text));
  return text;
}

// Some pieces are views into temporaries, such as the string mapRepoPath() returns. Those live
// until the end of the caller's full expression, so the views are valid here but must not be kept.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

// One proxy variable, or none (with a warning) when it is not a URL with a host and a port.
std::optional<ModelRegistry::ProxyEndpoint> parseProxyURL(const std::string& text, std::string_view type) {
  const std::optional<URLText> url = URLText::parse(text);
  // The port has to be written out: a value with only a scheme and host is refused, not given the
  // scheme's usual port.
  if (!url || !url->host || url->host->empty() || !url->port) {
    logger().warning("Invalid " + std::string(type) + " proxy URL: " + URLText::maskingPassword(text));
    return std::nullopt;
  }
  ModelRegistry::ProxyEndpoint endpoint;
  // Decoding follows parsing, so an escaped separator in a password (p%40ss for p@ss) cannot
  // change where the host begins.
  endpoint.host = URLText::percentDecoded(*url->host);
  endpoint.port = *url->port;
  if (url->user) endpoint.user = URLText::percentDecoded(*url->user);
  if (url->password) endpoint.password = URLText::percentDecoded(*url->password);
  logger().info("Configured " + std::string(type) + " proxy: " + endpoint.host + ":" + std::to_string(endpoint.port));
  return endpoint;
}

}  // namespace

ModelRegistry::Error::Error(Kind kind, std::string description, std::string url)
    : ErrorFamily(kind, std::move(description)), url_(std::move(url)) {}

ModelRegistry::Error ModelRegistry::Error::invalidURL(std::string text) {
  // Built before `text` is moved into the last argument; both the description and url() need it.
  std::string description = "Invalid URL construction: " + text;
  return Error(Kind::invalidURL, std::move(description), std::move(text));
}

std::string ModelRegistry::Error::textForm() const { return TextForm("invalidURL").field("", url_).str(); }

std::string ModelRegistry::ProxyEndpoint::hostAndPort() const {
  // A colon in the host marks an IPv6 literal, whose own colons would run into the port: "::1"
  // with port 8080 becomes "[::1]:8080".
  const bool isIPv6 = host.find(':') != std::string::npos;
  return (isIPv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ModelRegistry::baseURL() {
  {
    // The lock covers only the copy of the stored value and ends with this block, before the
    // environment is read.
    std::lock_guard lock(state().mutex);
    if (state().customBaseURL) return *state().customBaseURL;
  }
  if (auto value = environmentValue("REGISTRY_URL")) return *value;
  if (auto value = environmentValue("MODEL_REGISTRY_URL")) return *value;
  return std::string(defaultBaseURL);
}

void ModelRegistry::setBaseURL(std::string url) {
  std::lock_guard lock(state().mutex);
  state().customBaseURL = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
  std::lock_guard lock(state().mutex);
  return state().repoOverrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
  std::lock_guard lock(state().mutex);
  state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
  std::lock_guard lock(state().mutex);
  return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
  std::lock_guard lock(state().mutex);
  state().revisionOverrides = std::move(overrides);
}

std::string ModelRegistry::mapRepoPath(std::string_view path) {
  std::lock_guard lock(state().mutex);
  const auto* match = longestMatch(state().repoOverrides, path);
  if (match == nullptr) return std::string(path);
  // The rest of the path keeps its leading "/": with "org/a" mapped to "mirror/b", "org/a/sub"
  // keeps "/sub" and gives "mirror/b/sub". For an exact match the rest is empty.
  return match->second + std::string(path.substr(match->first.size()));
}

std::string ModelRegistry::mapRevision(std::string_view repo, std::string_view defaultRevision) {
  std::lock_guard lock(state().mutex);
  const auto* match = longestMatch(state().revisionOverrides, repo);
  return match == nullptr ? std::string(defaultRevision) : match->second;
}

std::string ModelRegistry::resolveModel(std::string_view repo, std::string_view path, std::string_view revision) {
  const std::string base = baseURL();
  return checkedURL(joined({base, "/", mapRepoPath(repo), "/resolve/", revision, "/", path}));
}

std::string ModelRegistry::apiModels(std::string_view repo, std::string_view path) {
  const std::string base = baseURL();
  return checkedURL(joined({base, "/api/models/", mapRepoPath(repo), "/", path}));
}

std::string ModelRegistry::apiDatasets(std::string_view repo, std::string_view path) {
  const std::string base = baseURL();
  return checkedURL(joined({base, "/api/datasets/", repo, "/", path}));
}

std::string ModelRegistry::resolveDataset(std::string_view repo, std::string_view path, std::string_view revision) {
  const std::string base = baseURL();
  return checkedURL(joined({base, "/datasets/", repo, "/resolve/", revision, "/", path}));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view repo, std::string_view revision) {
  const std::string base = baseURL();
  return joined({base, "/datasets/", repo, "/resolve/", revision});
}

std::optional<ModelRegistry::ProxySettings> ModelRegistry::configureProxySettings() {
  ProxySettings settings;
  // The two variables are judged separately, so an invalid one leaves the other in force.
  if (auto value = environmentValue("https_proxy")) settings.https = parseProxyURL(*value, "HTTPS");
  if (auto value = environmentValue("http_proxy")) settings.http = parseProxyURL(*value, "HTTP");
  if (!settings.https && !settings.http) return std::nullopt;
  return settings;
}

}  // namespace vocastrand::models
