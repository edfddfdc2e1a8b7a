/*
 * Computes download fractions and hands them to a progress handler, for sequential and for
 * parallel downloads. Both reporters scale downloadRatio() by the reporter's phase weight. The
 * sequential one is stateless and relies on the caller for its running totals, while the
 * concurrent one sums finished and live bytes itself under a mutex.
 */
#include "speech/models/ProgressReporter.hpp"

#include <algorithm>

namespace vocastrand::models {

double downloadRatio(int64_t bytes, int files, int64_t totalBytes, int totalFiles) {
  if (totalFiles < 1) return 1.0;
  // Bytes decide as soon as a total is known: 300 of 400 bytes gives 0.75 whatever the file count.
  // Without a total, 1 of 4 files gives 0.25.
  const double ratio = totalBytes >= 1 ? static_cast<double>(bytes) / static_cast<double>(totalBytes)
                                       : static_cast<double>(files) / static_cast<double>(totalFiles);
  return ratio > 1.0 ? 1.0 : ratio;
}

ByteProgressCallback ProgressReporter::liveBytesCallback(int64_t baseBytes, int64_t totalBytes, int fileIndex,
                                                         int totalFiles) const {
  if (!handler) return {};
  // Handler and weight are copied into the callback, so it may outlive this reporter.
  return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex, totalFiles](
             int64_t written, int64_t) {
    if (totalBytes < 1) return;
    const double fraction = weight * downloadRatio(baseBytes + written, fileIndex, totalBytes, totalFiles);
    handler(DownloadProgress{fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
  };
}

void ProgressReporter::reportFileProgress(int completedFiles, int totalFiles, int64_t completedBytes,
                                          int64_t totalBytes) const {
  if (!handler) return;
  const double fraction = downloadPhaseWeight * downloadRatio(completedBytes, completedFiles, totalBytes, totalFiles);
  handler(DownloadProgress{fraction, DownloadPhase::downloading(completedFiles, totalFiles)});
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

std::shared_ptr<ConcurrentProgress> ConcurrentProgress::make(ProgressReporter reporter, int64_t totalBytes,
                                                             int totalFiles) {
  // The constructor is private, so make_shared could not call it. Shared ownership is required
  // because liveBytesCallback() uses shared_from_this().
  return std::shared_ptr<ConcurrentProgress>(new ConcurrentProgress(std::move(reporter), totalBytes, totalFiles));
}

ByteProgressCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
  if (!reporter_.handler) return {};
  return [self = shared_from_this(), fileIndex](int64_t written, int64_t) {
    if (self->totalBytes_ <= 0) return;
    std::lock_guard lock(self->mutex_);
    // The count replaces the file's earlier one, as `written` is counted from the file's first
    // byte.
    self->inFlightBytes_[fileIndex] = written;
    self->emitLocked(self->completedFiles_);
  };
}

int ConcurrentProgress::fileCompleted(int fileIndex, int64_t bytes) {
  std::lock_guard lock(mutex_);
  // The live count goes before the final size is added, otherwise the file would be counted twice.
  inFlightBytes_.erase(fileIndex);
  completedBytes_ += std::max<int64_t>(bytes, 0);
  completedFiles_ += 1;
  emitLocked(completedFiles_);
  return completedFiles_;
}

// The caller must hold mutex_. If 500 of 1000 bytes were reported at weight 1.0 and a retry drops
// the sum to 400, the handler still gets 0.5.
void ConcurrentProgress::emitLocked(int phaseFiles) {
  int64_t bytes = completedBytes_;
  for (const auto& [index, live] : inFlightBytes_) bytes += live;
  const double candidate = reporter_.downloadPhaseWeight * downloadRatio(bytes, phaseFiles, totalBytes_, totalFiles_);
  if (maxFraction_ <= candidate) maxFraction_ = candidate;  // a NaN candidate never wins
  if (reporter_.handler) {
    reporter_.handler(DownloadProgress{maxFraction_, DownloadPhase::downloading(phaseFiles, totalFiles_)});
  }
}

}  // namespace vocastrand::models
