#pragma once
// The system's on-device language model, as a local OpenAI-compatible chat endpoint (a llama.cpp
// server or Ollama) on the loopback interface, named by SUMWREN_URL (for example
// "http://127.0.0.1:8080" or "http://localhost:11434/v1") and SUMWREN_MODEL.
//
// Availability, as the summariser reports it:
//   no endpoint configured (or one off this machine)       unavailable: deviceNotEligible
//   nothing answers at the address                          unavailable: appleIntelligenceNotEnabled
//   the server answers 503 (still loading its model)        unavailable: modelNotReady
//   the server lists the model (or serves exactly one)      available
//   anything else (the model is missing, not this protocol) unavailable: deviceNotEligible
//
// Prompts never leave the machine: only loopback hosts are accepted and proxies are bypassed.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace platform::ondevice_lm {

enum class UnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady };

class Availability {
 public:
  static Availability available() { return Availability(std::nullopt); }
  static Availability unavailable(UnavailableReason reason) { return Availability(reason); }
  bool isAvailable() const noexcept { return !reason_; }
  // The reason when unavailable.
  std::optional<UnavailableReason> reason() const noexcept { return reason_; }
  friend bool operator==(const Availability&, const Availability&) = default;

 private:
  explicit Availability(std::optional<UnavailableReason> reason) : reason_(reason) {}
  std::optional<UnavailableReason> reason_;
};

struct Endpoint {
  std::string baseURL;  // scheme, host and port, without a trailing "/" or "/v1"
  std::string model;
};

// The endpoint named by SUMWREN_URL and SUMWREN_MODEL; none when either is unset or empty, or
// the URL is not http(s) to a loopback host (localhost, 127.0.0.0/8, ::1).
std::optional<Endpoint> endpointFromEnvironment();
// The same check for given values.
std::optional<Endpoint> makeEndpoint(const std::string& url, const std::string& model);
// Why the given values (nullptr: unset) name no endpoint, in one sentence for a person setting
// them up; none when they name one.
std::optional<std::string> endpointProblem(const char* url, const char* model);
// The same for SUMWREN_URL and SUMWREN_MODEL.
std::optional<std::string> environmentProblem();

// A request to the endpoint failed (cannot connect, an error status, an error in the stream).
class LanguageModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SystemLanguageModel {
 public:
  explicit SystemLanguageModel(std::optional<Endpoint> endpoint,
                               std::chrono::milliseconds probeTimeout = std::chrono::seconds(2));
  // The model the environment configures.
  static SystemLanguageModel systemDefault();

  // Asks the endpoint (one GET of /v1/models, bounded by the probe time-out).
  Availability availability() const;
  const std::optional<Endpoint>& endpoint() const noexcept { return endpoint_; }

 private:
  std::optional<Endpoint> endpoint_;
  std::chrono::milliseconds probeTimeout_;
};

// How to sample; every choice is left to the server (no sampling mode, temperature or length).
struct GenerationOptions {};

// A session on the model with no tools and no instructions: each prompt is sent alone.
class LanguageModelSession {
 public:
  explicit LanguageModelSession(const SystemLanguageModel& model);

  // Streams the answer to `prompt`. `onSnapshot` receives the whole answer generated so far each
  // time it grows, on the calling thread. Throws LanguageModelError when the request fails or
  // the stream reports an error (snapshots delivered before stay delivered), and
  // platform::CancellationError when `stop` is requested.
  void streamResponse(const std::string& prompt, const GenerationOptions& options,
                      const std::function<void(const std::string& snapshot)>& onSnapshot,
                      std::stop_token stop = {}) const;

 private:
  std::optional<Endpoint> endpoint_;
};

}  // namespace platform::ondevice_lm
