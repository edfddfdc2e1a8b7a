/*
 * Checks for a chat server on this machine, asks whether it serves the wanted model and streams
 * answers from it. makeEndpoint() admits loopback http and https addresses and reduces them to a
 * base URL. SystemLanguageModel holds an endpoint and probes /v1/models; LanguageModelSession
 * takes it over and posts a prompt to /v1/chat/completions, whose body runs through
 * ChatStreamHandler into a ChatStreamReader and on to the caller's snapshots. A transfer stopped
 * by a handler surfaces as URLError, so the handlers keep the true cause for the code that started
 * it.
 */
#include "platform/ondevice_lm/SystemLanguageModel.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>
#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "platform/ondevice_lm/ChatStreamReader.hpp"
#include "platform/net/Session.hpp"

namespace platform::ondevice_lm {

namespace {

using Json = nlohmann::json;
namespace net = platform::net;

bool isLoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 in dotted decimal.
  int parts = 0;
  std::size_t at = 0;
  int first = -1;
  // The test is <= so that the empty part after a final dot is still seen: "127.0.0.1." is
  // refused.
  while (at <= host.size()) {
    const std::size_t dot = host.find('.', at);
    const std::string part = host.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    // Digits alone and three at most, so stoi() below can neither throw nor overflow.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    const int value = std::stoi(part);
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return parts == 4 && first == 127;
}

// Scheme and host of a URL ("http", "127.0.0.1"; an IPv6 host keeps its brackets); none when it
// has no "scheme://" or no host.
std::optional<std::pair<std::string, std::string>> schemeAndHost(const std::string& url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string::npos || separator == 0) return std::nullopt;
  std::string scheme = url.substr(0, separator);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string authority = url.substr(separator + 3, url.find_first_of("/?#", separator + 3) - (separator + 3));
  // The last '@' ends the user name and password, so in "localhost@other" the host is "other" and
  // not "localhost".
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string rest = authority.substr(close + 1);
    // After the bracket comes nothing or a port: "[::1]:8080" gives the host "[::1]", while
    // "[::1]x" gives none.
    if (!rest.empty() && (rest.front() != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos)) {
      return std::nullopt;
    }
  } else {
    // An IPv6 address without brackets fails here, as its first colon is taken for the start of a
    // port: in "::1" the rest, ":1", is not a number.
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos && authority.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
      return std::nullopt;
    }
  }
  if (host.empty() || host.find_first_of(" \t") != std::string::npos) return std::nullopt;
  return std::make_pair(scheme, host);
}

// The most the /v1/models answer may hold before the endpoint is taken for a broken peer.
constexpr std::size_t maximumModelList = std::size_t(1) << 20;

// Collects a body up to a size; a longer one ends the transfer and is marked as such.
class BoundedCollector final : public net::StreamHandler {
 public:
  explicit BoundedCollector(std::size_t limit) : limit_(limit) {}
  bool didReceiveResponse(const net::HTTPResponse&) override { return true; }
  bool didReceiveData(const char* data, std::size_t size) override {
    if (body.size() + size > limit_) {
      tooLong = true;
      return false;
    }
    body.append(data, size);
    return true;
  }
  std::string body;
  // Tells a body cut for its length from a server that did not answer, since both reach
  // availability() as URLError.
  bool tooLong = false;

 private:
  std::size_t limit_;
};

// Hands the body of a successful response to the reader; keeps the reader's failure.
class ChatStreamHandler final : public net::StreamHandler {
 public:
  explicit ChatStreamHandler(ChatStreamReader& reader) : reader_(reader) {}

