#include "platform/ondevice_lm/SystemLanguageModel.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"

namespace platform::ondevice_lm {

namespace {

using Json = nlohmann::json;

void initialiseCurl() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!done) throw LanguageModelError("the HTTP client could not be initialised");
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers) curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

bool isLoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 in dotted decimal.
  int parts = 0;
  std::size_t at = 0;
  int first = -1;
  while (at <= host.size()) {
    const std::size_t dot = host.find('.', at);
    const std::string part = host.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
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

// Common options: loopback only, never through a proxy, http(s) only, no signals.
void configure(CurlHandle& curl, const std::string& url) {
  if (!curl.handle) throw LanguageModelError("the HTTP client could not be created");
  curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.handle, CURLOPT_FOLLOWLOCATION, 0L);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Reads server-sent events from a chat completion stream and turns deltas into snapshots.
class StreamReader {
 public:
  explicit StreamReader(const std::function<void(const std::string&)>& onSnapshot) : onSnapshot_(onSnapshot) {}

  void feed(std::string_view bytes) {
    pending_.append(bytes);
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      handleLine(line);
    }
  }

  // The end of the body: an answer sent whole (without events) is one snapshot.
  void finish() {
    if (sawEvents_) return;
    const std::string body = std::exchange(pending_, {}) ;
    const std::string whole = unconsumed_ + body;
    if (whole.find_first_not_of(" \t\r\n") == std::string::npos) return;
    const Json answer = Json::parse(whole, nullptr, false);
    if (answer.is_discarded()) throw LanguageModelError("the endpoint's answer is not JSON");
    throwIfError(answer);
    const Json* content = path(answer, "message");
    if (content && content->is_string() && !content->get<std::string>().empty()) {
      text_ = content->get<std::string>();
      onSnapshot_(text_);
    }
  }

 private:
  void handleLine(const std::string& line) {
    if (line.rfind("data:", 0) != 0) {
      if (!sawEvents_) unconsumed_ += line + "\n";
      return;
    }
    sawEvents_ = true;
    std::string payload = line.substr(5);
    if (!payload.empty() && payload.front() == ' ') payload.erase(0, 1);
    if (payload == "[DONE]") return;
    const Json event = Json::parse(payload, nullptr, false);
    if (event.is_discarded()) throw LanguageModelError("the endpoint sent an unreadable event");
    throwIfError(event);
    const Json* delta = path(event, "delta");
    if (delta && delta->is_string() && !delta->get<std::string>().empty()) {
      text_ += delta->get<std::string>();
      onSnapshot_(text_);
    }
  }

  // choices[0].<field>.content, when present.
  static const Json* path(const Json& value, const char* field) {
    if (!value.is_object() || !value.contains("choices") || !value["choices"].is_array() || value["choices"].empty()) {
      return nullptr;
    }
    const Json& choice = value["choices"][0];
    if (!choice.is_object() || !choice.contains(field) || !choice[field].is_object()) return nullptr;
    const Json& part = choice[field];
    return part.contains("content") ? &part["content"] : nullptr;
  }

  static void throwIfError(const Json& value) {
    if (value.is_object() && value.contains("error") && !value["error"].is_null()) {
      const Json& error = value["error"];
      std::string message = "the model reported an error";
      if (error.is_object() && error.contains("message") && error["message"].is_string()) {
        message += ": " + error["message"].get<std::string>();
      } else if (error.is_string()) {
        message += ": " + error.get<std::string>();
      }
      throw LanguageModelError(message);
    }
  }

  const std::function<void(const std::string&)>& onSnapshot_;
  std::string pending_;
  std::string unconsumed_;
  std::string text_;
  bool sawEvents_ = false;
};

struct StreamContext {
  StreamReader* reader;
  std::exception_ptr failure;
  std::stop_token stop;
  long status = 0;
  CURL* handle = nullptr;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* opaque) {
  auto* context = static_cast<StreamContext*>(opaque);
  if (context->status == 0) curl_easy_getinfo(context->handle, CURLINFO_RESPONSE_CODE, &context->status);
  if (context->status < 200 || context->status >= 300) return size * count;  // the error body is not an answer
  try {
    context->reader->feed(std::string_view(data, size * count));
  } catch (...) {
    context->failure = std::current_exception();
    return 0;  // aborts the transfer
  }
  return size * count;
}

