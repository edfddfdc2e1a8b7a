/*
 * Supplies what requests to the hub have in common: a shared session, the token header, readers
 * for paging and waiting headers, and checks for markup in place of content.
 * ModelHub::fetchWithAuth ties the first parts together: it tests the offline switch, builds an
 * authorised request and hands it to the session. The header and body readers work on a response
 * the caller already holds and keep no state. Process-wide state is the atomic offline switch, the
 * session built once on first use, and the logger.
 */
#include "speech/models/HFClient.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/core/Clock.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/models/TextUtilities.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/models/URLText.hpp"

namespace vocastrand::models {
namespace {

// Atomic because it may be set on one thread while others are about to fetch; it is read at the
// start of a request and does not stop one under way.
std::atomic<bool> offlineSwitch{false};

std::optional<platform::net::Proxy> toProxy(const std::optional<ModelRegistry::ProxyEndpoint>& endpoint) {
  if (!endpoint) return std::nullopt;
  return platform::net::Proxy{endpoint->host, endpoint->port, endpoint->user, endpoint->password};
}

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F are where
  // char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Decimal floating-point text as a whole: optional sign, digits with an optional fraction, an
// optional exponent. No white space, no "inf"/"nan", no hexadecimal.
std::optional<double> parseDecimal(std::string_view text) {
  // The grammar is checked by hand before from_chars runs, since that would also take "inf" and
  // "nan", stop quietly at trailing text, and refuse a leading "+".
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "-" do
  // not. This also ensures that text.front() below has a character to look at.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars reads the C form whatever the process locale says ("1.5" is one and a half).
  const size_t start = text.front() == '+' ? 1 : 0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small to tell from zero, or too large: what strtod gives.
    const size_t exponent = text.find_first_of("eE");
    if (exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-') return 0.0;
    return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The index of `word` (compared without case) in `names`, or -1.
int indexOfName(std::string_view word, const std::array<std::string_view, 12>& names, size_t count) {
  // `count` keeps the search off the unused tail of the 12-slot arrays: the day tables fill 7
  // slots and the rest are empty names, which an empty `word` would otherwise match at index 7.
  for (size_t k = 0; k < count; ++k) {
    if (lowerASCII(word) == lowerASCII(names[k])) return static_cast<int>(k);
  }
  return -1;
}

// `count` decimal digits at `at` (advanced past them), or -1.
int digitsAt(std::string_view text, size_t& at, size_t minimum, size_t maximum) {
  // Reading stops at `maximum`, so "19945" read as a 4-digit year gives 1994 and leaves the 5 for
  // the next literal to reject. `at` moves even when too few digits are found, so callers give up
  // on -1. At most 4 digits are asked for, which keeps the int from overflowing.
  int value = 0;
  size_t read = 0;
  while (at < text.size() && read < maximum && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = value * 10 + (text[at++] - '0');
    ++read;
  }
  return read >= minimum ? value : -1;
}

bool literalAt(std::string_view text, size_t& at, std::string_view literal) {
  // `at` must not lie beyond the end, or substr throws; on a mismatch it stays where it was.
  if (text.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" with English day and month names (HTTP dates never follow the
// process locale), zone GMT, UTC or UT. The day name may be written out in full.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> shortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> longDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                                "Thursday", "Friday", "Saturday"};
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Sun, 06 Nov 1994 08:49:37 GMT" gives tm_mday 6, tm_mon 10, tm_year 94 and the time 08:49:37,
  // which timegm turns into 784111777. Each step starts where the one before left `at`, so their
  // order is that of the text.
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // The name only has to be a day name; it is not compared with the date that follows.
  const std::string_view dayName = text.substr(0, comma);
  if (indexOfName(dayName, shortDays, 7) < 0 && indexOfName(dayName, longDays, 7) < 0) return std::nullopt;
  size_t at = comma + 1;
  std::tm parts{};
  if (!literalAt(text, at, " ") || (parts.tm_mday = digitsAt(text, at, 1, 2)) < 1 || !literalAt(text, at, " ")) {
    return std::nullopt;
  }
  parts.tm_mon = indexOfName(text.substr(at, 3), months, 12);
  // May step past the end of a cut-off text, but then fewer than 3 letters were found, tm_mon is
  // -1, and the test below returns before `at` is used again.
  at += 3;
  if (parts.tm_mon < 0 || !literalAt(text, at, " ")) return std::nullopt;
  const int year = digitsAt(text, at, 4, 4);
  if (year < 0 || !literalAt(text, at, " ")) return std::nullopt;
  parts.tm_year = year - 1900;
  parts.tm_hour = digitsAt(text, at, 2, 2);
  if (parts.tm_hour < 0 || parts.tm_hour > 23 || !literalAt(text, at, ":")) return std::nullopt;
  parts.tm_min = digitsAt(text, at, 2, 2);
  if (parts.tm_min < 0 || parts.tm_min > 59 || !literalAt(text, at, ":")) return std::nullopt;
  parts.tm_sec = digitsAt(text, at, 2, 2);
  // 60 admits a leap second, which timegm carries into the next minute.
  if (parts.tm_sec < 0 || parts.tm_sec > 60 || !literalAt(text, at, " ")) return std::nullopt;
  const std::string_view zone = trimmed(text.substr(at));
  if (zone != "GMT" && zone != "UTC" && zone != "UT") return std::nullopt;
  // February is given 29 days whatever the year; timegm carries 29 February of a common year over
  // to 1 March.
  static constexpr int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (parts.tm_mday > monthDays[parts.tm_mon]) return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the local zone. Its error value -1 is
  // also the second before 1970, which therefore counts as unreadable.
  const time_t seconds = ::timegm(&parts);
  if (seconds == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

namespace HFClient {

platform::net::Session& session() {
  static std::once_flag once;
  static std::unique_ptr<platform::net::Session> shared;
  // call_once makes concurrent first callers wait for one construction. If building throws, the
  // flag stays unset and the next call tries again.
  std::call_once(once, [] {
    platform::net::SessionConfiguration configuration;
    if (const auto proxies = ModelRegistry::configureProxySettings()) {
      configuration.httpsProxy = toProxy(proxies->https);
      configuration.httpProxy = toProxy(proxies->http);
    }
    shared = std::make_unique<platform::net::Session>(std::move(configuration));
  });
  return *shared;
}

std::optional<std::string> huggingFaceToken() {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    // Copied at once, because the pointer from getenv may go stale when the environment changes.
    if (const char* value = std::getenv(name)) return std::string(value);
  }
  return std::nullopt;
}

void authorize(platform::net::Request& request) {
  // Without a token the request is left as it is, including an Authorization header already set.
  if (const auto token = huggingFaceToken()) request.setValue("Bearer " + *token, "Authorization");
}

platform::net::Request authorizedRequest(const std::string& url, double timeoutInterval) {
  platform::net::Request request(url);
  request.timeoutInterval = timeoutInterval;
  authorize(request);
  return request;
}

std::optional<std::string> nextPageURL(const platform::net::HTTPResponse& response) {
  const auto header = response.value("Link");
  if (!header) return std::nullopt;
  // For `<A>; rel="prev", <B>; rel="next"` the first round reads "prev" and moves past the comma;
  // the second reads "next" and returns B, provided B has a scheme and a host.
  std::string_view rest = *header;
  while (!rest.empty()) {
    const size_t open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = rest.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view target = rest.substr(open + 1, close - open - 1);
    // Searched for only after ">", so a comma inside the URL does not split the entry. Only the
    // parameters are lower-cased; the target keeps its case.
    const size_t comma = rest.find(',', close + 1);
    const std::string parameters =
        lowerASCII(rest.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
    if (const size_t rel = parameters.find("rel="); rel != std::string::npos) {
      std::string_view value = std::string_view(parameters).substr(rel + 4);
      value = value.substr(0, value.find(';'));
      value = trimmed(value);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      // One rel may hold several names, as in rel="last next".
      for (const auto& piece : splitOn(value, ' ')) {
        if (piece == "next") {
          const auto parsed = URLText::parse(target);
          // A relative target ends the search with none, since callers pass the result on as a
          // complete URL.
          if (!parsed || !parsed->scheme || !parsed->host) return std::nullopt;
          return std::string(target);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return std::nullopt;
}

std::optional<double> retryAfter(const platform::net::HTTPResponse& response) {
  const auto header = response.value("Retry-After");
  if (!header) return std::nullopt;
  // Numbers are tried first: "120" gives 120 and "-5" gives 0. An HTTP date cannot pass as a
  // number, as it starts with a day name.
  if (const auto seconds = parseDecimal(*header)) return std::max(*seconds, 0.0);
  const auto date = parseHTTPDate(*header);
  if (!date) return std::nullopt;
  // Uses the replaceable current clock, not the system clock directly, so the wait follows
  // whatever clock is installed.
  const auto remaining = std::chrono::duration<double>(*date - platform::currentClock().wallNow()).count();
  return std::max(remaining, 0.0);
}

bool looksLikeHTML(std::string_view data) {
  const std::string text = lowerASCII(trimmed(data.substr(0, 512)));
  return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void validateJSONResponse(std::string_view data, const std::string& path) {
  const std::string_view head = data.substr(0, 512);
  // The cut at 512 bytes can split a multi-byte character and make a good body look invalid; such
  // a body goes to the byte-based test at the end, whose error carries no excerpt.
  if (text::isValidUtf8(head)) {
    const std::string_view text = trimmed(head);
    // No JSON value starts with "<", so that one character decides. In `text::scalarPrefix` the
    // name before "::" still means the namespace, although a local variable `text` hides it
    // elsewhere.
    if (text.starts_with("<")) throw DownloadError::htmlErrorResponse(path, std::string(text::scalarPrefix(text, 100)));
    return;
  }
  if (looksLikeHTML(data)) throw DownloadError::htmlErrorResponse(path, "");
}

bool offlineMode() { return offlineSwitch.load(); }
void setOfflineMode(bool offline) { offlineSwitch.store(offline); }

}  // namespace HFClient

namespace ModelHub {

const AppLogger& logger() {
  static const AppLogger instance("DownloadUtils");
  return instance;
}

platform::net::DataResult fetchWithAuth(const std::string& url, std::stop_token stop) {
  // Tested before session() is touched, so an offline process neither builds the session nor reads
  // the proxy settings.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
  return HFClient::session().data(HFClient::authorizedRequest(url, 1800.0), stop);
}

}  // namespace ModelHub

}  // namespace vocastrand::models
