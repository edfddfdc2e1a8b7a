#pragma once
// Where the model hub lives and how its URLs are shaped.
//
// The base URL is, in this order: the value set in code with setBaseURL, the environment
// variable REGISTRY_URL (when present, even empty), MODEL_REGISTRY_URL, the built-in default.
// The environment is read on every call. Two process-wide tables redirect repository paths
// (repoOverrides) and pin revisions (revisionOverrides); a key matches a path equal to it or
// beginning with it and "/", and the longest matching key wins.
//
// Every URL builder joins its pieces as text and then checks that the text is a URL; the text
// is returned unchanged (no escaping is added: a query written into `path` stays as written).
// A text that is not a URL throws ModelRegistry::Error (invalidURL).
//
// Nothing in the package writes the base URL or the tables; embedding code and tests set them
// before downloads start. All members are static and safe to call from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::models {

enum class ModelRegistryErrorKind { invalidURL };

class ModelRegistry {
 public:
  class Error : public ErrorFamily<ModelRegistryErrorKind> {
   public:
    // "Invalid URL construction: " + the text that did not parse.
    static Error invalidURL(std::string text);
    const std::string& url() const noexcept { return url_; }
    std::string textForm() const override;

   private:
    Error(Kind kind, std::string description, std::string url);
    std::string url_;
  };

  // One proxy read from the environment. The hub client's session sends its requests of the
  // proxy's type through host:port. User and password (percent-decoded) are carried for proxies
  // that ask for them; they are never logged.
  struct ProxyEndpoint {
    std::string host;  // an IPv6 address comes without brackets
    int port = 0;
    std::optional<std::string> user;
    std::optional<std::string> password;

    // "host:port" (an IPv6 host in brackets), the form a proxy setting of an HTTP client takes.
    std::string hostAndPort() const;
    bool operator==(const ProxyEndpoint&) const = default;
  };

  // The session's proxy configuration: one entry per proxy type (the enable flag, host and port
  // of the connection-proxy dictionary are the presence, host and port of the endpoint).
  struct ProxySettings {
    std::optional<ProxyEndpoint> https;  // from https_proxy
    std::optional<ProxyEndpoint> http;   // from http_proxy
    bool operator==(const ProxySettings&) const = default;
  };

  // The hub's public address, used when nothing overrides it.
  static constexpr std::string_view defaultBaseURL = "https://huggingface.co";

  static std::string baseURL();
  // Stores a base URL that wins over the environment from now on; it cannot be cleared again.
  static void setBaseURL(std::string url);

  // The tables are read and replaced whole.
  static std::map<std::string, std::string> repoOverrides();
  static void setRepoOverrides(std::map<std::string, std::string> overrides);
  static std::map<std::string, std::string> revisionOverrides();
  static void setRevisionOverrides(std::map<std::string, std::string> overrides);

  // `path` with the longest matching repoOverrides key replaced (P -> Q maps P/sub to Q/sub and
  // P to Q, and leaves P-extra alone).
  static std::string mapRepoPath(std::string_view path);
  // The revision of the longest revisionOverrides key matching `repo`, else `defaultRevision`.
  static std::string mapRevision(std::string_view repo, std::string_view defaultRevision);

  // base + "/" + mapRepoPath(repo) + "/resolve/" + revision + "/" + path (revision unchanged).
  static std::string resolveModel(std::string_view repo, std::string_view path, std::string_view revision);
  // base + "/api/models/" + mapRepoPath(repo) + "/" + path.
  static std::string apiModels(std::string_view repo, std::string_view path);
  // base + "/api/datasets/" + repo + "/" + path (not mapped).
  static std::string apiDatasets(std::string_view repo, std::string_view path);
  // base + "/datasets/" + repo + "/resolve/" + revision + "/" + path (not mapped).
  static std::string resolveDataset(std::string_view repo, std::string_view path, std::string_view revision);
  // base + "/datasets/" + repo + "/resolve/" + revision, unchecked and never failing.
  static std::string resolveDatasetBase(std::string_view repo, std::string_view revision);

  // The proxies named by https_proxy and http_proxy (only these lower-case names), or none when
  // neither gives one. A value must be a URL with a host and an explicit port; anything else is
  // logged as a warning (with any password masked) and ignored. Read when called; the hub client
  // calls it once, when it builds its session.
  static std::optional<ProxySettings> configureProxySettings();
};

}  // namespace vocastrand::models
