/*
 * Runs progress sessions one after another over a stream pointer and an active flag, both guarded
 * by one mutex. Values are yielded while that lock is held, so a report from another thread cannot
 * slip in between the closing 1.0 and the end of the stream.
 */
#include "speech/foundation/ProgressEmitter.hpp"

namespace vocastrand {

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
  std::lock_guard lock(mutex_);
  if (stream_) return stream_;
  stream_ = std::make_shared<ProgressStream>();
  isActive_ = true;
  stream_->yield(0.0);
  return stream_;
}

void ProgressEmitter::report(double progress) {
  std::lock_guard lock(mutex_);
  if (!isActive_ || !stream_) return;
  stream_->yield(!(progress > 0.0) ? 0.0 : progress > 1.0 ? 1.0 : progress);  // NaN counts as 0
}

void ProgressEmitter::finishSession() {
  std::lock_guard lock(mutex_);
  if (!isActive_) return;
  if (stream_) {
    stream_->yield(1.0);
    stream_->finish(nullptr);
  }
  // Only the emitter's share goes; a consumer holding the shared pointer keeps the ended stream.
  stream_.reset();
  isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (stream_) stream_->finish(std::move(error));
  stream_.reset();
  isActive_ = false;
}

bool ProgressEmitter::isActive() {
  std::lock_guard lock(mutex_);
  return isActive_;
}

}  // namespace vocastrand
