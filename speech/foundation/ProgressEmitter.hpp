#pragma once
// Publishes the progress of one long operation as a stream of fractions from 0 to 1. A session
// starts with 0.0, carries every clamped report, and ends after 1.0 (finish) or with an error
// (fail). The stream buffers without limit; a consumer reads it with next() on any thread. After a
// session ends, the next ensureSession() starts a new stream; the old one never sees its values.
#include <exception>
#include <memory>
#include <mutex>

#include "speech/foundation/Channel.hpp"

namespace vocastrand {

// The progress values of one session, read with next() on any thread.
using ProgressStream = Channel<double>;

class ProgressEmitter {
 public:
  ProgressEmitter() = default;
  // The current session's stream, starting a session (which yields 0.0) when there is none.
  std::shared_ptr<ProgressStream> ensureSession();
  // Publishes `progress` clamped to [0, 1] during a session; dropped otherwise.
  void report(double progress);
  // Yields 1.0 and ends the stream; nothing when idle.
  void finishSession();
  // Ends the stream with `error` (whatever the state) and goes idle.
  void failSession(std::exception_ptr error);
  bool isActive();

 private:
  std::mutex mutex_;
  std::shared_ptr<ProgressStream> stream_;
  bool isActive_ = false;
};

}  // namespace vocastrand
