#include "speech/foundation/ProgressEmitter.hpp"

#include "platform/core/DomainError.hpp"

namespace vocastrand {

std::optional<double> ProgressStream::next(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [this] { return !values_.empty() || finished_; });
  if (!values_.empty()) {
    const double value = values_.front();
    values_.pop_front();
    return value;
  }
  if (!finished_) throw platform::CancellationError();
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

void ProgressStream::yield(double value) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    values_.push_back(value);
  }
  changed_.notify_all();
}

void ProgressStream::finish(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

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
