/*
 * Runs HTTP and HTTPS requests on libcurl, turning its callbacks into calls on a StreamHandler and
 * its failures into thrown URLErrors. A request borrows a multi and easy handle pair from a
 * mutex-guarded pool, configures it, drives it on the calling thread until it completes, is
 * stopped or stays idle too long, and hands the pair back before any result is judged. One
 * Transfer on the caller's stack is the state the libcurl callbacks share with the driving loop,
 * so it must outlive the options that point to it. The in-memory and to-file variants are the same
 * streaming path with a different handler.
 */
#include "platform/net/Session.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/core/DomainError.hpp"

namespace platform::net {
namespace {

// The size check comes first because the three-iterator std::equal reads as many characters from
// `b` as `a` holds. The casts to unsigned char matter: std::tolower is undefined for negative
// values other than EOF, which a plain char above 127 can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a view into the caller's buffer, so the result is valid only as long as that buffer is.
// Text made only of whitespace gives an empty view, which is how onHeader recognises the blank
// line that ends a header block.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// curl_global_init has to run before other libcurl use, and sessions may be constructed on several
// threads at once; call_once makes the later ones wait until the first has finished.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string describeCode(URLErrorCode code) {
  switch (code) {
    case URLErrorCode::cancelled: return "cancelled";
    case URLErrorCode::badURL: return "bad URL";
    case URLErrorCode::timedOut: return "The request timed out.";
    case URLErrorCode::unsupportedURL: return "unsupported URL";
    case URLErrorCode::cannotFindHost: return "A server with the specified hostname could not be found.";
    case URLErrorCode::cannotConnectToHost: return "Could not connect to the server.";
    case URLErrorCode::networkConnectionLost: return "The network connection was lost.";
    case URLErrorCode::httpTooManyRedirects: return "too many HTTP redirects";
    case URLErrorCode::badServerResponse: return "The server returned a bad response.";
    case URLErrorCode::cannotDecodeRawData: return "The data could not be decoded.";
    case URLErrorCode::cannotParseResponse: return "cannot parse response";
    case URLErrorCode::dataLengthExceedsMaximum: return "The resource exceeds the maximum size.";
    case URLErrorCode::secureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorCode::serverCertificateUntrusted: return "The certificate for this server is invalid.";
    case URLErrorCode::cannotCreateFile: return "The file cannot be created.";
    case URLErrorCode::cannotWriteToFile: return "The file cannot be written.";
    default: return "An unknown error occurred.";
  }
}

// The detail follows the fixed text in brackets, as in "An unknown error occurred. (cannot create
// a transfer)"; an empty detail leaves the fixed text alone.
[[noreturn]] void throwURLError(URLErrorCode code, std::string_view detail = {}) {
  std::string description = describeCode(code);
  if (!detail.empty()) description += " (" + std::string(detail) + ")";
  throw URLError(code, std::move(description));
}

// Which redirect statuses libcurl follows when a Location is present.
bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one request, reached by the callbacks through their `context` pointer. The callbacks
// run inside curl_multi_perform on the thread that called perform(), so the fields need no lock.
struct Transfer {
  StreamHandler* handler = nullptr;
  CURL* easy = nullptr;
  bool followsRedirects = true;
  HTTPResponse current;
  bool delivered = false;       // the final response went to the handler
  // Set when the handler returned false. libcurl then reports an ordinary write error, and this
  // flag is what lets stream() tell the two apart.
  bool handlerCancelled = false;
  // Time of the last sign of life, which perform() compares with the idle limit. Headers, body
  // data and changed progress counters all move it forward.
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
};

// libcurl calls this once per header line, for every response of the transfer: interim 1xx answers
// and redirects as well as the one the handler gets. Returning anything other than the line's
// length makes libcurl abort the transfer.
size_t onHeader(char* buffer, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const size_t length = size * count;
  transfer.lastActivity = std::chrono::steady_clock::now();
  const std::string_view line(buffer, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // Each status line starts a new response, so headers of an earlier one, such as a 302 before a
    // 200, do not leak into it.
    transfer.current = HTTPResponse{};
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives "404",
      // and "HTTP/2 200" gives "200" though it has no reason phrase. The copy into a string
      // supplies the terminating null that strtol needs.
      transfer.current.statusCode = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
    return length;
  }
  const std::string_view content = trim(line);
  if (!content.empty()) {
    const size_t colon = content.find(':');
    // A line without a colon, or with nothing before it, is skipped and does not fail the
    // transfer.
    if (colon != std::string_view::npos && colon > 0) {
      transfer.current.headers.add(trim(content.substr(0, colon)), trim(content.substr(colon + 1)));
    }
    return length;
  }
  // End of one response's header block.
  const long status = transfer.current.statusCode;
  // Interim responses are passed over; the next status line replaces them.
  if (status >= 100 && status < 200) return length;
  // The condition has to agree with what libcurl does by itself. A redirect without a Location, or
  // one met while following is off, is not followed and therefore goes to the handler like any
  // other response.
  if (transfer.followsRedirects && isFollowedRedirect(status) && transfer.current.headers.contains("Location")) {
    return length;
  }
  char* effective = nullptr;
  // After followed redirects the effective URL is the last one requested, so the response carries
  // the address that really answered.
  if (curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    transfer.current.url = effective;
  }
  if (auto declared = transfer.current.headers.value("Content-Length")) {
    char* end = nullptr;
    const long long value = std::strtoll(declared->c_str(), &end, 10);
    // The whole value must be a non-negative number. Repeated fields were joined by
    // HTTPHeaders::add, so two lengths of 5 read "5, 5"; parsing stops at the comma and the
    // expected length keeps its default.
    if (end != declared->c_str() && *end == '\0' && value >= 0) transfer.current.expectedContentLength = value;
  }
  // Set before the handler is called, so that a handler that refuses the response still counts as
  // having seen it and the request is not sent a second time.
  transfer.delivered = true;
  if (!transfer.handler->didReceiveResponse(transfer.current)) {
    transfer.handlerCancelled = true;
    return 0;
  }
  return length;
}

size_t onBody(char* buffer, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const size_t length = size * count;
  transfer.lastActivity = std::chrono::steady_clock::now();
  // Claiming the full length discards the bytes while letting the transfer go on, as needed for
  // the body of a followed redirect.
  if (!transfer.delivered) return length;  // body of a response that is not the final one
  if (!transfer.handler->didReceiveData(buffer, length)) {
    transfer.handlerCancelled = true;
    return 0;
  }
  return length;
}

// libcurl calls this regularly even when nothing moves, so only a change in the byte counts is
// taken as activity. That also covers uploads, during which neither the header nor the body
// callback may run for a long time. Returning 0 lets the transfer continue.
int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (downloaded != transfer.lastDown || uploaded != transfer.lastUp) {
    transfer.lastDown = downloaded;
    transfer.lastUp = uploaded;
    transfer.lastActivity = std::chrono::steady_clock::now();
  }
  return 0;
}