  bool didReceiveResponse(const net::HTTPResponse& response) override {
    status_ = response.statusCode;
    return true;
  }
  bool didReceiveData(const char* data, std::size_t size) override {
    if (status_ < 200 || status_ >= 300) return true;  // an error body is not an answer
    // The reader's exceptions, and those of the snapshot callback it runs, are held here so that
    // streamResponse() can rethrow them with their own type.
    try {
      reader_.feed(std::string_view(data, size));
      return true;
    } catch (...) {
      failure_ = std::current_exception();
      return false;  // ends the transfer
    }
  }
  long status() const noexcept { return status_; }
  const std::exception_ptr& failure() const noexcept { return failure_; }

 private:
  ChatStreamReader& reader_;
  long status_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

std::optional<Endpoint> makeEndpoint(const std::string& url, const std::string& model) {
  if (url.empty() || model.empty()) return std::nullopt;
  const auto parts = schemeAndHost(url);
  if (!parts || (parts->first != "http" && parts->first != "https") || !isLoopbackHost(parts->second)) {
    return std::nullopt;
  }
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The requests add "/v1" themselves, so it is taken off here: URLs ending in ":11434", ":11434/"
  // and ":11434/v1/" give the same base.
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0) base.resize(base.size() - 3);
  return Endpoint{base, model};
}

std::optional<std::string> endpointProblem(const char* url, const char* model) {
  const bool hasURL = url != nullptr && *url != '\0';
  const bool hasModel = model != nullptr && *model != '\0';
  if (!hasURL && !hasModel) {
    return "SUMWREN_URL and SUMWREN_MODEL are not set: SUMWREN_URL names a local OpenAI-compatible chat server "
           "(for example http://127.0.0.1:11434/v1), SUMWREN_MODEL the model it should use";
  }
  if (!hasModel) return "SUMWREN_MODEL is not set: it names the model the chat server at SUMWREN_URL should use";
  if (!hasURL) {
    return "SUMWREN_URL is not set: it names the local chat server to ask (for example http://127.0.0.1:11434/v1)";
  }
  // Both values are present by now, so a refusal can come just from the URL.
  if (!makeEndpoint(url, model)) {
    return "SUMWREN_URL \"" + std::string(url) + "\" is not an http or https address on this machine";
  }
  return std::nullopt;
}

std::optional<std::string> environmentProblem() {
  return endpointProblem(std::getenv("SUMWREN_URL"), std::getenv("SUMWREN_MODEL"));
}

std::optional<Endpoint> endpointFromEnvironment() {
  const char* url = std::getenv("SUMWREN_URL");
  const char* model = std::getenv("SUMWREN_MODEL");
  // Unset variables must be caught before the conversion to std::string, which does not take null;
  // empty ones are refused by makeEndpoint().
  if (!url || !model) return std::nullopt;
  return makeEndpoint(url, model);
}

SystemLanguageModel::SystemLanguageModel(std::optional<Endpoint> endpoint, std::chrono::milliseconds probeTimeout)
    : endpoint_(std::move(endpoint)), probeTimeout_(probeTimeout) {}

SystemLanguageModel SystemLanguageModel::systemDefault() { return SystemLanguageModel(endpointFromEnvironment()); }