int progress(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<StreamContext*>(opaque)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

std::optional<Endpoint> makeEndpoint(const std::string& url, const std::string& model) {
  if (url.empty() || model.empty()) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  const bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const std::string schemeText = ok && scheme ? scheme : "";
  const std::string hostText = ok && host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if ((schemeText != "http" && schemeText != "https") || !isLoopbackHost(hostText)) return std::nullopt;
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0) base.resize(base.size() - 3);
  return Endpoint{base, model};
}

std::optional<Endpoint> endpointFromEnvironment() {
  const char* url = std::getenv("SUMWREN_URL");
  const char* model = std::getenv("SUMWREN_MODEL");
  if (!url || !model) return std::nullopt;
  return makeEndpoint(url, model);
}

SystemLanguageModel::SystemLanguageModel(std::optional<Endpoint> endpoint, std::chrono::milliseconds probeTimeout)
    : endpoint_(std::move(endpoint)), probeTimeout_(probeTimeout) {}

SystemLanguageModel SystemLanguageModel::systemDefault() { return SystemLanguageModel(endpointFromEnvironment()); }

Availability SystemLanguageModel::availability() const {
  if (!endpoint_) return Availability::unavailable(UnavailableReason::deviceNotEligible);
  initialiseCurl();
  CurlHandle curl;
  configure(curl, endpoint_->baseURL + "/v1/models");
  std::string body;
  curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT_MS, static_cast<long>(probeTimeout_.count()));
  curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl.handle) != CURLE_OK) {
    return Availability::unavailable(UnavailableReason::appleIntelligenceNotEnabled);
  }
  long status = 0;
  curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 503) return Availability::unavailable(UnavailableReason::modelNotReady);
  if (status < 200 || status >= 300) return Availability::unavailable(UnavailableReason::deviceNotEligible);
  const Json listing = Json::parse(body, nullptr, false);
  if (listing.is_discarded() || !listing.is_object() || !listing.contains("data") || !listing["data"].is_array()) {
    return Availability::unavailable(UnavailableReason::deviceNotEligible);
  }
  const Json& models = listing["data"];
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

void LanguageModelSession::streamResponse(const std::string& prompt, const GenerationOptions&,
                                          const std::function<void(const std::string&)>& onSnapshot,
                                          std::stop_token stop) const {
  if (!endpoint_) throw LanguageModelError("no on-device model is configured");
  if (stop.stop_requested()) throw CancellationError();
  initialiseCurl();
  const Json request = {
      {"model", endpoint_->model},
      {"messages", Json::array({Json{{"role", "user"}, {"content", prompt}}})},
      {"stream", true},
  };
  const std::string body = request.dump(-1, ' ', false, Json::error_handler_t::replace);

  CurlHandle curl;
  configure(curl, endpoint_->baseURL + "/v1/chat/completions");
  curl.headers = curl_slist_append(curl.headers, "Content-Type: application/json");
  curl.headers = curl_slist_append(curl.headers, "Accept: text/event-stream");
  curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, curl.headers);
  curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.handle, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // A model that stops producing anything for two minutes has stalled.
  curl_easy_setopt(curl.handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.handle, CURLOPT_LOW_SPEED_TIME, 120L);

  StreamReader reader(onSnapshot);
  StreamContext context{&reader, nullptr, stop, 0, curl.handle};
  curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, &receive);
  curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(curl.handle, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(curl.handle, CURLOPT_XFERINFODATA, &context);
  curl_easy_setopt(curl.handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = curl_easy_perform(curl.handle);
  if (context.failure) std::rethrow_exception(context.failure);
  if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) throw CancellationError();
  if (result != CURLE_OK) throw LanguageModelError(std::string("the model request failed: ") + curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) throw LanguageModelError("the model answered with HTTP status " + std::to_string(status));
  reader.finish();
}

}  // namespace platform::ondevice_lm
