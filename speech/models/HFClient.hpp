#pragma once
// The speech package's client of the model hub: the one shared URL session (with the proxies of
// ModelRegistry), the hub token from the environment, the "Link" and "Retry-After" readers, the
// tests that tell an HTML error page from the JSON or model content that was asked for, and the
// process-wide offline switch. ModelHub::fetchWithAuth is one authorised GET whose response the
// caller judges.
//
// All functions are safe to call from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/net/Session.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::models {

namespace HFClient {

// The shared session, built on first use with ModelRegistry::configureProxySettings() (the proxy
// environment is read only then) and kept for the process.
platform::net::Session& session();

// The first present of HF_TOKEN, HUGGING_FACE_HUB_TOKEN, HUGGINGFACEHUB_API_TOKEN (an empty
// value still wins). Read on every call.
std::optional<std::string> huggingFaceToken();

// Sets "Authorization: Bearer <token>" on `request` when a token is found.
void authorize(platform::net::Request& request);

// A GET request for `url` with the given idle time-out (seconds), authorised when a token exists.
platform::net::Request authorizedRequest(const std::string& url, double timeoutInterval);

// The next-page link of a paged listing: the "Link" entry whose rel names "next" (any case).
std::optional<std::string> nextPageURL(const platform::net::HTTPResponse& response);

// Seconds to wait according to "Retry-After": a decimal number (negative counts as 0) or an HTTP
// date (seconds from now on the current clock, 0 when past). None when absent or unreadable.
std::optional<double> retryAfter(const platform::net::HTTPResponse& response);

// True when the first 512 bytes, trimmed and lower-cased, begin with "<!doctype html", "<html"
// or "<?xml".
bool looksLikeHTML(std::string_view data);

// Throws DownloadError::htmlErrorResponse when a body that should be JSON is markup.
void validateJSONResponse(std::string_view data, const std::string& path);

bool offlineMode();
void setOfflineMode(bool offline);

}  // namespace HFClient

namespace ModelHub {

// The process-wide offline switch (stored by HFClient). When on, every fetch, listing, download
// and load fails at once with DownloadError::networkDisabled.
inline bool offlineMode() { return HFClient::offlineMode(); }
inline void setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }
inline platform::net::Session& session() { return HFClient::session(); }

// The logger of the download layer (category "DownloadUtils").
const AppLogger& logger();

// One authorised GET (idle time-out 1800 s). Every status is returned as received; transport
// failures are thrown as platform::URLError; no retry. Offline: DownloadError::networkDisabled.
platform::net::DataResult fetchWithAuth(const std::string& url, std::stop_token stop = {});

// A whole small file fetched into memory with retries (see FileDownloader::fetchData).
std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      std::stop_token stop = {});

}  // namespace ModelHub

}  // namespace vocastrand::models