// How perform() ended. `result` is meaningful only when both flags are false; after a cancellation
// or idle timeout it still holds its initial CURLE_OK.
struct Outcome {
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  bool idleTimedOut = false;
};

// Runs one transfer of `transfer.easy` on `multi` to its end, a cancellation or the idle limit.
Outcome perform(CURLM* multi, Transfer& transfer, const std::stop_token& stop,
                std::chrono::duration<double> idleLimit) {
  Outcome outcome;
  CURL* easy = transfer.easy;
  curl_multi_add_handle(multi, easy);
  {
    // Lets another thread's stop request interrupt curl_multi_poll at once; curl_multi_wakeup may
    // be called from any thread. The enclosing block destroys the callback, waiting for one in
    // progress, before the multi handle can be released to another request or destroyed.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        // The multi interface itself failed, so there is no per-transfer result to read. This code
        // falls to the default case of urlErrorCodeForCurl and surfaces as an unknown error.
        outcome.result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int queued = 0;
        // The transfer's own result comes only through this queue, and it has to be read before
        // the easy handle is removed, which discards its messages.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy) outcome.result = message->data.result;
        }
        break;
      }
      // Tested after the work step, so a transfer that has just completed leaves through the
      // branch above; stream() checks the token once more for that case.
      if (stop.stop_requested()) {
        outcome.cancelled = true;
        break;
      }
      const auto idle = std::chrono::steady_clock::now() - transfer.lastActivity;
      if (idle >= idleLimit) {
        outcome.idleTimedOut = true;
        break;
      }
      // The cast truncates, so 1 is added to avoid waking just short of the limit: 0.4 ms left
      // becomes 0 + 1 = 1 ms. The clamp caps one wait at 250 ms, so with 60 s left the loop still
      // looks again four times a second.
      const auto untilIdle = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - idle).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(untilIdle, 1, 250)), nullptr);
    }
  }
  // Detaches the easy handle on every way out, abandoning a transfer still under way. Only then
  // may it be added again for a second attempt, or reset and pooled.
  curl_multi_remove_handle(multi, easy);
  return outcome;
}

