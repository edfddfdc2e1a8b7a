#include "server/CorvaneRivaru.hpp"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <system_error>

#include "platform/core/Clock.hpp"
#include "server/ErrorText.hpp"
#include "server/LastRequestTime.hpp"
#include "server/ServerArguments.hpp"
#include "server/ServerSecret.hpp"
#include "server/SpeechServer.hpp"

namespace corvane::server {
namespace {

void writeToStandardError(std::string_view line) {
  // One write of the whole line; a failed write has nowhere left to be reported.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int corvane_rivaru_main(const std::vector<std::string>& args, const ProgramHooks& hooks) {
  const auto writeError = hooks.writeError ? hooks.writeError : writeToStandardError;
  const ServerArguments arguments = parseServerArguments(args);
  const std::optional<std::uint16_t> port = arguments.port();
  if (!port && !arguments.downloadOnly) {
    writeError("rivaru: port " + std::to_string(*arguments.portNumber) + " is not a TCP port (0-65535)\n");
    return 1;
  }

  const std::unique_ptr<SpeechEngine> engine = hooks.makeEngine(arguments.modelFolder);
  try {
    engine->prepare();
  } catch (...) {
    writeError("rivaru: " + errorTextForm(std::current_exception()) + "\n");
    return 1;
  }
  if (arguments.downloadOnly) return 0;

  try {
    engine->synthesize(std::string(kWarmUpText), std::nullopt);
  } catch (const std::exception&) {
    // A failed warm-up is not fatal: the first request meets the same engine state.
  }

  LastRequestTime last;
  last.touch();

  std::unique_ptr<SpeechServer> server;
  try {
    server = std::make_unique<SpeechServer>(*engine, last, *port);
  } catch (const std::system_error&) {
    return 1;
  }

  // A new secret for this start, written once the port is ours and before anything is answered:
  // a start that cannot take the port leaves the running server's secret in place, and a client
  // that sees this server answer finds its secret in the file.
  SpeechSecret secret{{}, serverSecretFile(server->port())};
  try {
    secret.value = makeServerSecret();
  } catch (const std::system_error& error) {
    writeError("rivaru: cannot make the speech secret: " + error.code().message() + "\n");
    return 1;
  }
  try {
    writeServerSecret(secret.file, secret.value);
  } catch (const std::filesystem::filesystem_error& error) {
    writeError("rivaru: cannot write the secret file " + secret.file.string() + ": " + error.code().message() +
               " (speech stays off)\n");
    return 1;
  }

  // The idle loop wakes early when the listener fails or the caller asks to stop.
  std::stop_source wake;
  std::atomic<bool> listenerFailed = false;
  std::stop_callback forwardStop(hooks.stop, [&] { wake.request_stop(); });
  server->start(secret, [&] {
    listenerFailed = true;
    wake.request_stop();
  });
  engine->warmUpInBackground();
  if (hooks.onListening) hooks.onListening(server->port());

  platform::Clock& clock = platform::currentClock();
  for (;;) {
    clock.sleepFor(kIdleCheckInterval, wake.get_token());
    if (listenerFailed) return 1;
    if (hooks.stop.stop_requested()) return 0;
    if (clock.wallNow() - last.get() > kIdleLimit) return 0;
  }
}

}  // namespace corvane::server
