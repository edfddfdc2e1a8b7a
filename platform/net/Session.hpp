#pragma once
// A URL session over libcurl: HTTP(S) GET into memory, into a file or streamed through a handler,
// with custom headers, redirects, separate idle and total time-outs, explicit proxies, response
// status and headers, and cancellation through std::stop_token.
//
// Failures of the transport are thrown as platform::URLError with a fixed mapping of libcurl's
// errors onto URLErrorCode (see urlErrorCodeForCurl), so that retry policies can classify them.
// HTTP statuses are never errors here: every response is returned to the caller to judge.
//
// Proxies are taken only from the configuration; libcurl's own reading of proxy environment
// variables is switched off. Error texts and anything this layer reports never contain a URL's
// user name or password.
//
// Thread safety: a Session may be used from any number of threads at once; each transfer runs on
// the calling thread. Handler callbacks run on the calling thread of stream().

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

// Header fields with case-insensitive names. Adding a name that is already present joins the
// values with ", " (how HTTP combines repeated fields), keeping the first spelling of the name.
class HTTPHeaders {
 public:
  void add(std::string_view name, std::string_view value);
  // Replaces every value of `name`.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const noexcept { return fields_; }
  bool empty() const noexcept { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// An HTTP proxy (HTTPS requests are tunnelled through it). The credentials, when given, answer
// the proxy's authentication; they are never logged or put into error texts.
struct Proxy {
  std::string host;  // an IPv6 address without brackets
  int port = 0;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool operator==(const Proxy&) const = default;
};

struct SessionConfiguration {
  std::optional<Proxy> httpProxy;   // used for http:// URLs
  std::optional<Proxy> httpsProxy;  // used for https:// URLs
  // Idle time-out (seconds without any byte received or sent) for requests that set none.
  double timeoutIntervalForRequest = 60.0;
  // Total time-out of one transfer, from start to end (seconds).
  double timeoutIntervalForResource = 7 * 24 * 3600.0;
  int maximumRedirects = 20;
  bool operator==(const SessionConfiguration&) const = default;
};

struct Request {
  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  // Idle time-out of this request in seconds; the session's timeoutIntervalForRequest when absent.
  std::optional<double> timeoutInterval;
  // The body sent with the request (for "POST" and the like); none for GET and HEAD.
  std::optional<std::string> httpBody;

  Request() = default;
  explicit Request(std::string url) : url(std::move(url)) {}
  void setValue(std::string_view value, std::string_view field) { headers.set(field, value); }
};

struct HTTPResponse {
  std::string url;  // the final URL, after redirects
  long statusCode = 0;
  HTTPHeaders headers;
  // The Content-Length of the response, or -1 when the server gave none.
  int64_t expectedContentLength = -1;

  std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
};

struct DataResult {
  std::string body;
  HTTPResponse response;
};

struct FileResult {
  std::filesystem::path file;  // a new file owned by the caller, who moves or removes it
  HTTPResponse response;
};

// Receives one streamed transfer. Both callbacks return false to cancel the transfer, which then
// ends with URLError cancelled.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // Called once, for the final response (after redirects), before any body byte.
  virtual bool didReceiveResponse(const HTTPResponse& response) = 0;
  // Called for each received chunk of the final response's body.
  virtual bool didReceiveData(const char* data, std::size_t size) = 0;
};

class Session {
 public:
  explicit Session(SessionConfiguration configuration = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionConfiguration& configuration() const noexcept { return configuration_; }

  // Performs `request` and returns the whole body with the response.
  DataResult data(const Request& request, std::stop_token stop = {});
  // Performs `request` and writes the body into a new file in `directory` (the system temporary
  // folder when empty); on any failure the file is removed.
  FileResult download(const Request& request, const std::filesystem::path& directory = {}, std::stop_token stop = {});
  // Performs `request`, handing the response and each body chunk to `handler`.
  HTTPResponse stream(const Request& request, StreamHandler& handler, std::stop_token stop = {});

 private:
  struct Pool;
  SessionConfiguration configuration_;
  std::unique_ptr<Pool> pool_;
};

// The URL error code a libcurl result maps to (CURLcode as an int).
long urlErrorCodeForCurl(int curlCode);

}  // namespace platform::net