// A protocol or transport failure on a connection kept from an earlier transfer, before any
// response reached the handler, says more about that connection than about this request.
bool retriesOnAFreshConnection(const Outcome& outcome, const Transfer& transfer) {
  // Once the handler has seen a response, a second attempt would deliver it twice; a stop or an
  // idle timeout is final too.
  if (outcome.cancelled || outcome.idleTimedOut || transfer.delivered || transfer.handlerCancelled) return false;
  switch (outcome.result) {
    case CURLE_UNSUPPORTED_PROTOCOL:  // what libcurl says of stray bytes where a status line belongs
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      break;
    default:
      return false;
  }
  long newConnections = 0;
  // Zero new connections means that the whole transfer ran on reused ones. A failure on a
  // connection opened for this request is reported as it is, which also keeps the second attempt
  // from leading to a third.
  return curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &newConnections) == CURLE_OK && newConnections == 0;
}

std::string proxyText(const Proxy& proxy) {
  const bool ipv6 = proxy.host.find(':') != std::string::npos && proxy.host.front() != '[';
  return "http://" + (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

class BodyCollector final : public StreamHandler {
 public:
  bool didReceiveResponse(const HTTPResponse&) override { return true; }
  bool didReceiveData(const char* data, std::size_t size) override {
    body.append(data, size);
    return true;
  }
  std::string body;
};

class FileWriter final : public StreamHandler {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  bool didReceiveResponse(const HTTPResponse&) override { return true; }
  // write() may take fewer bytes than offered, so the loop advances until the block is on its way:
  // if 10000 of 16384 are taken, the next call offers the remaining 6384. An interrupted call is
  // repeated.
  bool didReceiveData(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      data += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }
  // The errno of the failed write, or 0. download() needs it because stream() can only report that
  // the handler stopped.
  int error = 0;

 private:
  int fd_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void HTTPHeaders::add(std::string_view name, std::string_view value) {
  // Names are unique regardless of case: a repeated field is appended to the first after ", " and
  // keeps the spelling it was first given.
  for (auto& [existing, existingValue] : fields_) {
    if (equalsIgnoringCase(existing, name)) {
      existingValue += ", ";
      existingValue += value;
      return;
    }
  }
  fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::set(std::string_view name, std::string_view value) {
  // Removing first means that a replaced field moves to the end of the list and takes the new
  // spelling of its name.
  remove(name);
  fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  for (const auto& [existing, value] : fields_) {
    if (equalsIgnoringCase(existing, name)) return value;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

// Idle (multi, easy) pairs. Reusing them keeps connections alive between transfers.
struct Session::Pool {
  // The two handles stay together because the live connections are kept by the multi handle; an
  // easy handle paired with a new multi would find none to reuse.
  struct Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };
  std::mutex mutex;
  std::vector<Handles> idle;
  // Limits the pairs kept, not the transfers running: when 20 concurrent requests finish, 16 pairs
  // stay and 4 are destroyed.
  static constexpr size_t maximumIdle = 16;

  // Gives the caller sole use of a pair, so the lock covers only the list and never a transfer.
  // The most recently returned pair goes out first, being the likeliest to have a connection still
  // open.
  Handles acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Handles handles = idle.back();
        idle.pop_back();
        return handles;
      }
    }
    Handles handles{curl_multi_init(), curl_easy_init()};
    if (handles.multi == nullptr || handles.easy == nullptr) {
      // One of the two may have been created, and destroy() skips the null one.
      destroy(handles);
      throwURLError(URLErrorCode::unknown, "cannot create a transfer");
    }
    return handles;
  }

  void release(Handles handles, bool reusable) {
    // Clears the options, which still point into the finished stream() call: its Transfer, its
    // error buffer and the request's body. The reset leaves live connections intact, so reuse
    // still pays off.
    curl_easy_reset(handles.easy);
    if (reusable) {
      std::lock_guard lock(mutex);
      if (idle.size() < maximumIdle) {
        idle.push_back(handles);
        return;
      }
    }
    destroy(handles);
  }

  static void destroy(Handles handles) {
    if (handles.easy != nullptr) curl_easy_cleanup(handles.easy);
    if (handles.multi != nullptr) curl_multi_cleanup(handles.multi);
  }

  ~Pool() {
    for (auto& handles : idle) destroy(handles);
  }
};

Session::Session(SessionConfiguration configuration)
    : configuration_(std::move(configuration)), pool_(std::make_unique<Pool>()) {
  initialiseCurlOnce();
}

// Defined here because the unique_ptr to Pool needs the complete type for its deletion.
Session::~Session() = default;

HTTPResponse Session::stream(const Request& request, StreamHandler& handler, std::stop_token stop) {
  // Both checks come before a pair is taken from the pool, so these early throws have nothing to
  // give back.
  if (stop.stop_requested()) throwURLError(URLErrorCode::cancelled);
  const bool https = startsWithIgnoringCase(request.url, "https://");
  if (!https && !startsWithIgnoringCase(request.url, "http://")) throwURLError(URLErrorCode::unsupportedURL);

  auto handles = pool_->acquire();
  CURL* easy = handles.easy;
  Transfer transfer;
  transfer.handler = &handler;
  transfer.easy = easy;
  // With a limit of 0 or less, redirects are not followed and the 3xx response itself is the
  // result.
  transfer.followsRedirects = configuration_.maximumRedirects > 0;

  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : request.headers.fields()) {
    // libcurl drops "Name:" with nothing after it; "Name;" sends the field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList = curl_slist_append(headerList, line.c_str());
  }
  // The request's own interval wins over the session's. Whichever is chosen, a value that is not
  // positive falls back to 60 seconds.
  const double idleSeconds = request.timeoutInterval.value_or(configuration_.timeoutIntervalForRequest);
  const auto idleLimit = std::chrono::duration<double>(idleSeconds > 0 ? idleSeconds : 60.0);
  const std::optional<Proxy>& proxy = https ? configuration_.httpsProxy : configuration_.httpProxy;
  const std::string proxyValue = proxy ? proxyText(*proxy) : std::string();

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" && request.httpBody) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    // Covers other methods, and POST without a body: with CURLOPT_POST and no data set, libcurl
    // would look for the body through its read callback.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.httpBody && request.method != "GET" && request.method != "HEAD") {
    // libcurl keeps this pointer without copying, so the request must stay unchanged until the
    // transfer is over. The option also selects a POST, while a custom method set above still
    // supplies the verb, so a PUT with a body goes out as PUT. The explicit size allows null bytes
    // in the data.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.httpBody->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody->size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, transfer.followsRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(configuration_.maximumRedirects));
  // Authorization and cookies go to the original host only, never to the target of a redirect.
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // An explicit proxy, or "" to use none: either way libcurl's environment lookup is off.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyValue.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (proxy && proxy->user) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy->user->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy->password.value_or("").c_str());
  }
  // Connecting gets the same limit as idling. The lower bound of 1 ms matters because libcurl
  // reads 0 as its own default timeout.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max(1.0, std::ceil(idleLimit.count() * 1000.0))));
  if (configuration_.timeoutIntervalForResource > 0) {
    // Bounds the whole transfer, however active it is. The cap of 2.0e9 ms, about 23 days, fits a
    // 32-bit long.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::min(configuration_.timeoutIntervalForResource * 1000.0, 2.0e9)));
  }
  // Keeps libcurl from using signals for timeouts, which would not work with transfers on several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Corvane/0.1");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L * 1024L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  // The progress callback is off by default; without this, uploads would not count as activity.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  char curlMessage[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curlMessage);

  Outcome outcome = perform(handles.multi, transfer, stop, idleLimit);
  if (retriesOnAFreshConnection(outcome, transfer)) {
    // The reused connection held something else than this response: bytes a server sent
    // beyond an earlier body's Content-Length, or a close that raced the request. The request
    // never reached a handler, so it is sent again on a connection of its own.
    transfer.current = HTTPResponse{};
    // The second attempt gets a full idle limit of its own, and its byte counts start from zero
    // again. The options set above remain on the easy handle.
    transfer.lastActivity = std::chrono::steady_clock::now();
    transfer.lastDown = transfer.lastUp = 0;
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    outcome = perform(handles.multi, transfer, stop, idleLimit);
  }
  curl_slist_free_all(headerList);
  // A transfer abandoned half-way leaves its connection unusable; start the next one afresh.
  pool_->release(handles, !outcome.cancelled && !outcome.idleTimedOut && outcome.result == CURLE_OK);

  // A stop that arrives after the transfer has completed still wins, so a caller that asked to
  // stop does not get a response.
  if (outcome.cancelled || stop.stop_requested()) throwURLError(URLErrorCode::cancelled);
  if (outcome.idleTimedOut) throwURLError(URLErrorCode::timedOut);
  // Must precede the result check: a handler's refusal also yields CURLE_WRITE_ERROR, which would
  // otherwise be reported as a file that cannot be written.
  if (transfer.handlerCancelled) throwURLError(URLErrorCode::cancelled);
  if (outcome.result != CURLE_OK) {
    const auto code = static_cast<URLErrorCode>(urlErrorCodeForCurl(outcome.result));
    // A name the resolver could not resolve is said as this system says it, naming the host
    // ("Could not resolve host: example.org").
    if (code == URLErrorCode::cannotFindHost && curlMessage[0] != '\0') throw URLError(code, curlMessage);
    // libcurl's own text is added only where the mapped code says nothing specific.
    throwURLError(code, code == URLErrorCode::unknown ? curl_easy_strerror(outcome.result) : "");
  }
  // The transfer succeeded for libcurl, yet no header block ended in a response for the handler.
  if (!transfer.delivered) throwURLError(URLErrorCode::badServerResponse);
  return transfer.current;
}

