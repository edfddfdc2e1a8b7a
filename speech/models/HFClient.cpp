#include "speech/models/HFClient.hpp"

#include <atomic>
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
#include "speech/models/URLText.hpp"

namespace vocastrand::models {
namespace {

std::atomic<bool> offlineSwitch{false};

std::optional<platform::net::Proxy> toProxy(const std::optional<ModelRegistry::ProxyEndpoint>& endpoint) {
  if (!endpoint) return std::nullopt;
  return platform::net::Proxy{endpoint->host, endpoint->port, endpoint->user, endpoint->password};
}

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Decimal floating-point text as a whole: optional sign, digits with an optional fraction, an
// optional exponent. No white space, no "inf"/"nan", no hexadecimal.
std::optional<double> parseDecimal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in the POSIX locale, zone GMT (or UTC).
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(const std::string& text) {
  std::tm parts{};
  const char* rest = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &parts);
  if (rest == nullptr) return std::nullopt;
  const std::string_view zone = trimmed(rest);
  if (rest[0] != ' ' || (zone != "GMT" && zone != "UTC" && zone != "UT")) return std::nullopt;
  const time_t seconds = ::timegm(&parts);
  if (seconds == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

namespace HFClient {

platform::net::Session& session() {
  static std::once_flag once;
  static std::unique_ptr<platform::net::Session> shared;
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
    if (const char* value = std::getenv(name)) return std::string(value);
  }
  return std::nullopt;
}

void authorize(platform::net::Request& request) {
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
  std::string_view rest = *header;
  while (!rest.empty()) {
    const size_t open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = rest.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view target = rest.substr(open + 1, close - open - 1);
    const size_t comma = rest.find(',', close + 1);
    const std::string parameters =
        lowerASCII(rest.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
    if (const size_t rel = parameters.find("rel="); rel != std::string::npos) {
      std::string_view value = std::string_view(parameters).substr(rel + 4);
      value = value.substr(0, value.find(';'));
      value = trimmed(value);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      for (const auto& piece : splitOn(value, ' ')) {
        if (piece == "next") {
          const auto parsed = URLText::parse(target);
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
  if (const auto seconds = parseDecimal(*header)) return std::max(*seconds, 0.0);
  const auto date = parseHTTPDate(*header);
  if (!date) return std::nullopt;
  const auto remaining = std::chrono::duration<double>(*date - platform::currentClock().wallNow()).count();
  return std::max(remaining, 0.0);
}

bool looksLikeHTML(std::string_view data) {
  const std::string text = lowerASCII(trimmed(data.substr(0, 512)));
  return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void validateJSONResponse(std::string_view data, const std::string& path) {
  const std::string_view head = data.substr(0, 512);
  if (isValidUTF8(head)) {
    const std::string_view text = trimmed(head);
    if (text.starts_with("<")) throw DownloadError::htmlErrorResponse(path, utf8Prefix(text, 100));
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
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
  return HFClient::session().data(HFClient::authorizedRequest(url, 1800.0), stop);
}

}  // namespace ModelHub

}  // namespace vocastrand::models