// Asks the server anew at each call and keeps the calling thread waiting meanwhile, so the answer
// describes this moment and is not cached.
Availability SystemLanguageModel::availability() const {
  if (!endpoint_) return Availability::unavailable(UnavailableReason::deviceNotEligible);
  // No proxy is configured, so requests go straight to the loopback address.
  net::SessionConfiguration configuration;
  // The idle time-out alone would let a server that sends a byte now and then hold the caller; the
  // total one bounds the wait. 1500 ms become 1.5 seconds.
  const double seconds = std::chrono::duration<double>(probeTimeout_).count();
  configuration.timeoutIntervalForRequest = seconds;
  configuration.timeoutIntervalForResource = seconds;
  configuration.maximumRedirects = 0;
  // A model list beyond the bound is not an answer of this protocol.
  BoundedCollector collector(maximumModelList);
  long status = 0;
  try {
    status = net::Session(configuration).stream(net::Request(endpoint_->baseURL + "/v1/models"), collector).statusCode;
  } catch (const URLError&) {
    if (collector.tooLong) return Availability::unavailable(UnavailableReason::deviceNotEligible);
    return Availability::unavailable(UnavailableReason::appleIntelligenceNotEnabled);
  }
  // Must come before the range test, which would report 503 as deviceNotEligible.
  if (status == 503) return Availability::unavailable(UnavailableReason::modelNotReady);
  if (status < 200 || status >= 300) return Availability::unavailable(UnavailableReason::deviceNotEligible);
  const std::string& body = collector.body;
  const Json listing = Json::parse(body, nullptr, false);
  if (listing.is_discarded() || !listing.is_object() || !listing.contains("data") || !listing["data"].is_array()) {
    return Availability::unavailable(UnavailableReason::deviceNotEligible);
  }
  const Json& models = listing["data"];
  // A model asked for as "small" is met by "small" or "small:latest", not by "small:7b". Entries
  // without a text id are passed over here but still count in models.size() below.
  for (const Json& entry : models) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    const std::string id = entry["id"].get<std::string>();
    // Ollama lists "name:latest" for a model asked for as "name".
    if (id == endpoint_->model || id == endpoint_->model + ":latest") return Availability::available();
  }
  // A llama.cpp server serves one model whatever name a request gives.
  if (models.size() == 1) return Availability::available();
  return Availability::unavailable(UnavailableReason::deviceNotEligible);
}

LanguageModelSession::LanguageModelSession(const SystemLanguageModel& model) : endpoint_(model.endpoint()) {}

// Blocks until the answer is complete, calling onSnapshot on this thread. A failed request or a
// bad answer comes out as LanguageModelError, a stop request as CancellationError, and what
// onSnapshot throws during the transfer comes out unchanged.
void LanguageModelSession::streamResponse(const std::string& prompt, const GenerationOptions&,
                                          const std::function<void(const std::string&)>& onSnapshot,
                                          std::stop_token stop) const {
  if (!endpoint_) throw LanguageModelError("no on-device model is configured");
  if (stop.stop_requested()) throw CancellationError();
  const Json body = {
      {"model", endpoint_->model},
      {"messages", Json::array({Json{{"role", "user"}, {"content", prompt}}})},
      {"stream", true},
  };
  net::Request request(endpoint_->baseURL + "/v1/chat/completions");
  request.method = "POST";
  // A prompt with broken UTF-8 is sent with replacement characters; the default error handler of
  // dump() would throw instead.
  request.httpBody = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.setValue("application/json", "Content-Type");
  request.setValue("text/event-stream", "Accept");
  // A model that produces nothing for two minutes has stalled; a long answer may take longer.
  request.timeoutInterval = 120;
  // The total time-out stays at its default, so the idle limit above decides. Redirects are off to
  // keep the prompt at the configured address.
  net::SessionConfiguration configuration;
  configuration.maximumRedirects = 0;

  ChatStreamReader reader(onSnapshot);
  ChatStreamHandler handler(reader);
  try {
    net::Session(configuration).stream(request, handler, stop);
  } catch (const URLError& error) {
    // The order matters: a handler that returns false makes the transfer end as cancelled, so its
    // stored failure is asked first. An unreadable event thus comes out as the reader's
    // LanguageModelError and not as a failed request.
    if (handler.failure()) std::rethrow_exception(handler.failure());
    if (stop.stop_requested()) throw CancellationError();
    throw LanguageModelError(std::string("the model request failed: ") + error.what());
  }
  // Tested before finish(): the handler withheld an error body, so the reader saw nothing and
  // finish() would return as if the answer were empty.
  if (handler.status() < 200 || handler.status() >= 300) {
    throw LanguageModelError("the model answered with HTTP status " + std::to_string(handler.status()));
  }
  // An answer sent as one JSON object gives its snapshot here, after the transfer; a stream
  // without an end mark throws here.
  reader.finish();
}

}  // namespace platform::ondevice_lm
