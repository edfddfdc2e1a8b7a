#include "platform/desktop/Microphone.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace platform::desktop {

namespace {

constexpr auto answerLimit = std::chrono::seconds(1);

// Runs while the threaded main loop's lock is held; waits for `done` or the time limit.
template <typename Done>
bool waitFor(pa_threaded_mainloop* loop, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + answerLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pa_threaded_mainloop_unlock(loop);
    struct timespec pause {0, 5'000'000};
    nanosleep(&pause, nullptr);
    pa_threaded_mainloop_lock(loop);
  }
  return true;
}

}  // namespace

struct MicrophoneWatch::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // Set by the server's change events (on its main loop's thread) and once subscribed: the streams
  // must be asked for again. Stays set while the subscription is not confirmed.
  std::atomic<bool> changed{true};
  std::atomic<bool> subscribed{false};

  ~Connection() { close(); }

  void close() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    if (loop) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
  }

  bool open() {
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Corvane microphone watch");
    if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop) < 0) {
      close();
      return false;
    }
    pa_threaded_mainloop_lock(loop);
    const bool ready = waitFor(loop, [this] {
      const pa_context_state_t state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }) && pa_context_get_state(context) == PA_CONTEXT_READY;
    if (ready) subscribe();
    pa_threaded_mainloop_unlock(loop);
    if (!ready) close();
    return ready;
  }

  // Asks for change events of sources and recording streams (the main loop's lock is held).
  void subscribe() {
    pa_context_set_subscribe_callback(
        context, [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
          static_cast<Connection*>(data)->changed = true;
        },
        this);
    pa_operation* operation = pa_context_subscribe(
        context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
        [](pa_context*, int success, void* data) {
          if (success) static_cast<Connection*>(data)->subscribed = true;
        },
        this);
    if (operation) pa_operation_unref(operation);
  }

  // True when the streams must be asked for (and from now on not, until the next change).
  bool takeChange() { return !subscribed || changed.exchange(false); }

  bool healthy() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }
};

MicrophoneWatch::MicrophoneWatch(std::chrono::milliseconds retryPause) : retryPause_(retryPause) {}
MicrophoneWatch::~MicrophoneWatch() = default;

bool MicrophoneWatch::inUse() {
  if (!connection_ || !connection_->healthy()) {
    const auto now = std::chrono::steady_clock::now();
    if (lastFailure_ && now - *lastFailure_ < retryPause_) return false;
    connection_ = std::make_unique<Connection>();
    if (!connection_->open()) {
      connection_.reset();
      lastFailure_ = now;
      return false;
    }
    lastFailure_.reset();
  }
  // Nothing changed on the server since the last answer: it still holds. (A change that comes
  // while the streams are read sets the mark again, and the next poll reads them again.)
  if (!connection_->takeChange()) return lastAnswer_;
  ++questions_;
  struct Query {
    std::set<std::uint32_t> monitors;
    bool sourcesDone = false;
    bool outputsDone = false;
    struct Stream {
      std::uint32_t source;
      bool corked;
      bool meter;
    };
    std::vector<Stream> streams;
  } query;

  pa_threaded_mainloop* loop = connection_->loop;
  pa_threaded_mainloop_lock(loop);
  pa_operation* sources = pa_context_get_source_info_list(
      connection_->context,
      [](pa_context*, const pa_source_info* info, int last, void* data) {
        auto* q = static_cast<Query*>(data);
        if (last) {
          q->sourcesDone = true;
        } else if (info && info->monitor_of_sink != PA_INVALID_INDEX) {
          q->monitors.insert(info->index);
        }
      },
      &query);
  pa_operation* outputs = pa_context_get_source_output_info_list(
      connection_->context,
      [](pa_context*, const pa_source_output_info* info, int last, void* data) {
        auto* q = static_cast<Query*>(data);
        if (last) {
          q->outputsDone = true;
        } else if (info) {
          const bool meter = info->resample_method && std::strcmp(info->resample_method, "peaks") == 0;
          q->streams.push_back({info->source, info->corked != 0, meter});
        }
      },
      &query);
  const bool answered = sources && outputs && waitFor(loop, [&] { return query.sourcesDone && query.outputsDone; });
  if (sources) {
    if (!answered) pa_operation_cancel(sources);
    pa_operation_unref(sources);
  }
  if (outputs) {
    if (!answered) pa_operation_cancel(outputs);
    pa_operation_unref(outputs);
  }
  pa_threaded_mainloop_unlock(loop);
  if (!answered) {
    connection_->changed = true;  // asked again at the next poll
    return lastAnswer_ = false;
  }
  lastAnswer_ = false;
  for (const Query::Stream& stream : query.streams) {
    if (!stream.corked && !stream.meter && !query.monitors.count(stream.source)) lastAnswer_ = true;
  }
  return lastAnswer_;
}

}  // namespace platform::desktop