DataResult Session::data(const Request& request, std::stop_token stop) {
  BodyCollector collector;
  HTTPResponse response = stream(request, collector, stop);
  return DataResult{std::move(collector.body), std::move(response)};
}

FileResult Session::download(const Request& request, const std::filesystem::path& directory, std::stop_token stop) {
  const auto folder = directory.empty() ? std::filesystem::temp_directory_path() : directory;
  // mkstemp replaces the six X characters in this string, so the path is taken from it only after
  // the call. Creating the file in the target folder, under a unique name, keeps parallel
  // downloads apart.
  std::string name = (folder / ".corvane-download-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throwURLError(URLErrorCode::cannotCreateFile, std::strerror(errno));
  const std::filesystem::path file = name;
  FileWriter writer(fd);
  try {
    HTTPResponse response = stream(request, writer, stop);
    if (::close(fd) != 0) {
      std::filesystem::remove(file);
      throwURLError(URLErrorCode::cannotWriteToFile, std::strerror(errno));
    }
    // On success the file stays on disk and belongs to the caller, who has to move or delete it.
    return FileResult{file, std::move(response)};
  } catch (...) {
    ::close(fd);
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed removal cannot replace the error
    // being handled.
    std::filesystem::remove(file, ignored);
    // A failed write made the handler return false, which stream() reported as a cancellation; the
    // saved errno restores the real cause, for instance a full disk. Other errors pass on
    // unchanged.
    if (writer.error != 0) throwURLError(URLErrorCode::cannotWriteToFile, std::strerror(writer.error));
    throw;
  }
}

// Maps a libcurl result to the numeric value of a URLErrorCode, with 0 for success. Codes not
// listed become `unknown`.
long urlErrorCodeForCurl(int curlCode) {
  using C = URLErrorCode;
  C code = C::unknown;
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK: return 0;
    case CURLE_UNSUPPORTED_PROTOCOL: code = C::unsupportedURL; break;
    case CURLE_URL_MALFORMAT: code = C::badURL; break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: code = C::cannotFindHost; break;
    case CURLE_COULDNT_CONNECT: code = C::cannotConnectToHost; break;
    case CURLE_OPERATION_TIMEDOUT: code = C::timedOut; break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: code = C::networkConnectionLost; break;
    case CURLE_TOO_MANY_REDIRECTS: code = C::httpTooManyRedirects; break;
    case CURLE_ABORTED_BY_CALLBACK: code = C::cancelled; break;
    case CURLE_WEIRD_SERVER_REPLY: code = C::badServerResponse; break;
    case CURLE_BAD_CONTENT_ENCODING: code = C::cannotDecodeRawData; break;
    case CURLE_FILESIZE_EXCEEDED: code = C::dataLengthExceedsMaximum; break;
    // Reached from stream() only when the handler did not stop the transfer itself, since that
    // case is thrown as a cancellation earlier.
    case CURLE_WRITE_ERROR: code = C::cannotWriteToFile; break;
    case CURLE_PEER_FAILED_VERIFICATION: code = C::serverCertificateUntrusted; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: code = C::secureConnectionFailed; break;
    default: code = C::unknown; break;
  }
  return static_cast<long>(code);
}

}  // namespace platform::net
